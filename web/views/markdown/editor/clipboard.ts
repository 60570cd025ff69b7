// The clipboard and images from outside: the plain text of a copy, pasted HTML reduced to the dialect,
// image files pasted into an empty line or dropped, Markdown with image ratios, pasted local images made
// part of the document, and relative images made absolute on their way out.

import { editorViewOptionsCtx } from "@milkdown/kit/core";
import { Fragment, Slice, type Node as ProseNode } from "@milkdown/kit/prose/model";
import { Plugin, PluginKey, TextSelection, type EditorState, type Transaction } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { $prose } from "@milkdown/kit/utils";
import { clipboardTextOf } from "./clipboardText";
import { canonicalizePastedHtml, isControlledHtml, type CanonicalizedPaste } from "./htmlPaste";
import { hasImageRatioComment, restoreImageRatios } from "./imageRatios";
import { IMAGE_BLOCK, isForeignLocalImage, isRelativeLocalImage, rebaseRelativeImages } from "./images";
import { readFileAsDataUri } from "./imageSources";
import { findPageTitle } from "./pageTitle";

export const PUBLISH_META = "vesk:publish";
export const INLINE_DELAY_MS = 400;
const FILE_IMAGE_EXT = /\.(?:png|jpe?g|gif|webp|svg|bmp|ico|avif)$/i;
const SKIPPED_INLINE = /\.(?:heic|tiff?)$/i;

export type Lang = string;
const pick = (lang: Lang, en: string, zh: string) => (lang === "en" ? en : zh);

// ---- pasted HTML

interface PasteReading {
  html: string;
  controlled: boolean;
  result: CanonicalizedPaste;
}

// The host's paste listener and the editor's HTML transform read the same clipboard text; the second
// reuses the first's work.
let lastReading: PasteReading | null = null;

export function readPastedHtml(html: string): PasteReading {
  if (lastReading && lastReading.html.length === html.length && lastReading.html === html) return lastReading;
  const controlled = isControlledHtml(html);
  const result = controlled ? { html, degraded: false, canonicalizedColorCount: 0 } : canonicalizePastedHtml(html);
  lastReading = { html, controlled, result };
  return lastReading;
}

const foreignPaste = new WeakMap<EditorView, boolean>();

function withoutLeftAlignment(fragment: Fragment): Fragment {
  const nodes: ProseNode[] = [];
  fragment.forEach((node) => {
    const name = node.type.name;
    let next = node;
    if ((name === "table_cell" || name === "table_header") && node.attrs.alignment === "left") {
      next = node.type.create({ ...node.attrs, alignment: null }, node.content, node.marks);
    } else if (node.childCount && !node.isTextblock) {
      next = node.copy(withoutLeftAlignment(node.content));
    }
    nodes.push(next);
  });
  return Fragment.from(nodes);
}

// Ordered-list items labelled as the list-order plugin would label them once inserted. Pasted HTML holds
// no labels, and that plugin relabels item by item, one step each: a paste of thousands of items became
// thousands of steps, each copying the document's top level. A list the paste merges into one already in
// the document may still be relabelled there, for its own items only.
export function withListLabels(fragment: Fragment): Fragment {
  let changed = false;
  const nodes: ProseNode[] = [];
  fragment.forEach((node) => {
    let next = node;
    if (node.childCount && !node.isTextblock) {
      let content = withListLabels(node.content);
      if (node.type.name === "ordered_list") {
        const order = typeof node.attrs.order === "number" ? node.attrs.order : 1;
        const items: ProseNode[] = [];
        let relabelled = false;
        content.forEach((item, _offset, index) => {
          const label = `${index + order}.`;
          if (item.type.name === "list_item" && (item.attrs.label !== label || item.attrs.listType !== "ordered")) {
            relabelled = true;
            items.push(item.type.create({ ...item.attrs, label, listType: "ordered" }, item.content, item.marks));
          } else items.push(item);
        });
        if (relabelled) content = Fragment.from(items);
      }
      if (content !== node.content) next = node.copy(content);
    }
    if (next !== node) changed = true;
    nodes.push(next);
  });
  return changed ? Fragment.from(nodes) : fragment;
}

export const clipboardPlugin = $prose((ctx) => {
  ctx.update(editorViewOptionsCtx, (prev) => ({
    ...prev,
    clipboardTextSerializer: (slice: Slice) => clipboardTextOf(slice),
    transformPastedHTML: (html: string, view: EditorView) => {
      const before = prev.transformPastedHTML ? prev.transformPastedHTML(html, view) : html;
      try {
        const reading = readPastedHtml(before);
        foreignPaste.set(view, !reading.controlled);
        return reading.result.html;
      } catch {
        return before;
      }
    },
  }));
  return new Plugin({
    key: new PluginKey("vesk-clipboard"),
    props: {
      transformPasted(slice, view) {
        const foreign = foreignPaste.get(view) === true;
        foreignPaste.delete(view);
        const content = withListLabels(foreign ? withoutLeftAlignment(slice.content) : slice.content);
        return content === slice.content ? slice : new Slice(content, slice.openStart, slice.openEnd);
      },
    },
  });
});

// ---- images

export function isImageFile(file: { type: string; name: string }): boolean {
  return file.type.startsWith("image/") || FILE_IMAGE_EXT.test(file.name);
}

export function imageSources(doc: ProseNode): Set<string> {
  const out = new Set<string>();
  doc.descendants((node) => {
    if (node.type.name === IMAGE_BLOCK || node.type.name === "image") {
      if (node.attrs.src) out.add(node.attrs.src as string);
      return false;
    }
    return !node.isTextblock || node.inlineContent;
  });
  return out;
}

function imageBlock(state: EditorState, src: string): ProseNode | null {
  const type = state.schema.nodes[IMAGE_BLOCK];
  return type ? type.create({ src, caption: "", ratio: 1 }) : null;
}

function isInsertableSource(src: string): boolean {
  return /^data:image\//i.test(src) || isRelativeLocalImage(src);
}

// The top-level empty paragraph holding the caret, when a pasted image may replace it.
export function emptyLineAtCaret(state: EditorState): { pos: number; index: number } | null {
  const sel = state.selection;
  if (!sel.empty || sel.$from.depth !== 1) return null;
  const node = sel.$from.parent;
  if (node.type.name !== "paragraph" || node.content.size !== 0) return null;
  const index = sel.$from.index(0);
  if (findPageTitle(state.doc)?.index === index) return null;
  return { pos: sel.$from.before(1), index };
}

// The empty paragraph at `pos` replaced by image blocks; an empty paragraph follows when it was the
// last block; the caret goes after the images.
export function replaceEmptyLineWithImages(state: EditorState, pos: number, sources: string[]): Transaction | null {
  const node = state.doc.nodeAt(pos);
  if (!node || node.type.name !== "paragraph" || node.content.size !== 0 || state.doc.resolve(pos).depth !== 0) return null;
  const blocks = sources.map((s) => imageBlock(state, s));
  if (blocks.some((b) => !b)) return null;
  const last = pos + node.nodeSize === state.doc.content.size;
  const content = last ? [...(blocks as ProseNode[]), state.schema.nodes.paragraph.create()] : (blocks as ProseNode[]);
  const tr = state.tr.replaceWith(pos, pos + node.nodeSize, content);
  const after = pos + (blocks as ProseNode[]).reduce((n, b) => n + b.nodeSize, 0);
  return tr.setSelection(TextSelection.near(tr.doc.resolve(Math.min(after + (last ? 1 : 0), tr.doc.content.size)), 1)).scrollIntoView();
}

// After the image block at `pos` (or one before it) that has a source: a text block, made when missing,
// with the caret in it.
export function caretBelowImage(state: EditorState, pos: number): Transaction | null {
  for (const at of [pos, pos - 1]) {
    if (at < 0 || at >= state.doc.content.size) continue;
    const node = state.doc.nodeAt(at);
    if (node?.type.name !== IMAGE_BLOCK) continue;
    if (!node.attrs.src) return null;
    const after = at + node.nodeSize;
    const next = state.doc.resolve(after).nodeAfter;
    let tr = state.tr;
    if (!next?.isTextblock) tr = tr.insert(after, state.schema.nodes.paragraph.create());
    return tr.setSelection(TextSelection.create(tr.doc, after + 1)).scrollIntoView();
  }
  return null;
}

export interface DropTarget {
  index: number;
  lowerHalf: boolean;
}

// Image blocks for `sources` at a drop target: an image block without source or an empty text block is
// replaced (not the first block of a new document); otherwise the images go before it, or after it in
// its lower half. Null when a source is not a data image or a relative image path.
export function imagesAtTarget(state: EditorState, sources: string[], target: DropTarget, newDocument: boolean): Transaction | null {
  if (sources.length === 0 || !sources.every(isInsertableSource)) return null;
  const blocks = sources.map((s) => imageBlock(state, s));
  if (blocks.some((b) => !b)) return null;
  const { doc } = state;
  if (doc.childCount === 0) return null;
  const index = Math.min(Math.max(target.index, 0), doc.childCount - 1);
  let pos = 0;
  for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize;
  const node = doc.child(index);
  const replaceable = (node.type.name === IMAGE_BLOCK && !node.attrs.src) || (node.isTextblock && node.content.size === 0);
  let from: number;
  let to: number;
  if (replaceable && !(newDocument && index === 0)) {
    from = pos;
    to = pos + node.nodeSize;
  } else {
    const after = target.lowerHalf || (newDocument && index === 0);
    from = to = after ? pos + node.nodeSize : pos;
  }
  const size = (blocks as ProseNode[]).reduce((n, b) => n + b.nodeSize, 0);
  const atEnd = to === doc.content.size;
  const content = atEnd ? [...(blocks as ProseNode[]), state.schema.nodes.paragraph.create()] : (blocks as ProseNode[]);
  const tr = state.tr.replaceWith(from, to, content);
  return tr.setSelection(TextSelection.near(tr.doc.resolve(Math.min(from + size, tr.doc.content.size)), 1)).scrollIntoView();
}

// The drop target under a page point: the top-level block whose box spans the point's height, else the
// block at the point, else the last block.
export function dropTargetAt(view: EditorView, x: number, y: number): DropTarget {
  const { doc } = view.state;
  let found: DropTarget | null = null;
  let pos = 0;
  for (let i = 0; i < doc.childCount && !found; i++) {
    const dom = view.nodeDOM(pos);
    if (dom instanceof HTMLElement) {
      const box = dom.getBoundingClientRect();
      if (box.height > 0 && y >= box.top && y <= box.bottom) found = { index: i, lowerHalf: y > box.top + box.height / 2 };
    }
    pos += doc.child(i).nodeSize;
  }
  if (found) return found;
  let at: { pos: number } | null = null;
  try {
    at = view.posAtCoords({ left: x, top: y });
  } catch {
    // No layout to ask: the last block.
  }
  if (at) {
    const $pos = doc.resolve(at.pos);
    const index = $pos.depth > 0 ? $pos.index(0) : Math.min($pos.index(0), doc.childCount - 1);
    const dom = view.nodeDOM($pos.depth > 0 ? $pos.before(1) : at.pos);
    const box = dom instanceof HTMLElement ? dom.getBoundingClientRect() : null;
    return { index, lowerHalf: !!box && y > box.top + box.height / 2 };
  }
  return { index: doc.childCount - 1, lowerHalf: true };
}

// ---- the host's listeners

export interface ClipboardHost {
  getView(): EditorView | null;
  lang: Lang;
  documentPath: string | null;
  newDocument: boolean;
  showNotice(kind: "loading" | "success" | "error", text: string, durationMs?: number): void;
  parseMarkdown(markdown: string): ProseNode;
  // The command that reads a local file as a data URI.
  readPath(path: string): Promise<string>;
}

function clipboardFiles(data: DataTransfer | null): File[] {
  if (!data) return [];
  const files = Array.from(data.files ?? []);
  if (files.length) return files;
  const out: File[] = [];
  for (const item of Array.from(data.items ?? [])) {
    if (item.kind !== "file") continue;
    const f = item.getAsFile();
    if (f) out.push(f);
  }
  return out;
}

function draggedAreImages(data: DataTransfer | null): boolean {
  if (!data || !Array.from(data.types ?? []).includes("Files")) return false;
  const files = Array.from(data.files ?? []);
  if (files.length) return files.every(isImageFile);
  const items = Array.from(data.items ?? []).filter((i) => i.kind === "file");
  return items.length > 0 && items.every((i) => i.type.startsWith("image/"));
}

// The images on the system clipboard, through the asynchronous clipboard; none when it cannot be read.
async function clipboardImages(): Promise<File[]> {
  try {
    const out: File[] = [];
    for (const item of await navigator.clipboard.read()) {
      const type = item.types.find((t) => t.startsWith("image/"));
      if (!type) continue;
      const blob = await item.getType(type);
      out.push(new File([blob], `pasted.${type.slice(6).replace(/\+.*$/, "")}`, { type }));
    }
    return out;
  } catch {
    return [];
  }
}

// WebKitGTK fetches a type from the system clipboard anew on every read, which for megabytes of HTML
// took longer than everything the paste then did with it; the paste's listeners (these, the link tools,
// the editor's own) read each type several times. Reads of one paste event share the first.
export function readEachTypeOnce(data: DataTransfer | null): void {
  if (!data || Object.prototype.hasOwnProperty.call(data, "getData")) return;
  const read = data.getData.bind(data);
  const seen = new Map<string, string>();
  Object.defineProperty(data, "getData", {
    configurable: true,
    value: (type: string): string => {
      const key = type.toLowerCase();
      let value = seen.get(key);
      if (value === undefined) seen.set(key, (value = read(type)));
      return value;
    },
  });
}

function take(e: Event): void {
  e.preventDefault();
  e.stopPropagation();
}

function inCodeOrTitle(state: EditorState): boolean {
  const { $from } = state.selection;
  for (let d = $from.depth; d > 0; d--) if ($from.node(d).type.name === "code_block") return true;
  return $from.depth >= 1 && findPageTitle(state.doc)?.index === $from.index(0);
}

function decoded(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

export function attachClipboardHandlers(host: HTMLElement, opts: ClipboardHost): () => void {
  const { lang } = opts;
  let gone = false;
  let snapshot: Set<string> | null = null;
  const pending = new Set<string>();
  let inlineTimer: ReturnType<typeof setTimeout> | undefined;

  const insertedNotice = (count: number, dropped: boolean) =>
    opts.showNotice(
      "success",
      count === 1 ? pick(lang, "Image inserted", dropped ? "已插入图片" : "图片已插入") : pick(lang, `${count} images inserted`, `已插入 ${count} 张图片`),
    );
  const failedNotice = (dropped: boolean) =>
    opts.showNotice("error", pick(lang, "Couldn't insert this image", dropped ? "图片没有插入成功" : "这张图片没有插入成功"), 2800);

  const pasteImageFiles = async (files: File[], at: { pos: number; index: number }) => {
    opts.showNotice("loading", pick(lang, "Preparing image…", "正在处理图片…"));
    let sources: string[];
    try {
      sources = await Promise.all(files.map(readFileAsDataUri));
    } catch {
      if (!gone) failedNotice(false);
      return;
    }
    const view = opts.getView();
    if (gone || !view) return;
    const tr = replaceEmptyLineWithImages(view.state, at.pos, sources);
    if (!tr) return failedNotice(false);
    view.dispatch(tr);
    insertedNotice(sources.length, false);
  };

  const onPasteCapture = (e: ClipboardEvent) => {
    try {
      readEachTypeOnce(e.clipboardData);
      const view = opts.getView();
      if (!view) return;
      snapshot = opts.documentPath ? imageSources(view.state.doc) : null;
      const data = e.clipboardData;
      const files = clipboardFiles(data);
      const html = data?.getData("text/html") ?? "";
      if (files.length && files.every(isImageFile) && view.editable) {
        const at = emptyLineAtCaret(view.state);
        if (at) {
          take(e);
          void pasteImageFiles(files, at);
          return;
        }
      }
      // WebKitGTK hands the page an empty clipboard for an image another program copied; the same image
      // is there through the asynchronous clipboard, which a paste gesture may read. It lists no types for
      // text either, so only a clipboard without any text is taken for one.
      const emptyClipboard = !!data && !files.length && Array.from(data.types ?? []).length === 0 && !data.getData("text/plain") && !data.getData("text/html");
      if (emptyClipboard && view.editable && typeof navigator.clipboard?.read === "function") {
        const at = emptyLineAtCaret(view.state);
        if (at) {
          take(e);
          void clipboardImages().then((images) => (images.length ? pasteImageFiles(images, at) : undefined));
          return;
        }
      }
      const text = data?.getData("text/plain") ?? "";
      if (!files.length && !html && hasImageRatioComment(text) && view.editable && !inCodeOrTitle(view.state)) {
        const doc = opts.parseMarkdown(restoreImageRatios(text));
        take(e);
        view.dispatch(view.state.tr.replaceSelection(new Slice(doc.content, 0, 0)).scrollIntoView());
        return;
      }
      if (!files.length && html) {
        const reading = readPastedHtml(html);
        if (!reading.controlled && reading.result.degraded) {
          opts.showNotice("success", pick(lang, "Unsupported external styles were removed; the text was kept", "已移除不支持的外部样式，正文已保留"), 2600);
        }
      }
    } catch {
      // The paste goes on to the editor's own handling.
    }
  };

  const inlinePending = async () => {
    const view = opts.getView();
    const documentPath = opts.documentPath;
    if (gone || !view || !documentPath) return;
    const present = imageSources(view.state.doc);
    const folder = documentPath.replace(/\\/g, "/").replace(/[^/]*$/, "");
    const relatives = new Map<string, string>();
    for (const src of present) if (isRelativeLocalImage(src)) relatives.set(folder + decoded(src.replace(/[?#].*$/, "")), src);
    const work = [...pending].filter((src) => present.has(src) && isForeignLocalImage(src, documentPath));
    pending.clear();
    const replacements = new Map<string, string>();
    for (const src of work) {
      const normal = src.replace(/\\/g, "/");
      const relative = normal.startsWith(folder) ? relatives.get(normal) : undefined;
      if (relative) {
        replacements.set(src, relative);
        continue;
      }
      if (SKIPPED_INLINE.test(src.replace(/[?#].*$/, ""))) continue;
      try {
        replacements.set(src, await opts.readPath(src));
      } catch {
        // Left as pasted.
      }
      if (gone) return;
    }
    const now = opts.getView();
    if (gone || !now || replacements.size === 0) return;
    const tr = now.state.tr;
    now.state.doc.descendants((node, pos) => {
      if (node.type.name === IMAGE_BLOCK) {
        const next = replacements.get(node.attrs.src as string);
        if (next !== undefined) tr.setNodeMarkup(pos, undefined, { ...node.attrs, src: next });
        return false;
      }
      return !node.isTextblock;
    });
    if (tr.docChanged) now.dispatch(tr.setMeta("addToHistory", false).setMeta(PUBLISH_META, true));
  };

  const onPasteBubble = () => {
    try {
      const view = opts.getView();
      if (!view || !opts.documentPath || !snapshot) return;
      const before = snapshot;
      snapshot = null;
      for (const src of imageSources(view.state.doc)) if (!before.has(src)) pending.add(src);
      if (pending.size === 0) return;
      clearTimeout(inlineTimer);
      inlineTimer = setTimeout(() => void inlinePending(), INLINE_DELAY_MS);
    } catch {
      // Nothing to bring in.
    }
  };

  const onCopyBubble = (e: ClipboardEvent) => {
    const documentPath = opts.documentPath;
    const data = e.clipboardData;
    if (!documentPath || !data) return;
    try {
      for (const type of ["text/html", "text/plain"]) {
        const value = data.getData(type);
        if (value) data.setData(type, rebaseRelativeImages(value, documentPath));
      }
    } catch {
      // The copy keeps what the editor wrote.
    }
  };

  const insertAt = (sources: string[], x: number, y: number) => {
    const view = opts.getView();
    if (gone || !view) return;
    const tr = imagesAtTarget(view.state, sources, dropTargetAt(view, x, y), opts.newDocument);
    if (!tr) return failedNotice(true);
    view.dispatch(tr);
    view.focus();
    insertedNotice(sources.length, true);
  };

  const onDragOver = (e: DragEvent) => {
    if (!draggedAreImages(e.dataTransfer)) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
    host.classList.add("is-external-image-drag");
  };
  const onDragLeave = (e: DragEvent) => {
    if (e.relatedTarget instanceof Node && host.contains(e.relatedTarget)) return;
    host.classList.remove("is-external-image-drag");
  };
  const onDrop = (e: DragEvent) => {
    host.classList.remove("is-external-image-drag");
    const files = Array.from(e.dataTransfer?.files ?? []);
    if (!files.length || !files.every(isImageFile) || !opts.getView()?.editable) return;
    take(e);
    const { clientX, clientY } = e;
    opts.showNotice("loading", pick(lang, "Preparing image…", "正在处理图片…"));
    Promise.all(files.map(readFileAsDataUri)).then(
      (sources) => insertAt(sources, clientX, clientY),
      () => !gone && failedNotice(true),
    );
  };
  const onNativeDrop = (e: Event) => {
    const detail = (e as CustomEvent<{ paths?: unknown; clientX?: unknown; clientY?: unknown }>).detail;
    const paths = Array.isArray(detail?.paths) ? detail.paths.filter((p): p is string => typeof p === "string") : [];
    if (!paths.length || !opts.getView()?.editable) return;
    const x = Number(detail.clientX) || 0;
    const y = Number(detail.clientY) || 0;
    opts.showNotice("loading", pick(lang, "Preparing image…", "正在处理图片…"));
    Promise.all(paths.map((p) => opts.readPath(p))).then(
      (sources) => insertAt(sources, x, y),
      () => !gone && failedNotice(true),
    );
  };

  // Enter in an image block's address field: once the source is set, the caret goes on below the image.
  const onKeyDown = (e: KeyboardEvent) => {
    const field = e.target;
    if (e.key !== "Enter" || e.isComposing || !(field instanceof HTMLInputElement) || field.value.trim() === "") return;
    const block = field.closest(".milkdown-image-block");
    if (!block) return;
    setTimeout(() => {
      const view = opts.getView();
      if (gone || !view || !block.isConnected) return;
      let pos: number;
      try {
        pos = view.posAtDOM(block, 0);
      } catch {
        return;
      }
      const tr = caretBelowImage(view.state, pos);
      if (!tr) return;
      view.dispatch(tr);
      view.focus();
    }, 0);
  };

  host.addEventListener("keydown", onKeyDown);
  host.addEventListener("paste", onPasteCapture, true);
  host.addEventListener("paste", onPasteBubble);
  host.addEventListener("copy", onCopyBubble);
  host.addEventListener("cut", onCopyBubble);
  host.addEventListener("dragover", onDragOver, true);
  host.addEventListener("dragleave", onDragLeave, true);
  host.addEventListener("drop", onDrop, true);
  window.addEventListener("vesk:editor-image-drop", onNativeDrop);
  return () => {
    gone = true;
    clearTimeout(inlineTimer);
    host.removeEventListener("keydown", onKeyDown);
    host.removeEventListener("paste", onPasteCapture, true);
    host.removeEventListener("paste", onPasteBubble);
    host.removeEventListener("copy", onCopyBubble);
    host.removeEventListener("cut", onCopyBubble);
    host.removeEventListener("dragover", onDragOver, true);
    host.removeEventListener("dragleave", onDragLeave, true);
    host.removeEventListener("drop", onDrop, true);
    window.removeEventListener("vesk:editor-image-drop", onNativeDrop);
  };
}

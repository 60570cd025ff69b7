// Images in the editor: width handles that set an image block's ratio, the safe-source rule for edited
// sources, and the local-path rules that keep relative images working when Markdown leaves the document.

import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import type { EditorState, Transaction } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { findCodeRanges } from "../format";

export const IMAGE_BLOCK = "image-block";
export const MIN_DRAG_WIDTH = 80;
const HANDLE_OFFSET = 5;
const HANDLE_HEIGHT = 44;
const HANDLE_HALF = 22;
const VISIBLE_REACH = 20;
const CENTRE_TOLERANCE = 4;

const IMAGE_EXT = /\.(?:png|jpe?g|gif|webp|bmp|avif|svg|heic|tiff?)$/i;
const CONTROL = /[\u0000-\u001f\u007f]/;
const SCHEME = /^([A-Za-z][A-Za-z0-9+.-]*):/;
const DRIVE = /^[A-Za-z]:[\\/]/;
const SAFE_DATA = /^data:image\/(?:png|jpeg|jpg|gif|webp|avif|bmp|svg\+xml)[;,]/i;

// ---- width

export interface WidthDrag {
  startWidth: number;
  side: "left" | "right";
  centered: boolean;
  maxWidth: number;
  aspect: number;
  originHeight: number;
}

export interface WidthResult {
  width: number;
  height: number;
  ratio: number;
}

export function imageWidthFromDrag(drag: WidthDrag, dx: number): WidthResult | null {
  if (!(drag.aspect > 0) || !(drag.originHeight > 0) || !(drag.maxWidth > 0)) return null;
  let travel = drag.side === "right" ? dx : -dx;
  if (drag.centered) travel *= 2;
  const width = Math.min(drag.maxWidth, Math.max(Math.min(MIN_DRAG_WIDTH, drag.maxWidth), drag.startWidth + travel));
  const height = width * drag.aspect;
  const ratio = Math.round((height / drag.originHeight) * 100) / 100;
  if (!Number.isFinite(ratio) || ratio <= 0) return null;
  return { width, height, ratio };
}

// The two handles beside the image under the pointer. The pointer's target is read once per event from
// the DOM, never from a walk of the document.
export function attachImageWidthHandles(host: HTMLElement, getView: () => EditorView | null): () => void {
  const doc = host.ownerDocument;
  const handles = (["left", "right"] as const).map((side) => {
    const el = doc.createElement("div");
    el.className = `vesk-image-width-handle is-${side}`;
    el.dataset.side = side;
    el.setAttribute("aria-hidden", "true");
    el.hidden = true;
    doc.body.appendChild(el);
    return el;
  });
  let current: { block: HTMLElement; img: HTMLImageElement } | null = null;
  let drag: (WidthDrag & { startX: number; pointerId: number; handle: HTMLElement; result: WidthResult | null }) | null = null;

  const hide = () => {
    for (const h of handles) h.hidden = true;
  };
  const place = () => {
    if (!current) return hide();
    const box = current.img.getBoundingClientRect();
    const hostBox = host.getBoundingClientRect();
    if (box.bottom < hostBox.top + VISIBLE_REACH || box.top > hostBox.bottom - VISIBLE_REACH) return hide();
    const top = Math.min(Math.max(box.top + box.height / 2 - HANDLE_HALF, hostBox.top), hostBox.bottom - HANDLE_HEIGHT);
    handles.forEach((h) => {
      h.hidden = false;
      h.style.top = `${top}px`;
      h.style.left = `${(h.dataset.side === "left" ? box.left : box.right) - HANDLE_OFFSET}px`;
    });
  };
  const onOver = (e: PointerEvent) => {
    if (drag) return;
    const target = e.target instanceof Element ? e.target : null;
    const block = target?.closest<HTMLElement>(".milkdown-image-block") ?? null;
    const img = block?.querySelector("img") ?? null;
    const view = getView();
    if (block && img && img.naturalWidth > 0 && view?.editable && !block.closest("[data-vesk-layout], .vesk-layout-view")) {
      current = { block, img };
      place();
    } else if (current && !(target && current.block.contains(target))) {
      current = null;
      hide();
    }
  };
  const onOut = (e: PointerEvent) => {
    if (drag) return;
    const to = e.relatedTarget;
    if (to instanceof Node && (host.contains(to) || handles.some((h) => h.contains(to)))) return;
    current = null;
    hide();
  };
  const onDown = (e: PointerEvent) => {
    const handle = e.currentTarget as HTMLElement;
    if (e.button !== 0 || !current) return;
    const { img, block } = current;
    const imgBox = img.getBoundingClientRect();
    const blockBox = block.getBoundingClientRect();
    const originHeight = Number(img.dataset.origin) || imgBox.height;
    drag = {
      startWidth: imgBox.width,
      side: handle.dataset.side === "left" ? "left" : "right",
      centered: Math.abs(imgBox.left + imgBox.width / 2 - (blockBox.left + blockBox.width / 2)) <= CENTRE_TOLERANCE,
      maxWidth: blockBox.width,
      aspect: img.naturalWidth > 0 ? img.naturalHeight / img.naturalWidth : 0,
      originHeight,
      startX: e.clientX,
      pointerId: e.pointerId,
      handle,
      result: null,
    };
    handle.setPointerCapture?.(e.pointerId);
    handle.classList.add("is-dragging");
    e.preventDefault();
  };
  const onMove = (e: PointerEvent) => {
    if (!drag || !current || e.pointerId !== drag.pointerId) return;
    drag.result = imageWidthFromDrag(drag, e.clientX - drag.startX);
    if (!drag.result) return;
    const h = drag.result.height.toFixed(2);
    current.img.style.height = `${h}px`;
    current.img.dataset.height = h;
    place();
  };
  const onUp = (e: PointerEvent) => {
    if (!drag || e.pointerId !== drag.pointerId) return;
    const { result, handle } = drag;
    drag = null;
    handle.classList.remove("is-dragging");
    const view = getView();
    if (!result || !current || !view) return;
    setRatioAt(view, current.block, result.ratio);
  };
  const onScroll = () => place();

  host.addEventListener("pointerover", onOver);
  host.addEventListener("pointerout", onOut);
  host.addEventListener("scroll", onScroll, { passive: true });
  for (const h of handles) {
    h.addEventListener("pointerdown", onDown);
    h.addEventListener("pointermove", onMove);
    h.addEventListener("pointerup", onUp);
    h.addEventListener("pointercancel", onUp);
  }
  return () => {
    host.removeEventListener("pointerover", onOver);
    host.removeEventListener("pointerout", onOut);
    host.removeEventListener("scroll", onScroll);
    handles.forEach((h) => h.remove());
  };
}

function setRatioAt(view: EditorView, block: HTMLElement, ratio: number): void {
  let pos: number;
  try {
    pos = view.posAtDOM(block, 0);
  } catch {
    return;
  }
  const tr = setImageRatio(view.state, pos, ratio);
  if (tr) view.dispatch(tr);
}

// The image block at `pos` (or one before it, where the DOM position lands inside the node) with a new ratio.
export function setImageRatio(state: EditorState, pos: number, ratio: number): Transaction | null {
  for (const at of [pos, pos - 1]) {
    if (at < 0 || at > state.doc.content.size) continue;
    const node = state.doc.nodeAt(at);
    if (node?.type.name !== IMAGE_BLOCK) continue;
    if (node.attrs.ratio === ratio) return null;
    return state.tr.setNodeMarkup(at, undefined, { ...node.attrs, ratio });
  }
  return null;
}

// ---- source and description

export function safeImageSource(text: string): string | null {
  const src = text.trim();
  if (src === "" || CONTROL.test(src)) return null;
  if (/^data:/i.test(src)) return SAFE_DATA.test(src) ? src : null;
  if (DRIVE.test(src)) return src;
  const scheme = SCHEME.exec(src)?.[1].toLowerCase();
  if (scheme === undefined) return src;
  return ["http", "https", "file", "asset"].includes(scheme) ? src : null;
}

export interface ImageTarget {
  pos: number;
  nodeSize: number;
}

export function updateImageBlock(state: EditorState, target: ImageTarget, change: { src?: string; caption?: string }): Transaction | null {
  const node: ProseNode | null = target.pos >= 0 && target.pos < state.doc.content.size ? state.doc.nodeAt(target.pos) : null;
  if (!node || node.type.name !== IMAGE_BLOCK || node.nodeSize !== target.nodeSize) return null;
  const attrs = { ...node.attrs };
  if (change.src !== undefined) {
    const src = safeImageSource(change.src);
    if (src === null) return null;
    attrs.src = src;
  }
  if (change.caption !== undefined) attrs.caption = change.caption.trim();
  if (attrs.src === node.attrs.src && attrs.caption === node.attrs.caption) return null;
  return state.tr.setNodeMarkup(target.pos, undefined, attrs);
}

// ---- local paths

function pathPart(reference: string): string {
  const cut = reference.search(/[?#]/);
  return cut < 0 ? reference : reference.slice(0, cut);
}

export function isRelativeLocalImage(reference: string): boolean {
  const ref = reference.trim();
  if (ref === "" || SCHEME.test(ref) || ref.startsWith("/") || DRIVE.test(ref)) return false;
  return IMAGE_EXT.test(pathPart(ref));
}

function decode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

function documentBase(documentPath: string): string {
  const p = documentPath.replace(/\\/g, "/");
  return p.slice(0, p.lastIndexOf("/") + 1);
}

export function assetFolderOf(documentPath: string): string {
  const p = documentPath.replace(/\\/g, "/");
  const name = p.slice(p.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return (dot > 0 ? p.slice(0, p.length - name.length + dot) : p) + ".assets/";
}

export function isForeignLocalImage(source: string, documentPath: string): boolean {
  const src = source.trim();
  const absolute = (src.startsWith("/") && !src.startsWith("//")) || DRIVE.test(src);
  if (!absolute || !IMAGE_EXT.test(pathPart(src))) return false;
  return !src.replace(/\\/g, "/").startsWith(assetFolderOf(documentPath));
}

const MD_IMAGE = /!\[(?:\\.|[^\]\\])*\]\(\s*(<(?:\\.|[^>\\\n])*>|[^\s()]+)/g;
const IMG_SRC = /(<img\b[^>]*?\bsrc\s*=\s*)(["'])(.*?)\2/gi;

// Relative image references made absolute against the document's folder, for Markdown or HTML that
// leaves the document through the clipboard.
export function rebaseRelativeImages(text: string, documentPath: string): string {
  const base = documentBase(documentPath);
  if (!base) return text;
  const code = findCodeRanges(text);
  const inCode = (at: number) => code.some(([s, e]) => at >= s && at < e);
  let out = text.replace(MD_IMAGE, (match, target: string, offset: number) => {
    if (inCode(offset)) return match;
    const bracketed = target.startsWith("<");
    const raw = bracketed ? target.slice(1, -1) : target;
    if (!isRelativeLocalImage(raw)) return match;
    const path = base + decode(raw);
    const written = /[\s()]/.test(path) ? `<${path}>` : path;
    return match.slice(0, match.length - target.length) + written;
  });
  out = out.replace(IMG_SRC, (match, head: string, quote: string, src: string) => {
    if (!isRelativeLocalImage(src)) return match;
    return `${head}${quote}${(base + decode(src)).replace(/"/g, "%22")}${quote}`;
  });
  return out;
}

// Every match of `pattern` outside code replaced by what `replacer` gives, in order.
export async function replaceOutsideCode(markdown: string, pattern: RegExp, replacer: (match: RegExpExecArray) => Promise<string>): Promise<string> {
  const code = findCodeRanges(markdown);
  const re = new RegExp(pattern.source, pattern.flags.includes("g") ? pattern.flags : pattern.flags + "g");
  re.lastIndex = 0;
  let out = "";
  let last = 0;
  for (let m = re.exec(markdown); m; m = re.exec(markdown)) {
    if (m[0] === "") re.lastIndex++;
    const at = m.index;
    if (code.some(([s, e]) => at >= s && at < e)) continue;
    out += markdown.slice(last, at) + (await replacer(m));
    last = at + m[0].length;
  }
  return out + markdown.slice(last);
}

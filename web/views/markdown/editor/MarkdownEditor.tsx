// The rich Markdown editor: Milkdown Crepe on ProseMirror. It loads the document once, hands back
// source-preserved Markdown 200 ms after the last edit, and remembers caret and scroll per document.

import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from "react";
import { Crepe } from "@milkdown/crepe";
import { listener } from "@milkdown/kit/plugin/listener";
import { syncHeadingIdPlugin, syncListOrderPlugin } from "@milkdown/kit/preset/commonmark";
import { keepTableAlignPlugin } from "@milkdown/kit/preset/gfm";
import { editorViewCtx, parserCtx, remarkCtx, schemaCtx } from "@milkdown/kit/core";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { Selection, TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { useLanguage } from "../../../document/language";
import { splitFrontMatter } from "../format";
import { BlockMarkdownCache } from "./blockMarkdownCache";
import { hasBlockSelection, NOTICE_EVENT } from "./blockHandle";
import { createChangeListener } from "./changeListener";
import { editorPlugins } from "./editorPlugins";
import { attachAdvancedCellSelection } from "./advancedCellSelection";
import { setTableImageResolver } from "./advancedTableView";
import { GFM_RESIZED_EVENT, attachTableKeys, gfmResizeNotice, type GfmResizeResult } from "./gfmTables";
import { configureLazyNodeViews, lazyViewsPlugin } from "./lazyNodeViews";
import { finishEditorMarkdown, restoreImageRatios } from "./imageRatios";
import { offscreenBlocksPlugin } from "./offscreenBlocks";
import { imageSourceResolver, readFileAsDataUri } from "./imageSources";
import { attachPasteAndImages } from "./imagePlugins";
import { LinkOverlays } from "./menus/LinkOverlays";
import { createLinkTools } from "./menus/linkTools";
import { configureMarkdownWriter } from "./markdownWriter";
import { applyNewDocumentClasses, findPageTitle, NEW_DOCUMENT_TEMPLATE, newDocumentClasses } from "./pageTitle";
import { attachTitleKeys } from "./pageTitlePlugin";
import { clampPosition, rememberedPosition, rememberPosition } from "./positionMemory";
import { splitForProgressiveLoad, withoutScrollKeeping } from "./progressiveLoad";
import { isSaveShortcut, redispatchSaveShortcut } from "./saveShortcut";
import { nextFrame } from "./nextFrame";
import { attachInsertMenus, buildBlockEditMenu } from "./menus/insertMenus";
import { setBlockMenuDocument } from "./menus/blockMenuPlugin";
import { createSourceTracker, type RewriteRecord } from "./sourcePreserve";
import { prepareTrackerAhead } from "./sourceAlignment";
import type { SyntaxTree } from "./markdownSyntax";
import { readPiecesInWorkers } from "./syntaxWorkers";
import { buildDocument, createWriter } from "./nodeBuilder";
import { setWholeMarkdownSource } from "./sectionFolds";
import { insertLayout, setLayoutImageResolver } from "./layoutView";
import { HeadingOutline } from "./menus/HeadingOutline";
import { attachEditorToolbars } from "./menus/editorToolbars";
import { closeNodeToolbarOf } from "./menus/NodeToolbar";
import { openExternalUrl } from "../../../base/opener";
import "@milkdown/crepe/theme/common/style.css";
import "@milkdown/crepe/theme/classic.css";
import "./editor.css";
import "./pasteImages.css";

export interface SourceRewriteReport extends RewriteRecord {
  markdown: string;
}

export interface MarkdownEditorProps {
  value: string;
  onChange: (markdown: string) => void;
  newDocument?: boolean;
  autoFocus?: boolean;
  focusOnOpen?: boolean;
  onReady?: () => void;
  onReadyError?: (message: string) => void;
  onSourceRewrite?: (report: SourceRewriteReport) => void;
  positionKey?: string;
  documentPath?: string | null;
  // The handle for hosts that take it as a callback rather than a ref: called with it at mount and with
  // null at unmount.
  handleRef?: (handle: MarkdownEditorHandle | null) => void;
}

export interface MarkdownEditorHandle {
  replaceAllMarkdown(markdown: string): boolean;
}

export type NoticeKind = "loading" | "success" | "error";

export interface EditorServices {
  showNotice(kind: NoticeKind, text: string, durationMs?: number): void;
  refocusEditor(): void;
  focusNear(pos: number): void;
}

const KEY_SHORTCUTS =
  "Alt+Shift+M Control+/ Meta+/ Control+A Meta+A Control+C Meta+C Control+D Meta+D Control+Shift+ArrowUp Meta+Shift+ArrowUp Control+Shift+ArrowDown Meta+Shift+ArrowDown Delete Backspace Escape";

// The text the editor starts from: the body without front matter, the template for a blank new
// document, and scaled images in the framework's form.
export function initialEditorMarkdown(value: string, newDocument: boolean): string {
  const body = splitFrontMatter(value).body;
  return restoreImageRatios(newDocument && body.trim() === "" ? NEW_DOCUMENT_TEMPLATE : body);
}

// The editor view behind a canvas, for code that starts from the DOM (commands sent to the editor
// element, tests).
const viewsByCanvas = new WeakMap<Element, EditorView>();

export function editorViewOf(element: Element): EditorView | null {
  const canvas = element.closest(".editor-canvas");
  return canvas ? (viewsByCanvas.get(canvas) ?? null) : null;
}

// The editor's own reading of Markdown into a syntax tree, behind a canvas: what the workers that read
// long documents must agree with.
const readersByCanvas = new WeakMap<Element, (markdown: string) => unknown>();

export function editorSyntaxReaderOf(element: Element): ((markdown: string) => unknown) | null {
  const canvas = element.closest(".editor-canvas");
  return canvas ? (readersByCanvas.get(canvas) ?? null) : null;
}

function pick(lang: string, en: string, zh: string): string {
  return lang === "en" ? en : zh;
}

export const MarkdownEditor = forwardRef<MarkdownEditorHandle, MarkdownEditorProps>(function MarkdownEditor(props, ref) {
  const lang = useLanguage();
  const hostRef = useRef<HTMLDivElement>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const [notice, setNotice] = useState<{ kind: NoticeKind; text: string } | null>(null);
  const replaceRef = useRef<(markdown: string) => boolean>(() => false);
  // The view, once created, for the outline panel.
  const [outlineView, setOutlineView] = useState<EditorView | null>(null);
  const [linkTools] = useState(createLinkTools);

  useImperativeHandle(ref, () => ({ replaceAllMarkdown: (markdown: string) => replaceRef.current(markdown) }), []);

  useEffect(() => {
    const give = propsRef.current.handleRef;
    if (!give) return;
    give({ replaceAllMarkdown: (markdown: string) => replaceRef.current(markdown) });
    return () => give(null);
  }, []);

  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const mount = propsRef.current;
    const newDocument = !!mount.newDocument;
    const documentPath = mount.documentPath ?? null;
    const positionKey = mount.positionKey;
    let gone = false;
    let view: EditorView | null = null;
    let serialize: ((doc: ProseNode) => string) | null = null;
    let cache: BlockMarkdownCache | null = null;
    let lastMarkdown: string | null = null;
    let lastNotifiedDoc: ProseNode | null = null;
    // Raised whenever the normalised Markdown changes, so that edits made against an older document
    // can be refused; the exact text an edit wants published, when it has one.
    const session = { revision: 0, pendingExactMarkdown: null as string | null, published: mount.value };
    let writing = false;
    let lastScrollTop = 0;
    let noticeTimer: ReturnType<typeof setTimeout> | undefined;
    let warmTimer: ReturnType<typeof setTimeout> | undefined;
    let loadTimer: ReturnType<typeof setTimeout> | undefined;
    const cleanups: (() => void)[] = [];

    const value = mount.value;
    const initial = initialEditorMarkdown(value, newDocument);
    const pieces = splitForProgressiveLoad(initial);
    // The pieces after the first are read while the editor is being created with the first.
    const pieceReader = pieces ? readPiecesInWorkers(pieces.slice(1)) : null;
    cleanups.push(() => pieceReader?.stop());
    const tracker = createSourceTracker(value);
    applyNewDocumentClasses(host, newDocumentClasses(newDocument, initial, value));

    const services: EditorServices = {
      showNotice(kind, text, durationMs = 1600) {
        clearTimeout(noticeTimer);
        if (gone) return;
        setNotice({ kind, text });
        const duration = kind === "loading" ? 0 : durationMs;
        if (duration > 0) noticeTimer = setTimeout(() => !gone && setNotice(null), duration);
      },
      refocusEditor() {
        const run = () => {
          if (gone || !view) return;
          (view.dom as HTMLElement).focus({ preventScroll: true });
          view.focus();
        };
        setTimeout(run, 0);
        setTimeout(run, 80);
      },
      focusNear(pos) {
        const run = () => {
          if (gone || !view) return;
          const { doc } = view.state;
          const at = Math.min(Math.max(pos + 1, 0), doc.content.size);
          view.dispatch(view.state.tr.setSelection(Selection.near(doc.resolve(at))).scrollIntoView());
          view.focus();
        };
        setTimeout(run, 0);
        setTimeout(run, 80);
      },
    };

    const blockCache = (): BlockMarkdownCache => {
      if (!cache) cache = new BlockMarkdownCache(serialize as (doc: ProseNode) => string);
      return cache;
    };
    const markdownOf = (doc: ProseNode): string => blockCache().serializeFinished(doc, finishEditorMarkdown);

    const publish = (markdown: string) => {
      const p = propsRef.current;
      p.onSourceRewrite?.({ markdown, ...tracker.rewriteInfo() });
      p.onChange(markdown);
    };

    // The loaded document's Markdown is the baseline edits are compared with. Serialising a large
    // document whole takes seconds, so the block cache is filled in short slices after load and the
    // baseline taken when it is full. An edit that comes sooner waits for it, with the slices run back
    // to back, rather than doing all that work at once between two keys; saving does not wait.
    let loadedDoc: ProseNode | null = null;
    let waitingDoc: ProseNode | null = null;
    let hurryWarmUp = () => {};
    // Set while the pieces of a long document go in; finishes the loading at once.
    let finishLoading: (() => void) | null = null;
    let editedWhileLoading = false;
    // Set while a worker matches the loaded blocks with the baseline: an edit then waits for it, as it
    // waits for the baseline, rather than doing that work itself between two keys.
    let aligning = false;
    let stopAligning = () => {};
    const takeBaseline = () => {
      if (!loadedDoc) return;
      const doc = loadedDoc;
      loadedDoc = null;
      const base = markdownOf(doc);
      // The loaded document counts as seen, so that the first edit raises the revision too.
      if (lastMarkdown === null) lastMarkdown = base;
      const answer = tracker.markReady(base);
      session.published = answer.markdown;
      if (answer.publish) publish(answer.markdown);
    };

    const valueFlow = (doc: ProseNode, now = false) => {
      if (gone) return;
      if (!serialize) {
        if (finishLoading) editedWhileLoading = true;
        return;
      }
      if (loadedDoc && !now) {
        waitingDoc = doc;
        hurryWarmUp();
        return;
      }
      if (aligning && !now) {
        waitingDoc = doc;
        return;
      }
      waitingDoc = null;
      takeBaseline();
      const markdown = markdownOf(doc);
      if (lastMarkdown !== null && lastMarkdown !== markdown) {
        session.revision++;
        closeNodeToolbarOf(host);
      }
      lastMarkdown = markdown;
      lastNotifiedDoc = doc;
      let answer;
      if (session.pendingExactMarkdown !== null) {
        answer = tracker.registerExact(markdown, session.pendingExactMarkdown);
        session.pendingExactMarkdown = null;
      } else {
        answer = tracker.next(markdown);
      }
      session.published = answer.markdown;
      applyNewDocumentClasses(host, newDocumentClasses(newDocument, answer.markdown));
      if (answer.publish) publish(answer.markdown);
    };

    const crepe = new Crepe({
      root: host,
      defaultValue: pieces ? pieces[0] : initial,
      features: { [Crepe.Feature.TopBar]: false, [Crepe.Feature.AI]: false },
      featureConfigs: {
        [Crepe.Feature.Cursor]: { virtual: false },
        [Crepe.Feature.CodeMirror]: {
          searchPlaceholder: pick(lang, "Search language", "搜索语言"),
          noResultText: pick(lang, "No result", "无结果"),
          copyText: pick(lang, "Copy", "复制"),
          previewLabel: pick(lang, "Preview", "预览"),
          previewLoading: pick(lang, "Loading…", "加载中…"),
        },
        [Crepe.Feature.Placeholder]: { text: pick(lang, "Type something, or press / for blocks", "输入内容，或按 / 插入区块") },
        [Crepe.Feature.ImageBlock]: {
          onUpload: async (file: File) => {
            services.showNotice("loading", pick(lang, "Preparing image…", "正在处理图片…"));
            try {
              const uri = await readFileAsDataUri(file);
              services.showNotice("success", pick(lang, "Image inserted", "图片已插入"));
              return uri;
            } catch (err) {
              services.showNotice("error", pick(lang, "Couldn't insert this image", "这张图片没有插入成功"), 2800);
              throw err;
            }
          },
          proxyDomURL: imageSourceResolver(documentPath),
          inlineUploadButton: pick(lang, "Upload", "上传"),
          inlineUploadPlaceholderText: pick(lang, "or paste a link", "或粘贴图片链接"),
          blockUploadPlaceholderText: pick(lang, "or paste a link", "或粘贴图片链接"),
          blockUploadButton: pick(lang, "Upload file", "上传图片"),
          blockConfirmButton: pick(lang, "Confirm", "确定"),
          blockCaptionPlaceholderText: pick(lang, "Add a caption", "添加图片说明"),
        },
        [Crepe.Feature.LinkTooltip]: { inputPlaceholder: pick(lang, "Paste link", "粘贴链接") },
        [Crepe.Feature.BlockEdit]: { textGroup: null, listGroup: null, advancedGroup: null, buildMenu: buildBlockEditMenu(lang, () => view, host) },
      },
    });
    const changes = createChangeListener((doc) => valueFlow(doc));
    crepe.editor.config(configureMarkdownWriter).config(configureLazyNodeViews).use(editorPlugins()).use(lazyViewsPlugin).use(offscreenBlocksPlugin).use(changes.plugin);

    cleanups.push(attachTitleKeys(host, { getView: () => view, hasBlockSelection: () => !!view && hasBlockSelection(view) }));
    cleanups.push(setBlockMenuDocument(host, documentPath));
    const onNotice = (e: Event) => {
      const { kind, text, durationMs } = (e as CustomEvent<{ kind: NoticeKind; text: string; durationMs?: number }>).detail;
      services.showNotice(kind, text, durationMs);
    };
    host.addEventListener(NOTICE_EVENT, onNotice);
    cleanups.push(() => host.removeEventListener(NOTICE_EVENT, onNotice));
    const onFocusIn = () => {
      writing = true;
    };
    const onScroll = () => {
      lastScrollTop = host.scrollTop;
    };
    host.addEventListener("focusin", onFocusIn);
    host.addEventListener("scroll", onScroll, { passive: true });
    cleanups.push(() => {
      host.removeEventListener("focusin", onFocusIn);
      host.removeEventListener("scroll", onScroll);
    });

    // An edit still inside the debounce window is published before the shell's save sees the key.
    const onSaveKey = (e: KeyboardEvent) => {
      if (!isSaveShortcut(e) || gone) return;
      finishLoading?.();
      if (!view) return;
      const doc = view.state.doc;
      if (doc === lastNotifiedDoc) return;
      valueFlow(doc, true);
      changes.flushed(doc);
      e.preventDefault();
      e.stopImmediatePropagation();
      redispatchSaveShortcut(e, () => gone);
    };
    window.addEventListener("keydown", onSaveKey, true);
    cleanups.push(() => window.removeEventListener("keydown", onSaveKey, true));
    cleanups.push(attachTableKeys(host, () => view), attachAdvancedCellSelection(host), setTableImageResolver(host, imageSourceResolver(documentPath)));
    setLayoutImageResolver(imageSourceResolver(documentPath));
    const onTableResized = (e: Event) => {
      const n = gfmResizeNotice((e as CustomEvent<GfmResizeResult>).detail, lang !== "en");
      services.showNotice(n.kind, n.text, n.ms);
    };
    host.addEventListener(GFM_RESIZED_EVENT, onTableResized);
    cleanups.push(() => host.removeEventListener(GFM_RESIZED_EVENT, onTableResized));

    const restorePosition = (v: EditorView): boolean => {
      const saved = positionKey ? rememberedPosition(positionKey) : undefined;
      if (!saved) return false;
      try {
        const size = v.state.doc.content.size;
        const anchor = clampPosition(saved.anchor, size);
        const head = clampPosition(saved.head, size);
        const selection = anchor === head ? Selection.near(v.state.doc.resolve(anchor)) : TextSelection.between(v.state.doc.resolve(anchor), v.state.doc.resolve(head));
        v.dispatch(v.state.tr.setSelection(selection).setMeta("addToHistory", false));
      } catch {
        // A position that no longer fits is dropped.
      }
      if (saved.writing) v.focus();
      let frames = 59;
      let stopped = false;
      const stop = () => {
        stopped = true;
      };
      const events = ["wheel", "pointerdown", "keydown", "touchstart"] as const;
      events.forEach((name) => host.addEventListener(name, stop, { once: true, passive: true }));
      const unlisten = () => events.forEach((name) => host.removeEventListener(name, stop));
      cleanups.push(unlisten);
      host.scrollTop = saved.scrollTop;
      const step = () => {
        if (gone || stopped || frames-- <= 0) return unlisten();
        host.scrollTop = saved.scrollTop;
        nextFrame(step);
      };
      nextFrame(step);
      return true;
    };

    const caretIntoFirstVisibleBlock = (v: EditorView) => {
      if (v.hasFocus()) return;
      const hostBox = host.getBoundingClientRect();
      const title = findPageTitle(v.state.doc);
      let target: number | null = null;
      v.state.doc.forEach((node, offset, index) => {
        if (target !== null || !node.isTextblock || title?.index === index) return;
        const dom = v.nodeDOM(offset);
        if (!(dom instanceof HTMLElement)) return;
        const box = dom.getBoundingClientRect();
        if (box.bottom >= hostBox.top && box.top <= hostBox.bottom) target = offset + node.nodeSize - 1;
      });
      if (target === null) return;
      v.dispatch(v.state.tr.setSelection(TextSelection.create(v.state.doc, target)).setMeta("addToHistory", false));
      (v.dom as HTMLElement).focus({ preventScroll: true });
    };

    // `loaded` is the document as the file gave it, when pieces went in while the user could already edit.
    const ready = (loaded?: ProseNode) => {
      if (gone) return;
      crepe.editor.action((ctx) => {
        view = ctx.get(editorViewCtx);
        serialize = createWriter(ctx.get(schemaCtx), ctx.get(remarkCtx));
      });
      const v = view as unknown as EditorView;
      const canvas = host.closest(".editor-canvas");
      if (canvas) {
        const remark = crepe.editor.action((ctx) => ctx.get(remarkCtx));
        viewsByCanvas.set(canvas, v);
        readersByCanvas.set(canvas, (markdown) => remark.parse(markdown));
        cleanups.push(() => {
          viewsByCanvas.delete(canvas);
          readersByCanvas.delete(canvas);
        });
      }
      // Edits made while a long document was loading have not been published yet: the save key flushes them.
      if (lastNotifiedDoc === null) lastNotifiedDoc = loaded && editedWhileLoading ? loaded : v.state.doc;
      loadedDoc = loaded ?? v.state.doc;
      nextFrame(() => !gone && propsRef.current.onReady?.());

      // A whole-document copy while sections are folded gives the Markdown as published, edits flushed first.
      cleanups.push(
        setWholeMarkdownSource(v, () => {
          if (gone) return null;
          if (v.state.doc !== lastNotifiedDoc) {
            valueFlow(v.state.doc, true);
            changes.flushed(v.state.doc);
          }
          return session.published;
        }),
      );
      setOutlineView(v);
      cleanups.push(attachPasteAndImages(host, { getView: () => view, lang, documentPath, newDocument, showNotice: services.showNotice, parseMarkdown: crepe.editor.action((ctx) => ctx.get(parserCtx)) }));
      // Link paste, the link toolbar, the display picker and the rich-link dialog (after the paste rules above).
      cleanups.push(linkTools.attach(host, { getView: () => view, lang, showNotice: services.showNotice, refocusEditor: services.refocusEditor }));
      const editable = v.dom as HTMLElement;
      editable.setAttribute("aria-label", pick(lang, "Document editor", "文档编辑器"));
      editable.setAttribute("aria-keyshortcuts", KEY_SHORTCUTS);
      if (mount.autoFocus) nextFrame(() => !gone && view?.focus());
      // Pending edits go out first, so the toolbars compare against the text the file will have.
      const flushPending = () => {
        if (gone || !view || view.state.doc === lastNotifiedDoc) return;
        const doc = view.state.doc;
        valueFlow(doc, true);
        changes.flushed(doc);
      };
      cleanups.push(
        attachEditorToolbars(host, {
          getView: () => view,
          lang,
          newDocument,
          showNotice: services.showNotice,
          refocusEditor: services.refocusEditor,
          focusNear: services.focusNear,
          openUrl: openExternalUrl,
          session: {
            revision: () => session.revision,
            currentMarkdown: () => (flushPending(), session.published),
            setPendingExact: (markdown) => {
              session.pendingExactMarkdown = markdown;
            },
            flush: flushPending,
          },
        }),
      );
      const insertMenus = attachInsertMenus(host, v, {
        lang,
        newDocument,
        showNotice: services.showNotice,
        refocusEditor: services.refocusEditor,
        hooks: { insertLayout, openRichLink: (kind) => void linkTools.openRichLinkDialog(kind) },
      });
      cleanups.push(() => insertMenus.destroy());
      insertMenus.checkNow();

      const warm = () => {
        if (gone || !view) return;
        if (blockCache().warm(view.state.doc, 12) > 0) warmTimer = setTimeout(warm, waitingDoc ? 0 : 30);
        else {
          takeBaseline();
          const aligned = prepareTrackerAhead(tracker, () => {
            aligning = false;
            if (!gone && waitingDoc) valueFlow(waitingDoc);
          });
          stopAligning = aligned.stop;
          aligning = aligned.inWorker;
          if (!aligning && waitingDoc) valueFlow(waitingDoc);
        }
      };
      hurryWarmUp = () => {
        clearTimeout(warmTimer);
        warmTimer = setTimeout(warm, 0);
      };
      warmTimer = setTimeout(warm, 300);

      // A user already at work in a document that was still loading keeps the caret where it is.
      if (loaded && v.hasFocus()) return;
      if (!restorePosition(v) && mount.focusOnOpen && !mount.autoFocus) nextFrame(() => !gone && view && caretIntoFirstVisibleBlock(view));
    };

    replaceRef.current = (markdown: string) => {
      if (gone || !view || !serialize) return false;
      try {
        const v = view;
        const parse = crepe.editor.action((ctx) => ctx.get(parserCtx));
        const parsed = parse(restoreImageRatios(splitFrontMatter(markdown).body));
        v.dispatch(v.state.tr.replaceWith(0, v.state.doc.content.size, parsed.content));
        loadedDoc = null;
        waitingDoc = null;
        stopAligning();
        aligning = false;
        tracker.rebase(markdown, markdownOf(v.state.doc));
        tracker.prepare();
        services.refocusEditor();
        return true;
      } catch {
        return false;
      }
    };

    // The rest of a long document is parsed a piece per task and appended at its end, while the user can
    // already read and edit the start. Until the last piece is in, the editor counts as not ready, so that
    // nothing publishes or restores a part of the document; the save key finishes the loading first. The
    // document as loaded, for the baseline, is the parsed pieces themselves.
    const loadRest = (rest: string[]) => {
      const [v, remark, schema] = crepe.editor.action((ctx) => [ctx.get(editorViewCtx), ctx.get(remarkCtx), ctx.get(schemaCtx)] as const);
      // What the editor's parser does after reading, on a tree a worker has read (or the page reads itself).
      const build = (tree: SyntaxTree, markdown: string): ProseNode =>
        buildDocument(schema, remark.runSync(tree as Parameters<typeof remark.runSync>[0], markdown) as unknown as Parameters<typeof buildDocument>[1]);
      // Piece `i` as editor nodes, or null while a worker is still reading it and `wait` allows waiting.
      const take = (i: number, wait: boolean): ProseNode | null => {
        const got = pieceReader ? pieceReader.take(i) : "own";
        if (got === "pending" && wait) return null;
        if (got === "own" || got === "pending") return build(remark.parse(rest[i]), rest[i]);
        return build(got.tree, rest[i]);
      };
      const first = v.state.doc;
      const blocks: ProseNode[] = [];
      first.forEach((block) => blocks.push(block));
      let next = 0;
      // Each insertion costs the view, and the engine's next frame, work in proportion to the whole
      // document: the parsed pieces are held back and go in together once the last is parsed. The first
      // screens are in from the start, so nothing the user sees waits for them.
      let held: ProseNode[] = [];
      const insertHeld = () => {
        const tr = v.state.tr.insert(v.state.doc.content.size, held).setMeta("addToHistory", false);
        withoutScrollKeeping(v.dom as HTMLElement, () => v.dispatch(tr));
        held = [];
      };
      const append = (parsed: ProseNode) => {
        next++;
        parsed.forEach((block) => {
          blocks.push(block);
          held.push(block);
        });
        if (next === rest.length) insertHeld();
      };
      const fail = (err: unknown) => {
        finishLoading = null;
        pieceReader?.stop();
        propsRef.current.onReadyError?.(err instanceof Error ? err.message : String(err));
      };
      const done = () => {
        finishLoading = null;
        pieceReader?.stop();
        ready(first.type.create(first.attrs, blocks));
        if (editedWhileLoading) valueFlow(v.state.doc);
      };
      // One piece per task, or all that are left at once. A piece that a worker has not answered yet is
      // waited for, unless all are wanted now.
      let waiting = false;
      const run = (all: boolean) => {
        waiting = false;
        try {
          while (next < rest.length) {
            const parsed = take(next, !all);
            if (!parsed) {
              waiting = true;
              return;
            }
            append(parsed);
            if (!all) break;
          }
        } catch (err) {
          return fail(err);
        }
        if (next < rest.length) loadTimer = setTimeout(() => !gone && run(false), 0);
        else done();
      };
      if (pieceReader) {
        pieceReader.onArrival = () => {
          if (!waiting || gone) return;
          waiting = false;
          loadTimer = setTimeout(() => !gone && run(false), 0);
        };
      }
      finishLoading = () => {
        clearTimeout(loadTimer);
        run(true);
      };
      loadTimer = setTimeout(() => !gone && run(false), 0);
    };

    // Plugins that walk the whole document on every change go: the change listener, the list-order and the
    // table-alignment plugins above do their work, and heading ids (kept current by the other) are not used here.
    const created = crepe.editor
      .remove([listener, syncHeadingIdPlugin, syncListOrderPlugin, keepTableAlignPlugin])
      .then(() => (gone ? null : crepe.create()))
      .then(
        (editor) => {
          if (!editor) return;
          if (pieces) loadRest(pieces.slice(1));
          else ready();
        },
        (err: unknown) => {
          if (!gone) propsRef.current.onReadyError?.(err instanceof Error ? err.message : String(err));
        },
      );

    return () => {
      // Edits made while a long document was still loading would otherwise go with the editor: the loading
      // is finished and they are published first.
      if (finishLoading && editedWhileLoading) {
        finishLoading();
        if (view) valueFlow(view.state.doc, true);
      } else if (waitingDoc) {
        // An edit still waiting for the baseline or the block matching goes out before the editor does.
        valueFlow(waitingDoc, true);
      }
      gone = true;
      replaceRef.current = () => false;
      clearTimeout(noticeTimer);
      clearTimeout(warmTimer);
      clearTimeout(loadTimer);
      stopAligning();
      cleanups.forEach((fn) => fn());
      if (positionKey && view) {
        const { anchor, head } = view.state.selection;
        rememberPosition(positionKey, { anchor, head, scrollTop: lastScrollTop, writing });
      }
      void created.then(() => crepe.destroy()).catch(() => {});
    };
    // The editor is created once per mount; the host remounts it for another document or language.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (
    <div className="editor-canvas">
      <div id="vesk-block-state-status" className="editor-block-state-status" role="status" aria-live="polite" />
      <div ref={hostRef} className={`milkdown-host h-full overflow-auto lang-${lang === "en" ? "en" : "zh"}`} />
      <HeadingOutline view={outlineView} lang={lang} />
      {notice && (
        <div className={`editor-notice is-${notice.kind}`} role="status">
          <span />
          {notice.text}
        </div>
      )}
      <LinkOverlays tools={linkTools} lang={lang} />
    </div>
  );
});

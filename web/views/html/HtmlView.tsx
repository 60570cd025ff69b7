import { useEffect, useImperativeHandle, useRef, useState, type Ref } from "react";
import { invokeCommand } from "../../base/ipc";
import { debugLog } from "../../base/debugLog";
import { baseName } from "../../base/paths";
import { useTranslator } from "../../document/language";
import { heldReadValue, takeHeldRead } from "../../document/prefetch";
import { readViewState, writeViewState } from "../../document/viewState";
import { openDialog } from "../../base/dialogs";
import { checkAgentMessage, type FrameRect } from "./agentMessages";
import type { HtmlViewHandle } from "./handle";
import { makeFrameDocument, type OpeningRead } from "./frameDocument";
import { mergeSavedHtml, serializeEditedHtml } from "./serialize";
import "./html.css";

export interface HtmlViewProps {
  path: string;
  sourceOverride?: string | null;
  editing?: boolean;
  generation?: number;
  onDirty?: () => void;
  onReady?: () => void;
  onReadyError?: (message: string) => void;
  handleRef?: Ref<HtmlViewHandle | null>;
}

export const FRAME_SANDBOX = "allow-scripts allow-popups allow-forms";
const FAILURE_DOCUMENT = "<p style='padding:24px;color:var(--c-warn-6)'>HTML 读取失败</p>";
// The page's scripts share the agent's realm and could keep it from answering: the view is then reported
// ready without it, so that an open is always answered.
const AGENT_GRACE_MS = 4000;
const SERIALIZE_WAIT_MS = 15000;

interface Loaded {
  source: string;
  // The view's serialisation of the unedited page, made at the first save (null: nothing to save from).
  baseline: string | null | undefined;
  html: string;
}

const FORMAT_BUTTONS: { key: string; command: string; value?: string; label: string }[] = [
  { key: "rtBold", command: "bold", label: "B" },
  { key: "rtItalic", command: "italic", label: "I" },
  { key: "rtUnderline", command: "underline", label: "U" },
  { key: "rtStrike", command: "strikeThrough", label: "S" },
  { key: "rtH1", command: "formatBlock", value: "H1", label: "H1" },
  { key: "rtH2", command: "formatBlock", value: "H2", label: "H2" },
  { key: "rtP", command: "formatBlock", value: "P", label: "¶" },
  { key: "rtFontSmaller", command: "fontSize", value: "2", label: "A−" },
  { key: "rtFontLarger", command: "fontSize", value: "5", label: "A＋" },
  { key: "rtUl", command: "insertUnorderedList", label: "•" },
  { key: "rtOl", command: "insertOrderedList", label: "1." },
  { key: "rtClearFmt", command: "removeFormat", label: "⌫" },
];
const COLORS = ["var(--ink)", "var(--accent-deep)", "var(--c-warn-6)", "var(--c-warn-74)", "var(--c-warn-44)"];

// The frame's document the open's first read already made for this revision, if it is in: the view then puts
// its frame in with its first render instead of after an effect and another render.
function madeAhead(path: string, generation: number, sourceOverride: string | null): Loaded | null {
  if (sourceOverride !== null) return null;
  const read = heldReadValue<OpeningRead>(path)?.of;
  if (!read?.frame || read.frame.generation !== generation) return null;
  return { source: read.source, baseline: undefined, html: read.frame.document.html };
}

export function HtmlView({ path, sourceOverride = null, editing = false, generation = 0, onDirty, onReady, onReadyError, handleRef }: HtmlViewProps) {
  const t = useTranslator();
  const frameRef = useRef<HTMLIFrameElement>(null);
  const [loaded, setLoaded] = useState<Loaded | null>(() => madeAhead(path, generation, sourceOverride));
  // Whether the first render started from the first read's document; the loading effect then only takes it.
  const startedAhead = useRef(loaded !== null);
  const [deck, setDeck] = useState(false);
  const [shown, setShown] = useState(false);
  const [selection, setSelection] = useState<FrameRect | null>(null);
  const [image, setImage] = useState<FrameRect | null>(null);
  const [brushHolding, setBrushHolding] = useState(false);
  const [resizing, setResizing] = useState(false);
  const port = useRef<MessagePort | null>(null);
  const pending = useRef(new Map<number, (html: string | null) => void>());
  const nextId = useRef(1);
  const readyCalled = useRef(false);
  const callbacks = useRef({ onDirty, onReady, onReadyError });
  callbacks.current = { onDirty, onReady, onReadyError };
  const editingRef = useRef(editing);
  editingRef.current = editing;
  const loadedRef = useRef(loaded);
  loadedRef.current = loaded;

  // Loading: once per path and revision.
  useEffect(() => {
    // Taken whether or not an override stands in for it, so that it is not left for a later mount.
    const early = takeHeldRead<OpeningRead>(path);
    if (startedAhead.current) {
      startedAhead.current = false;
      void early?.then(({ frame }) => frame && debugLog("html prepared:", baseName(path), "len=", frame.document.html.length, JSON.stringify(frame.document.report)));
      return;
    }
    let live = true;
    const name = baseName(path);
    setLoaded(null);
    setShown(false);
    readyCalled.current = false;
    (async () => {
      let source = "";
      try {
        const read = early && sourceOverride === null ? await early : null;
        source = sourceOverride ?? read?.source ?? String(await invokeCommand("read_html_source", { path }));
        const ahead = sourceOverride === null && read?.frame?.generation === generation ? read.frame.document : null;
        const made = ahead ?? (await makeFrameDocument(source, path, generation));
        debugLog("html prepared:", name, "len=", made.html.length, JSON.stringify(made.report));
        if (live) setLoaded({ source, baseline: undefined, html: made.html });
      } catch (err) {
        const message = err instanceof Error ? err.message : String(err);
        debugLog("html FAILED:", name, message);
        if (!live) return;
        setLoaded({ source, baseline: null, html: FAILURE_DOCUMENT });
        callbacks.current.onReadyError?.(message);
      }
    })();
    return () => {
      live = false;
    };
    // A source override is read once per load: the shell remounts the view for a new one.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [path, generation]);

  // Each load of the frame gets a fresh channel; the agent takes the first port its parent hands it. The
  // handler is the frame element's own, there before the frame starts loading: a small page can load
  // before an effect would have run.
  const grace = useRef(0);
  const onFrameLoad = () => {
    const frame = frameRef.current;
    if (!frame) return;
    // Not held back for a frame: the frame has loaded with its pictures and the agent has set the page up,
    // and on a software-rendered display every frame waited for here costs the open hundreds of ms.
    const ready = () => {
      window.clearTimeout(grace.current);
      if (readyCalled.current) return;
      readyCalled.current = true;
      setShown(true);
      callbacks.current.onReady?.();
    };
    port.current?.close();
    for (const resolve of pending.current.values()) resolve(null);
    pending.current.clear();
    const channel = new MessageChannel();
    port.current = channel.port1;
    channel.port1.onmessage = (e) => {
      const m = checkAgentMessage(e.data);
      if (!m) return;
      if (m.type === "ready") {
        setDeck(m.deck);
        ready();
      } else if (m.type === "dirty") {
        if (editingRef.current) callbacks.current.onDirty?.();
      } else if (m.type === "state") {
        writeViewState(path, "slideIndex" in m ? { slideIndex: m.slideIndex } : { scrollRatio: m.scrollRatio });
      } else if (m.type === "audit") {
        if (m.brokenImages || m.styleSheets || m.scripts) debugLog("html runtime audit:", baseName(path), JSON.stringify({ brokenImages: m.brokenImages, styleSheets: m.styleSheets, scripts: m.scripts }));
      } else if (m.type === "selection") {
        setSelection(m.rect);
      } else if (m.type === "image") {
        setImage(m.rect);
      } else if (m.type === "brush") {
        setBrushHolding(m.holding);
      } else if (m.type === "html") {
        const resolve = pending.current.get(m.id);
        pending.current.delete(m.id);
        resolve?.(m.html);
      }
    };
    const state = readViewState(path);
    frame.contentWindow?.postMessage({ type: "vesk-agent-port" }, "*", [channel.port2]);
    channel.port1.postMessage({ type: "setup", editing: editingRef.current, name: baseName(path), slideIndex: state.slideIndex, scrollRatio: state.scrollRatio });
    window.clearTimeout(grace.current);
    grace.current = window.setTimeout(ready, AGENT_GRACE_MS);
  };

  useEffect(() => {
    port.current?.postMessage({ type: "editing", on: editing });
  }, [editing]);

  useEffect(
    () => () => {
      window.clearTimeout(grace.current);
      port.current?.close();
      port.current = null;
    },
    [],
  );

  useImperativeHandle(
    handleRef,
    (): HtmlViewHandle => ({
      undo: () => {
        frameRef.current?.focus();
        port.current?.postMessage({ type: "undo" });
        callbacks.current.onDirty?.();
      },
      redo: () => {
        frameRef.current?.focus();
        port.current?.postMessage({ type: "redo" });
        callbacks.current.onDirty?.();
      },
      getHtml: () => {
        const l = loadedRef.current;
        const p = port.current;
        if (!l || !p || l.baseline === null) return null;
        l.baseline ??= serializeEditedHtml(new DOMParser().parseFromString(l.html, "text/html"));
        const baseline = l.baseline;
        if (baseline === null) return null;
        const id = nextId.current++;
        return new Promise<string | null>((resolve) => {
          const timer = window.setTimeout(() => {
            pending.current.delete(id);
            resolve(null);
          }, SERIALIZE_WAIT_MS);
          pending.current.set(id, (html) => {
            window.clearTimeout(timer);
            resolve(html === null ? null : mergeSavedHtml(l.source, baseline, html));
          });
          p.postMessage({ type: "serialize", id });
        });
      },
    }),
    [],
  );

  const send = (msg: unknown) => port.current?.postMessage(msg);
  const frame = frameRef.current;
  const fx = frame?.offsetLeft ?? 0;
  const fy = frame?.offsetTop ?? 0;
  const toolbarAt = (r: FrameRect) => {
    let top = fy + r.top - 52;
    if (top < fy + 6) top = fy + r.top + r.height + 16;
    const left = Math.min(Math.max(fx + r.left, 8), Math.max(8, window.innerWidth - 372));
    return { top, left };
  };
  const replaceImage = async () => {
    try {
      const picked = await openDialog({ multiple: false, filters: [{ name: t("imgFilterName"), extensions: ["png", "jpg", "jpeg", "gif", "webp", "svg", "bmp"] }] });
      const file = Array.isArray(picked) ? picked[0] : picked;
      if (!file) return;
      send({ type: "image-op", op: "src", src: String(await invokeCommand("file_to_data_uri", { path: file })) });
    } catch {
      /* the image stays as it was */
    }
  };
  const startResize = (e: React.PointerEvent) => {
    if (!image) return;
    e.preventDefault();
    const startX = e.clientX;
    const startWidth = image.width;
    setResizing(true);
    const move = (ev: PointerEvent) => send({ type: "image-op", op: "width", px: startWidth + ev.clientX - startX });
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      setResizing(false);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  const showToolbar = editing && selection !== null && image === null;

  return (
    <div className="vesk-html-view" data-html-ready={shown ? "1" : undefined}>
      {showToolbar && (
        <div className="vesk-html-toolbar" role="toolbar" data-reading-copy-ignore="" style={toolbarAt(selection!)}>
          {FORMAT_BUTTONS.map((b) => (
            <button
              key={b.key}
              type="button"
              title={t(b.key)}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => {
                send({ type: "exec", command: b.command, value: b.value });
                if (b.command === "removeFormat") send({ type: "exec", command: "formatBlock", value: "P" });
              }}
            >
              {b.label}
            </button>
          ))}
          {COLORS.map((c) => (
            <button key={c} type="button" title={t("rtColor")} className="vesk-html-swatch" style={{ background: c }} onMouseDown={(e) => e.preventDefault()} onClick={() => send({ type: "exec", command: "foreColor", value: c })} />
          ))}
          <button type="button" title={t(brushHolding ? "rtBrushGot" : "rtBrushIdle")} aria-pressed={brushHolding} onMouseDown={(e) => e.preventDefault()} onClick={() => send({ type: "brush" })}>
            🖌
          </button>
        </div>
      )}
      {editing && image && (
        <>
          <div className="vesk-html-image-outline" style={{ top: fy + image.top, left: fx + image.left, width: image.width, height: image.height }} />
          <div className="vesk-html-image-buttons" data-reading-copy-ignore="" style={{ top: Math.max(fy, fy + image.top - 34), left: fx + image.left }}>
            <button type="button" onClick={() => void replaceImage()}>
              {t("imgReplace")}
            </button>
            <button type="button" onClick={() => send({ type: "image-op", op: "fit" })}>
              {t("imgFit")}
            </button>
            <button type="button" onClick={() => send({ type: "image-op", op: "reset" })}>
              {t("imgReset")}
            </button>
          </div>
          <div className="vesk-html-image-handle" style={{ top: fy + image.top + image.height - 7, left: fx + image.left + image.width - 7 }} onPointerDown={startResize} />
          {resizing && <div className="vesk-html-resize-overlay" />}
        </>
      )}
      {editing && deck && (
        <div className="vesk-html-slidebar" data-reading-copy-ignore="">
          <button type="button" title={t("slidePrevEdit")} onClick={() => send({ type: "step", direction: -1 })}>
            ‹
          </button>
          <span>{t("slidePageEdit")}</span>
          <button type="button" title={t("slideNextEdit")} onClick={() => send({ type: "step", direction: 1 })}>
            ›
          </button>
        </div>
      )}
      {loaded && (
        <iframe
          ref={frameRef}
          title="html-view"
          className={editing ? "vesk-html-frame vesk-html-frame--editing" : "vesk-html-frame"}
          data-reading-copy={editing ? "editing" : "supported"}
          sandbox={FRAME_SANDBOX}
          referrerPolicy="no-referrer"
          srcDoc={loaded.html}
          onLoad={onFrameLoad}
        />
      )}
    </div>
  );
}

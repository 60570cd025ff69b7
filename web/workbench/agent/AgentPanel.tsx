import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type ClipboardEvent, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import { invokeCommand } from "../../base/ipc";
import { fill } from "../../base/i18n";
import { baseName } from "../../base/paths";
import { useTranslator } from "../../document/language";
import { useImeGuard } from "../../document/useImeGuard";
import { Icon } from "../../document/icons";
import {
  annotationsFor,
  clearAnnotations,
  onAnnotationsChange,
  removeAnnotation,
  type Annotation,
} from "../../document/annotations";
import { elapsedText, newSessionId, pageContext, type ChatMessage, type PageContext } from "./agentChat";
import {
  BUSY_POLL_MS,
  CHAT_POLL_MS,
  ChatPanelModel,
  DEFAULT_SIZE,
  MAX_IMAGES,
  POS_KEY,
  SIZE_KEY,
  activityOf,
  clampPos,
  clampSize,
  isBase64ImageDataUrl,
  keepsImageAsIs,
  shortQuote,
  type AgentCompose,
} from "./chatPanelModel";
import { connectLine } from "./connectLine";
import { agentChatFiles } from "./agentChatFiles";
import "./agentPanel.css";

export interface AgentPanelProps {
  onClose: () => void;
  currentFile: string | null;
  pageCtx: PageContext;
  windowed?: boolean;
  initialSid?: string | null;
  onSessionChange?: (sid: string) => void;
  capture?: () => Promise<string>;
  onDetach?: () => void;
  onDock?: () => void;
  initialCompose?: AgentCompose | null;
  onComposeChange?: (compose: AgentCompose) => void;
}


// A pasted image as a data URL: the four kinds the agent reads are kept, any other is re-drawn as PNG.
async function pastedImage(file: File): Promise<string> {
  const dataUri = await new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
  if (keepsImageAsIs(dataUri)) return dataUri;
  const img = new Image();
  await new Promise<void>((resolve, reject) => {
    img.onload = () => resolve();
    img.onerror = () => reject(new Error("undecodable image"));
    img.src = dataUri;
  });
  const canvas = document.createElement("canvas");
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("no canvas");
  ctx.drawImage(img, 0, 0);
  return canvas.toDataURL("image/png");
}

function useWindowSize() {
  const [size, setSize] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }));
  useEffect(() => {
    const on = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener("resize", on);
    return () => window.removeEventListener("resize", on);
  }, []);
  return size;
}

function readStored<T>(key: string): T | null {
  try {
    const v = localStorage.getItem(key);
    return v ? (JSON.parse(v) as T) : null;
  } catch {
    return null;
  }
}

function ChatImage({ path, alt }: { path: string; alt: string }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let made: string | null = null;
    let alive = true;
    invokeCommand<ArrayBuffer>("read_file_bytes", { path }).then(
      (bytes) => {
        if (!alive || !(bytes instanceof ArrayBuffer)) return;
        made = URL.createObjectURL(new Blob([bytes]));
        setUrl(made);
      },
      () => {},
    );
    return () => {
      alive = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [path]);
  return url ? <img className="vesk-agent-thumb" src={url} alt={alt} /> : null;
}

export function AgentPanel(props: AgentPanelProps) {
  const { currentFile, windowed = false } = props;
  const t = useTranslator();
  const ime = useImeGuard();
  const propsRef = useRef(props);
  propsRef.current = props;
  const [model] = useState(
    () =>
      new ChatPanelModel(
        (() => {
          const chat = agentChatFiles();
          return {
            now: () => Date.now(),
            newSid: () => newSessionId(new Date()),
            readPresence: () => chat.readPresence(),
            readChat: (sid: string) => chat.readChat(sid),
            readBusy: (sid: string) => chat.readBusy(sid),
            appendChat: (sid: string, m: ChatMessage) => chat.appendChat(sid, m),
            requestRestart: () => chat.requestRestart(),
            saveImage: (data: string) => invokeCommand<string>("save_chat_image", { data }),
            annotations: annotationsFor,
            clearAnnotations,
            later: (ms: number, run: () => void) => void setTimeout(run, ms),
          };
        })(),
        { initialSid: props.initialSid, pageCtx: props.pageCtx, initialCompose: props.initialCompose, currentFile },
      ),
  );
  const s = useSyncExternalStore(model.subscribe, model.getState);
  const [annotations, setAnnotationList] = useState<Annotation[]>(() => annotationsFor(currentFile));
  const [annotOpen, setAnnotOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  const [capturing, setCapturing] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const box = useRef<HTMLTextAreaElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const line = connectLine(t);

  // Reported from here rather than by the model, so that a model made and dropped by a double render
  // reports nothing.
  useEffect(() => {
    propsRef.current.onSessionChange?.(s.sid);
  }, [s.sid]);
  useEffect(() => {
    propsRef.current.onComposeChange?.({ draft: s.draft, images: s.images });
  }, [s.draft, s.images]);
  useEffect(() => {
    model.setPage(props.pageCtx.page);
  }, [model, props.pageCtx.page]);
  useEffect(() => {
    model.currentFileChanged(currentFile);
  }, [model, currentFile]);

  // Presence and chat every 400 ms, the busy state every second; a session change starts the first at once.
  useEffect(() => {
    void model.pollChat();
    const id = setInterval(() => void model.pollChat(), CHAT_POLL_MS);
    return () => clearInterval(id);
  }, [model, s.sid]);
  useEffect(() => {
    void model.pollBusy();
    const id = setInterval(() => {
      void model.pollBusy();
      setNow(Date.now());
    }, BUSY_POLL_MS);
    return () => clearInterval(id);
  }, [model, s.sid]);

  useEffect(() => {
    const onSelection = () => {
      const ctx = pageContext();
      if (ctx.selection) model.setSelection(ctx.selection, ctx.styles);
    };
    const onConsumed = (e: Event) => model.selectionConsumed(String((e as CustomEvent).detail ?? ""));
    const onRemote = (e: Event) => {
      const d = (e as CustomEvent).detail as { selection?: string | null; styles?: PageContext["styles"] } | null;
      model.setSelection(d?.selection ?? null, d?.styles ?? null);
    };
    document.addEventListener("selectionchange", onSelection);
    window.addEventListener("vesk:selection-consumed", onConsumed);
    window.addEventListener("vesk:remote-selection", onRemote);
    return () => {
      document.removeEventListener("selectionchange", onSelection);
      window.removeEventListener("vesk:selection-consumed", onConsumed);
      window.removeEventListener("vesk:remote-selection", onRemote);
    };
  }, [model]);

  useEffect(() => {
    setAnnotationList(annotationsFor(currentFile));
    return onAnnotationsChange(() => {
      setAnnotationList(annotationsFor(currentFile));
      model.annotationsChanged();
    });
  }, [model, currentFile]);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, []);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(110, el.scrollHeight)}px`;
  }, [s.draft]);
  useEffect(() => {
    const el = list.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [s.messages, s.waitingSince, s.busy.kind, s.notice]);

  useEffect(() => {
    if (windowed) return;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Escape") propsRef.current.onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [windowed]);

  const send = () => void model.send(t("agentSeeImages"));
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    // The page's own shortcuts never see what is typed here.
    e.stopPropagation();
    if (e.key === "Enter" && !e.shiftKey && !ime.isComposing(e)) {
      e.preventDefault();
      send();
    }
  };
  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = [...e.clipboardData.items].filter((i) => i.kind === "file" && i.type.startsWith("image/")).map((i) => i.getAsFile());
    if (files.length === 0) return;
    e.preventDefault();
    for (const f of files) {
      if (!f) continue;
      pastedImage(f).then(
        (uri) => void model.attach(uri),
        () => model.showNotice("agentImageSaveFailed"),
      );
    }
  };
  const capture = async () => {
    if (!props.capture || capturing || s.images.length >= MAX_IMAGES) return;
    setCapturing(true);
    try {
      const uri = await props.capture();
      if (isBase64ImageDataUrl(uri)) model.attach(uri);
      else model.showNotice("agentShotFailed");
    } catch {
      model.showNotice("agentShotFailed");
    } finally {
      setCapturing(false);
    }
  };
  const copy = (text: string, after: () => void) => {
    try {
      void navigator.clipboard?.writeText(text).then(after, () => {});
    } catch {
      /* no clipboard: nothing to say */
    }
  };

  const activity = activityOf(s.waitingSince, s.busy, now);
  const last = s.messages[s.messages.length - 1];
  const lastError = last && last.role === "agent" && last.error ? last.error : null;
  const placeholder = annotations.length ? t("annotAskPh") : currentFile ? t("agentAskAboutFile") : t("agentAsk");
  const geometry = useDockedGeometry(!windowed);

  return (
    <div className={`vesk-agent-panel${windowed ? " vesk-agent-panel--windowed" : ""}`} style={geometry.style} data-vesk-agent-panel="">
      {!windowed && (
        <>
          <div className="vesk-agent-resize vesk-agent-resize--tl" title={t("agentResizeTip")} onPointerDown={geometry.resizeFrom("tl")} />
          <div className="vesk-agent-resize vesk-agent-resize--br" title={t("agentResizeTip")} onPointerDown={geometry.resizeFrom("br")} />
        </>
      )}
      <div
        className="vesk-agent-head"
        title={windowed ? undefined : t("agentDragTip")}
        onPointerDown={windowed ? undefined : geometry.startMove}
        onDoubleClick={windowed ? undefined : geometry.resetPos}
      >
        <span className={`vesk-agent-dot${s.online ? " is-online" : ""}`} />
        <span className="vesk-agent-state" data-vesk-agent-online={s.online ? "1" : "0"}>
          {s.online ? t("agentOnline") : t("agentOffline")}
        </span>
        <span className="vesk-agent-head-gap" />
        <button type="button" className="vesk-agent-icon" title={t("agentReconnectTip")} aria-label={t("agentReconnect")} onClick={() => void model.reconnect()}>
          <Icon name="sync" />
        </button>
        {windowed ? (
          <button type="button" className="vesk-agent-icon" title={t("agentDockTip")} aria-label={t("agentDock")} onClick={() => props.onDock?.()}>
            <Icon name="dock" />
          </button>
        ) : (
          <button type="button" className="vesk-agent-icon" title={t("agentDetachTip")} aria-label={t("agentDetach")} onClick={() => props.onDetach?.()}>
            <Icon name="detach" />
          </button>
        )}
        <button type="button" className="vesk-agent-icon" title={t("close")} aria-label={t("close")} onClick={() => props.onClose()}>
          <Icon name="close" />
        </button>
      </div>
      <div className="vesk-agent-messages" ref={list}>
        {!s.online && (
          <div className="vesk-agent-offline">
            <div>{s.messages.length ? t("agentReconnectHint") : t("agentConnectHint")}</div>
            <div className="vesk-agent-connect">
              <code onClick={() => copy(line, flashCopied)}>{line}</code>
              <button type="button" onClick={() => copy(line, flashCopied)}>
                {copied ? t("copied") : t("copy")}
              </button>
            </div>
          </div>
        )}
        {s.messages.map((m, i) => (
          <div key={`${m.role}:${m.at}:${i}`} className={`vesk-agent-msg vesk-agent-msg--${m.role}`} data-vesk-agent-role={m.role}>
            <div className="vesk-agent-bubble">{m.text}</div>
            {m.context?.images?.map((p) => <ChatImage key={p} path={p} alt={t("agentImageAlt")} />)}
            {!!m.context?.annotations?.length && <div className="vesk-agent-meta"><Icon name="pin" /> {fill(t("annotCount"), { n: m.context.annotations.length })}</div>}
            {m.opened && <div className="vesk-agent-meta"><Icon name="openOut" /> {baseName(m.opened)}</div>}
          </div>
        ))}
        {lastError && (
          <div className="vesk-agent-repair">
            <button type="button" onClick={() => void model.retry()}>
              {t("agentRetry")}
            </button>
            <button type="button" onClick={() => void model.reconnect()}>
              {t("agentReconnect")}
            </button>
            {["auth", "not_found", "unknown"].includes(lastError) && (
              <button type="button" onClick={() => copy(line, () => model.showNotice("agentCopyConnectDone"))}>
                {t("agentCopyConnect")}
              </button>
            )}
          </div>
        )}
        {s.notice && <div className="vesk-agent-notice">{t(s.notice)}</div>}
        {activity.line && (
          <div className="vesk-agent-activity">
            <span className="vesk-agent-dots">
              <i />
              <i />
              <i />
            </span>
            {t(activity.line)}
          </div>
        )}
      </div>
      {activity.bar && (
        <div className="vesk-agent-status">
          <span className={`vesk-agent-status-dot is-${activity.bar.tone}${activity.bar.pulse ? " is-pulsing" : ""}`} />
          <span>{t(activity.bar.text)}</span>
          <span className="vesk-agent-head-gap" />
          <span className="vesk-agent-elapsed">{elapsedText(activity.bar.elapsedMs)}</span>
        </div>
      )}
      <div className="vesk-agent-composer">
        {s.selection && (
          <div className="vesk-agent-chip" data-vesk-agent-selection="">
            {t("agentWithSelection")}「{shortQuote(s.selection, 40)}」
            <button type="button" aria-label={t("close")} onClick={() => model.dropSelection()}>
              <Icon name="close" />
            </button>
          </div>
        )}
        {annotations.length > 0 && currentFile && (
          <div className="vesk-agent-annots" data-vesk-annot-ui="">
            <div className="vesk-agent-annots-head">
              <button type="button" onClick={() => setAnnotOpen((o) => !o)}>
                <Icon name="pin" /> {fill(t("annotCount"), { n: annotations.length })} <Icon name={annotOpen ? "caretUp" : "caretDown"} />
              </button>
              <button type="button" onClick={() => clearAnnotations(currentFile)}>
                {t("annotClear")}
              </button>
            </div>
            {annotOpen && (
              <ol className="vesk-agent-annot-list">
                {annotations.map((a, i) => (
                  <li key={a.id}>
                    {i + 1}. 「{shortQuote(a.quote, 36)}」{a.note ? (
                      <>
                        {" "}
                        <Icon name="arrowRight" /> {a.note}
                      </>
                    ) : (
                      ""
                    )}
                    <button type="button" aria-label={t("close")} onClick={() => removeAnnotation(currentFile, a.id)}>
                      <Icon name="close" />
                    </button>
                  </li>
                ))}
              </ol>
            )}
          </div>
        )}
        {s.images.length > 0 && (
          <div className="vesk-agent-attached">
            {s.images.map((img) => (
              <span key={img.id} className="vesk-agent-attached-item">
                <img src={img.dataUri} alt={t("agentImageAlt")} />
                <button type="button" aria-label={t("close")} onClick={() => model.removeImage(img.id)}>
                  <Icon name="close" />
                </button>
              </span>
            ))}
          </div>
        )}
        <div className="vesk-agent-tools">
          {props.capture && (
            <button type="button" className="vesk-agent-shoot" disabled={capturing || s.images.length >= MAX_IMAGES} onClick={() => void capture()}>
              {capturing ? t("agentShooting") : t("agentShootPage")}
            </button>
          )}
          <span className="vesk-agent-hint">{t("agentPasteHint")}</span>
        </div>
        <textarea
          ref={box}
          className="vesk-agent-input"
          rows={1}
          value={s.draft}
          placeholder={placeholder}
          onChange={(e) => model.setDraft(e.target.value)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          onCompositionStart={ime.onCompositionStart}
          onCompositionEnd={ime.onCompositionEnd}
        />
      </div>
    </div>
  );

  function flashCopied() {
    setCopied(true);
    setTimeout(() => setCopied(false), 1600);
  }
}

type Corner = "tl" | "br";

// The docked panel's place and size: moved by its header, resized by two corners, kept in local storage.
function useDockedGeometry(docked: boolean) {
  const win = useWindowSize();
  const [size, setSize] = useState(() => clampSize(readStored<{ width: number; height: number }>(SIZE_KEY) ?? DEFAULT_SIZE, win));
  const [pos, setPos] = useState<{ x: number; y: number } | null>(() => readStored(POS_KEY));
  const shown = clampSize(size, win);
  const at = pos ? clampPos(pos, shown.width, win) : null;
  const style = useMemo(() => {
    if (!docked) return undefined;
    const place = at ? { left: at.x, top: at.y } : { right: 14, bottom: 58 };
    return { ...place, width: shown.width, height: shown.height };
  }, [docked, at?.x, at?.y, shown.width, shown.height]); // eslint-disable-line react-hooks/exhaustive-deps

  const drag = (onMove: (dx: number, dy: number) => void, onEnd: () => void) => (e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    e.preventDefault();
    const move = (ev: PointerEvent) => onMove(ev.clientX - x0, ev.clientY - y0);
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      onEnd();
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const latest = useRef({ size: shown, pos: at });
  latest.current = { size: shown, pos: at };
  const startPlace = () => {
    const el = document.querySelector(".vesk-agent-panel") as HTMLElement | null;
    const r = el?.getBoundingClientRect();
    return r ? { x: r.left, y: r.top, w: r.width, h: r.height } : { x: 0, y: 0, w: shown.width, h: shown.height };
  };
  const store = () => {
    localStorage.setItem(SIZE_KEY, JSON.stringify(latest.current.size));
    if (latest.current.pos) localStorage.setItem(POS_KEY, JSON.stringify(latest.current.pos));
  };

  const startMove = (e: ReactPointerEvent) => {
    if ((e.target as Element).closest("button")) return;
    const p = startPlace();
    drag((dx, dy) => setPos(clampPos({ x: p.x + dx, y: p.y + dy }, shown.width, win)), store)(e);
  };
  const resizeFrom = (corner: Corner) => (e: ReactPointerEvent) => {
    const p = startPlace();
    drag(
      (dx, dy) => {
        if (corner === "br") {
          const next = clampSize({ width: Math.min(p.w + dx, win.width - p.x), height: Math.min(p.h + dy, win.height - p.y) }, win);
          setSize(next);
          setPos({ x: p.x, y: p.y });
        } else {
          const next = clampSize({ width: Math.min(p.w - dx, p.x + p.w), height: Math.min(p.h - dy, p.y + p.h) }, win);
          setSize(next);
          setPos({ x: p.x + p.w - next.width, y: p.y + p.h - next.height });
        }
      },
      store,
    )(e);
  };
  const resetPos = () => {
    setPos(null);
    localStorage.removeItem(POS_KEY);
  };
  return { style, startMove, resizeFrom, resetPos };
}

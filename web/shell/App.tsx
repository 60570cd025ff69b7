import { useCallback, useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { setCloseGuard, setQuitHook, requestWindowClose } from "./closeHooks";
import { debugLog } from "./debugLog";
import { DocumentArea, type ViewCallbacks } from "./DocumentArea";
import { canEdit, canZoom, isEditableDocument, type DocumentShell } from "./documentShell";
import { dropClientPoint, isEditorImageDrop } from "./drops";
import { fill, LanguageProvider, translatorFor, type Language } from "./i18n";
import { invokeCommand, listen } from "./ipc";
import { menuLabels } from "./menuLabels";
import { chooseFilesToOpen } from "./openDialog";
import { isMacPlatform } from "./platform";
import { displayEncodingName, isUtf8Encoding } from "./textDocument";
import "./shell.css";

export interface DropPayload {
  type?: string;
  paths: string[];
  position: { x: number; y: number };
}

function useShell(shell: DocumentShell) {
  return useSyncExternalStore(shell.subscribe, shell.getState);
}

export function App({ shell }: { shell: DocumentShell }) {
  const state = useShell(shell);
  const t = useMemo(() => translatorFor(state.lang), [state.lang]);
  const tRef = useRef(t);
  tRef.current = t;

  const openFileDialog = useCallback(async () => {
    try {
      const paths = await chooseFilesToOpen(tRef.current);
      if (paths.length === 0) return;
      shell.addRecentFiles(paths.slice(1));
      await shell.openDocument(paths[0], { via: "menu" });
    } catch (err) {
      shell.setError(String(err));
    }
  }, [shell]);

  const handleMenuId = useCallback(
    async (id: string) => {
      switch (id) {
        case "new":
          return shell.startNewDocument();
        case "open":
          return openFileDialog();
        case "close":
          return shell.closeDocument();
        case "quit_app":
          await invokeCommand("quit_ack").catch(() => {});
          await requestWindowClose();
          return;
        case "toggle_edit":
          return shell.toggleEdit();
        case "toggle_source":
          return shell.toggleHtmlSource();
        case "check_update":
          window.dispatchEvent(new CustomEvent("nolt:check-update"));
          return;
        default:
          // "save" and "save_as" belong to the save flows, which attach later.
          return;
      }
    },
    [shell, openFileDialog],
  );

  // Start: native chrome, pending opens, and the native events.
  useEffect(() => {
    let alive = true;
    const stops: (() => void)[] = [];
    invokeCommand<boolean>("has_native_chrome").then(
      (v) => alive && shell.setHasNativeChrome(v !== false),
      () => alive && shell.setHasNativeChrome(true),
    );
    const drain = async () => {
      let paths: string[] = [];
      try {
        paths = (await invokeCommand<string[]>("take_pending_open")) ?? [];
      } catch {
        return;
      }
      if (!alive || !Array.isArray(paths) || paths.length === 0) return;
      debugLog("open-pending drained:", JSON.stringify(paths));
      await shell.openHandedOver(paths, "assoc");
    };
    void listen("open-pending", () => void drain()).then((u) => (alive ? stops.push(u) : u()));
    void listen<string>("menu", (e) => void handleMenuId(String(e.payload))).then((u) => (alive ? stops.push(u) : u()));
    void listen<DropPayload>("drag-drop", (e) => {
      const p = e.payload;
      if (!p || !Array.isArray(p.paths) || p.paths.length === 0) return;
      const point = dropClientPoint(p.position ?? { x: 0, y: 0 }, window.devicePixelRatio, isMacPlatform());
      const canvas = document.querySelector(".editor-canvas");
      if (isEditorImageDrop(p.paths, point, canvas?.getBoundingClientRect() ?? null)) {
        window.dispatchEvent(new CustomEvent("vesk:editor-image-drop", { detail: { paths: p.paths, clientX: point.x, clientY: point.y } }));
        return;
      }
      void shell.handleDroppedPaths(p.paths);
    }).then((u) => (alive ? stops.push(u) : u()));
    void drain();
    const onFocus = () => void shell.reloadOnFocus();
    window.addEventListener("focus", onFocus);
    setQuitHook(async () => {
      const s = shell.getState();
      if (!shell.hasUnsavedWork()) return "close";
      const ok = await invokeCommand<boolean>("plugin:dialog|message", {
        message: s.lang === "en" ? "Discard unsaved changes and close?" : "放弃未保存的改动并关闭？",
        kind: "warning",
        buttons: "okCancel",
      }).catch(() => false);
      return ok ? "close" : "cancel";
    });
    setCloseGuard(() => false);
    return () => {
      alive = false;
      stops.forEach((s) => s());
      window.removeEventListener("focus", onFocus);
      setQuitHook(null);
      setCloseGuard(null);
    };
  }, [shell, handleMenuId]);

  // The native menu speaks the page's language.
  useEffect(() => {
    void invokeCommand("set_menu_labels", { labels: menuLabels(t) }).catch(() => {});
  }, [t]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = shell.getState();
      const mod = e.ctrlKey || e.metaKey;
      if (!mod) return;
      const key = e.key.toLowerCase();
      if (key === "s" && !e.shiftKey) {
        e.preventDefault();
        return;
      }
      if (key === "=" || key === "+" || key === "-" || key === "0") {
        if (!s.doc || s.htmlEditing || s.editing) return;
        e.preventDefault();
        if (key === "0") shell.setZoom(1);
        else shell.zoomBy(key === "-" ? -0.1 : 0.1);
        return;
      }
      if (s.hasNativeChrome || !e.ctrlKey || e.altKey) return;
      if (key === "n" && !e.shiftKey) {
        e.preventDefault();
        void shell.startNewDocument();
      } else if (key === "o" && !e.shiftKey) {
        e.preventDefault();
        void openFileDialog();
      } else if (key === "e" && !e.shiftKey) {
        e.preventDefault();
        shell.toggleEdit();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [shell, openFileDialog]);

  const callbacks: ViewCallbacks = useMemo(
    () => ({
      onReady: () => {},
      onReadyError: (message: string) => debugLog("view error:", message),
      onEditorChange: (text: string) => shell.setEditorText(text),
      onZoomBy: (delta: number) => shell.zoomBy(delta),
      onZoomReset: () => shell.zoomReset(),
      onStartTyping: () => void shell.startNewDocument(),
      onReactError: () => {
        if (!shell.getState().reactSourceMode) shell.toggleEdit();
      },
      onZoomChange: (zoom: number) => shell.setZoom(zoom),
      onHtmlSourceChange: (text: string) => shell.setHtmlSource(text),
    }),
    [shell],
  );

  const doc = state.doc;
  const readOnlyEncoding = doc && !isUtf8Encoding(doc.encoding) ? doc.encoding! : null;

  return (
    <LanguageProvider lang={state.lang}>
      <div className="vesk-app">
        <ShellBar shell={shell} onOpen={openFileDialog} />
        <div className="vesk-workspace">
          <aside className="vesk-recent" aria-label={t("recent")}>
            <div className="vesk-recent__title">{t("recent")}</div>
            {state.recent.length === 0 ? (
              <div className="vesk-recent__empty">{t("noFilesYet")}</div>
            ) : (
              <ul>
                {state.recent.map((e) => (
                  <li key={e.path}>
                    <button
                      type="button"
                      title={e.path}
                      className={doc?.path === e.path ? "is-current" : undefined}
                      onClick={() => void shell.openDocument(e.path, { via: "recent" })}
                    >
                      {e.name}
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </aside>
          <main className="vesk-document" data-vesk-document="">
            <div className="vesk-doc-well">
              {readOnlyEncoding && state.error === null && (
                <div className="vesk-readonly-notice" data-vesk-encoding-readonly={readOnlyEncoding}>
                  {readOnlyEncoding === "binary"
                    ? t("binaryReadOnlyNotice")
                    : fill(t("encodingReadOnlyNotice"), { enc: displayEncodingName(readOnlyEncoding) })}
                </div>
              )}
              <div className="vesk-doc-view">
                <DocumentArea state={state} cb={callbacks} />
              </div>
            </div>
          </main>
        </div>
        {state.busy && <div className="vesk-busy">{t("exporting")}</div>}
      </div>
    </LanguageProvider>
  );
}

function ShellBar({ shell, onOpen }: { shell: DocumentShell; onOpen: () => void }) {
  const state = useShell(shell);
  const t = translatorFor(state.lang);
  const doc = state.doc;
  const editable = doc ? isEditableDocument(doc) || doc.kind === "react" : false;
  const nextLang: Language = state.lang === "zh" ? "en" : "zh";
  const startDrag = (e: React.MouseEvent) => {
    if (e.button !== 0 || e.target !== e.currentTarget || state.hasNativeChrome) return;
    void invokeCommand("plugin:window|start_dragging").catch(() => {});
  };
  return (
    <header className="vesk-bar" onMouseDown={startDrag} data-vesk-can-edit={canEdit(state) ? "1" : "0"}>
      <button type="button" onClick={() => void shell.startNewDocument()}>
        {t("newFile")}
      </button>
      <button type="button" onClick={onOpen} data-testid="open-button">
        {t("open")}
      </button>
      {doc && (
        <button type="button" title={t("closeHint")} onClick={() => void shell.closeDocument()}>
          {t("close")}
        </button>
      )}
      {doc && editable && (
        <button type="button" onClick={() => shell.toggleEdit()} aria-pressed={state.editing || state.reactSourceMode}>
          {doc.kind === "react" ? (state.reactSourceMode ? t("preview") : t("source")) : state.editing ? t("preview") : t("edit")}
        </button>
      )}
      {canZoom(state) && (
        <span className="vesk-bar__zoom">
          <button type="button" title={t("zoomOut")} onClick={() => shell.zoomBy(-0.1)}>
            −
          </button>
          <button type="button" title={t("resetZoom")} onClick={() => shell.zoomReset()}>
            {Math.round(state.zoom * 100)}%
          </button>
          <button type="button" title={t("zoomIn")} onClick={() => shell.zoomBy(0.1)}>
            +
          </button>
        </span>
      )}
      <span className="vesk-bar__title" onMouseDown={startDrag}>
        {doc ? doc.path : ""}
      </span>
      <button type="button" onClick={() => shell.setLanguage(nextLang)} title={t("language")}>
        {nextLang === "en" ? "EN" : "中文"}
      </button>
      {!state.hasNativeChrome && (
        <span className="vesk-bar__window">
          <button type="button" title={t("winMinimize")} onClick={() => void invokeCommand("plugin:window|minimize").catch(() => {})}>
            ─
          </button>
          <button type="button" title={t("winMaximize")} onClick={() => void invokeCommand("plugin:window|toggle_maximize").catch(() => {})}>
            □
          </button>
          <button type="button" title={t("winClose")} onClick={() => void requestWindowClose()}>
            ✕
          </button>
        </span>
      )}
    </header>
  );
}

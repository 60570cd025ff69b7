import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { SaveBanners, SaveDraftsSection, useSaveFlow, useSaveTopBarProps, type SaveController } from "../saving";
import { SidebarMoveToast, SidebarPane, SidebarTagBar, type SidebarController } from "./sidebar";
import { applyThemeMode, loadThemeMode, saveThemeMode, syncTitlebarTheme, type ThemeMode } from "../base/theme";
import { NoticesDialog, Splash, takeSplashTurn, TitleBar, TopBar } from "./chrome";
import { UpdateBanner } from "./updates/UpdateBanner";
import { requestWindowClose } from "../base/closeHooks";
import { reportConvert, reportLaunch } from "../base/telemetry";
import { startTelemetrySession } from "../base/telemetrySession";
import { debugLog } from "../base/debugLog";
import { startGate } from "../base/startGate";
import { DocumentArea, type ViewCallbacks } from "./DocumentArea";
import { viewSaveCallbacks } from "./saveAdapters";
import { canEdit, canZoom, isEditableDocument, type DocumentShell } from "../document/documentShell";
import { dropClientPoint, isEditorImageDrop } from "../document/drops";
import { fill, translatorFor } from "../base/i18n";
import { LanguageProvider } from "../document/language";
import { invokeCommand, listen } from "../base/ipc";
import { menuLabels } from "./menuLabels";
import { carriedOpens, takePendingOpens, type PendingOpens, type RejectedOpen } from "./pendingOpens";
import { chooseFilesToOpen } from "../document/openDialog";
import { baseName } from "../base/paths";
import { isMacPlatform } from "../base/platform";
import { displayEncodingName, isUtf8Encoding } from "../document/textDocument";
import { ResumeReadingToast } from "../document/reading/ResumeReadingToast";
import { HighlightLayer } from "../document/reading/HighlightLayer";
import { useControlFiles } from "./agent/useControlFiles";
import { connectSaveAsFormat, saveAsReportingOutcome } from "./agent/appRequests";
import { pickSavePath, saveDialog } from "../base/dialogs";
import { SaveAsFlow } from "./export/saveAsFlow";
import { ExportLossPreview } from "./export/ExportLossPreview";
import { EXPORT_PRODUCERS } from "./viewRegistry";
import { useUiAutomation } from "./agent/useUiAutomation";
import { useAgentHost } from "./agent/useAgentHost";
import "./shell.css";

export interface DropPayload {
  type?: string;
  paths: string[];
  position: { x: number; y: number };
}

function useShell(shell: DocumentShell) {
  return useSyncExternalStore(shell.subscribe, shell.getState);
}

// `startOpens`: the files the program started with, taken and being opened by the entry before the first
// render; the workbench still hurries the splash for them and names the refused ones.
export function App({ shell, save, sidebar, startOpens }: { shell: DocumentShell; save: SaveController; sidebar: SidebarController; startOpens?: Promise<PendingOpens> }) {
  const state = useShell(shell);
  const saveBar = useSaveTopBarProps(save, state);
  useSaveFlow(save);
  useEffect(() => sidebar.start(), [sidebar]);
  const readiness = useControlFiles(shell, save, sidebar);
  useUiAutomation(shell);
  const readinessRef = useRef(readiness);
  readinessRef.current = readiness;
  const t = useMemo(() => translatorFor(state.lang), [state.lang]);
  const tRef = useRef(t);
  tRef.current = t;
  const [theme, setTheme] = useState<ThemeMode>(loadThemeMode);
  const [sidebarOpen, setSidebarOpen] = useState(() => typeof matchMedia !== "function" || !matchMedia("(max-width: 680px)").matches);
  // A WebDriver session drives the window at once; the splash would only stand in its way.
  const [splash, setSplash] = useState(() => !navigator.webdriver && takeSplashTurn());
  const [splashHurry, setSplashHurry] = useState(false);
  const [saveAs] = useState(
    () =>
      new SaveAsFlow({
        shell,
        save: {
          requestKeyBase: () => {
            const { documentId, revision } = save.getState().saveState;
            return `${documentId}:${revision}`;
          },
          saveTextAs: (path) => save.saveTextAs(path),
          exportContent: () => save.exportContent(),
        },
        invoke: invokeCommand,
        pickSavePath: (name, ext, dir) => pickSavePath(name, ext, dir),
        saveDialog,
        producers: EXPORT_PRODUCERS,
        log: debugLog,
        reportConvert,
      }),
  );
  // The command line's convert requests go through the same flow as the menu; the flow reports to the user,
  // so what it did is read back from the confirmation it left waiting, the shell's error and the file on disk.
  useEffect(() => {
    connectSaveAsFormat(
      saveAsReportingOutcome({
        run: (to, out, open) => saveAs.saveAsFormat(to, out, open),
        waitingForConfirmation: () => saveAs.getState().preview !== null,
        error: () => shell.getState().error,
        clearError: () => shell.setError(null),
        stat: async (out) => {
          const found = await invokeCommand<{ size: number; mtime: number }[] | null>("stat_files", { paths: [out] });
          const entry = Array.isArray(found) ? found[0] : undefined;
          return entry ? { size: entry.size, mtime: entry.mtime } : null;
        },
      }),
    );
    return () => connectSaveAsFormat(null);
  }, [saveAs, shell]);
  const saveAsMenu = saveAs.targets(t);
  const saveAsState = useSyncExternalStore(saveAs.subscribe, saveAs.getState);

  useEffect(() => {
    applyThemeMode(theme);
    saveThemeMode(theme);
    syncTitlebarTheme(theme);
  }, [theme]);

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
        case "save":
          return save.explicitSave();
        case "save_as":
          if (saveAs.targets().length > 0) window.dispatchEvent(new Event("app:open-saveas"));
          return;
        default:
          return;
      }
    },
    [shell, save, saveAs, openFileDialog],
  );

  // Usage reports: the launch, then the session whose end the window's close reports.
  useEffect(() => {
    reportLaunch();
    return startTelemetrySession();
  }, []);

  // Start: native chrome, pending opens, and the native events.
  useEffect(() => {
    let alive = true;
    const stops: (() => void)[] = [];
    // The start values already carry the answer the first frame is drawn with.
    const dropChromeAsk = startGate.whenOpen(() =>
      invokeCommand<boolean>("has_native_chrome").then(
        (v) => alive && shell.setHasNativeChrome(v !== false),
        () => alive && shell.setHasNativeChrome(true),
      ),
    );
    // `taken`: files already in hand (the entry's start files, which it opens itself, or those an event
    // carried); without them the native side is asked.
    const drain = async (taken?: Promise<PendingOpens>, open = !taken) => {
      let paths: string[] = [];
      let rejected: RejectedOpen[] = [];
      try {
        ({ paths, rejected } = await (taken ?? takePendingOpens()));
      } catch {
        return;
      }
      if (!alive) return;
      // A name the page cannot address is not opened; rather than an empty untitled document, the user
      // learns which file it was and why. A document already on screen stays there.
      if (rejected.length > 0) {
        debugLog("open rejected:", JSON.stringify(rejected));
        if (paths.length === 0 && !shell.getState().doc) {
          const say = translatorFor(shell.getState().lang);
          shell.setError(rejected.map((r) => fill(say("openRejectedName"), { name: r.name })).join("\n"));
        }
      }
      if (paths.length === 0) return;
      debugLog("open-pending drained:", JSON.stringify(paths));
      setSplashHurry(true);
      if (open) await shell.openHandedOver(paths, "assoc");
    };
    void listen("open-pending", (e) => {
      const carried = carriedOpens(e.payload);
      void drain(carried ? Promise.resolve(carried) : undefined, true);
    }).then((u) => (alive ? stops.push(u) : u()));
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
    // Files handed over between the entry's take and the listener above come with no event of their own.
    if (startOpens) void drain(startOpens).then(() => drain());
    else void drain();
    const onFocus = () => {
      if (!readinessRef.current.servesCurrentDocument()) void shell.reloadOnFocus();
    };
    window.addEventListener("focus", onFocus);
    return () => {
      alive = false;
      dropChromeAsk();
      stops.forEach((s) => s());
      window.removeEventListener("focus", onFocus);
    };
  }, [shell, handleMenuId]);

  // The native menu speaks the page's language.
  useEffect(() => startGate.whenOpen(() => void invokeCommand("set_menu_labels", { labels: menuLabels(t) }).catch(() => {})), [t]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = shell.getState();
      const mod = e.ctrlKey || e.metaKey;
      if (!mod) return;
      const key = e.key.toLowerCase();
      if (key === "s" && !e.shiftKey) {
        e.preventDefault();
        if (canEdit(s)) void save.explicitSave();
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
  }, [shell, save, openFileDialog]);

  const callbacks: ViewCallbacks = useMemo(
    () => ({
      // The first view's report also lets the start's held background work go.
      onReady: () => {
        startGate.release();
        readiness.onReady();
      },
      onReadyError: (message: string) => {
        startGate.release();
        debugLog("view error:", message);
        readiness.onReadyError(message);
      },
      onTextChange: (text: string) => shell.setEditorText(text),
      onHtmlSourceChange: (text: string) => shell.setHtmlSource(text),
      onZoomBy: (delta: number) => shell.zoomBy(delta),
      onZoomReset: () => shell.zoomReset(),
      onStartTyping: () => void shell.startNewDocument(),
      onZoomChange: (zoom: number) => shell.setZoom(zoom),
      liveZoom: shell.liveZoom,
      save: viewSaveCallbacks(save),
    }),
    [shell, save, readiness],
  );

  const doc = state.doc;
  const agent = useAgentHost(doc?.path ?? null);
  const editableDoc = isEditableDocument(doc);
  const readOnlyEncoding = doc && !isUtf8Encoding(doc.encoding) ? doc.encoding! : null;

  return (
    <LanguageProvider lang={state.lang}>
      <div className="vesk-app">
        {splash && <Splash onDone={() => setSplash(false)} lang={state.lang} hurry={splashHurry} />}
        {!state.hasNativeChrome && <TitleBar />}
        <NoticesDialog />
        <UpdateBanner />
        <TopBar
          fileLabel={doc ? baseName(doc.path) : t("untitledDoc")}
          onToggleSidebar={() => setSidebarOpen((o) => !o)}
          sidebarOpen={sidebarOpen}
          onNew={() => void shell.startNewDocument()}
          onOpen={() => void openFileDialog()}
          canEdit={canEdit(state)}
          alwaysShow={!doc || state.htmlEditing || state.htmlSource !== null || state.editing || state.reactSourceMode}
          showClose={!!doc}
          onClose={() => void shell.closeDocument()}
          onRefresh={doc ? () => void shell.reloadExplicit() : undefined}
          htmlEditable={doc?.kind === "html"}
          htmlEditing={state.htmlEditing}
          onToggleHtmlEditing={() => shell.toggleEdit()}
          htmlSourceMode={state.htmlSource !== null}
          onToggleHtmlSource={() => void shell.toggleHtmlSource()}
          officeEditable={editableDoc}
          officeEditing={state.editing}
          onToggleOfficeEditing={() => shell.toggleEdit()}
          reactEditable={doc?.kind === "react"}
          reactSourceMode={state.reactSourceMode}
          onToggleReactSource={() => shell.toggleEdit()}
          busy={state.busy}
          showZoom={canZoom(state)}
          zoom={state.zoom}
          liveZoom={shell.liveZoom}
          onZoomIn={() => shell.zoomBy(0.1)}
          onZoomOut={() => shell.zoomBy(-0.1)}
          onZoomReset={() => shell.zoomReset()}
          lang={state.lang}
          onSetLang={(lang) => shell.setLanguage(lang)}
          theme={theme}
          onSetTheme={setTheme}
          hasNativeMenu={state.hasNativeChrome}
          saveAsMenu={saveAsMenu}
          onSaveAsFormat={(ext) => void saveAs.saveAsFormat(ext)}
          {...saveBar}
        />
        {/* The open document's path, which the end-to-end tests read. */}
        <span className="vesk-bar__title" hidden>
          {doc ? doc.path : ""}
        </span>
        <div className="vesk-workspace">
          <SidebarPane
            shell={shell}
            controller={sidebar}
            open={sidebarOpen}
            unsavedDrafts={<SaveDraftsSection controller={save} />}
            onPicked={() => {
              if (typeof matchMedia === "function" && matchMedia("(max-width: 680px)").matches) setSidebarOpen(false);
            }}
          />
          <main className="vesk-document" data-vesk-document="">
            <div className="vesk-doc-well">
              <SidebarTagBar shell={shell} controller={sidebar} />
              <SaveBanners controller={save} shell={state} onOpenSidebar={() => setSidebarOpen(true)} />
              {readOnlyEncoding && state.error === null && (
                <div className="vesk-readonly-notice" data-vesk-encoding-readonly={readOnlyEncoding}>
                  {readOnlyEncoding === "binary"
                    ? t("binaryReadOnlyNotice")
                    : fill(t("encodingReadOnlyNotice"), { enc: displayEncodingName(readOnlyEncoding) })}
                </div>
              )}
              <ExportLossPreview flow={saveAs} />
              <div className="vesk-doc-view">
                <DocumentArea state={state} cb={callbacks} />
              </div>
              <ResumeReadingToast path={doc?.path ?? null} />
              <HighlightLayer currentFile={doc?.path ?? null} auto={agent.highlightAuto} onAdd={agent.onAnnotationAdded} />
            </div>
          </main>
        </div>
        {state.busy && (
          <div className="vesk-busy">
            {t("exporting")}
            {saveAsState.progress && ` ${fill(t("exportProgress"), { progress: saveAsState.progress })}`}
          </div>
        )}
        <SidebarMoveToast controller={sidebar} />
        {agent.element}
      </div>
    </LanguageProvider>
  );
}

// First, so the fallbacks exist before any library module runs.
import "./base/polyfills";
// Next, so every feature's texts are known before any of them is looked up.
import "./strings";
import "./styles/index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./workbench/App";
import { installCrashReporter, setCrashReportSender } from "./workbench/chrome";
import { applyStoredSkin } from "./base/skins";
import { applyStoredThemeMode } from "./base/theme";
import { DocumentShell } from "./document/documentShell";
import { initialLanguage } from "./base/i18n";
import { installLinkOpener } from "./base/opener";
import { registerViews } from "./document/views";
import { VIEW_MANIFESTS } from "./workbench/viewRegistry";
import { connectSaveFlow } from "./saving/connect";
import { createSidebarController } from "./workbench/sidebar";
import { saveAdapters } from "./workbench/saveAdapters";
import { takePendingOpens } from "./workbench/pendingOpens";
import { saveDialog } from "./base/dialogs";
import { invokeCommand } from "./base/ipc";
import { learnPlatform } from "./base/platform";
import { installCloseRequestHandler } from "./base/closeHooks";
import { startValues } from "./base/startValues";
import { noteOpenedForDefaultApp } from "./workbench/defaultApps/model";
import { AgentWindowRoot } from "./workbench/agent/AgentWindows";
import { LanguageProvider } from "./document/language";
import { reportCrash, reportEdit, reportOpen, reportOpenFail } from "./base/telemetry";
import { startGate } from "./base/startGate";

// Asked first and not awaited: the first frame does not wait, and the open flow waits only if a document comes
// before the answer.
void learnPlatform();
installCrashReporter();
setCrashReportSender(reportCrash);
applyStoredThemeMode();
applyStoredSkin();
installLinkOpener();

registerViews(VIEW_MANIFESTS);

// The native side's start values are in before this runs: the first frame is drawn with them.
const shell = DocumentShell.withStoredLists({}, { lang: initialLanguage(), ...startValues() });

const root = document.getElementById("root");
const agentWindow = new URLSearchParams(location.search).has("agentWindow");
if (root && !agentWindow) {
  // The save flow refreshes the linked folders after it saved a draft into one; the sidebar follows the open
  // document when it renames or moves it.
  const refreshLinked = () => void sidebar.refreshLinkedFolders();
  const save = connectSaveFlow(shell, {
    linkedFoldersChanged: refreshLinked,
    invoke: invokeCommand,
    saveDialog,
    adapters: saveAdapters,
    savedEdits: reportEdit,
  });
  void installCloseRequestHandler();
  const sidebar = createSidebarController(shell, { documentMoved: (from, to, move) => save.documentMoved(from, to, move) });
  shell.attachHooks({
    linkedFoldersChanged: refreshLinked,
    noteOpenedForDefaultApp: (paths) => void startGate.whenOpen(() => void noteOpenedForDefaultApp(paths)),
    reportOpen: (kind, via) => reportOpen(kind, via),
    reportOpenFail: (kind, errorClass, extension) => reportOpenFail(kind, errorClass, extension),
  });
  // The files the program started with open beside the workbench's first render rather than after it; the
  // start's background work waits for that open (the workbench releases the gate when the view reports).
  startGate.hold();
  const startOpens = takePendingOpens();
  void startOpens.then(
    async ({ paths }) => {
      if (paths.length === 0) return startGate.release();
      try {
        await shell.openHandedOver(paths, "assoc");
      } catch {
        return startGate.release();
      }
      // No view to report: the open failed before one was shown.
      const s = shell.getState();
      if (!s.doc || s.error !== null) startGate.release();
    },
    () => startGate.release(),
  );
  // Not flushSync: a synchronous first render also runs every mount effect (the first commands, the draft
  // database, listeners) before the first frame, which then comes later, not sooner (bench/startup.sh).
  createRoot(root).render(
    <StrictMode>
      <App shell={shell} save={save} sidebar={sidebar} startOpens={startOpens} />
    </StrictMode>,
  );
  requestAnimationFrame(() => document.documentElement.setAttribute("data-vesk-painted", "1"));
} else if (root) {
  createRoot(root).render(
    <StrictMode>
      <LanguageProvider lang={initialLanguage()}>
        <AgentWindowRoot />
      </LanguageProvider>
    </StrictMode>,
  );
}

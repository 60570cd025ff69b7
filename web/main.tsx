// First, so the fallbacks exist before any library module runs.
import "./base/polyfills";
// Next, so every feature's texts are known before any of them is looked up.
import "./strings";
import "./styles/index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./workbench/App";
import { installCrashReporter } from "./workbench/chrome";
import { applyStoredSkin } from "./base/skins";
import { applyStoredThemeMode } from "./base/theme";
import { DocumentShell } from "./document/documentShell";
import { initialLanguage } from "./base/i18n";
import { installLinkOpener } from "./base/opener";
import { registerLazyView } from "./document/views";
import { defaultMarkdownFileName } from "./views/markdown/fileName";
import { connectSaveFlow } from "./saving/connect";
import { createSidebarController } from "./workbench/sidebar";
import { saveDialog } from "./base/dialogs";
import { invokeCommand } from "./base/ipc";
import { learnPlatform } from "./base/platform";
import { installCloseRequestHandler } from "./base/closeHooks";

// Asked first and not awaited: the first frame does not wait, and the open flow waits only if a document comes
// before the answer.
void learnPlatform();
installCrashReporter();
applyStoredThemeMode();
applyStoredSkin();
installLinkOpener();

// Every view is a chunk of its own, fetched when a document first needs it: the first frame shows only the
// chrome and the welcome, and the views' libraries (CodeMirror, the Markdown renderer with KaTeX and
// highlight.js, the rich editor) would otherwise be parsed and run before it.
registerLazyView("CodeView", () => import("./views/code/CodeView").then((m) => m.CodeView));
registerLazyView("CsvTableView", () => import("./views/csv/CsvTableView").then((m) => m.CsvTableView));
registerLazyView("MarkdownPreview", () => import("./views/markdown/view/MarkdownPreview").then((m) => m.MarkdownPreview));
registerLazyView("MarkdownEditor", () => import("./views/markdown/editor/MarkdownEditor").then((m) => m.MarkdownEditor));

const shell = DocumentShell.withStoredLists({}, { lang: initialLanguage() });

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
    defaultFileName: (text) => defaultMarkdownFileName(text, ""),
    writeNewMarkdown: async (text, target, sourcePath) => {
      // Moving a new document's images along is needed only at its first save.
      const { relocationNotice, saveMarkdownDocument } = await import("./views/markdown/assets/saveMarkdown");
      const r = await saveMarkdownDocument(text, target, sourcePath);
      return { written: r.written, notice: r.relocation ? relocationNotice(r.relocation, shell.getState().lang) : null };
    },
  });
  void installCloseRequestHandler();
  const sidebar = createSidebarController(shell, { documentMoved: (from, to, move) => save.documentMoved(from, to, move) });
  shell.attachHooks({ linkedFoldersChanged: refreshLinked });
  createRoot(root).render(
    <StrictMode>
      <App shell={shell} save={save} sidebar={sidebar} />
    </StrictMode>,
  );
  requestAnimationFrame(() => document.documentElement.setAttribute("data-vesk-painted", "1"));
}

// First, so the fallbacks exist before any library module runs.
import "./shell/polyfills";
import { lazy, StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./shell/App";
import { DocumentShell } from "./shell/documentShell";
import { initialLanguage } from "./shell/i18n";
import { installLinkOpener } from "./shell/opener";
import { registerView } from "./shell/views";
import { CodeView, CsvTableView } from "./viewers/text";
import { MarkdownPreview } from "./markdown/view/MarkdownPreview";

installLinkOpener();

registerView("CodeView", CodeView);
registerView("CsvTableView", CsvTableView);
registerView("MarkdownPreview", MarkdownPreview);
// The rich editor is a chunk of its own: most sessions only read Markdown.
registerView("MarkdownEditor", lazy(() => import("./markdown/editor/MarkdownEditor").then((m) => ({ default: m.MarkdownEditor }))), { lazy: true });

const shell = DocumentShell.withStoredLists({}, { lang: initialLanguage() });

const root = document.getElementById("root");
const agentWindow = new URLSearchParams(location.search).has("agentWindow");
if (root && !agentWindow) {
  createRoot(root).render(
    <StrictMode>
      <App shell={shell} />
    </StrictMode>,
  );
  requestAnimationFrame(() => document.documentElement.setAttribute("data-vesk-painted", "1"));
}

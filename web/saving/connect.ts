import type { DocumentShell } from "../document/documentShell";
import { SaveController, type SaveDeps } from "./saveController";

// Puts the save flow into the page shell: its hooks for draft protection, edits, restored drafts, external
// changes and the decision before dropping work. `deps.adapters` are the editable kinds' save adapters.
export function connectSaveFlow(shell: DocumentShell, deps: SaveDeps): SaveController {
  const controller = new SaveController(shell, deps);
  shell.attachHooks({
    protectDraft: (reason) => controller.protectDraft(reason),
    externalChange: (kind, diskText) => void controller.externalChange(kind, diskText),
    edited: (source) => controller.noteEdit(source),
    lookupTextDraft: (input) => controller.lookupTextDraft(input),
    lookupHtmlSourceDraft: (input) => controller.lookupSourceDraft(input),
    beforeDrop: (mode) => controller.beforeDrop(mode),
    documentReset: () => controller.documentReset(),
    otherUnsavedWork: () => controller.otherUnsavedWork(),
  });
  return controller;
}

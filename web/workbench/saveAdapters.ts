import type { SaveAdapterFactory, SaveController } from "../saving";
import { codeSaveAdapter } from "../views/code/saveAdapter";
import { HtmlSaveAdapter, htmlSaveAdapter } from "../views/html/saveAdapter";
import { MarkdownSaveAdapter, markdownSaveAdapter } from "../views/markdown/saveAdapter";
import { OfficeSaveAdapter, officeSaveAdapter } from "../views/office/saveAdapter";

// The save adapters of the editable views, one line each; the save flow asks the one whose kinds include
// the open document's kind.
export const saveAdapters: readonly SaveAdapterFactory[] = [
  codeSaveAdapter,
  markdownSaveAdapter,
  htmlSaveAdapter,
  officeSaveAdapter,
];

// What the views get of the save flow through the document area: their adapters' own callbacks.
export function viewSaveCallbacks(save: SaveController) {
  return {
    ...listed(save.adapterOf(OfficeSaveAdapter)).viewCallbacks,
    ...listed(save.adapterOf(HtmlSaveAdapter)).viewCallbacks,
    ...listed(save.adapterOf(MarkdownSaveAdapter)).viewCallbacks,
  };
}

function listed<T>(adapter: T | null): T {
  if (!adapter) throw new Error("a view's save adapter is missing from saveAdapters");
  return adapter;
}

// The save flow as the page builds it, with every view's save adapter, over the test doubles of
// web/saving/testHarness.ts.
import type { SaveDeps } from "../saving";
import { makeSaveController } from "../saving/testHarness";
import { HtmlSaveAdapter } from "../views/html/saveAdapter";
import type { MarkdownSaveAdapter } from "../views/markdown/saveAdapter";
import { OfficeSaveAdapter } from "../views/office/saveAdapter";
import { saveAdapters, viewSaveCallbacks } from "./saveAdapters";

export function makeController(files: Record<string, string | Uint8Array> = {}, deps: Partial<SaveDeps> = {}) {
  const h = makeSaveController(saveAdapters, files, deps);
  return {
    ...h,
    // The callbacks the views are given, and the adapters whose state the tests read.
    view: viewSaveCallbacks(h.controller) as unknown as OfficeSaveAdapter["viewCallbacks"] &
      HtmlSaveAdapter["viewCallbacks"] &
      MarkdownSaveAdapter["viewCallbacks"],
    office: h.controller.adapterOf(OfficeSaveAdapter)!,
    html: h.controller.adapterOf(HtmlSaveAdapter)!,
  };
}

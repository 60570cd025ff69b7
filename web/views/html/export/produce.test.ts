import { describe, expect, it } from "vitest";
import type { ExportSource } from "../../../document/exportContract";
import type { SaveCore } from "../../../saving/saveAdapter";
import { HtmlSaveAdapter } from "../saveAdapter";
import type { HtmlViewHandle } from "../handle";
import { produceFromHtml } from "./produce";

// The save-as flow's web-page rows, fed as in the app: the flow's content() is the save adapter's
// exportContent, which asks the mounted view's handle (the frame agent's serialisation) unless source mode
// holds the text.
function wired(htmlSource: string | null, handle: HtmlViewHandle | null): ExportSource {
  const core = { shell: { htmlSource } } as unknown as SaveCore;
  const adapter = new HtmlSaveAdapter(core);
  adapter.viewCallbacks.htmlHandle(handle);
  return {
    kind: "html",
    path: "/d/page.html",
    targetPath: "/d/out",
    text: "",
    content: () => adapter.exportContent(),
    invoke: async <T,>() => null as T,
  };
}

const SHOWN = "<!doctype html><html><body><h1>Edited heading</h1><p>Now <b>bold</b>.</p></body></html>";
const agent = (html: string | null): HtmlViewHandle => ({ getHtml: () => Promise.resolve(html) });

describe("a web page saved as another format", () => {
  it.each<[string, string | null, HtmlViewHandle | null, string, unknown]>([
    ["the visual view's page as Markdown", null, agent(SHOWN), "md", { text: "# Edited heading\n\nNow **bold**." }],
    ["the visual view's page as HTML, unchanged", null, agent(SHOWN), "html", { text: SHOWN }],
    ["a synchronous handle answer", null, { getHtml: () => SHOWN }, "txt", { text: expect.stringContaining("Edited heading") }],
    ["source mode: the source text, not the view", "<p>from source</p>", agent(SHOWN), "html", { text: "<p>from source</p>" }],
    ["a view that could not serialise", null, agent(null), "md", { refused: "读不到编辑内容（请在编辑态）" }],
    ["no view mounted", null, null, "md", { refused: "读不到编辑内容（请在编辑态）" }],
    ["a target the rows do not have", null, agent(SHOWN), "xlsx", { refused: "HTML 暂不能存成 .xlsx" }],
  ])("%s", async (_name, source, handle, target, answer) => {
    const out = await produceFromHtml(wired(source, handle), target);
    if ("text" in (out as object) && typeof (answer as { text: unknown }).text === "string") {
      expect((out as { text: string }).text.trim()).toBe((answer as { text: string }).text);
    } else {
      expect(out).toEqual(answer);
    }
  });
});

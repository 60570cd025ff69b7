// A 10 MB plain-text paste into the real editor: it goes in whole, is saved as exactly the pasted text, and
// the editor stays usable (a key typed afterwards lands and is saved too).

import { describe, expect, it } from "vitest";
import { TextSelection } from "@milkdown/kit/prose/state";
import { mountEditor, publishNow, unmountEditor } from "./corpusCheck";

if (!("ClipboardEvent" in globalThis)) Object.assign(globalThis, { ClipboardEvent: class extends Event {} });
const noBox = { left: 0, right: 0, top: 0, bottom: 0, width: 0, height: 0, x: 0, y: 0, toJSON: () => ({}) };
Object.assign(Range.prototype, { getClientRects: () => [], getBoundingClientRect: () => noBox });

// Paragraphs of plain words, each numbered so that a lost or repeated one shows, up to `bytes`.
function largeText(bytes: number, paragraphBytes: number): string {
  const parts: string[] = [];
  let size = 0;
  const words = "plain words that need no escaping in Markdown at all ";
  for (let i = 0; size < bytes; i++) {
    const p = `Paragraph ${i} ` + words.repeat(Math.ceil(paragraphBytes / words.length)).trim() + ` end ${i}.`;
    parts.push(p);
    size += p.length + 2;
  }
  return parts.join("\n\n") + "\n";
}

const turn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe("a very large plain-text paste", () => {
  it("10 MB of text goes in whole and is saved exactly", async () => {
    const text = largeText(10 * 1024 * 1024, Number(process.env.PASTE_PARAGRAPH ?? 10_000));
    expect(text.length).toBeGreaterThanOrEqual(10 * 1024 * 1024);
    const m = await mountEditor("Start\n");
    try {
      const view = m.view;
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, view.state.doc.content.size - 1)));
      const data = { getData: (t: string) => (t === "text/plain" ? text : ""), setData: () => {}, files: [], items: [], types: ["text/plain"] };
      const e = new ClipboardEvent("paste", { bubbles: true, cancelable: true });
      Object.defineProperty(e, "clipboardData", { value: data });
      view.dom.dispatchEvent(e);
      // Each step is long on a loaded machine; between them the worker answers the test runner, which gives
      // up on a worker that stays silent for a minute.
      await turn();
      publishNow();
      await turn();
      expect(m.changes.at(-1)).toBe("Start" + text);
      // Still editing: a key at the end is taken and saved.
      view.dispatch(view.state.tr.insertText("!", view.state.doc.content.size - 1));
      await turn();
      publishNow();
      expect(m.changes.at(-1)).toBe("Start" + text.slice(0, -1) + "!\n");
    } finally {
      await unmountEditor(m);
    }
  }, 600_000);
});

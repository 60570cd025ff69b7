import { afterEach, describe, expect, it } from "vitest";
import { createTestEditor, type TestEditor } from "./testEditor";
import { richLinkBlocksKey } from "./richLinkBlocks";

let ed: TestEditor | null = null;
afterEach(async () => {
  await ed?.destroy();
  ed = null;
});

// [block index, kind] of every rich-link decoration, and the same read from the drawn paragraphs.
function decorated(e: TestEditor): [number, string][] {
  const set = richLinkBlocksKey.getState(e.view.state)!;
  return set.find().map((d) => {
    const attrs = (d as unknown as { type: { attrs: Record<string, string> } }).type.attrs;
    expect(attrs.class).toBe(`vesk-rich-link-block vesk-rich-link-block--${attrs["data-vesk-rich-link"]}`);
    return [e.view.state.doc.resolve(d.from).index(0), attrs["data-vesk-rich-link"]];
  });
}

// The kinds as the drawn paragraphs carry them.
function drawn(e: TestEditor): string[] {
  return [...e.view.dom.querySelectorAll("p[data-vesk-rich-link]")].map((el) => el.getAttribute("data-vesk-rich-link")!);
}
const kinds = (list: [number, string][]) => list.map(([, kind]) => kind);

describe("rich-link block decorations", () => {
  it("mark top-level rich-link paragraphs and follow edits in them and next to them", async () => {
    const doc = ['[Site](https://x.test/ "vesk:bookmark")', "plain [a](https://y.test/)", "> [q](a.mp3 \"vesk:audio\")", '[v](v.mp4 "vesk:video")', "end"].join("\n\n") + "\n";
    const e = (ed = await createTestEditor(doc));
    expect(decorated(e)).toEqual([
      [0, "bookmark"],
      [3, "video"],
    ]);
    expect(drawn(e)).toEqual(kinds(decorated(e)));
    // Text typed beside the link: no longer a rich link.
    const endOfVideo = e.view.state.doc.resolve(1).posAtIndex(4, 0) - 1;
    e.view.dispatch(e.view.state.tr.insert(endOfVideo, e.view.state.schema.text(" more")));
    expect(decorated(e)).toEqual([[0, "bookmark"]]);
    // Removing it again brings it back; the untouched neighbour keeps its card.
    e.view.dispatch(e.view.state.tr.delete(endOfVideo, endOfVideo + 5));
    expect(decorated(e)).toEqual([
      [0, "bookmark"],
      [3, "video"],
    ]);
    // The block before the card removed: the card moves with it.
    const second = e.view.state.doc.child(0).nodeSize;
    e.view.dispatch(e.view.state.tr.delete(second, second + e.view.state.doc.child(1).nodeSize));
    expect(decorated(e)).toEqual([
      [0, "bookmark"],
      [2, "video"],
    ]);
    // A plain paragraph typed into a rich link's place.
    e.view.dispatch(e.view.state.tr.replaceWith(1, e.view.state.doc.child(0).nodeSize - 1, e.view.state.schema.text("words")));
    expect(decorated(e)).toEqual([[2, "video"]]);
    expect(drawn(e)).toEqual(kinds(decorated(e)));
  });
});

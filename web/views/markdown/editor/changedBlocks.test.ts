import { afterEach, describe, expect, it } from "vitest";
import type { Transaction } from "@milkdown/kit/prose/state";
import { changedBlocks } from "./changedBlocks";
import { createTestEditor, type TestEditor } from "./testEditor";

let ed: TestEditor;
afterEach(() => ed?.destroy());

// The texts of the top-level blocks inside a range of the current document.
function blocksIn(range: { from: number; to: number } | null): string[] {
  if (!range) return [];
  const out: string[] = [];
  ed.view.state.doc.nodesBetween(range.from, range.to, (node) => {
    out.push(node.textContent);
    return false;
  });
  return out;
}

function posOf(text: string): number {
  let at = -1;
  ed.view.state.doc.descendants((node, pos) => {
    if (at < 0 && node.isText && node.text?.includes(text)) at = pos + node.text.indexOf(text);
    return at < 0;
  });
  return at;
}

describe("changed top-level blocks from step maps", () => {
  it.each<[string, (ed: TestEditor) => Transaction[], string[]]>([
    ["typing inside a block", (e) => [e.view.state.tr.insertText("!", posOf("two") + 3)], ["two!"]],
    ["nothing changed", (e) => [e.view.state.tr.setMeta("x", 1)], []],
    ["a block removed takes in both neighbours", (e) => {
      const tr = e.view.state.tr;
      const from = posOf("two") - 1;
      return [tr.delete(from, from + "two".length + 2)];
    }, ["one", "three"]],
    ["two transactions, the second mapped over the first", (e) => {
      const first = e.view.state.tr.insertText("A", posOf("one"));
      const state = e.view.state.apply(first);
      const second = state.tr.insertText("Z", state.doc.content.size - 1);
      return [first, second];
    }, ["Aone", "two", "threeZ"]],
  ])("%s", async (_name, make, expected) => {
    ed = await createTestEditor("one\n\ntwo\n\nthree\n");
    const trs = make(ed);
    let state = ed.view.state;
    for (const tr of trs) state = state.apply(tr);
    ed.view.updateState(state);
    expect(blocksIn(changedBlocks(trs, state.doc))).toEqual(expected);
  });
});

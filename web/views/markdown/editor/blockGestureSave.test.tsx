// Block gestures (moving blocks, alignment, conversions) publish the file with only the touched block's
// lines changed; the blocks around it keep bytes the writer would not produce itself, and undo gives back
// the original file.

import { describe, expect, it } from "vitest";
import type { EditorView } from "@milkdown/kit/prose/view";
import type { Transaction } from "@milkdown/kit/prose/state";
import { undo } from "@milkdown/kit/prose/history";
import { AROUND_AFTER, AROUND_BEFORE, mountEditor, publishNow, selectText, textRange, unmountEditor } from "./corpusCheck";
import { alignParagraphs } from "./alignment";
import { moveBlockGroup } from "./blockMoves";
import { convertListPart, convertTopLevelBlocks } from "./blockTypes";

const C = '<div data-vesk-align="center">';


function dispatch(view: EditorView, tr: Transaction | "unchanged" | null | undefined): void {
  if (!tr || tr === "unchanged") throw new Error("the gesture produced no transaction");
  view.dispatch(tr);
}

const indexOf = (view: EditorView, text: string) => view.state.doc.resolve(textRange(view, text).from).index(0);
const last = (view: EditorView) => view.state.doc.childCount - 1;

type Gesture = (view: EditorView) => void;

// [name, the file, the gesture, the file expected after it]
const gestures: [string, string, Gesture, string][] = [
  [
    "block drag: the last block to the top",
    AROUND_BEFORE + "Moved block." + AROUND_AFTER,
    (v) => dispatch(v, moveBlockGroup(v.state, { indices: [last(v)], destination: 0, newDocument: false })),
    // The file ended without a blank line, and still does.
    "Moved block.\n\n" + AROUND_BEFORE.slice(0, -2) + AROUND_AFTER,
  ],
  [
    "block drag: two blocks below the last",
    "One.\n\nTwo.\n\n" + AROUND_BEFORE + "Last." + AROUND_AFTER,
    (v) => dispatch(v, moveBlockGroup(v.state, { indices: [0, 1], destination: last(v) - 1, newDocument: false })),
    AROUND_BEFORE + "Last.\n\nOne.\n\nTwo." + AROUND_AFTER,
  ],
  [
    "centre a paragraph",
    AROUND_BEFORE + "Touch this word." + AROUND_AFTER,
    (v) => (selectText(v, "this"), dispatch(v, alignParagraphs(v.state, "center", false))),
    AROUND_BEFORE + `${C}\n\nTouch this word.\n\n</div>` + AROUND_AFTER,
  ],
  [
    "an aligned paragraph back to the left",
    AROUND_BEFORE + `${C}\n\nTouch *this* word.\n\n</div>` + AROUND_AFTER,
    (v) => (selectText(v, "Touch"), dispatch(v, alignParagraphs(v.state, "left", false))),
    AROUND_BEFORE + "Touch *this* word." + AROUND_AFTER,
  ],
  [
    "a paragraph to a heading",
    AROUND_BEFORE + "Touch this word." + AROUND_AFTER,
    (v) => dispatch(v, convertTopLevelBlocks(v.state, [indexOf(v, "Touch")], "h2")),
    AROUND_BEFORE + "## Touch this word." + AROUND_AFTER,
  ],
  [
    "a quote to a callout",
    AROUND_BEFORE + "> Quoted *words*" + AROUND_AFTER,
    (v) => dispatch(v, convertTopLevelBlocks(v.state, [indexOf(v, "Quoted")], "callout")),
    AROUND_BEFORE + "> [!NOTE]\n>\n> Quoted *words*" + AROUND_AFTER,
  ],
  [
    "the middle item of a numbered list to text",
    AROUND_BEFORE + "5. one\n6. two\n7. three" + AROUND_AFTER,
    (v) => {
      const { from, to } = textRange(v, "two");
      dispatch(v, convertListPart(v.state, v.state.doc.resolve(from).before(1), from, to, "text"));
    },
    AROUND_BEFORE + "5. one\n\ntwo\n\n7. three" + AROUND_AFTER,
  ],
];

describe("a block gesture keeps every other block's bytes", () => {
  it.each(gestures)("%s", async (_name, value, edit, expected) => {
    const m = await mountEditor(value);
    try {
      edit(m.view);
      publishNow();
      expect(m.changes.at(-1)).toBe(expected);
      while (undo(m.view.state, m.view.dispatch));
      publishNow();
      expect(m.changes.at(-1)).toBe(value);
    } finally {
      await unmountEditor(m);
    }
  });
});

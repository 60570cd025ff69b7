// Editing gestures in the real editor publish the file with only the touched block's lines changed; the
// blocks around it keep bytes the writer would not produce itself.

import { describe, expect, it } from "vitest";
import type { EditorView } from "@milkdown/kit/prose/view";
import { TextSelection, type Transaction } from "@milkdown/kit/prose/state";
import { undo } from "@milkdown/kit/prose/history";
import { AROUND_AFTER, AROUND_BEFORE, mountEditor, publishNow, selectText, textRange, unmountEditor } from "./corpusCheck";
import { applyBrushFormat, applyFormatCommand, captureBrushFormat, toggleHighlight } from "./marks";
import { LIST_INDENT_PX, applyListDrop, changeListLevel, snapshotList } from "./lists";

// The touched block comes last: a rewritten tight list followed by a paragraph loses the blank line between
// them on save, a fault of the save path that these gestures do not cause.


function dispatch(view: EditorView, tr: Transaction | null | undefined): void {
  if (!tr) throw new Error("the gesture produced no transaction");
  view.dispatch(tr);
}

type Gesture = (view: EditorView) => void;

// The top-level list holding `text` and the entry ids of its items.
function listHolding(view: EditorView, text: string): { listPos: number; ids: string[] } {
  const listPos = view.state.doc.resolve(textRange(view, text).from).before(1);
  return { listPos, ids: snapshotList(view.state.doc, listPos)!.entries.map((e) => e.id) };
}

function typeSpace(view: EditorView): void {
  const { from, to } = view.state.selection;
  const typed = () => view.state.tr.insertText(" ");
  if (!view.someProp("handleTextInput", (f) => f(view, from, to, " ", typed))) view.dispatch(typed());
}

const U = '<u data-vesk-format="underline">';

const gestures: [name: string, block: string, edit: Gesture, expected: string][] = [
  ["underline", "Touch this word.", (v) => (selectText(v, "this"), dispatch(v, applyFormatCommand(v.state, { id: "underline" }, false))), `Touch ${U}this</u> word.`],
  [
    "text colour",
    "Touch this word.",
    (v) => (selectText(v, "word"), dispatch(v, applyFormatCommand(v.state, { id: "text-color", token: "blue" }, false))),
    'Touch this <span data-vesk-text-color="blue" style="color:#245bdb">word</span>.',
  ],
  [
    "highlight",
    "Touch this word.",
    (v) => (selectText(v, "Touch"), dispatch(v, toggleHighlight(v.state)?.tr)),
    '<span data-vesk-background-color="yellow" style="background-color:#fff1b8">Touch</span> this word.',
  ],
  [
    "format brush",
    "Touch *this* word.",
    (v) => {
      selectText(v, "this");
      const format = captureBrushFormat(v.state)!;
      const { from, to } = textRange(v, "word");
      dispatch(v, applyBrushFormat(v.state, format, from, to));
    },
    "Touch *this* *word*.",
  ],
  [
    "list drop",
    "- one\n- two\n- three",
    (v) => {
      const { listPos, ids } = listHolding(v, "two");
      dispatch(v, applyListDrop(v.state, { listPos, sourceIds: [ids[2]], targetId: ids[0], dropAfter: false, pointerX: 0, rootLeft: 0, indentWidth: LIST_INDENT_PX }));
    },
    "- three\n- one\n- two",
  ],
  [
    "a word typed into a list item",
    "- one\n- two\n- three",
    (v) => {
      const { to } = textRange(v, "two");
      v.dispatch(v.state.tr.setSelection(TextSelection.create(v.state.doc, to)).insertText("!"));
    },
    "- one\n- two!\n- three",
  ],
  [
    "list sink",
    "- one\n- two\n- three",
    (v) => {
      const { listPos, ids } = listHolding(v, "two");
      dispatch(v, changeListLevel(v.state, { listPos, sourceIds: [ids[1]], action: "sink" }));
    },
    "- one\n  - two\n- three",
  ],
  [
    "list lift",
    "- one\n  - two\n- three",
    (v) => {
      const { listPos, ids } = listHolding(v, "two");
      dispatch(v, changeListLevel(v.state, { listPos, sourceIds: [ids[1]], action: "lift" }));
    },
    "- one\n- two\n- three",
  ],
  [
    "'##' and a space in a list item",
    "- one\n- two",
    (v) => {
      const { from } = textRange(v, "two");
      v.dispatch(v.state.tr.setSelection(TextSelection.create(v.state.doc, from)).insertText("##"));
      typeSpace(v);
    },
    "- one\n\n## two",
  ],
];

describe("a gesture on one block keeps every other block's bytes", () => {
  it.each(gestures)("%s", async (_name, block, edit, expected) => {
    const value = AROUND_BEFORE + block + AROUND_AFTER;
    const m = await mountEditor(value);
    try {
      edit(m.view);
      publishNow();
      expect(m.changes.at(-1)).toBe(AROUND_BEFORE + expected + AROUND_AFTER);
      while (undo(m.view.state, m.view.dispatch));
      publishNow();
      expect(m.changes.at(-1)).toBe(value);
    } finally {
      await unmountEditor(m);
    }
  });
});

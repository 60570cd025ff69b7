import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { DOMParser } from "@milkdown/kit/prose/model";
import { EditorState, TextSelection } from "@milkdown/kit/prose/state";
import { ALIGNED_PARAGRAPH, alignParagraphs, alignmentState, isImeConfirmation, type AlignmentValue } from "./alignment";
import { blockTypeOfNode } from "./blockTypes";
import { createTestEditor, stubLayoutObservers, type TestEditor } from "./testEditor";

let ed: TestEditor;
beforeAll(async () => {
  stubLayoutObservers();
  ed = await createTestEditor("");
});
afterAll(() => ed.destroy());

const C = '<div data-vesk-align="center">';
const R = '<div data-vesk-align="right">';

function rangeOf(state: EditorState, text: string): { from: number; to: number } {
  let from = -1;
  state.doc.descendants((node, pos) => {
    if (from < 0 && node.isText && node.text!.includes(text)) from = pos + node.text!.indexOf(text);
    return from < 0;
  });
  if (from < 0) throw new Error(`no ${text}`);
  return { from, to: from + text.length };
}

function selecting(markdown: string, fromText: string, toText: string): EditorState {
  const state = EditorState.create({ doc: ed.parse(markdown), schema: ed.view.state.schema });
  const sel = TextSelection.create(state.doc, rangeOf(state, fromText).from, rangeOf(state, toText).to);
  return state.apply(state.tr.setSelection(sel));
}

describe("aligned paragraphs in the editor", () => {
  it.each([
    ["centred", `${C}\n\nHello *there*\n\n</div>`, [[ALIGNED_PARAGRAPH, "center"]]],
    ["right, between paragraphs", `a\n\n${R}\n\nb\n\n</div>\n\nc`, [["paragraph"], [ALIGNED_PARAGRAPH, "right"], ["paragraph"]]],
    ["inside a quote", `> ${C}\n>\n> q\n>\n> </div>`, [["blockquote"]]],
    ["a left value stays raw", '<div data-vesk-align="left">\n\nx\n\n</div>', null],
    ["an open tag without its close stays raw", `${C}\n\nx`, null],
  ])("%s", (_name, markdown, expected) => {
    const doc = ed.parse(markdown);
    const shapes: string[][] = [];
    doc.forEach((n) => shapes.push(n.type.name === ALIGNED_PARAGRAPH ? [n.type.name, n.attrs.align] : [n.type.name]));
    if (expected) expect(shapes).toEqual(expected);
    else expect(shapes.some((s) => s[0] === ALIGNED_PARAGRAPH)).toBe(false);
    if (expected) expect(ed.serialize(doc).trimEnd()).toBe(markdown);
  });

  it("finds the aligned paragraph nested in a quote and counts it as text", () => {
    const doc = ed.parse(`> ${C}\n>\n> q\n>\n> </div>`);
    expect(doc.child(0).child(0).type.name).toBe(ALIGNED_PARAGRAPH);
    expect(blockTypeOfNode(ed.parse(`${C}\n\nx\n\n</div>`).child(0))).toBe("text");
  });

  it("reads a pasted div with exactly the one attribute", () => {
    const schema = ed.view.state.schema;
    const el = document.createElement("div");
    el.innerHTML = `<div data-vesk-align="right">r</div><div data-vesk-align="center" class="x">c</div>`;
    const doc = DOMParser.fromSchema(schema).parse(el);
    const shapes: string[] = [];
    doc.forEach((n) => shapes.push(n.type.name === ALIGNED_PARAGRAPH ? `${n.type.name}:${n.attrs.align}` : n.type.name));
    expect(shapes).toEqual([`${ALIGNED_PARAGRAPH}:right`, "paragraph"]);
  });
});

describe("alignment state and command", () => {
  const doc = `one\n\n${C}\n\ntwo\n\n</div>\n\n## head\n\n${C}\n\nthree\n\n</div>`;
  it.each<[string, string, string, { enabled: boolean; current: string }]>([
    ["a plain paragraph", "one", "one", { enabled: true, current: "left" }],
    ["a paragraph and a centred one", "one", "two", { enabled: true, current: "mixed" }],
    ["a paragraph and a heading", "two", "head", { enabled: false, current: "mixed" }],
    ["two centred across a heading", "two", "three", { enabled: false, current: "mixed" }],
    ["centred alone", "three", "three", { enabled: true, current: "center" }],
  ])("state over %s", (_name, from, to, expected) => {
    expect(alignmentState(selecting(doc, from, to))).toEqual(expected);
  });

  it("is disabled with an empty selection", () => {
    const state = selecting(doc, "one", "one");
    expect(alignmentState(state.apply(state.tr.setSelection(TextSelection.create(state.doc, 2))))).toEqual({ enabled: false, current: "left" });
  });

  it.each<[string, string, string, string, AlignmentValue, boolean, string | null]>([
    ["centre a paragraph", "a\n\nb", "a", "a", "center", false, `${C}\n\na\n\n</div>\n\nb`],
    ["right-align two", "a\n\nb", "a", "b", "right", false, `${R}\n\na\n\n</div>\n\n${R}\n\nb\n\n</div>`],
    ["left turns an aligned one back", `${C}\n\na\n\n</div>`, "a", "a", "left", false, "a"],
    ["centre what is already centred", `${C}\n\na\n\n</div>`, "a", "a", "center", false, null],
    ["a heading in the selection", "a\n\n## h", "a", "h", "center", false, null],
    ["indent is ignored", "a", "a", "a", "increase-indent", false, null],
    ["nothing while composing", "a", "a", "a", "center", true, null],
  ])("%s", (_name, markdown, from, to, value, composing, expected) => {
    const state = selecting(markdown, from, to);
    const tr = alignParagraphs(state, value, composing);
    if (expected === null) return expect(tr).toBeNull();
    expect(tr).not.toBeNull();
    expect(ed.serialize(state.apply(tr!).doc).trimEnd()).toBe(expected);
  });
});

describe("input-method Enter", () => {
  const idle = { composing: false, lastEnd: 1000 };
  it.each([
    ["the event says it is composing", { isComposing: true }, idle, 5000, true],
    ["the flag is set", {}, { composing: true, lastEnd: 0 }, 5000, true],
    ["40 ms after the composition ended", {}, idle, 1040, true],
    ["60 ms after it", {}, idle, 1060, false],
    ["WebKit's composition key code", { keyCode: 229 }, idle, 5000, true],
    ["no composition ever", {}, { composing: false, lastEnd: Number.NEGATIVE_INFINITY }, 10, false],
  ])("%s", (_name, event, composition, now, expected) => {
    expect(isImeConfirmation(event, composition, now)).toBe(expected);
  });
});

import { afterEach, describe, expect, it } from "vitest";
import { DOMParser as ProseDOMParser } from "@milkdown/kit/prose/model";
import { TextSelection } from "@milkdown/kit/prose/state";
import {
  BRUSH_ACTIVE_CLASS,
  applyBrushFormat,
  applyFormatCommand,
  captureBrushFormat,
  findActiveEditor,
  formatStateOf,
  sendEditorCommand,
  toggleHighlight,
  type FormatCommand,
} from "./marks";
import { createTestEditor, stubLayoutObservers, type TestEditor } from "./testEditor";

stubLayoutObservers();

let ed: TestEditor;
afterEach(() => ed?.destroy());

const U = '<u data-vesk-format="underline">';
const RED = '<span data-vesk-text-color="red" style="color:#d83931">';
const BLUE = '<span data-vesk-text-color="blue" style="color:#245bdb">';
const YELLOW_BG = '<span data-vesk-background-color="yellow" style="background-color:#fff1b8">';
const GREEN_BG = '<span data-vesk-background-color="green" style="background-color:#d9f5e5">';

// Selects from the start of `from` to the end of `to` (both texts found in the document).
function select(from: string, to = from): void {
  const { doc } = ed.view.state;
  const at = (text: string, end: boolean): number => {
    let pos = -1;
    doc.descendants((node, p) => {
      if (pos < 0 && node.isText && node.text!.includes(text)) pos = p + node.text!.indexOf(text) + (end ? text.length : 0);
      return pos < 0;
    });
    if (pos < 0) throw new Error(`no text ${JSON.stringify(text)}`);
    return pos;
  };
  ed.view.dispatch(ed.view.state.tr.setSelection(TextSelection.create(doc, at(from, false), at(to, true))));
}

function markdown(): string {
  return ed.serialize(ed.view.state.doc);
}

function run(command: FormatCommand): boolean {
  const tr = applyFormatCommand(ed.view.state, command, false);
  if (tr) ed.view.dispatch(tr);
  return !!tr;
}

describe("controlled inline HTML read as marks and written back", () => {
  it.each([
    ["underline", `a ${U}under</u> b\n`],
    ["text colour", `a ${RED}red</span> b\n`],
    ["background colour", `a ${YELLOW_BG}lit</span> b\n`],
    ["all three nested with bold inside", `a ${U}${RED}${YELLOW_BG}**all**</span></span></u> b\n`],
    ["a link inside a colour", `a ${RED}[x](https://x.test)</span> b\n`],
  ])("%s keeps its bytes", async (_name, text) => {
    ed = await createTestEditor(text);
    expect(ed.view.state.doc.textContent).not.toContain("<");
    expect(markdown()).toBe(text);
  });

  it.each([
    ["a red opening tag closed by </u>", `a ${RED}x</u> b\n`],
    ["a close with nothing open", "a x</span> b\n"],
    ["an opening tag never closed", `a ${U}x b\n`],
    ["a span with a colour that is no token's", 'a <span data-vesk-text-color="red" style="color:#000000">x</span> b\n'],
  ])("%s stays raw inline HTML", async (_name, text) => {
    ed = await createTestEditor(text);
    const marks = new Set<string>();
    ed.view.state.doc.descendants((n) => {
      n.marks.forEach((m) => marks.add(m.type.name));
    });
    expect([...marks].filter((m) => m.startsWith("vesk"))).toEqual([]);
    expect(markdown()).toBe(text);
  });

  it("writes marks made in the editor as the canonical tags, underline outermost", async () => {
    ed = await createTestEditor("one two three\n");
    select("two");
    run({ id: "background-color", token: "green" });
    run({ id: "text-color", token: "blue" });
    run({ id: "underline" });
    expect(markdown()).toBe(`one ${U}${BLUE}${GREEN_BG}two</span></span></u> three\n`);
  });

  it("refuses a colour mark without a token", async () => {
    ed = await createTestEditor("x\n");
    expect(() => ed.view.state.schema.marks.veskTextColor.create({ token: "crimson" })).toThrow("text-color requires a controlled color token");
  });
});

describe("pasted HTML", () => {
  function marksOf(html: string): string[] {
    const box = document.createElement("div");
    box.innerHTML = html;
    const slice = ProseDOMParser.fromSchema(ed.view.state.schema).parseSlice(box);
    const out: string[] = [];
    slice.content.descendants((n) => {
      if (n.isText) out.push(...n.marks.map((m) => (m.attrs.token ? `${m.type.name}:${m.attrs.token}` : m.type.name)));
    });
    return out;
  }

  it.each([
    ["the canonical underline", `<p>${U}x</u></p>`, ["veskUnderline"]],
    ["an underline with a second attribute", '<p><u data-vesk-format="underline" class="a">x</u></p>', []],
    ["red in rgb form with the token in capitals", '<p><span data-vesk-text-color="RED" style="color: rgb(216, 57, 49)">x</span></p>', ["veskTextColor:red"]],
    ["the same with a third attribute", '<p><span data-vesk-text-color="RED" style="color: rgb(216, 57, 49)" id="a">x</span></p>', []],
    ["red in hex", '<p><span data-vesk-text-color="red" style="color: #D83931">x</span></p>', ["veskTextColor:red"]],
    ["red marked important", '<p><span data-vesk-text-color="red" style="color: #d83931 !important">x</span></p>', []],
    ["two style properties", '<p><span data-vesk-text-color="red" style="color:#d83931;margin:0">x</span></p>', []],
    ["a background in rgb", '<p><span data-vesk-background-color="mint" style="background-color: rgb(204, 235, 215)">x</span></p>', ["veskBackgroundColor:mint"]],
    ["a background given as text colour", '<p><span data-vesk-background-color="mint" style="color: #ccebd7">x</span></p>', []],
  ])("%s", async (_name, html, expected) => {
    ed = await createTestEditor("x\n");
    expect(marksOf(html)).toEqual(expected);
  });
});

describe("format state and commands", () => {
  it.each([
    ["red next to plain text", `${RED}red</span> plain\n`, ["red", "plain"], { textColor: "mixed", backgroundColor: null, underline: false }],
    ["plain text only", "plain words\n", ["plain", "words"], { textColor: null, backgroundColor: null, underline: false }],
    ["red only", `${RED}red text</span>\n`, ["red", "text"], { textColor: "red", backgroundColor: null, underline: false }],
    ["red next to blue", `${RED}red</span>${BLUE}blue</span>\n`, ["red", "blue"], { textColor: "mixed", backgroundColor: null, underline: false }],
    ["underline throughout", `${U}a b</u>\n`, ["a", "b"], { textColor: null, backgroundColor: null, underline: true }],
    ["underline on part", `${U}a</u> b\n`, ["a", "b"], { textColor: null, backgroundColor: null, underline: false }],
  ])("%s", async (_name, text, [from, to], expected) => {
    ed = await createTestEditor(text);
    select(from, to);
    expect(formatStateOf(ed.view.state)).toEqual({ enabled: true, ...expected });
  });

  it("an empty selection is not enabled", async () => {
    ed = await createTestEditor("abc\n");
    expect(formatStateOf(ed.view.state).enabled).toBe(false);
    expect(applyFormatCommand(ed.view.state, { id: "underline" }, false)).toBeNull();
  });

  it("underlining a partly underlined selection removes the underline from all of it", async () => {
    ed = await createTestEditor(`${U}a</u> b\n`);
    select("a", "b");
    expect(run({ id: "underline" })).toBe(true);
    expect(markdown()).toBe("a b\n");
    select("a", "b");
    run({ id: "underline" });
    expect(markdown()).toBe(`${U}a b</u>\n`);
  });

  it("nothing while an input method composes", async () => {
    ed = await createTestEditor("abc\n");
    select("abc");
    expect(applyFormatCommand(ed.view.state, { id: "underline" }, true)).toBeNull();
  });

  it.each<[string, string, FormatCommand, string | null]>([
    ["clear-format keeps bold, italic and links", `${U}${RED}**b** *i* [l](https://x.test)</span></u>\n`, { id: "clear-format" }, "**b** *i* [l](https://x.test)\n"],
    ["restore-colors keeps underline", `${U}${RED}${YELLOW_BG}x y</span></span></u>\n`, { id: "restore-colors" }, `${U}x y</u>\n`],
    ["a new text colour replaces the old", `${RED}x y</span>\n`, { id: "text-color", token: "blue" }, `${BLUE}x y</span>\n`],
    ["a null colour removes it", `${RED}x y</span>\n`, { id: "text-color", token: null }, "x y\n"],
    ["clearing plain text changes nothing", "x y\n", { id: "clear-format" }, null],
    ["the same colour again changes nothing", `${RED}x y</span>\n`, { id: "text-color", token: "red" }, null],
  ])("%s", async (_name, text, command, expected) => {
    ed = await createTestEditor(text);
    const all = ed.view.state.doc.textContent;
    select(all.split(" ")[0], all.split(" ").at(-1));
    const changed = run(command);
    expect(changed).toBe(expected !== null);
    expect(markdown()).toBe(expected ?? text);
  });

  it("highlight makes a mixed background yellow, then removes it", async () => {
    ed = await createTestEditor(`${GREEN_BG}a</span> b\n`);
    select("a", "b");
    const first = toggleHighlight(ed.view.state)!;
    expect(first.on).toBe(true);
    ed.view.dispatch(first.tr);
    expect(markdown()).toBe(`${YELLOW_BG}a b</span>\n`);
    const second = toggleHighlight(ed.view.state)!;
    expect(second.on).toBe(false);
    ed.view.dispatch(second.tr);
    expect(markdown()).toBe("a b\n");
  });
});

describe("format brush", () => {
  it("a whole level-2 heading painted over two top-level paragraphs makes both level-2 headings", async () => {
    ed = await createTestEditor(`## ${RED}Title</span>\n\nfirst\n\nsecond\n`);
    select("Title");
    const format = captureBrushFormat(ed.view.state)!;
    expect(format.block).toEqual({ type: "heading", level: 2 });
    select("first", "second");
    const { from, to } = ed.view.state.selection;
    ed.view.dispatch(applyBrushFormat(ed.view.state, format, from, to)!);
    expect(markdown()).toBe(`## ${RED}Title</span>\n\n## ${RED}first</span>\n\n## ${RED}second</span>\n`);
  });

  it.each([
    ["a list item", "- item text\n", `- ${RED}item text</span>\n`],
    ["a quote", "> quoted text\n", `> ${RED}quoted text</span>\n`],
  ])("painting a paragraph inside %s changes only its marks", async (_name, text, expected) => {
    ed = await createTestEditor(`## ${RED}Title</span>\n\n${text}`);
    select("Title");
    const format = captureBrushFormat(ed.view.state)!;
    const words = text.replace(/^[->] /, "").trim().split(" ");
    select(words[0], words.at(-1));
    const { from, to } = ed.view.state.selection;
    ed.view.dispatch(applyBrushFormat(ed.view.state, format, from, to)!);
    expect(markdown()).toBe(`## ${RED}Title</span>\n\n${expected}`);
  });

  it("replaces bold and italic but keeps links, and carries no block for part of a line", async () => {
    ed = await createTestEditor(`${U}plain</u> and more\n\n**bold** [*link*](https://x.test)\n`);
    select("plain");
    const format = captureBrushFormat(ed.view.state)!;
    expect(format.block).toBeNull();
    expect(format.marks.map((m) => m.type.name)).toEqual(["veskUnderline"]);
    select("bold", "link");
    const { from, to } = ed.view.state.selection;
    ed.view.dispatch(applyBrushFormat(ed.view.state, format, from, to)!);
    expect(markdown()).toBe(`${U}plain</u> and more\n\n${U}bold [link](https://x.test)</u>\n`);
  });

  it("painting the carried format again changes nothing", async () => {
    ed = await createTestEditor(`${U}a</u> ${U}b</u>\n`);
    select("a");
    const format = captureBrushFormat(ed.view.state)!;
    select("b");
    const { from, to } = ed.view.state.selection;
    expect(applyBrushFormat(ed.view.state, format, from, to)).toBeNull();
    expect(applyBrushFormat(ed.view.state, format, to, from)).toBeNull();
  });

  it("nothing to copy from an empty selection", async () => {
    ed = await createTestEditor("abc\n");
    expect(captureBrushFormat(ed.view.state)).toBeNull();
  });
});

describe("the brush controller", () => {
  function events(): string[] {
    const seen: string[] = [];
    ed.view.dom.addEventListener("vesk-editor-brush", (e) => {
      const d = (e as CustomEvent).detail as { id: string; on?: boolean };
      seen.push(d.on === undefined ? d.id : `${d.id}:${d.on}`);
    });
    return seen;
  }
  const release = () => ed.view.dom.dispatchEvent(new MouseEvent("mouseup", { button: 0, bubbles: true }));
  const timers = () => new Promise((r) => setTimeout(r, 0));

  it("arms, stays armed after a click without a selection, paints on a drag and disarms", async () => {
    ed = await createTestEditor(`${U}src</u> plain target\n`);
    const seen = events();
    select("src");
    sendEditorCommand(ed.view.dom, { id: "copy-format" });
    expect(ed.view.dom.classList.contains(BRUSH_ACTIVE_CLASS)).toBe(true);
    expect(ed.view.state.selection.empty).toBe(true);
    release();
    await timers();
    expect(ed.view.dom.classList.contains(BRUSH_ACTIVE_CLASS)).toBe(true);
    select("target");
    release();
    await timers();
    expect(ed.view.dom.classList.contains(BRUSH_ACTIVE_CLASS)).toBe(false);
    expect(markdown()).toBe(`${U}src</u> plain ${U}target</u>\n`);
    expect(seen).toEqual(["brush-armed", "brush-applied"]);
  });

  it("Escape cancels; copying nothing reports it; highlight reports on and off", async () => {
    ed = await createTestEditor("some words\n");
    const seen = events();
    sendEditorCommand(ed.view.dom, { id: "copy-format" });
    select("some");
    sendEditorCommand(ed.view.dom, { id: "copy-format" });
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(ed.view.dom.classList.contains(BRUSH_ACTIVE_CLASS)).toBe(false);
    select("some");
    sendEditorCommand(ed.view.dom, { id: "highlight" });
    select("some");
    sendEditorCommand(ed.view.dom, { id: "highlight" });
    expect(seen).toEqual(["brush-empty", "brush-armed", "brush-cancelled", "highlight:true", "highlight:false"]);
  });

  it("commands do nothing in a read-only editor", async () => {
    ed = await createTestEditor("some words\n");
    const seen = events();
    ed.view.setProps({ editable: () => false });
    select("some");
    sendEditorCommand(ed.view.dom, { id: "highlight" });
    sendEditorCommand(ed.view.dom, { id: "copy-format" });
    expect(seen).toEqual([]);
    expect(markdown()).toBe("some words\n");
  });

  it("finds the editor holding the document selection", async () => {
    ed = await createTestEditor("some words\n");
    const text = ed.view.dom.querySelector("p")!.firstChild!;
    document.getSelection()!.collapse(text, 1);
    expect(findActiveEditor(document)).toBe(ed.view.dom);
    document.getSelection()!.collapse(document.body, 0);
    expect(findActiveEditor(document)).toBeNull();
  });
});

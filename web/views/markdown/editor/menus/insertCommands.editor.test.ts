// What each insert command does to the line it runs on, in an editor with this editor's schema and plugins:
// one undo step, and a refusal changes nothing and says so.

import { afterEach, describe, expect, it, vi } from "vitest";
import { TextSelection } from "@milkdown/kit/prose/state";
import { undo } from "@milkdown/kit/prose/history";
import type { EditorView } from "@milkdown/kit/prose/view";
import { caretAfter, createTestEditor, stubLayoutObservers, type TestEditor } from "../testEditor";
import { NOTICE_EVENT } from "../blockHandle";
import { finishEditorMarkdown } from "../imageRatios";
import { canAddBlockAt } from "./insertMenus";
import { executeInsertCommand, ALL_CAPABILITIES, runInsertCommand, setInsertContext, slashQueryAt, type InsertContext } from "./insertCatalogue";

stubLayoutObservers();
// jsdom measures no text; scrolling the caret into view asks for rectangles.
const noRect = () => ({ left: 0, right: 0, top: 0, bottom: 0, width: 0, height: 0, x: 0, y: 0, toJSON: () => ({}) }) as DOMRect;
Range.prototype.getClientRects ??= (() => [] as unknown as DOMRectList) as never;
Range.prototype.getBoundingClientRect ??= noRect;

let editor: TestEditor | null = null;
afterEach(async () => {
  await editor?.destroy();
  editor = null;
});

async function open(markdown: string, caret: string): Promise<EditorView> {
  editor = await createTestEditor(markdown);
  caretAfter(editor.view, caret);
  return editor.view;
}

const md = () => finishEditorMarkdown(editor!.serialize(editor!.view.state.doc));
// Types where the caret landed, so that the result shows it.
const typeX = (view: EditorView) => view.dispatch(view.state.tr.insertText("X"));

describe("a slash command replaces its line", () => {
  // [id, document, the line's text the caret ends, expected Markdown after typing "X" where the caret lands]
  it.each<[string, string, string, string]>([
    ["text", "## /text", "/text", "X\n"],
    ["h2", "Before\n\n/h2\n\nAfter\n", "/h2", "Before\n\n## X\n\nAfter\n"],
    ["h6", "/h6", "/h6", "###### X\n"],
    ["quote", "A\n\n/quote", "/quote", "A\n\n> X\n"],
    ["divider", "A\n\n/hr\n\nB", "/hr", "A\n\n***\n\nX\n\nB\n"],
    ["bullet-list", "/ul", "/ul", "- X\n"],
    ["ordered-list", "/ol", "/ol", "1. X\n"],
    ["task-list", "/todo", "/todo", "- [ ] X\n"],
    ["code", "A\n\n/code", "/code", "A\n\n```\nX\n```\n"],
    ["math", "/math", "/math", "```LaTeX\nX\n```\n"],
    ["callout-warning", "A\n\n/warn", "/warn", "A\n\n> [!WARNING]\n>\n> X\n"],
    // the page title (the first level-1 heading) is never a slash line
    // inside a list item the line leaves the list first
    ["h3", "- one\n- /h3\n- three", "/h3", "- one\n\n### X\n\n- three\n"],
    // list commands convert the item they run in
    ["bullet-list", "1. one\n2. /ul", "/ul", "1. one\n\n- X\n"],
    ["task-list", "- one\n- /todo", "/todo", "- one\n- [ ] X\n"],
    ["bullet-list", "- [ ] one\n- [ ] /ul", "/ul", "- [ ] one\n- X\n"],
    ["ordered-list", "1. one\n2. /ol", "/ol", "1. one\n2. X\n"],
  ])("%s on %j", async (id, markdown, caret, expected) => {
    const view = await open(markdown, caret);
    expect(runInsertCommand(view, id, "slash")).toBe(true);
    typeX(view);
    expect(md()).toBe(expected);
  });

  it("is one undo step", async () => {
    const view = await open("- one\n- /h2\n- three", "/h2");
    const before = view.state.doc;
    expect(runInsertCommand(view, "h2", "slash")).toBe(true);
    expect(undo(view.state, view.dispatch)).toBe(true);
    expect(view.state.doc.eq(before)).toBe(true);
  });

  it("puts a sized table in place of the slash line, the caret in its first cell", async () => {
    const view = await open("A\n\n/table\n\nB", "/table");
    expect(runInsertCommand(view, "table", "slash", undefined, { rows: 12, columns: 2 })).toBe(true);
    const out = md();
    expect(out.split("\n").filter((l) => l.startsWith("|"))).toHaveLength(10);
    expect(out).toMatch(/^A\n\n\| +\| +\|\n\| -+ \| -+ \|\n/);
    expect(out).not.toContain("/table");
    expect(view.state.selection.$from.parent.type.name).toBe("paragraph");
    expect(view.state.selection.$from.node(-1).type.name).toBe("table_header");
  });

  it("asks the picker for a table without a size", async () => {
    const view = await open("/table", "/table");
    const openTablePicker = vi.fn();
    setInsertContext(view, { lang: "en", newDocument: false, hooks: {}, openTablePicker });
    expect(runInsertCommand(view, "table", "slash")).toBe(true);
    expect(openTablePicker).toHaveBeenCalledWith("slash", undefined);
    expect(md()).toBe("/table\n");
  });

  it("clears the line and opens the rich-link dialog for media", async () => {
    const view = await open("A\n\n/video", "/video");
    const openRichLink = vi.fn();
    setInsertContext(view, { lang: "en", newDocument: false, hooks: { openRichLink } });
    expect(runInsertCommand(view, "video", "slash")).toBe(true);
    expect(openRichLink).toHaveBeenCalledWith("video");
    expect(md()).toBe("A\n");
  });

  it("builds a layout through the layout hook, an empty paragraph after it", async () => {
    const view = await open("A\n\n- /col", "/col");
    const insertLayout = vi.fn((state, { insertAt }) => state.tr.insert(insertAt, state.schema.nodes.hr.create()));
    setInsertContext(view, { lang: "en", newDocument: false, hooks: { insertLayout } });
    expect(runInsertCommand(view, "columns", "slash")).toBe(true);
    expect(insertLayout).toHaveBeenCalledWith(expect.anything(), { columns: 2, insertAt: 3 });
    expect(view.state.doc.child(1).type.name).toBe("hr");
    expect(view.state.doc.child(2).type.name).toBe("paragraph");
    expect(view.state.selection.$from.index(0)).toBe(2);
  });
});

describe("a command that cannot run", () => {
  const notices = () => {
    const seen: string[] = [];
    editor!.view.dom.addEventListener(NOTICE_EVENT, (e) => seen.push((e as CustomEvent).detail.text + "/" + (e as CustomEvent).detail.durationMs));
    return seen;
  };

  it.each<[string, string, string, (v: EditorView) => boolean]>([
    ["an unknown id", "/h2", "/h2", (v) => runInsertCommand(v, "nope", "slash")],
    ["a line that no longer holds the trigger", "/h2", "/h2", (v) => (v.dispatch(v.state.tr.insertText(" x", 1).setMeta("test-edit", true)), runInsertCommand(v, "h2", "slash"))],
    ["a browse target that is not an empty line", "Full line", "Full", (v) => runInsertCommand(v, "h2", "browse", 0)],
    ["a browse target beyond the document", "", "", (v) => runInsertCommand(v, "h2", "browse", 999)],
    ["a sized table below at a position inside a block", "Line", "Li", (v) => runInsertCommand(v, "table", "below", 2, { rows: 2, columns: 2 })],
    ["the page title (the first level-1 heading)", "Intro\n\n# /h2", "/h2", (v) => runInsertCommand(v, "h2", "slash")],
    ["media without a rich-link dialog", "/file", "/file", (v) => runInsertCommand(v, "file", "slash")],
  ])("%s: notice, nothing changed", async (_name, markdown, caret, run) => {
    editor = await createTestEditor(markdown);
    if (caret) caretAfter(editor.view, caret);
    const seen = notices();
    let asked = editor.view.state.doc;
    const dispatch = editor.view.dispatch.bind(editor.view);
    // the document as it was when the command was asked for (after a test's own edit)
    editor.view.dispatch = (tr) => {
      dispatch(tr);
      if (tr.getMeta("test-edit")) asked = editor!.view.state.doc;
    };
    expect(run(editor.view)).toBe(false);
    expect(seen).toEqual(["This block couldn't be inserted/2400"]);
    expect(editor.view.state.doc.eq(asked)).toBe(true);
  });

  it("is refused inside code and tables and on a composing line", async () => {
    editor = await createTestEditor("```\n/h2\n```\n\n| a |\n| - |\n| /h2 |\n");
    const at = (n: number) => {
      let pos = -1;
      editor!.view.state.doc.descendants((node, p) => {
        if (node.isText && node.text!.includes("/h2") && n-- === 0) pos = p + node.text!.length;
        return pos < 0;
      });
      editor!.view.dispatch(editor!.view.state.tr.setSelection(TextSelection.create(editor!.view.state.doc, pos)));
    };
    at(0);
    expect(slashQueryAt(editor.view.state, false, false)).toBeNull();
    at(1);
    expect(slashQueryAt(editor.view.state, false, false)).toBeNull();
  });

  it("never acts on the title line of a new document", async () => {
    editor = await createTestEditor("/h2\n\nbody");
    caretAfter(editor.view, "/h2");
    expect(slashQueryAt(editor.view.state, false, true)).toBeNull();
    expect(slashQueryAt(editor.view.state, true, false)).toBeNull();
    expect(slashQueryAt(editor.view.state, false, false)).toEqual({ query: "h2", slashOffset: 0 });
    setInsertContext(editor.view, { lang: "zh", newDocument: true, hooks: {} } satisfies InsertContext);
    const seen = notices();
    expect(runInsertCommand(editor.view, "h2", "slash")).toBe(false);
    expect(seen).toEqual(["这个区块没有插入成功/2400"]);
    expect(md()).toBe("/h2\n\nbody\n");
  });
});

describe("inserting at an empty line or a top-level boundary", () => {
  it("fills an empty line chosen in the add-block menu", async () => {
    editor = await createTestEditor("A\n\n<br />\n\nB");
    const view = editor.view;
    // an empty paragraph between A and B
    view.dispatch(view.state.tr.insert(3, view.state.schema.nodes.paragraph.create()));
    expect(runInsertCommand(view, "h1", "browse", 3)).toBe(true);
    expect(view.state.doc.child(1).type.name).toBe("heading");
  });

  it("puts a sized table below at a top-level boundary", async () => {
    editor = await createTestEditor("A\n\nB");
    const view = editor.view;
    expect(runInsertCommand(view, "table", "below", 3, { rows: 2, columns: 2 })).toBe(true);
    expect(view.state.doc.child(1).type.name).toBe("table");
    expect(view.state.doc.child(1).childCount).toBe(2);
    expect(md()).toBe("A\n\n|   |   |\n| - | - |\n|   |   |\n\nB\n");
  });

  it("refuses a command that is not available", async () => {
    editor = await createTestEditor("/img");
    caretAfter(editor.view, "/img");
    expect(executeInsertCommand(editor.view, "image", { ...ALL_CAPABILITIES, image: false })).toBe(false);
    expect(md()).toBe("/img\n");
  });
});

describe("a slash query on a 100,000-character line", () => {
  it("is read without a hang and inserts nothing", async () => {
    const long = "/" + "q".repeat(100_000);
    editor = await createTestEditor(long);
    const view = editor.view;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, view.state.doc.content.size - 1)));
    const found = slashQueryAt(view.state, false, false);
    expect(found?.query.length).toBe(100_000);
    expect(md()).toBe(long + "\n");
  });
});

describe("the block handle's add item", () => {
  it.each<[string, string, number, boolean, boolean]>([
    // name, document, top-level index, new document, shown
    ["an empty paragraph", "A\n\n<br />\n\nB", 1, false, true],
    ["a paragraph with text", "A\n\nB", 1, false, false],
    ["a heading", "A\n\n## \n\nB", 1, false, false],
    ["the first block of a new document", "<br />\n\nB", 0, true, false],
    ["the first block of a saved document", "<br />\n\nB", 0, false, true],
    ["past the end", "A", 3, false, false],
  ])("%s", async (_name, markdown, index, newDocument, shown) => {
    editor = await createTestEditor(markdown);
    const doc = editor.view.state.doc;
    // "<br />" alone reads as an empty paragraph only where the dialect says so; make sure the case holds one
    const target = index < doc.childCount && doc.child(index).type.name === "paragraph" && doc.child(index).textContent.trim() === "" ? index : -1;
    const tr = editor.view.state.tr;
    if (target >= 0) {
      let pos = 0;
      for (let i = 0; i < target; i++) pos += doc.child(i).nodeSize;
      tr.replaceWith(pos, pos + doc.child(target).nodeSize, editor.view.state.schema.nodes.paragraph.create());
      editor.view.dispatch(tr);
    }
    expect(canAddBlockAt(editor.view.state.doc, index, newDocument)).toBe(shown);
  });
});

import { afterEach, describe, expect, it } from "vitest";
import { TextSelection, AllSelection } from "@milkdown/kit/prose/state";
import { Slice } from "@milkdown/kit/prose/model";
import {
  decideTitleKey,
  findPageTitle,
  isPristineDocument,
  newDocumentClasses,
  setPageTitle,
  titleEmptiness,
  titleFileName,
  type TitleKeyInput,
} from "./pageTitle";
import { attachTitleKeys, pasteIntoTitle } from "./pageTitlePlugin";
import { createTestEditor, type TestEditor } from "./testEditor";

describe("titleFileName", () => {
  it.each([
    ["# Q3: plans / notes...\n\nbody", "Q3 plans notes.md"],
    ["#   Report  \r\nx", "Report.md"],
    ['# a\\b*c?d"e<f>g|h', "a b c d e f g h.md"],
    [`# ${"长".repeat(100)}`, `${"长".repeat(80)}.md`],
    ["#\n", "untitled.md"],
    ["# ...", "untitled.md"],
    ["#Title", "untitled.md"],
    ["Intro\n# Title", "untitled.md"],
    ["## Sub", "untitled.md"],
  ])("%j gives %j", (text, name) => {
    expect(titleFileName(text, "untitled.md")).toBe(name);
  });
});

describe("title emptiness and pristine documents", () => {
  it.each([
    ["# \n\n", true, true, true],
    ["#", true, true, true],
    ["# Title\n", false, true, false],
    ["# \n\ntext", true, false, false],
    ["", true, true, true],
    ["   \n", true, true, true],
    ["text only", true, false, false],
    ["# T\r\n\r\n  \r\n", false, true, false],
  ])("%j", (text, titleEmpty, bodyEmpty, pristine) => {
    expect(titleEmptiness(text)).toEqual({ titleEmpty, bodyEmpty });
    expect(isPristineDocument(text)).toBe(pristine);
  });

  it("gives classes only to new documents, pristine from the value", () => {
    expect(newDocumentClasses(false, "")).toEqual([]);
    expect(newDocumentClasses(true, "# \n\n", "")).toEqual(["is-new-document", "is-pristine", "is-title-empty", "is-body-empty"]);
    expect(newDocumentClasses(true, "# A\n\nb\n")).toEqual(["is-new-document"]);
  });
});

describe("decideTitleKey", () => {
  const base: TitleKeyInput = {
    key: "Enter",
    titleIndex: 0,
    bodyIndex: 1,
    bodyIsText: true,
    caretIndex: 0,
    offset: 0,
    contentSize: 5,
    collapsed: true,
    coversAll: false,
    modifier: false,
    blockSelection: false,
  };
  it.each<[string, Partial<TitleKeyInput>, string]>([
    ["no title", { titleIndex: null }, "none"],
    ["modifier", { modifier: true }, "none"],
    ["block selection", { blockSelection: true }, "none"],
    ["Backspace over everything", { key: "Backspace", coversAll: true, collapsed: false }, "clear-page"],
    ["Delete over everything", { key: "Delete", coversAll: true, collapsed: false }, "clear-page"],
    ["Enter in the title", { offset: 2 }, "enter-body"],
    ["Enter over a range", { collapsed: false }, "none"],
    ["Backspace at title start", { key: "Backspace" }, "keep-title"],
    ["Backspace inside the title", { key: "Backspace", offset: 2 }, "none"],
    ["Delete at title end", { key: "Delete", offset: 5 }, "focus-body-start"],
    ["Delete at title end before a list", { key: "Delete", offset: 5, bodyIsText: false }, "none"],
    ["Backspace at body start", { key: "Backspace", caretIndex: 1 }, "focus-title-end"],
    ["Backspace in a later block", { key: "Backspace", caretIndex: 2 }, "none"],
    ["Enter in the body", { caretIndex: 1 }, "none"],
  ])("%s", (_n, change, decision) => {
    expect(decideTitleKey({ ...base, ...change })).toBe(decision);
  });
});

describe("page title in the editor", () => {
  let ed: TestEditor;
  afterEach(() => ed?.destroy());

  const key = (k: string) => ed.view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
  const caretAt = (pos: number) => ed.view.dispatch(ed.view.state.tr.setSelection(TextSelection.create(ed.view.state.doc, pos)));

  async function withKeys(markdown: string) {
    ed = await createTestEditor(markdown);
    attachTitleKeys(ed.host, { getView: () => ed.view, hasBlockSelection: () => false });
  }

  it("decorates the title and finds it even after other blocks", async () => {
    await withKeys("intro\n\n# Plan\n\n# Second\n");
    const title = findPageTitle(ed.view.state.doc);
    expect(title).toMatchObject({ index: 1, text: "Plan", empty: false });
    const el = ed.host.querySelector(".vesk-page-title") as HTMLElement;
    expect(el.textContent).toBe("Plan");
    expect(el.getAttribute("aria-label")).toBe("页面标题：Plan / Page title: Plan");
    expect(el.getAttribute("data-vesk-page-title-empty")).toBe("false");
    expect(ed.host.querySelectorAll("[data-vesk-page-title]")).toHaveLength(1);
  });

  it("Enter in a title that follows a paragraph puts the caret at the start of that paragraph", async () => {
    await withKeys("intro\n\n# Plan\n");
    caretAt(10);
    key("Enter");
    expect(ed.view.state.selection.from).toBe(1);
    expect(ed.view.state.doc.childCount).toBe(2);
  });

  it("Enter in a lone title makes a body paragraph", async () => {
    await withKeys("# Plan\n");
    caretAt(3);
    key("Enter");
    expect(ed.view.state.doc.child(0).textContent).toBe("Plan");
    expect(ed.view.state.doc.child(1).type.name).toBe("paragraph");
    expect(ed.view.state.selection.$from.index(0)).toBe(1);
  });

  it("Backspace at the start of an empty title does nothing; at the body start it goes to the title end", async () => {
    await withKeys("# \n\nbody\n");
    const before = ed.view.state.doc;
    caretAt(1);
    key("Backspace");
    expect(ed.view.state.doc.eq(before)).toBe(true);
    caretAt(3);
    key("Backspace");
    expect(ed.view.state.doc.eq(before)).toBe(true);
    expect(ed.view.state.selection.from).toBe(1);
  });

  it("select all and Delete leaves an empty title and an empty paragraph", async () => {
    await withKeys("# T\n\none\n\n- a\n");
    ed.view.dispatch(ed.view.state.tr.setSelection(new AllSelection(ed.view.state.doc)));
    key("Delete");
    const doc = ed.view.state.doc;
    expect(doc.childCount).toBe(2);
    expect([doc.child(0).type.name, doc.child(0).attrs.level, doc.child(0).textContent]).toEqual(["heading", 1, ""]);
    expect([doc.child(1).type.name, doc.child(1).textContent]).toEqual(["paragraph", ""]);
    expect(ed.view.state.selection.from).toBe(1);
  });

  it("pasting two lines into the title keeps the first there and puts the second below", async () => {
    await withKeys("# \n\nbody\n");
    caretAt(1);
    const slice = ed.parse("Title line\n\nSecond line\n");
    expect(pasteIntoTitle(ed.view, new Slice(slice.content, 1, 1))).toBe(true);
    const doc = ed.view.state.doc;
    expect(doc.child(0).textContent).toBe("Title line");
    expect(doc.child(1).textContent).toBe("Second line");
    expect(doc.child(2).textContent).toBe("body");
    expect(ed.view.state.selection.$from.index(0)).toBe(1);
  });

  it("a one-line paste into the title is left to the editor", async () => {
    await withKeys("# \n");
    caretAt(1);
    expect(pasteIntoTitle(ed.view, new Slice(ed.parse("one line\n").content, 1, 1))).toBe(false);
  });

  it("without a level-1 heading shows the placeholder, whose click creates an empty title", async () => {
    ed = await createTestEditor("## Sub\n\ntext\n");
    const button = ed.host.querySelector(".vesk-page-title-placeholder") as HTMLButtonElement;
    expect(button.textContent).toBe("Untitled");
    expect(button.getAttribute("aria-label")).toBe("Create page title");
    button.click();
    const title = findPageTitle(ed.view.state.doc);
    expect(title).toMatchObject({ index: 0, empty: true });
    expect(ed.host.querySelector(".vesk-page-title-placeholder")).toBeNull();
  });

  it("setPageTitle sets, inserts, or does nothing for the same text", async () => {
    ed = await createTestEditor("# Old\n\nx\n");
    const tr = setPageTitle(ed.view.state, "New");
    ed.view.dispatch(tr!);
    expect(findPageTitle(ed.view.state.doc)?.text).toBe("New");
    expect(ed.view.state.selection.from).toBe(4);
    expect(setPageTitle(ed.view.state, "New")).toBeNull();
  });
});

describe("cutting everything", () => {
  it("puts the text on the clipboard and leaves an empty page", async () => {
    const ed = await createTestEditor("# T\n\nbody\n");
    try {
      attachTitleKeys(ed.host, { getView: () => ed.view, hasBlockSelection: () => false });
      ed.view.dispatch(ed.view.state.tr.setSelection(new AllSelection(ed.view.state.doc)));
      const data = new Map<string, string>();
      const event = new Event("cut", { bubbles: true, cancelable: true }) as ClipboardEvent;
      Object.defineProperty(event, "clipboardData", { value: { setData: (t: string, v: string) => data.set(t, v) } });
      ed.view.dom.dispatchEvent(event);
      expect(data.get("text/plain")).toBe("T\n\nbody");
      expect(ed.view.state.doc.textContent).toBe("");
      expect(ed.view.state.doc.childCount).toBe(2);
    } finally {
      await ed.destroy();
    }
  });
});

// The block menu in a real editor: what it offers, what its actions and the keyboard block commands do to the
// document, and that a target gone stale is refused with a notice and no change.

import { afterEach, describe, expect, it } from "vitest";
import { TextSelection } from "@milkdown/kit/prose/state";
import { undo } from "@milkdown/kit/prose/history";
import { blockHandleOf, NOTICE_EVENT } from "../blockHandle";
import { createTestEditor, stubLayoutObservers, type TestEditor } from "../testEditor";

// jsdom has no layout: the insert commands scroll their caret into view.
Range.prototype.getClientRects ??= (() => [] as unknown as DOMRectList) as never;
Range.prototype.getBoundingClientRect ??= (() => new DOMRect()) as never;
import { blockMenuOf, type BlockMenuController, setBlockMenuDocument } from "./blockMenuPlugin";
import { setInsertSource } from "./blockMenuInsert";
import { insertCommands } from "./insertCatalogue";
import { openingOverlay, registerOverlay } from "./overlays";
import type { BlockActionId } from "./blockMenuModel";
import { toggleFold } from "../sectionFolds";

let ed: TestEditor;
let menu: BlockMenuController;
let notices: string[];

async function open(markdown: string, hostClass = "milkdown-host lang-en"): Promise<void> {
  stubLayoutObservers();
  ed = await createTestEditor(markdown, { hostClass });
  menu = blockMenuOf(ed.view)!;
  notices = [];
  ed.host.addEventListener(NOTICE_EVENT, (e) => notices.push((e as CustomEvent).detail.text));
}

afterEach(async () => {
  setInsertSource(null);
  menu?.close();
  await ed?.destroy();
  document.body.querySelectorAll(".editor-block-menu-layer, .editor-block-menu-target-overlay").forEach((el) => el.remove());
});

const markdown = () => ed.serialize(ed.view.state.doc);
const indexOf = (text: string) => {
  let found = -1;
  ed.view.state.doc.forEach((n, _o, i) => {
    if (found < 0 && n.textContent.includes(text)) found = i;
  });
  if (found < 0) throw new Error(`no block with ${text}`);
  return found;
};
const openOn = (text: string) => menu.openBlockMenu(indexOf(text), { right: 100, top: 100 }, [indexOf(text)], null);
const menuEl = () => document.querySelector<HTMLElement>(".editor-block-menu");
const buttons = () => Array.from(menuEl()?.querySelectorAll<HTMLButtonElement>("button") ?? []);
const button = (action: BlockActionId) => menuEl()!.querySelector<HTMLButtonElement>(`.editor-block-menu__item[data-block-action="${action}"]`)!;

function key(init: KeyboardEventInit, target: Element = ed.view.dom): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

function caretIn(text: string): void {
  let at = -1;
  ed.view.state.doc.descendants((n, pos) => {
    if (at < 0 && n.isText && n.text!.includes(text)) at = pos + n.text!.indexOf(text);
    return at < 0;
  });
  ed.view.dispatch(ed.view.state.tr.setSelection(TextSelection.create(ed.view.state.doc, at)));
}

describe("Turn into keeps every paragraph and its marks", () => {
  it.each<[string, string, BlockActionId, string]>([
    ["a quote of two paragraphs to headings", "> one *a*\n>\n> two **b**\n", "h2", "## one *a*\n\n## two **b**\n"],
    ["a callout to text drops its type line", "> [!NOTE]\n> first *x*\n>\n> second\n", "text", "first *x*\n\nsecond\n"],
    ["a bullet list to a quote", "- one *a*\n- two\n", "quote", "> one *a*\n>\n> two\n"],
    ["a quote of two paragraphs to a to-do list", "> one\n>\n> two\n", "todo", "- [ ] one\n- [ ] two\n"],
    // The bare writer escapes the marker; the editor's value flow takes that backslash away again.
    ["a paragraph to a callout", "Plain **bold**.\n", "callout", "> \\[!NOTE]\n>\n> Plain **bold**.\n"],
    ["a heading to code keeps its text", "## Some `x`\n", "code", "```\nSome x\n```\n"],
  ])("%s", async (_name, source, target, expected) => {
    await open(source);
    const loaded = ed.view.state.doc;
    expect(menu.openBlockMenu(0, { right: 50, top: 50 }, [0], null)).toBe(true);
    expect(menu.runBlockAction(target)).toBe(true);
    expect(markdown()).toBe(expected);
    expect(menu.isOpen()).toBe(false);
    // One step back to the block as it was (applied to the state: jsdom cannot scroll to it).
    let state = ed.view.state;
    undo(state, (tr) => (state = state.apply(tr)));
    expect(state.doc.eq(loaded)).toBe(true);
  });

  it.each<[string, number, "list-lift" | "list-sink", string | null, string]>([
    ["the second item sinks under the first", 1, "list-sink", null, "- one\n  - two\n- three\n"],
    ["the first item cannot sink", 0, "list-sink", "This list level can no longer be changed", "- one\n- two\n- three\n"],
    ["a top-level item cannot be lifted", 2, "list-lift", "This list level can no longer be changed", "- one\n- two\n- three\n"],
  ])("list levels: %s", async (_name, item, action, notice, expected) => {
    await open("- one\n- two\n- three\n");
    const snapshot = (await import("../lists")).snapshotList(ed.view.state.doc, 0)!;
    menu.openBlockMenu(0, { right: 50, top: 50 }, [0], { listPos: 0, ids: [snapshot.entries[item].id] });
    const structure = menuEl()!.querySelector('[data-block-menu-zone="structure"]')!;
    expect(structure.textContent).toContain("Portable Markdown list hierarchy");
    expect(structure.querySelector<HTMLButtonElement>(`[data-block-action="${action}"]`)!.disabled).toBe(notice !== null);
    expect(menu.runBlockAction(action)).toBe(notice === null);
    expect(markdown()).toBe(expected);
    expect(notices).toEqual(notice ? [notice] : []);
  });

  it("converts chosen list items, leaving the rest of the list", async () => {
    await open("1. one\n2. two\n3. three\n");
    const listPos = 0;
    const snapshot = (await import("../lists")).snapshotList(ed.view.state.doc, listPos)!;
    menu.openBlockMenu(0, { right: 50, top: 50 }, [0], { listPos, ids: [snapshot.entries[1].id] });
    expect(menu.runBlockAction("h3")).toBe(true);
    expect(markdown()).toBe("1. one\n\n### two\n\n3. three\n");
  });
});

describe("the menu", () => {
  it("refuses the page title and the first block of a new document", async () => {
    await open("# Title\n\nBody\n", "milkdown-host lang-en is-new-document");
    expect(menu.openBlockMenu(0, { right: 0, top: 0 }, [0], null)).toBe(false);
    expect(menu.openBlockMenu(1, { right: 0, top: 0 }, [0, 1], null)).toBe(false);
    expect(menuEl()).toBeNull();
    expect(openOn("Body")).toBe(true);
    // The block right after the title cannot move up.
    expect(button("move-up").disabled).toBe(true);
    expect(button("move-down").disabled).toBe(true);
  });

  it("shows its sections, marks the target and narrows to the search", async () => {
    await open("First\n\nSecond\n\nThird\n");
    openOn("Second");
    const el = menuEl()!;
    expect(el.getAttribute("role")).toBe("menu");
    expect(el.querySelector(".editor-block-menu__head")!.textContent).toContain("Applies to 1 block");
    expect(el.querySelectorAll('[data-block-menu-zone="convert"] .editor-block-menu__item[role="menuitemradio"]')).toHaveLength(13);
    expect(el.querySelector('[aria-checked="true"].editor-block-menu__item')!.getAttribute("data-block-action")).toBe("text");
    expect(document.querySelector(".editor-block-menu-target-overlay")?.getAttribute("aria-label")).toBe("Block actions open");
    // The target's state follows once the menu is painted.
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 10)));
    expect(ed.view.nodeDOM(ed.view.state.doc.child(0).nodeSize) as HTMLElement).toHaveProperty("className", expect.stringContaining("block-menu-target"));

    const search = el.querySelector<HTMLInputElement>(".editor-block-menu__search")!;
    const type = (text: string) => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(search, text);
      search.dispatchEvent(new Event("input", { bubbles: true }));
    };
    type("mov");
    expect(buttons().map((b) => b.dataset.blockAction)).toEqual(["move-up", "move-down"]);
    type("删除");
    expect(buttons().map((b) => b.dataset.blockAction)).toEqual(["delete"]);
    type("nothing like it");
    expect(el.querySelector(".editor-block-menu__empty")?.textContent).toBe("No matching actions");

    // Enter in the search field runs the first enabled action that survives.
    type("mov");
    key({ key: "Enter" }, search);
    expect(markdown()).toBe("Second\n\nFirst\n\nThird\n");
    expect(menuEl()).toBeNull();
    expect(document.querySelector(".editor-block-menu-target-overlay")).toBeNull();
  });

  it("moves the focus with the arrows, wrapping, and Tab back to the search field", async () => {
    await open("First\n\nSecond\n\nThird\n");
    openOn("Second");
    const enabled = () => buttons().filter((b) => !b.disabled);
    const search = menuEl()!.querySelector<HTMLInputElement>(".editor-block-menu__search")!;
    search.focus();
    key({ key: "ArrowUp" }, search);
    expect(document.activeElement).toBe(enabled().at(-1));
    key({ key: "ArrowDown" }, document.activeElement!);
    expect(document.activeElement).toBe(enabled()[0]);
    key({ key: "Tab", shiftKey: true }, document.activeElement!);
    expect(document.activeElement).toBe(search);
  });

  it("Escape closes it and puts the caret in the block", async () => {
    await open("First\n\nSecond\n");
    openOn("Second");
    key({ key: "Escape" }, menuEl()!.querySelector(".editor-block-menu__search")!);
    expect(menuEl()).toBeNull();
    expect(ed.view.state.selection.$from.parent.textContent).toBe("Second");
  });

  it("closes the other overlays when it opens, and is closed by them", async () => {
    await open("First\n\nSecond\n");
    const closed: string[] = [];
    const unregister = registerOverlay(ed.host, "slash-menu", () => closed.push("slash-menu"));
    registerOverlay(ed.host, "link-toolbar", () => closed.push("link-toolbar"));
    openOn("Second");
    expect(closed).toEqual(["slash-menu", "link-toolbar"]);
    openingOverlay(ed.host, "slash-menu");
    expect(menuEl()).toBeNull();
    expect(document.querySelector(".editor-block-menu-target-overlay")).toBeNull();
    unregister();
  });

  it("closes on an edit", async () => {
    await open("First\n\nSecond\n");
    openOn("Second");
    ed.view.dispatch(ed.view.state.tr.insertText("x", 1));
    expect(menuEl()).toBeNull();
  });

  it("acts on several selected blocks and clears the selection", async () => {
    await open("a1\n\na2\n\na3\n\na4\n");
    const handle = blockHandleOf(ed.view)!;
    handle.selectBlock(handle.recordOf(0)!, { shift: false, toggle: true });
    handle.selectBlock(handle.recordOf(1)!, { shift: true, toggle: false });
    menu.openBlockMenu(0, { right: 0, top: 0 }, handle.selectedIndices(), null);
    expect(menuEl()!.querySelector(".editor-block-menu__head")!.textContent).toContain("Applies to 2 selected blocks");
    // Several blocks are not turned into anything from the menu.
    expect(menuEl()!.querySelector('[data-block-menu-zone="convert"]')).toBeNull();
    expect(menu.runBlockAction("duplicate")).toBe(true);
    expect(markdown()).toBe("a1\n\na2\n\na1\n\na2\n\na3\n\na4\n");
    expect(handle.hasSelection()).toBe(false);
  });
});

describe("Add below", () => {
  it.each<[string, string, { rows: number; columns: number } | undefined, RegExp]>([
    ["a heading", "h2", undefined, /^First\n\nSecond\n\n##\s*\n\nThird\n$/],
    ["a divider", "divider", undefined, /^First\n\nSecond\n\n(\*\*\*|---)\n\n/],
    ["a table of the chosen size", "table", { rows: 2, columns: 2 }, /^First\n\nSecond\n\n\| +\| +\|\n\| -+ \| -+ \|\n\| +\| +\|\n\nThird\n$/],
  ])("%s goes after the last target in one undo step", async (_name, id, size, shows) => {
    await open("First\n\nSecond\n\nThird\n");
    const loaded = ed.view.state.doc;
    openOn("Second");
    expect(menu.addBelow(id, size)).toBe(true);
    expect(markdown()).toMatch(shows);
    expect(menu.isOpen()).toBe(false);
    let state = ed.view.state;
    undo(state, (tr) => (state = state.apply(tr)));
    expect(state.doc.eq(loaded)).toBe(true);
  });

  it("lists the insert commands by group and narrows them with the search", async () => {
    await open("First\n\nSecond\n");
    openOn("Second");
    const tree = menuEl()!.querySelector('[data-block-menu-zone="insert"]')!;
    expect(tree.querySelectorAll("[data-insert-command]").length).toBe(insertCommands.length);
    expect(Array.from(tree.querySelectorAll(".editor-block-menu__group-title")).map((e) => e.textContent)).toEqual([
      "Basics",
      "Lists",
      "Media & attachments",
      "Structure & data",
      "Callouts",
    ]);
    const search = menuEl()!.querySelector<HTMLInputElement>(".editor-block-menu__search")!;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(search, "表格");
    search.dispatchEvent(new Event("input", { bubbles: true }));
    expect(Array.from(menuEl()!.querySelectorAll("[data-insert-command]")).map((e) => e.getAttribute("data-insert-command"))).toEqual(["table"]);
  });

  it("the table command opens the size picker in the section; its choice is the table's size", async () => {
    await open("First\n\nSecond\n\nThird\n");
    openOn("Second");
    menuEl()!.querySelector<HTMLButtonElement>('[data-insert-command="table"]')!.click();
    // React renders the click's state at the end of the turn.
    const settle = () => new Promise((r) => setTimeout(r, 0));
    await settle();
    const grid = menuEl()!.querySelector<HTMLElement>('[data-block-menu-zone="insert"] .editor-table-size-picker__grid')!;
    expect(grid).not.toBeNull();
    key({ key: "ArrowRight" }, grid);
    await settle();
    key({ key: "Enter" }, grid);
    await settle();
    expect(markdown()).toMatch(/^First\n\nSecond\n\n(\|( +\|){4}\n)\|( -+ \|){4}\n\|( +\|){4}\n\|( +\|){4}\n\nThird\n$/);
  });

  it("a command that cannot run leaves no empty line behind", async () => {
    await open("First\n\nSecond\n");
    setInsertSource({ commands: [], groups: () => [], run: () => false });
    const loaded = ed.view.state.doc;
    openOn("Second");
    expect(menu.addBelow("h2")).toBe(false);
    expect(ed.view.state.doc.eq(loaded)).toBe(true);
  });
});

describe("Copy", () => {
  it.each<[string, string | null, number[], string, string]>([
    ["one block", null, [1], "Block copied", "Second *b*"],
    ["several blocks, each written alone", null, [0, 1], "2 blocks copied", "## First\n\nSecond *b*"],
    ["a relative image made absolute", "/docs/notes/a.md", [2], "Block copied", "![x](/docs/notes/img/p.png)"],
  ])("%s", async (_name, path, indices, notice, copied) => {
    await open("## First\n\nSecond *b*\n\n![x](img/p.png)\n");
    const written: string[] = [];
    const clipboard = { writeText: async (text: string) => void written.push(text) };
    Object.defineProperty(navigator, "clipboard", { value: clipboard, configurable: true });
    const forget = setBlockMenuDocument(ed.host, path);
    try {
      menu.openBlockMenu(indices[0], { right: 0, top: 0 }, indices, null);
      expect(menu.runBlockAction("copy")).toBe(true);
      await new Promise((r) => setTimeout(r, 0));
      expect(written).toEqual([copied]);
      expect(notices).toEqual([notice]);
    } finally {
      forget();
    }
  });
});

describe("a target gone stale", () => {
  // Changes that stay out of history (the rest of a long document arriving, images inlined) leave the menu
  // open; a block removed that way is no longer the menu's target.
  const removeQuietly = (text: string) => {
    const i = indexOf(text);
    let pos = 0;
    for (let k = 0; k < i; k++) pos += ed.view.state.doc.child(k).nodeSize;
    ed.view.dispatch(ed.view.state.tr.delete(pos, pos + ed.view.state.doc.child(i).nodeSize).setMeta("addToHistory", false));
  };

  it.each<[BlockActionId, string]>([
    ["move-down", "Couldn't move this block"],
    ["move-up", "Couldn't move this block"],
    ["delete", "Block action failed"],
    ["duplicate", "Block action failed"],
    ["h1", "Block action failed"],
    ["copy", "Couldn't copy block"],
  ])("%s: notice, nothing changed", async (action, notice) => {
    await open("First\n\nSecond\n\nThird\n");
    openOn("Second");
    removeQuietly("Second");
    expect(menu.isOpen()).toBe(true);
    const before = ed.view.state.doc;
    expect(menu.runBlockAction(action)).toBe(false);
    expect(ed.view.state.doc).toBe(before);
    expect(notices).toEqual([notice]);
    expect(menu.isOpen()).toBe(false);
  });

  it("Add below: notice, nothing inserted", async () => {
    await open("First\n\nSecond\n\nThird\n");
    let ran = 0;
    setInsertSource({ commands: [], groups: () => [], run: () => (ran++, true) });
    openOn("Second");
    removeQuietly("Second");
    const before = ed.view.state.doc;
    expect(menu.addBelow("h2")).toBe(false);
    expect(ed.view.state.doc).toBe(before);
    expect(ran).toBe(0);
    expect(notices).toEqual(["The target block changed; nothing was inserted"]);
  });

  it("the target's state is drawn where the block stands once the menu is painted", async () => {
    await open("First\n\nSecond\n\nThird\n");
    openOn("Third");
    removeQuietly("First");
    removeQuietly("Second");
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 10)));
    expect(menu.isOpen()).toBe(true);
    expect((ed.view.nodeDOM(0) as HTMLElement).className).toContain("block-menu-target");
  });

  it("a block that only moved is still found", async () => {
    await open("First\n\nSecond\n\nThird\n");
    openOn("Third");
    removeQuietly("First");
    expect(menu.runBlockAction("h2")).toBe(true);
    expect(markdown()).toBe("Second\n\n## Third\n");
  });
});

describe("keyboard block commands", () => {
  it.each<[string, string, KeyboardEventInit, string, string | null]>([
    ["Ctrl+D duplicates the caret's block", "Second", { key: "d", ctrlKey: true }, "First\n\nSecond\n\nSecond\n\nThird\n", "1 block duplicated"],
    ["Ctrl+Shift+ArrowDown moves it down", "Second", { key: "ArrowDown", ctrlKey: true, shiftKey: true }, "First\n\nThird\n\nSecond\n", "Block moved down"],
    ["Cmd+Shift+ArrowUp moves it up", "Second", { key: "ArrowUp", metaKey: true, shiftKey: true }, "Second\n\nFirst\n\nThird\n", "Block moved up"],
    ["the last block does not move down: the key is the editor's", "Third", { key: "ArrowDown", ctrlKey: true, shiftKey: true }, "First\n\nSecond\n\nThird\n", null],
    ["Alt is never a block command", "Second", { key: "d", ctrlKey: true, altKey: true }, "First\n\nSecond\n\nThird\n", null],
  ])("%s", async (_name, at, init, expected, notice) => {
    await open("First\n\nSecond\n\nThird\n");
    caretIn(at);
    const event = key(init);
    expect(markdown()).toBe(expected);
    expect(event.defaultPrevented).toBe(notice !== null);
    expect(notices).toEqual(notice ? [notice] : []);
  });

  it("never duplicates or moves a new document's title", async () => {
    await open("# Title\n\nBody\n", "milkdown-host lang-en is-new-document");
    caretIn("Title");
    key({ key: "d", ctrlKey: true });
    key({ key: "ArrowDown", ctrlKey: true, shiftKey: true });
    caretIn("Body");
    key({ key: "ArrowUp", ctrlKey: true, shiftKey: true });
    expect(markdown()).toBe("# Title\n\nBody\n");
    expect(notices).toEqual(["Couldn't duplicate this block"]);
  });

  it("Ctrl+/ opens the menu on the caret's block and Move down moves it", async () => {
    await open("First\n\nSecond\n\nThird\n");
    caretIn("Second");
    expect(key({ key: "/", ctrlKey: true }).defaultPrevented).toBe(true);
    expect(menuEl()).not.toBeNull();
    button("move-down").click();
    expect(markdown()).toBe("First\n\nThird\n\nSecond\n");
    expect(menuEl()).toBeNull();
  });

  it("Ctrl+A selects the textblock first, then falls through", async () => {
    await open("First line\n\nSecond\n");
    caretIn("line");
    expect(key({ key: "a", ctrlKey: true }).defaultPrevented).toBe(true);
    const { from, to } = ed.view.state.selection;
    expect(ed.view.state.doc.textBetween(from, to)).toBe("First line");
    key({ key: "a", ctrlKey: true });
    expect(ed.view.state.selection.from).toBe(0);
    expect(ed.view.state.selection.to).toBe(ed.view.state.doc.content.size);
  });
});

// A folded heading given the block menu brings its hidden section: Add below goes after the section, a copy is
// the section as one document, a move takes the section past its neighbour, and the heading alone converts.
describe("a folded heading", () => {
  const doc = "Intro\n\n## A\n\na1\n\n- a2\n\n## B\n\nb1\n";
  async function openFolded(): Promise<void> {
    await open(doc);
    ed.view.dispatch(toggleFold(ed.view.state, ed.view.state.doc.child(0).nodeSize)!);
    expect(openOn("A")).toBe(true);
  }

  it("Add below goes after its hidden section", async () => {
    await openFolded();
    expect(menu.addBelow("divider")).toBe(true);
    expect(markdown()).toMatch(/^Intro\n\n## A\n\na1\n\n- a2\n\n(\*\*\*|---)\n\n[^]*## B\n\nb1\n$/);
  });

  it("Copy writes the heading and its section as one document", async () => {
    await openFolded();
    const written: string[] = [];
    Object.defineProperty(navigator, "clipboard", { value: { writeText: async (text: string) => void written.push(text) }, configurable: true });
    expect(menu.runBlockAction("copy")).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(written).toEqual(["## A\n\na1\n\n- a2"]);
  });

  it("Move down takes the whole section past the next one", async () => {
    await openFolded();
    expect(menu.runBlockAction("move-down")).toBe(true);
    expect(markdown()).toBe("Intro\n\n## B\n\nb1\n\n## A\n\na1\n\n- a2\n");
  });

  it("Turn into converts the heading only", async () => {
    await openFolded();
    expect(menu.runBlockAction("h3")).toBe(true);
    expect(markdown()).toBe("Intro\n\n### A\n\na1\n\n- a2\n\n## B\n\nb1\n");
  });
});

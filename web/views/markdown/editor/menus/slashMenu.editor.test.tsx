// The slash menu in the real editor: typed characters arrive as transactions (no input event), the menu
// follows them, keys are taken before the editor, and the framework's own slash menu stays hidden.

import { afterEach, describe, expect, it } from "vitest";
import { TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { mountEditor, publishNow, unmountEditor, type Mounted } from "../corpusCheck";
import { activeOverlayKind } from "./overlayKind";
import { insertMenusOf } from "./insertMenus";

const noRect = () => ({ left: 0, right: 0, top: 0, bottom: 0, width: 0, height: 0, x: 0, y: 0, toJSON: () => ({}) }) as DOMRect;
Range.prototype.getClientRects ??= (() => [] as unknown as DOMRectList) as never;
Range.prototype.getBoundingClientRect ??= noRect;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function until<T>(what: () => T | null | undefined | false, label: string): Promise<T> {
  for (let i = 0; i < 500; i++) {
    const got = what();
    if (got) return got;
    await sleep(10);
  }
  throw new Error(`timed out waiting for ${label}`);
}

let m: Mounted | null = null;
afterEach(async () => {
  if (m) await unmountEditor(m);
  m = null;
});

const menu = () => document.getElementById("vesk-slash-command-menu");
const closed = () => (menu() === null ? true : null);

function caretAtEndOfBlock(view: EditorView, index: number): void {
  let pos = 0;
  for (let i = 0; i < index; i++) pos += view.state.doc.child(i).nodeSize;
  pos += view.state.doc.child(index).nodeSize - 1;
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos)));
}

const type = (view: EditorView, text: string) => view.dispatch(view.state.tr.insertText(text));
const key = (k: string, init: KeyboardEventInit = {}) => window.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init }));

describe("the slash menu", () => {
  it("opens on a typed slash with every command, filters, and Enter inserts the active one", async () => {
    m = await mountEditor("Intro line.\n\nx\n\nAfter.\n");
    const view = m.view;
    caretAtEndOfBlock(view, 1);
    view.dispatch(view.state.tr.delete(view.state.selection.from - 1, view.state.selection.from));
    type(view, "/");
    const shown = await until(menu, "the menu");
    const canvas = view.dom.closest(".editor-canvas")!;
    expect(activeOverlayKind(canvas)).toBe("slash-menu");
    expect(shown.querySelectorAll("[role=option]")).toHaveLength(26);
    expect(shown.querySelectorAll("section")).toHaveLength(5);
    expect(shown.querySelector("output")!.textContent).toBe("26 results");
    expect(view.dom.getAttribute("aria-expanded")).toBe("true");
    expect(view.dom.getAttribute("aria-activedescendant")).toBe("vesk-slash-command-text");
    expect(view.dom.closest(".milkdown-host")!.classList.contains("has-slash-insert-menu")).toBe(true);

    type(view, "t");
    await until(() => menu()?.querySelector("output")?.textContent === "21 results", "the t results");
    // arrows step through the ranked order: text, task-list, table, though the sections show the basics first
    key("ArrowDown");
    expect(view.dom.getAttribute("aria-activedescendant")).toBe("vesk-slash-command-task-list");
    key("ArrowUp");
    key("ArrowUp");
    expect(view.dom.getAttribute("aria-activedescendant")).toBe("vesk-slash-command-text");

    view.dispatch(view.state.tr.delete(view.state.selection.from - 1, view.state.selection.from));
    type(view, "h2");
    await until(() => menu()?.querySelector("output")?.textContent === "1 result", "one result");
    key("Enter");
    await until(closed, "the menu to close");
    expect(view.dom.getAttribute("aria-expanded")).toBe("false");
    type(view, "Made");
    publishNow();
    expect(m.changes.at(-1)).toBe("Intro line.\n\n## Made\n\nAfter.\n");
  }, 60_000);

  it("shows the empty text, ignores Enter without results and closes on Escape", async () => {
    m = await mountEditor("Intro line.\n\n/zzz\n");
    const view = m.view;
    caretAtEndOfBlock(view, 1);
    const shown = await until(menu, "the menu");
    expect(shown.querySelector(".editor-insert-menu__empty")!.textContent).toBe("No command for “zzz” · Esc to close");
    key("Enter");
    expect(view.state.doc.child(1).textContent).toBe("/zzz");
    key("Escape");
    await until(closed, "the menu to close");
    expect(view.state.doc.child(1).textContent).toBe("/zzz");
    // the next check (a key-up, a caret move) leaves it closed; a changed query opens it again
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, view.state.selection.from)));
    await sleep(60);
    expect(menu()).toBeNull();
    type(view, "h");
    await until(menu, "the menu for the new query");
  }, 60_000);

  it("swallows an Enter that belongs to a composition", async () => {
    m = await mountEditor("Intro line.\n\n/h2\n");
    const view = m.view;
    caretAtEndOfBlock(view, 1);
    await until(menu, "the menu");
    key("Enter", { isComposing: true });
    expect(menu()).not.toBeNull();
    expect(view.state.doc.child(1).type.name).toBe("paragraph");
  }, 60_000);

  it("opens the table picker inside the menu; End then Enter inserts a 9 × 9 table in place of the line", async () => {
    m = await mountEditor("Intro line.\n\n/table\n\nAfter.\n");
    const view = m.view;
    caretAtEndOfBlock(view, 1);
    await until(menu, "the menu");
    key("Enter");
    const picker = await until(() => menu()?.querySelector(".editor-table-size-picker"), "the picker");
    expect(picker.querySelector("output")!.textContent).toBe("3 columns × 3 rows");
    expect(menu()!.querySelector("[data-insert-command=table]")!.getAttribute("aria-expanded")).toBe("true");
    const grid = picker.querySelector<HTMLElement>(".editor-table-size-picker__grid")!;
    grid.dispatchEvent(new KeyboardEvent("keydown", { key: "End", bubbles: true, cancelable: true }));
    await until(() => grid.getAttribute("aria-activedescendant") === "vesk-table-size-9-9", "9 × 9");
    grid.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    await until(closed, "the menu to close");
    const table = view.state.doc.child(1);
    expect(table.type.name).toBe("table");
    expect([table.childCount, table.firstChild!.childCount]).toEqual([9, 9]);
  }, 60_000);

  it("hides the framework's own slash menu while it shows", async () => {
    m = await mountEditor("Intro line.\n\n/h\n");
    const view = m.view;
    caretAtEndOfBlock(view, 1);
    await until(menu, "the menu");
    const canvas = view.dom.closest(".editor-canvas")!;
    const library = await until(() => canvas.querySelector(".milkdown-slash-menu"), "the framework's menu");
    await until(() => library.hasAttribute("data-vesk-suppressed"), "suppression");
    key("Escape");
    await until(closed, "the menu to close");
    // closed by Escape on the same line: the framework's menu does not take its place
    expect(library.hasAttribute("data-vesk-suppressed")).toBe(true);
    view.dispatch(view.state.tr.delete(view.state.selection.from - 2, view.state.selection.from));
    await until(() => !library.hasAttribute("data-vesk-suppressed"), "the suppression to end with the slash line");
  }, 60_000);

  it("reads a slash query on a 100,000-character line without a hang and changes nothing", async () => {
    const long = "/" + "q".repeat(100_000);
    m = await mountEditor(`Intro line.\n\n${long}\n`);
    const view = m.view;
    caretAtEndOfBlock(view, 1);
    const shown = await until(menu, "the menu");
    expect(shown.querySelector("output")!.textContent).toBe("0 results");
    key("Enter");
    type(view, "q");
    await until(() => view.state.doc.child(1).textContent.length === 100_002 && menu(), "the next check");
    key("Escape");
    view.dispatch(view.state.tr.delete(view.state.selection.from - 1, view.state.selection.from));
    publishNow();
    expect(m.changes.at(-1) ?? `Intro line.\n\n${long}\n`).toBe(`Intro line.\n\n${long}\n`);
  }, 60_000);
});

describe("the add-block menu", () => {
  const browse = () => document.querySelector<HTMLElement>(".editor-browse-insert-menu");

  it("lists the common row and every command; a choice fills the empty line; Escape closes", async () => {
    m = await mountEditor("Intro line.\n\nx\n\nAfter.\n");
    const view = m.view;
    caretAtEndOfBlock(view, 1);
    view.dispatch(view.state.tr.delete(view.state.selection.from - 1, view.state.selection.from));
    const pos = view.state.doc.child(0).nodeSize;
    const menus = insertMenusOf(view)!;
    menus.openBrowse(pos, { left: 10, top: 40, bottom: 64 });
    const shown = await until(browse, "the add-block menu");
    expect(activeOverlayKind(view.dom.closest(".editor-canvas")!)).toBe("insert-menu");
    expect(shown.getAttribute("aria-label")).toBe("Browse insert blocks");
    const common = [...shown.querySelectorAll<HTMLElement>(".editor-browse-insert-menu__common [role=menuitem]")].map((e) => e.dataset.insertCommand);
    expect(common).toEqual(["h1", "h2", "h3", "ordered-list", "bullet-list", "task-list", "code", "quote", "callout-note", "divider"]);
    expect(shown.querySelectorAll(".editor-browse-insert-menu__groups [role=menuitem]")).toHaveLength(26);
    // keys move the focus among the items, clamped
    const items = [...shown.querySelectorAll<HTMLElement>("[role=menuitem]")];
    expect(document.activeElement).toBe(items[0]);
    items[0].dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowUp", bubbles: true, cancelable: true }));
    expect(document.activeElement).toBe(items[0]);
    items[0].dispatchEvent(new KeyboardEvent("keydown", { key: "End", bubbles: true, cancelable: true }));
    expect(document.activeElement).toBe(items.at(-1));
    items.at(-1)!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    await until(() => !browse(), "the menu to close");

    menus.openBrowse(pos, { left: 10, top: 40, bottom: 64 });
    const again = await until(browse, "the add-block menu again");
    again.querySelector<HTMLElement>(".editor-browse-insert-menu__groups [data-insert-command=quote]")!.click();
    await until(() => !browse(), "the menu to close after the choice");
    type(view, "Quoted");
    publishNow();
    expect(m.changes.at(-1)).toBe("Intro line.\n\n> Quoted\n\nAfter.\n");
  }, 60_000);

  it("refuses a line that is no longer empty, with the notice", async () => {
    m = await mountEditor("Intro line.\n\nx\n\nAfter.\n");
    const view = m.view;
    const pos = view.state.doc.child(0).nodeSize;
    const menus = insertMenusOf(view)!;
    menus.openBrowse(pos, { left: 10, top: 40, bottom: 64 });
    const shown = await until(browse, "the add-block menu");
    shown.querySelector<HTMLElement>("[data-insert-command=h1]")!.click();
    const notice = await until(() => document.querySelector(".editor-notice.is-error"), "the notice");
    expect(notice.textContent).toBe("This block couldn't be inserted");
    expect(view.state.doc.child(1).textContent).toBe("x");
    expect(view.state.doc.child(1).type.name).toBe("paragraph");
  }, 60_000);
});

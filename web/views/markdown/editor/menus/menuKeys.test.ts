import { describe, expect, it } from "vitest";
import { activeOverlayKind } from "./overlayKind";
import { menuKeyIndex, slashMenuIndex } from "./menuKeys";

describe("menuKeyIndex", () => {
  it.each<[number, string, number, boolean, number]>([
    // current, key, count, shift, result
    [0, "ArrowDown", 0, false, -1],
    [2, "Home", 5, false, 0],
    [0, "End", 5, false, 4],
    [1, "ArrowDown", 5, false, 2],
    [1, "ArrowRight", 5, false, 2],
    [1, "ArrowUp", 5, false, 0],
    [1, "ArrowLeft", 5, false, 0],
    [4, "ArrowDown", 5, false, 0],
    [0, "ArrowUp", 5, false, 4],
    [3, "Tab", 5, false, 4],
    [4, "Tab", 5, false, -1],
    [0, "Tab", 5, true, -1],
    [2, "Tab", 5, true, 1],
    [-1, "ArrowDown", 5, false, 0],
    [-1, "ArrowUp", 5, false, 4],
    [-1, "Tab", 5, true, 4],
    [9, "ArrowDown", 5, false, 0],
  ])("from %d, %s of %d (shift %s) → %d", (current, key, count, shift, expected) => {
    expect(menuKeyIndex(current, key, count, shift)).toBe(expected);
  });
});

describe("the slash menu's active index", () => {
  it.each<[number, string, number, number]>([
    [0, "ArrowDown", 3, 1],
    [2, "ArrowDown", 3, 2],
    [0, "ArrowUp", 3, 0],
    [1, "Home", 3, 0],
    [0, "End", 3, 2],
    [7, "ArrowUp", 3, 1],
    [0, "ArrowDown", 0, 0],
  ])("from %d, %s of %d → %d", (current, key, count, expected) => {
    expect(slashMenuIndex(current, key, count)).toBe(expected);
  });
});

describe("activeOverlayKind", () => {
  const canvas = (html: string) => {
    const el = document.createElement("div");
    el.innerHTML = html;
    return el;
  };
  it.each<[string, string, string | null]>([
    ["nothing", "<p>text</p>", null],
    ["the add-block menu before anything else", '<div class="editor-block-menu"></div><div class="editor-browse-insert-menu"></div>', "insert-menu"],
    ["the block menu before the rich-link dialog", '<div class="editor-rich-link-dialog"></div><div class="editor-block-menu"></div>', "block-menu"],
    ["the link display picker", '<div class="editor-link-display-picker"></div><div class="editor-link-toolbar"></div>', "link-display-picker"],
    ["the link toolbar", '<div class="editor-link-toolbar"></div>', "link-toolbar"],
    ["the own slash menu", '<div id="vesk-slash-command-menu"></div>', "slash-menu"],
    ["the framework's slash menu while shown", '<div class="milkdown-slash-menu" data-show="true"></div>', "slash-menu"],
    ["the framework's slash menu without a show state", '<div class="milkdown-slash-menu"></div>', "slash-menu"],
    ["the framework's slash menu hidden", '<div class="milkdown-slash-menu" data-show="false"></div>', null],
    ["a link preview", '<div class="milkdown-link-preview" data-show="true"></div>', "link-tooltip"],
    ["a hidden link edit", '<div class="milkdown-link-edit" data-show="false"></div>', null],
    ["a selected image block", '<div class="milkdown-image-block selected"></div>', "node-toolbar"],
    ["a selected table cell", "<table><tr><td class='selectedCell'></td></tr></table>", "node-toolbar"],
    ["an open inline-math editor", '<div class="milkdown-latex-inline-edit" data-show="true"></div>', "node-toolbar"],
    ["the node toolbar", '<div class="editor-node-toolbar"></div>', "node-toolbar"],
    ["a slash menu inside a code editor", '<div class="cm-editor"><div class="milkdown-slash-menu" data-show="true"></div></div>', "node-toolbar"],
    ["a link preview inside an advanced table", '<table data-vesk-table="1"><tr><td><div class="milkdown-link-preview" data-show="true"></div></td></tr></table>', "node-toolbar"],
    ["a slash menu inside an advanced table view", '<div data-vesk-advanced-table-view="1"><div id="vesk-slash-command-menu"></div></div>', "node-toolbar"],
  ])("%s", (_name, html, kind) => {
    expect(activeOverlayKind(canvas(html))).toBe(kind);
  });

  // The node in question (a selection's common ancestor) inside a code editor or an advanced table is the node
  // toolbar's whatever else shows; elsewhere the canvas decides.
  it.each<[string, string, string, string | null]>([
    ["text in a code editor", '<div class="cm-editor"><span id="n">x</span></div>', "#n", "node-toolbar"],
    ["text in an advanced table", '<table data-vesk-table="1"><tr><td id="n">x</td></tr></table>', "#n", "node-toolbar"],
    ["a paragraph, nothing open", '<p id="n">x</p>', "#n", null],
    ["a paragraph beside the link toolbar", '<p id="n">x</p><div class="editor-link-toolbar"></div>', "#n", "link-toolbar"],
    ["a selected cell of our own tables", '<p id="n">x</p><table><tr><td class="vesk-table-cell-selected"></td></tr></table>', "#n", "node-toolbar"],
  ])("for %s", (_name, html, selector, kind) => {
    const el = canvas(html);
    const node = el.querySelector(selector)!.firstChild;
    expect(activeOverlayKind(el, node)).toBe(kind);
  });
});

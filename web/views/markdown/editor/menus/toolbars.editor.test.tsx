// The selection toolbar and the node toolbar in the real editor (Crepe 7.23.0): the library toolbar they are
// built on, what their buttons write into the file, and the refusals.

import { afterEach, describe, expect, it } from "vitest";
import { NodeSelection, TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { mountEditor, publishNow, unmountEditor, type Mounted } from "../corpusCheck";
import { nodeToolbarOf } from "./NodeToolbar";
import { advancedCellSelectionOf } from "../advancedCellSelection";
import { selectionToolbarOf } from "./selectionToolbar";

let m: Mounted | null = null;
afterEach(async () => {
  if (m) await unmountEditor(m);
  m = null;
});

const hostOf = (mounted: Mounted) => mounted.host.querySelector(".milkdown-host") as HTMLElement;
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
// The notice is the editor's React state: it shows once React has rendered.
async function notices(mounted: Mounted): Promise<(string | null)[]> {
  for (let i = 0; i < 50 && !mounted.host.querySelector(".editor-notice"); i++) await sleep(10);
  return Array.from(mounted.host.querySelectorAll(".editor-notice")).map((n) => n.textContent);
}

function selectText(view: EditorView, text: string, to?: string): void {
  let from = -1;
  let end = -1;
  view.state.doc.descendants((node, pos) => {
    if (!node.isText) return true;
    const t = node.text ?? "";
    if (from < 0 && t.includes(text)) from = pos + t.indexOf(text);
    const last = to ?? text;
    if (from >= 0 && end < 0 && t.includes(last)) end = pos + t.indexOf(last) + last.length;
    return true;
  });
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, from, end)));
  // The toolbar refreshes when it becomes ready; here the selection is set without the page's events.
  const host = view.dom.closest(".milkdown-host") as HTMLElement | null;
  if (host) selectionToolbarOf(host)?.shell?.refresh();
}

function click(el: Element | null): void {
  if (!el) throw new Error("nothing to click");
  (el as HTMLElement).click();
}

describe("the selection toolbar", () => {
  it("rests on the library toolbar's six buttons, rebuilt in the product's order", async () => {
    m = await mountEditor("Some words here.\n");
    const toolbar = hostOf(m).querySelector(".milkdown-toolbar") as HTMLElement;
    expect(toolbar.getAttribute("data-vesk-selection-shell")).toBe("true");
    const library = toolbar.querySelectorAll(":scope > button.toolbar-item");
    // When the library's toolbar stops having these six buttons, the shell is not built.
    expect(Array.from(library).map((b) => b.getAttribute("data-selection-action"))).toEqual(["bold", "strikethrough", "italic", "inline-code", "inline-formula", "link"]);
    const order = Array.from(toolbar.children)
      .filter((c) => c.localName === "button" && !(c as HTMLElement).hidden)
      .map((c) => c.getAttribute("data-selection-action") ?? c.className.replace(/^vesk-selection-|-button$/g, ""));
    expect(order).toEqual(["type", "alignment", "bold", "strikethrough", "italic", "underline", "link", "inline-code", "color", "more"]);
    expect(toolbar.getAttribute("role")).toBe("toolbar");
    expect(toolbar.getAttribute("aria-label")).toBe("Selection tools");
  });

  it.each([
    ["a heading and a paragraph", "Intro\n\n## Head\n\nBody text\n", "Head", "Body", "Mixed types", "Select blocks of one type to convert them safely"],
    ["the page title and a paragraph", "# Title\n\nBody text\n", "Title", "Body", "Unavailable", "This selection contains a protected or unsupported block"],
    ["one paragraph", "# Head\n\nBody text\n", "Body", undefined, "Text", null],
    ["two headings", "## One\n\n## Two\n", "One", "Two", "Heading 2", null],
  ])("a selection over %s shows its type", async (_name, value, from, to, label, reason) => {
    m = await mountEditor(value);
    selectText(m.view, from, to);
    const shell = selectionToolbarOf(hostOf(m))!.shell!;
    shell.refresh();
    const toolbar = hostOf(m).querySelector(".milkdown-toolbar")!;
    expect(toolbar.querySelector(".vesk-selection-type-button")!.getAttribute("aria-label")).toBe(`Block type: ${label}`);
    const reasonLine = toolbar.querySelector(".vesk-selection-type-menu__reason") as HTMLElement;
    expect(reasonLine.hidden).toBe(reason === null);
    if (reason) {
      expect(reasonLine.textContent).toBe(reason);
      expect(Array.from(toolbar.querySelectorAll<HTMLButtonElement>(".vesk-selection-type-menu__item")).every((b) => b.disabled)).toBe(true);
    }
  });

  it("picking red for the text saves the canonical colour island and keeps the menu open with red marked", async () => {
    m = await mountEditor("Plain start.\n\nColour this word please.\n");
    selectText(m.view, "this word");
    const toolbar = hostOf(m).querySelector(".milkdown-toolbar")!;
    click(toolbar.querySelector(".vesk-selection-color-button"));
    const menu = toolbar.querySelector(".vesk-selection-color-menu") as HTMLElement;
    expect(menu.hidden).toBe(false);
    const red = menu.querySelector('[data-format-kind="text-color"][data-color-token="red"]')!;
    expect(red.getAttribute("aria-label")).toBe("Text color: Red");
    click(red);
    expect(menu.hidden).toBe(false);
    expect(red.getAttribute("aria-checked")).toBe("true");
    publishNow();
    expect(m.changes.at(-1)).toBe('Plain start.\n\nColour <span data-vesk-text-color="red" style="color:#d83931">this word</span> please.\n');
  });

  it("never acts on the page title", async () => {
    m = await mountEditor("# Title words\n\nBody text\n");
    selectText(m.view, "Title", "Body");
    const toolbar = hostOf(m).querySelector(".milkdown-toolbar")!;
    click(toolbar.querySelector(".vesk-selection-color-button"));
    click(toolbar.querySelector('[data-format-kind="text-color"][data-color-token="red"]'));
    click(toolbar.querySelector(".vesk-selection-underline-button"));
    publishNow();
    expect(m.changes).toEqual([]);
  });

  it.each([
    ["javascript:alert(1)", false],
    ["https://example.com/a", true],
  ])("the link panel with %s", async (address, linked) => {
    m = await mountEditor("Link this text.\n");
    selectText(m.view, "this");
    const toolbar = hostOf(m).querySelector(".milkdown-toolbar")!;
    click(toolbar.querySelector(".vesk-selection-link-button"));
    const panel = toolbar.querySelector(".vesk-selection-link-panel") as HTMLFormElement;
    const input = panel.querySelector("input")!;
    input.value = address;
    input.dispatchEvent(new Event("input", { bubbles: true }));
    panel.requestSubmit(panel.querySelector("button[type=submit]") as HTMLButtonElement);
    publishNow();
    if (linked) {
      expect(m.changes.at(-1)).toBe("Link [this](https://example.com/a) text.\n");
      expect(panel.hidden).toBe(true);
    } else {
      expect(m.changes).toEqual([]);
      expect(panel.hidden).toBe(false);
    }
  });

  it("converts the selected paragraph to a heading through the type menu", async () => {
    m = await mountEditor("Keep *this*  \nas is.\n\nMake me a heading\n");
    selectText(m.view, "Make me");
    const toolbar = hostOf(m).querySelector(".milkdown-toolbar")!;
    click(toolbar.querySelector(".vesk-selection-type-button"));
    click(toolbar.querySelector('[data-block-type="h2"]'));
    publishNow();
    expect(m.changes.at(-1)).toBe("Keep *this*  \nas is.\n\n## Make me a heading\n");
  });
});

describe("the node toolbar", () => {
  // The code blocks' elements, in document order (a block far from view may not be drawn in full).
  const codeElements = (mounted: Mounted) => {
    const out: Element[] = [];
    mounted.view.state.doc.descendants((node, pos) => {
      if (node.type.name === "code_block") out.push(mounted.view.nodeDOM(pos) as Element);
    });
    return out;
  };

  it("changes the 2nd of 3 fences' language: one line of the file changes", async () => {
    const value = "Intro  \ntext\n\n```js\na()\n```\n\n```js title=\"b.js\"\nb()\n```\n\n~~~ts\nc()\n~~~\n";
    m = await mountEditor(value);
    const controller = nodeToolbarOf(hostOf(m))!;
    const second = codeElements(m)[1];
    expect(controller.openAt("code", second, second, 0, 0)).toBe(true);
    const bar = m.host.querySelector(".editor-node-toolbar")!;
    expect(bar.getAttribute("aria-label")).toBe("Code block actions");
    click(bar.querySelector('[aria-label="Language · js"]'));
    expect(m.host.querySelector(".editor-code-language-picker")).not.toBeNull();
    click(m.host.querySelector('.editor-code-language-picker [role="option"][data-value="TypeScript"]'));
    expect(await notices(m)).toEqual(["Code language updated"]);
    expect(m.changes.at(-1)).toBe(value.replace('```js title="b.js"', '```TypeScript title="b.js"'));
  });

  it("refuses a language change after the document changed", async () => {
    m = await mountEditor("```js\na()\n```\n\nText\n");
    const controller = nodeToolbarOf(hostOf(m))!;
    const code = codeElements(m)[0];
    controller.openAt("code", code, code, 0, 0);
    // Typing elsewhere while the toolbar stays open.
    const view = m.view;
    view.dispatch(view.state.tr.insertText("!", view.state.doc.content.size - 1));
    controller.chooseLanguage("Python");
    expect(await notices(m)).toEqual(["This code block already changed"]);
    publishNow();
    expect(m.changes.at(-1)).toBe("```js\na()\n```\n\nText!\n");
  });

  it("wraps a code block in the view only, never in the file", async () => {
    m = await mountEditor("```js\na()\n```\n");
    const controller = nodeToolbarOf(hostOf(m))!;
    const code = codeElements(m)[0];
    controller.openAt("code", code, code, 0, 0);
    click(m.host.querySelector('.editor-node-toolbar [aria-label="Wrap"]'));
    expect(code.classList.contains("vesk-code-wrap")).toBe(true);
    expect(code.getAttribute("data-vesk-wrap")).toBe("true");
    publishNow();
    expect(m.changes).toEqual([]);
  });

  it("deletes the only block, leaving one empty paragraph", async () => {
    m = await mountEditor("```js\na()\n```\n");
    const controller = nodeToolbarOf(hostOf(m))!;
    const code = codeElements(m)[0];
    controller.openAt("code", code, code, 0, 0);
    controller.runNodeAction("delete");
    expect(m.view.state.doc.childCount).toBe(1);
    expect(m.view.state.doc.firstChild!.type.name).toBe("paragraph");
    expect(await notices(m)).toEqual(["Node deleted"]);
  });

  it("offers a GitHub table's operations for the clicked cell and upgrades it after confirmation", async () => {
    m = await mountEditor("Before\n\n|A|B|\n|---|---|\n|1|2|\n\nAfter  \nline\n");
    const controller = nodeToolbarOf(hostOf(m))!;
    const cell = hostOf(m).querySelector("table td")!;
    expect(controller.openAt("table", cell.closest(".milkdown-table-block") ?? cell.closest("table")!, cell, 0, 0)).toBe(true);
    const bar = m.host.querySelector(".editor-node-toolbar")!;
    expect(bar.querySelector(".editor-node-toolbar__context")!.textContent).toBe("Row 1 · Column 1");
    expect(bar.querySelector<HTMLButtonElement>('[aria-label="Row above"]')!.disabled).toBe(false);
    expect(bar.querySelector<HTMLButtonElement>('[aria-label="Delete row"]')!.disabled).toBe(true);
    click(bar.querySelector('[aria-label="Advanced table"]'));
    const panel = m.host.querySelector('.editor-table-transition[aria-label="Confirm advanced table upgrade"]')!;
    click(panel.querySelector('[aria-label="Upgrade this table"]'));
    expect(await notices(m)).toEqual(["Current table upgraded · Undo restores GFM"]);
    publishNow();
    const out = m.changes.at(-1)!;
    expect(out.startsWith('Before\n\n<table data-vesk-table="1">')).toBe(true);
    expect(out.endsWith("</table>\n\nAfter  \nline\n")).toBe(true);
  });

  const imageElement = (mounted: Mounted) => {
    let el: Element | null = null;
    mounted.view.state.doc.descendants((node, pos) => {
      if (!el && node.type.name === "image-block") el = mounted.view.nodeDOM(pos) as Element;
    });
    if (!el) throw new Error("no image block");
    return el as Element;
  };

  it("saves an image description as its alt text", async () => {
    const value = "Intro  \ntext\n\n![old](https://example.com/a.png)\n";
    m = await mountEditor(value);
    const img = imageElement(m);
    expect(nodeToolbarOf(hostOf(m))!.openAt("image", img, img, 0, 0)).toBe(true);
    click(m.host.querySelector('.editor-node-toolbar [aria-label="Description"]'));
    const input = m.host.querySelector('.editor-node-toolbar input[aria-label="Image description"]') as HTMLInputElement;
    expect(input.value).toBe("old");
    nodeToolbarOf(hostOf(m))!.setDraft("  A new cat  ");
    (m.host.querySelector(".editor-node-toolbar__form") as HTMLFormElement).requestSubmit();
    expect(await notices(m)).toEqual(["Image description saved to alt"]);
    publishNow();
    // A touched image is written with its display ratio, as the image writer does.
    expect(m.changes.at(-1)).toBe("Intro  \ntext\n\n![A new cat](https://example.com/a.png)\n<!-- vesk:image-ratio=1.00 -->\n");
  });

  it.each([
    ["javascript:alert(1)", "Enter a safe image source", null],
    ["https://example.com/b.png", "Image source replaced", "Intro\n\n![](https://example.com/b.png)\n<!-- vesk:image-ratio=1.00 -->\n"],
  ])("replaces an image source with %s", async (source, notice, saved) => {
    m = await mountEditor("Intro\n\n![](https://example.com/a.png)\n");
    const img = imageElement(m);
    const controller = nodeToolbarOf(hostOf(m))!;
    controller.openAt("image", img, img, 0, 0);
    controller.runNodeAction("replace-source");
    controller.setDraft(source);
    controller.saveForm();
    expect(await notices(m)).toEqual([notice]);
    publishNow();
    if (saved === null) expect(m.changes).toEqual([]);
    else expect(m.changes.at(-1)).toBe(saved);
  });

  it("merges the cells chosen by the pointer in an advanced table, and explains a refusal", async () => {
    const table =
      '<table data-vesk-table="1">\n  <colgroup>\n    <col data-vesk-width="5000">\n    <col data-vesk-width="5000">\n  </colgroup>\n' +
      "  <thead>\n    <tr><th><p>H1</p></th><th><p>H2</p></th></tr>\n  </thead>\n  <tbody>\n    <tr><td><p>A</p></td><td><p>B</p></td></tr>\n  </tbody>\n</table>";
    m = await mountEditor(`Before  \nline\n\n${table}\n`);
    const view = m.view;
    let pos = -1;
    view.state.doc.forEach((n, p) => {
      if (n.type.name === "veskAdvancedTable") pos = p;
    });
    // Selected, as a click selects it, the table is drawn in full.
    view.dispatch(view.state.tr.setSelection(NodeSelection.create(view.state.doc, pos)));
    for (let i = 0; i < 50 && !(view.nodeDOM(pos) as Element | null)?.querySelector("td"); i++) await sleep(10);
    const dom = view.nodeDOM(pos) as Element;
    const tableEl = dom.querySelector("table")!;
    const cellA = dom.querySelector('[data-vesk-table-section="body"][data-vesk-table-column="0"]')!;
    const controller = nodeToolbarOf(hostOf(m))!;
    // One cell: Merge is refused with its reason.
    controller.openAt("table", dom, cellA, 0, 0);
    const merge = () => m!.host.querySelector<HTMLButtonElement>('.editor-node-toolbar [aria-label="Merge"]')!;
    expect(m.host.querySelector(".editor-node-toolbar__context")!.textContent).toBe("Body 1 × 1 · 1 selected");
    expect(merge().disabled).toBe(true);
    expect(merge().title).toBe("Select at least two cells");
    controller.close(false);
    // A pointer range over both body cells.
    advancedCellSelectionOf(hostOf(m))!.selection = { table: tableEl as HTMLTableElement, anchor: { section: "body", row: 0, column: 0 }, focus: { section: "body", row: 0, column: 1 } };
    controller.openAt("table", dom, dom.querySelector('[data-vesk-table-section="body"][data-vesk-table-column="1"]')!, 0, 0);
    expect(m.host.querySelector(".editor-node-toolbar__context")!.textContent).toBe("Body 1 × 2 · 2 selected");
    click(merge());
    expect(await notices(m)).toEqual(["Selection merged · Undo restores it"]);
    publishNow();
    expect(m.changes.at(-1)).toContain('<tr><td colspan="2"><p>A</p><p>B</p></td></tr>');
    expect(m.changes.at(-1)!.startsWith("Before  \nline\n\n")).toBe(true);
  });
});

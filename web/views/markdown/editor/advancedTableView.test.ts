import { afterEach, describe, expect, it } from "vitest";
import { DOMParser as ProseDOMParser, DOMSerializer, type Node as ProseNode } from "@milkdown/kit/prose/model";
import { NodeSelection } from "@milkdown/kit/prose/state";
import { parseAdvancedTable, serializeAdvancedTable, type AdvancedTableModel } from "../format/advancedTable";
import { liftAdvancedTables, markAdvancedCells, renderAdvancedTable, setTableImageResolver } from "./advancedTableView";
import { advancedCellSelectionOf, attachAdvancedCellSelection } from "./advancedCellSelection";
import { createTestEditor, stubLayoutObservers, type TestEditor } from "./testEditor";

stubLayoutObservers();

const p = (t: string) => ({ kind: "paragraph" as const, html: `<p>${t}</p>` });
const MODEL: AdvancedTableModel = {
  version: 1,
  widths: [5000, 3000, 2000],
  head: [{ cells: [{ colspan: 1, rowspan: 1, blocks: [p("A")] }, { colspan: 2, rowspan: 1, blocks: [p("B")] }] }],
  body: [
    {
      cells: [
        { colspan: 1, rowspan: 2, blocks: [p("tall")] },
        { colspan: 1, rowspan: 1, background: "red", blocks: [p("2")] },
        { colspan: 1, rowspan: 1, blocks: [p("3")] },
      ],
    },
    { cells: [{ colspan: 2, rowspan: 1, blocks: [p("wide")] }] },
  ],
};
const TABLE = serializeAdvancedTable(MODEL);
// Hand-written forms the writer would not produce, around the table.
const DOC = "Intro *one*\n\n" + TABLE + "\n\n* star\n\nOutro\n";

let open: TestEditor | null = null;
afterEach(async () => {
  await open?.destroy();
  open = null;
});

async function editor(markdown: string): Promise<TestEditor> {
  open = await createTestEditor(markdown);
  return open;
}

function tableNode(e: TestEditor): { node: ProseNode; pos: number } {
  let found: { node: ProseNode; pos: number } | null = null;
  e.view.state.doc.descendants((node, pos) => {
    if (!found && node.type.name === "veskAdvancedTable") found = { node, pos };
    return !found;
  });
  if (!found) throw new Error("no advanced table");
  return found;
}

const markdownOf = (e: TestEditor) => e.serialize(e.view.state.doc);

describe("reading and writing advanced tables", () => {
  it("reads the island as one table node and writes it back unchanged", async () => {
    const e = await editor(DOC);
    expect(tableNode(e).node.attrs.model).toEqual(MODEL);
    expect(markdownOf(e)).toBe("Intro *one*\n\n" + TABLE + "\n\n- star\n\nOutro\n");
  });

  it.each([
    ["inside a quote", "> " + TABLE.split("\n").join("\n> ") + "\n"],
    ["inside a list item", "- item\n\n  " + TABLE.split("\n").join("\n  ") + "\n"],
  ])("reads a table %s", async (_name, markdown) => {
    const e = await editor(markdown);
    expect(tableNode(e).node.attrs.model).toEqual(MODEL);
  });

  it.each([
    ["a width that breaks the sum", TABLE.replace('"2000"', '"1999"')],
    ["a comment inside", TABLE.replace("<thead>", "<thead><!-- x -->")],
    ["a script in a cell", TABLE.replace("<p>3</p>", "<p>3</p><script>x()</script>")],
  ])("leaves %s as HTML, written back as it was", async (_name, broken) => {
    const e = await editor(broken + "\n");
    let kinds = "";
    e.view.state.doc.forEach((n) => (kinds += n.type.name + " "));
    expect(kinds).not.toContain("veskAdvancedTable");
    expect(markdownOf(e)).toBe(broken + "\n");
  });

  it("lifts an island that is a paragraph's only child, and none inside a GitHub table cell", () => {
    interface Md {
      type: string;
      value?: string;
      children?: Md[];
    }
    const html: Md = { type: "html", value: TABLE };
    const tree: Md = {
      type: "root",
      children: [
        { type: "paragraph", children: [{ ...html }] },
        { type: "table", children: [{ type: "tableRow", children: [{ type: "tableCell", children: [{ ...html }] }] }] },
      ],
    };
    liftAdvancedTables(tree);
    expect(tree.children![0]).toEqual({ type: "veskAdvancedTable", model: MODEL });
    expect(tree.children![1].children![0].children![0].children![0].type).toBe("html");
  });

  it("pasted HTML of an advanced table becomes the node; the copied form reads back", async () => {
    const e = await editor("x\n");
    const { schema } = e.view.state;
    const host = document.createElement("div");
    host.appendChild(renderAdvancedTable(MODEL));
    const parsed = ProseDOMParser.fromSchema(schema).parse(host);
    expect(parsed.firstChild?.type.name).toBe("veskAdvancedTable");
    const copied = DOMSerializer.fromSchema(schema).serializeNode(parsed.firstChild!) as HTMLElement;
    expect(copied.outerHTML).toBe(TABLE);
  });
});

describe("the advanced table's view", () => {
  it("lays the columns out from the width units, with one labelled handle per inner boundary", async () => {
    const e = await editor(DOC);
    const view = e.view.dom.querySelector(".vesk-advanced-table-view")!;
    expect(view.getAttribute("data-vesk-advanced-table-view")).toBe("1");
    // jsdom has no layout: the view assumes 800 px; 800 - 3 x 96 = 512 px shared out.
    const cols = Array.from(view.querySelectorAll("col")).map((c) => (c as HTMLElement).style.width);
    expect(cols).toEqual(["352px", "250px", "198px"]);
    const handles = Array.from(view.querySelectorAll(".vesk-advanced-table-resize-handle"));
    expect(handles.map((h) => [h.getAttribute("aria-label"), h.getAttribute("aria-valuenow"), h.getAttribute("aria-valuemax"), (h as HTMLElement).style.left])).toEqual([
      ["Resize column 1 / 调整第 1 列宽度", "5000", "7999", "352px"],
      ["Resize column 2 / 调整第 2 列宽度", "3000", "4999", "602px"],
    ]);
    const cells = Array.from(view.querySelectorAll("td")).map((c) =>
      ["section", "row", "column", "colspan", "rowspan"].map((k) => c.getAttribute(`data-vesk-table-${k}`)).join(","),
    );
    expect(cells).toEqual(["body,0,0,1,2", "body,0,1,1,1", "body,0,2,1,1", "body,1,1,2,1"]);
  });

  it("an arrow key on a handle moves the boundary 250 units; Ctrl+Z on it undoes and keeps the focus there", async () => {
    const e = await editor(DOC);
    const handle = () => e.view.dom.querySelectorAll<HTMLElement>(".vesk-advanced-table-resize-handle")[0];
    handle().focus();
    handle().dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true, cancelable: true }));
    expect(tableNode(e).node.attrs.model.widths).toEqual([5250, 2750, 2000]);
    expect(document.activeElement).toBe(handle());
    expect(handle().getAttribute("aria-valuenow")).toBe("5250");
    const z = new KeyboardEvent("keydown", { key: "z", ctrlKey: true, bubbles: true, cancelable: true });
    handle().dispatchEvent(z);
    expect(z.defaultPrevented).toBe(true);
    expect(tableNode(e).node.attrs.model.widths).toEqual([5000, 3000, 2000]);
    expect(document.activeElement).toBe(handle());
    expect(markdownOf(e)).toBe("Intro *one*\n\n" + TABLE + "\n\n- star\n\nOutro\n");
  });

  it("a drag previews without changing the model and commits on release", async () => {
    const e = await editor(DOC);
    const handle = e.view.dom.querySelectorAll<HTMLElement>(".vesk-advanced-table-resize-handle")[1];
    const fire = (type: string, clientX: number) => handle.dispatchEvent(new MouseEvent(type, { clientX, button: 0, bubbles: true, cancelable: true }));
    fire("pointerdown", 600);
    fire("pointermove", 680);
    // 80 px of an 800 px table: 1000 units, shown but not yet in the document.
    expect(handle.getAttribute("aria-valuenow")).toBe("4000");
    expect(tableNode(e).node.attrs.model.widths).toEqual([5000, 3000, 2000]);
    fire("pointerup", 700);
    expect(tableNode(e).node.attrs.model.widths).toEqual([5000, 4250, 750]);
    expect(markdownOf(e)).toContain('<col data-vesk-width="4250">');
  });

  it("a cancelled drag puts the layout back", async () => {
    const e = await editor(DOC);
    const handle = e.view.dom.querySelectorAll<HTMLElement>(".vesk-advanced-table-resize-handle")[0];
    const fire = (type: string, clientX: number) => handle.dispatchEvent(new MouseEvent(type, { clientX, button: 0, bubbles: true, cancelable: true }));
    fire("pointerdown", 300);
    fire("pointermove", 100);
    fire("pointercancel", 100);
    expect(handle.getAttribute("aria-valuenow")).toBe("5000");
    expect(handle.classList.contains("is-resizing")).toBe(false);
    expect(tableNode(e).node.attrs.model.widths).toEqual([5000, 3000, 2000]);
  });

  it("shows the node selection", async () => {
    const e = await editor(DOC);
    const { pos } = tableNode(e);
    e.view.dispatch(e.view.state.tr.setSelection(NodeSelection.create(e.view.state.doc, pos)));
    expect(e.view.dom.querySelector(".vesk-advanced-table-view")!.classList.contains("ProseMirror-selectednode")).toBe(true);
  });

  it("marks every cell whose area covers a selected slot", async () => {
    const e = await editor(DOC);
    const table = e.view.dom.querySelector("table")!;
    markAdvancedCells(table, [{ section: "body", row: 1, column: 0 }, { section: "body", row: 1, column: 2 }], true);
    const marked = () => Array.from(table.querySelectorAll(".vesk-table-cell-selected[aria-selected='true']")).map((c) => c.textContent);
    expect(marked()).toEqual(["tall", "wide"]);
    markAdvancedCells(table, [], false);
    expect(marked()).toEqual([]);
  });
});

describe("selecting advanced table cells with the pointer", () => {
  const cellOf = (e: TestEditor, text: string) =>
    Array.from(e.view.dom.querySelectorAll<HTMLElement>("table[data-vesk-table] th, table[data-vesk-table] td")).find((c) => c.textContent === text)!;
  const fire = (el: Element, type: string, init: MouseEventInit = {}) => {
    const ev = new MouseEvent(type, { button: 0, bubbles: true, cancelable: true, ...init });
    el.dispatchEvent(ev);
    return ev;
  };
  const marked = (e: TestEditor) => Array.from(e.view.dom.querySelectorAll(".vesk-table-cell-selected")).map((c) => c.textContent);

  it("marks the rectangle dragged over, stays in the pressed section, and extends with Shift", async () => {
    const e = await editor(DOC);
    const detach = attachAdvancedCellSelection(e.host);
    try {
      const selector = advancedCellSelectionOf(e.host)!;
      expect(fire(cellOf(e, "tall"), "pointerdown").defaultPrevented).toBe(true);
      fire(cellOf(e, "B"), "pointermove");
      fire(cellOf(e, "2"), "pointermove");
      expect(marked(e)).toEqual(["tall", "2"]);
      let clicked = 0;
      cellOf(e, "2").addEventListener("click", () => clicked++);
      fire(cellOf(e, "2"), "pointerup");
      expect(clicked).toBe(1);
      expect(selector.selectedCells()).toEqual([{ section: "body", row: 0, column: 0 }, { section: "body", row: 0, column: 1 }]);

      fire(cellOf(e, "wide"), "pointerdown", { shiftKey: true });
      fire(cellOf(e, "wide"), "pointerup");
      expect(marked(e)).toEqual(["tall", "2", "wide"]);
      expect(selector.selectedCells()).toHaveLength(4);
    } finally {
      detach();
    }
  });

  it("a cancelled press clears the marks", async () => {
    const e = await editor(DOC);
    const detach = attachAdvancedCellSelection(e.host);
    try {
      fire(cellOf(e, "3"), "pointerdown");
      fire(cellOf(e, "2"), "pointermove");
      expect(marked(e)).toEqual(["2", "3"]);
      fire(cellOf(e, "2"), "pointercancel");
      expect(marked(e)).toEqual([]);
      expect(advancedCellSelectionOf(e.host)!.selectedCells()).toEqual([]);
    } finally {
      detach();
    }
  });
});

describe("images in cells", () => {
  it("load through the editor's image resolver in the view, and keep their path in the file", async () => {
    const source = TABLE.replace("<p>3</p>", '<figure data-vesk-image="1"><img src="pics/p.png" alt="P"></figure>');
    expect(parseAdvancedTable(source).ok).toBe(true);
    const forget = setTableImageResolver(document.body, (src) => "asset://doc/" + src);
    try {
      const e = await editor(source + "\n");
      expect(e.view.dom.querySelector(".vesk-advanced-table-view img")!.getAttribute("src")).toBe("asset://doc/pics/p.png");
      expect(markdownOf(e)).toBe(source + "\n");
    } finally {
      forget();
    }
  });
});

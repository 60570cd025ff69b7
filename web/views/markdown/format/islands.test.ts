import { describe, expect, it } from "vitest";
import {
  evenColumnWidths,
  findAdvancedTableRanges,
  isValidAdvancedTableModel,
  parseAdvancedTable,
  serializeAdvancedTable,
  stripAdvancedTables,
  type AdvancedTableModel,
} from "./advancedTable";
import {
  buildLayoutModel,
  findLayoutRanges,
  isValidLayoutModel,
  layoutBlocksInOrder,
  parseLayout,
  parseLayoutBlock,
  serializeLayout,
  stripLayouts,
  type PersistentLayoutModel,
} from "./layout";

const p = (t: string) => ({ kind: "paragraph" as const, html: `<p>${t}</p>` });
const cell = (t: string, extra: object = {}) => ({ colspan: 1, rowspan: 1, blocks: [p(t)], ...extra });

function table(widths: string[], head: string[], body: string[]): string {
  return [
    '<table data-vesk-table="1">',
    "  <colgroup>",
    ...widths.map((w) => `    <col data-vesk-width="${w}">`),
    "  </colgroup>",
    "  <thead>",
    ...head.map((r) => `    <tr>${r}</tr>`),
    "  </thead>",
    "  <tbody>",
    ...body.map((r) => `    <tr>${r}</tr>`),
    "  </tbody>",
    "</table>",
  ].join("\n");
}

const two = table(["5000", "5000"], ["<th><p>A</p></th><th><p>B</p></th>"], ["<td><p>1</p></td><td><p>2</p></td>"]);

describe("evenColumnWidths", () => {
  it.each([
    [1, [10000]],
    [2, [5000, 5000]],
    [3, [3334, 3333, 3333]],
    [7, [1429, 1429, 1429, 1429, 1428, 1428, 1428]],
  ])("%i columns", (n, widths) => {
    expect(evenColumnWidths(n)).toEqual(widths);
  });
});

describe("parseAdvancedTable", () => {
  it("reads the canonical form and writes it back byte for byte", () => {
    const r = parseAdvancedTable(two);
    expect(r).toEqual({
      ok: true,
      model: { version: 1, widths: [5000, 5000], head: [{ cells: [cell("A"), cell("B")] }], body: [{ cells: [cell("1"), cell("2")] }] },
    });
    expect(r.ok && serializeAdvancedTable(r.model)).toBe(two);
  });

  it.each([
    ["a header cell spanning both columns", ['<th colspan="2"><p>H</p></th>'], ["<td><p>1</p></td><td><p>2</p></td>"], true],
    [
      "a body row span",
      ["<th><p>A</p></th><th><p>B</p></th>"],
      ['<td rowspan="2"><p>1</p></td><td><p>2</p></td>', "<td><p>3</p></td>"],
      true,
    ],
    ["a row span past the last body row", ["<th><p>A</p></th><th><p>B</p></th>"], ['<td rowspan="2"><p>1</p></td><td><p>2</p></td>'], false],
    ["overlapping spans", ["<th><p>A</p></th><th><p>B</p></th>"], ['<td rowspan="2"><p>1</p></td><td><p>2</p></td>', '<td colspan="2"><p>3</p></td>'], false],
    ["an uncovered slot", ["<th><p>A</p></th><th><p>B</p></th>"], ["<td><p>1</p></td>"], false],
    ["a cell past the last column", ["<th><p>A</p></th><th><p>B</p></th><th><p>C</p></th>"], ["<td><p>1</p></td><td><p>2</p></td>"], false],
    ["bare text in a cell", ["<th>A</th><th><p>B</p></th>"], ["<td><p>1</p></td><td><p>2</p></td>"], false],
    ["a background token", ['<th data-vesk-cell-bg="red"><p>A</p></th><th><p>B</p></th>'], ["<td><p>1</p></td><td><p>2</p></td>"], true],
    ["a background written in capitals", ['<th data-vesk-cell-bg="Red"><p>A</p></th><th><p>B</p></th>'], ["<td><p>1</p></td><td><p>2</p></td>"], false],
    ["a span of 1 written out", ['<th colspan="1"><p>A</p></th><th><p>B</p></th>'], ["<td><p>1</p></td><td><p>2</p></td>"], true],
    ["a span with a leading zero", ['<th colspan="02"><p>A</p></th>'], ["<td><p>1</p></td><td><p>2</p></td>"], false],
    ["a td in the header", ["<td><p>A</p></td><td><p>B</p></td>"], ["<td><p>1</p></td><td><p>2</p></td>"], false],
    ["a cell attribute", ['<th class="x"><p>A</p></th><th><p>B</p></th>'], ["<td><p>1</p></td><td><p>2</p></td>"], false],
  ])("%s", (_name, head, body, ok) => {
    const r = parseAdvancedTable(table(["5000", "5000"], head, body));
    expect(r.ok ? "ok" : r.error).toBe(ok ? "ok" : "invalid advanced table");
  });

  it.each([
    [["5000", "4999"]],
    [["10000", "0"]],
    [["05000", "5000"]],
    [["5000", "5000.0"]],
    [Array.from({ length: 101 }, () => "99")],
  ])("refuses widths %j", (widths) => {
    const row = (tag: string) => widths.map(() => `<${tag}><p>x</p></${tag}>`).join("");
    expect(parseAdvancedTable(table(widths, [row("th")], [row("td")]))).toMatchObject({ ok: false, error: "invalid advanced table" });
  });

  it("refuses a span of 101 even on a wide table", () => {
    const widths = Array.from({ length: 100 }, () => "100");
    const cells = (tag: string) => widths.map(() => `<${tag}><p>x</p></${tag}>`).join("");
    expect(parseAdvancedTable(table(widths, [cells("th")], [cells("td")])).ok).toBe(true);
    expect(parseAdvancedTable(table(widths, ['<th colspan="101"><p>x</p></th>'], [cells("td")])).ok).toBe(false);
  });

  it.each([
    ["a comment", two.replace("<thead>", "<thead><!-- c -->"), "malformed advanced table source"],
    ["an unescaped bracket", two.replace("<p>1</p>", "<p>1 > 0</p>"), "malformed advanced table source"],
    ["a tag outside the set", two.replace("<p>1</p>", "<p><mark>1</mark></p>"), "malformed advanced table source"],
    ["a self-closed cell", two.replace("<td><p>1</p></td>", "<td/>"), "malformed advanced table source"],
    ["an unclosed paragraph", two.replace("<p>1</p>", "<p>1"), "malformed advanced table source"],
    ["text before the table", "x " + two, "malformed advanced table source"],
    ["two tables", two + "\n" + two, "expected one table"],
    ["a second attribute on the table", two.replace('data-vesk-table="1"', 'data-vesk-table="1" class="x"'), "invalid advanced table"],
    ["another version", two.replace('data-vesk-table="1"', 'data-vesk-table="2"'), "invalid advanced table"],
  ])("%s", (_name, source, error) => {
    expect(parseAdvancedTable(source)).toEqual({ ok: false, error, source });
  });

  it("accepts self-closed void elements and any case of tag names", () => {
    const src = two.replace(/<col data-vesk-width="5000">/g, '<col data-vesk-width="5000"/>').replace("<p>1</p>", "<P>1<BR/>x</P>");
    const r = parseAdvancedTable(src);
    expect(r.ok && r.model.body[0].cells[0].blocks[0].html).toBe("<p>1<br>x</p>");
  });

  it("carries multi-line code and math through repeated writes unchanged", () => {
    const code = { kind: "code" as const, html: '<pre><code data-language="js">a\n\nb</code></pre>' };
    const src = table(["10000"], ["<th><p>A</p></th>"], [`<td>${code.html}<div data-vesk-math="block">x\n\ny</div></td>`]);
    const first = parseAdvancedTable(src);
    expect(first.ok).toBe(true);
    const written = serializeAdvancedTable((first as { model: AdvancedTableModel }).model);
    expect(written).not.toMatch(/\n\s*\n/);
    expect(written).toContain("a&#10;&#10;b");
    const again = parseAdvancedTable(written);
    expect(again.ok && serializeAdvancedTable(again.model)).toBe(written);
    const dom = new DOMParser().parseFromString(written, "text/html");
    expect(dom.querySelector("code")!.textContent).toBe("a\n\nb");
  });
});

describe("advanced table models", () => {
  const model: AdvancedTableModel = {
    version: 1,
    widths: [3334, 3333, 3333],
    head: [{ cells: [cell("A", { colspan: 3, background: "sky" })] }],
    body: [
      { cells: [cell("1", { rowspan: 2 }), cell("2"), cell("3")] },
      { cells: [{ colspan: 2, rowspan: 1, blocks: [p("4"), { kind: "quote", html: "<blockquote><p>q</p></blockquote>" }] }] },
    ],
  };

  it("writes the line layout and reads back an equal model", () => {
    const text = serializeAdvancedTable(model);
    expect(text.split("\n")).toEqual([
      '<table data-vesk-table="1">',
      "  <colgroup>",
      '    <col data-vesk-width="3334">',
      '    <col data-vesk-width="3333">',
      '    <col data-vesk-width="3333">',
      "  </colgroup>",
      "  <thead>",
      '    <tr><th colspan="3" data-vesk-cell-bg="sky"><p>A</p></th></tr>',
      "  </thead>",
      "  <tbody>",
      '    <tr><td rowspan="2"><p>1</p></td><td><p>2</p></td><td><p>3</p></td></tr>',
      '    <tr><td colspan="2"><p>4</p><blockquote><p>q</p></blockquote></td></tr>',
      "  </tbody>",
      "</table>",
    ]);
    expect(parseAdvancedTable(text)).toEqual({ ok: true, model });
  });

  it.each([
    ["a non-canonical block", (m: AdvancedTableModel) => (m.body[0].cells[1].blocks[0] = { kind: "paragraph", html: "<p>2" })],
    ["a block of another kind", (m: AdvancedTableModel) => (m.body[0].cells[1].blocks[0] = { kind: "heading-2", html: "<p>2</p>" })],
    ["an unknown background", (m: AdvancedTableModel) => (m.head[0].cells[0].background = "teal" as never)],
    ["widths not summing to 10000", (m: AdvancedTableModel) => (m.widths = [3333, 3333, 3333])],
    ["an empty body", (m: AdvancedTableModel) => (m.body = [])],
    ["a fractional span", (m: AdvancedTableModel) => (m.body[0].cells[0].rowspan = 1.5)],
    ["a broken grid", (m: AdvancedTableModel) => (m.body[1].cells[0].colspan = 1)],
    [
      "a row span the reader would refuse",
      (m: AdvancedTableModel) => {
        m.body = Array.from({ length: 101 }, (_, r) => ({ cells: r === 0 ? [cell("x", { rowspan: 101 }), cell("y", { colspan: 2 })] : [cell("y", { colspan: 2 })] }));
      },
    ],
  ])("refuses %s", (_name, spoil) => {
    const copy = structuredClone(model);
    spoil(copy);
    expect(isValidAdvancedTableModel(copy)).toBe(false);
    expect(() => serializeAdvancedTable(copy)).toThrow("Cannot serialize invalid advanced table model");
  });
});

describe("table ranges", () => {
  it("finds islands, counts nested tables and strips valid ones", () => {
    const text = `intro\n\n${two}\n\n<TABLE data-vesk-table = '1'><tr><td><table><tr><td>x</td></tr></table></td></tr></TABLE>\n\nend`;
    const scan = findAdvancedTableRanges(text);
    expect(scan.ok && scan.ranges.map((r) => r.source)).toEqual([two, text.slice(text.indexOf("<TABLE"), text.indexOf("\n\nend"))]);
    expect(stripAdvancedTables(text).ok).toBe(false);
    expect(stripAdvancedTables(`a\n\n${two}\n\nb`)).toEqual({ ok: true, text: "a\n\n\n\nb", count: 1 });
    expect(findAdvancedTableRanges('<table data-vesk-table="1"><tr>').ok).toBe(false);
    expect(findAdvancedTableRanges("<table><tr><td>plain</td></tr></table>")).toEqual({ ok: true, ranges: [] });
  });
});

describe("layouts", () => {
  const hr = { kind: "divider" as const, html: "<hr>" };
  const tableBlock = { kind: "advanced-table" as const, html: two };
  const model: PersistentLayoutModel = {
    version: 1,
    widths: [6000, 4000],
    columns: [
      { index: 0, blocks: [p("left"), hr, tableBlock] },
      { index: 1, blocks: [{ kind: "code", html: "<pre><code>x&#10;&#10;y</code></pre>" }] },
    ],
  };

  it("writes the line layout, indents nested tables and reads back an equal model", () => {
    const text = serializeLayout(model);
    expect(text.split("\n").slice(0, 6)).toEqual([
      '<div data-vesk-layout="1" data-vesk-columns="2" data-vesk-widths="6000,4000">',
      '  <section data-vesk-column="0">',
      "    <p>left</p>",
      "    <hr>",
      '    <table data-vesk-table="1">',
      "      <colgroup>",
    ]);
    expect(text.endsWith("    <pre><code>x&#10;&#10;y</code></pre>\n  </section>\n</div>")).toBe(true);
    const back = parseLayout(text);
    expect(back).toEqual({ ok: true, model });
    expect(back.ok && serializeLayout(back.model)).toBe(text);
  });

  it("keeps multi-line code written raw stable from the first save on", () => {
    const raw = '<div data-vesk-layout="1" data-vesk-columns="2" data-vesk-widths="5000,5000">\n  <section data-vesk-column="0">\n    <pre><code>a\n    b</code></pre>\n  </section>\n  <section data-vesk-column="1">\n    <p>x</p>\n  </section>\n</div>';
    const first = parseLayout(raw);
    expect(first.ok).toBe(true);
    const once = serializeLayout((first as { model: PersistentLayoutModel }).model);
    const twice = parseLayout(once);
    expect(twice.ok && serializeLayout(twice.model)).toBe(once);
  });

  const base = serializeLayout(buildLayoutModel([[p("a")], [p("b")]])!);
  it.each([
    ["four columns", base.replace('data-vesk-columns="2"', 'data-vesk-columns="4"'), "invalid persistent layout column count"],
    ["widths summing to 9999", base.replace("5000,5000", "5000,4999"), "invalid persistent layout geometry"],
    ["a width list too short", base.replace("5000,5000", "10000"), "invalid persistent layout geometry"],
    ["sections out of order", base.replace('data-vesk-column="0"', 'data-vesk-column="1"'), "invalid persistent layout column"],
    ["an empty section", base.replace("<p>a</p>", ""), "empty persistent layout column"],
    ["a nested layout", base.replace("<p>a</p>", base), "unsupported persistent layout block"],
    ["an hr with a class", base.replace("<p>a</p>", '<hr class="x">'), "unsupported persistent layout block"],
    ["an extra container attribute", base.replace("<div ", '<div class="x" '), "invalid persistent layout container"],
    ["another layout version", base.replace('data-vesk-layout="1"', 'data-vesk-layout="2"'), "invalid persistent layout container"],
    ["a comment", base.replace("<p>a</p>", "<!-- c --><p>a</p>"), "malformed persistent layout source"],
  ])("refuses %s", (_name, source, error) => {
    expect(parseLayout(source)).toEqual({ ok: false, error, source });
  });

  it("validates models", () => {
    expect(isValidLayoutModel(model)).toBe(true);
    expect(isValidLayoutModel({ ...model, extra: 1 })).toBe(false);
    expect(isValidLayoutModel({ ...model, columns: [model.columns[0]] })).toBe(false);
    expect(isValidLayoutModel({ ...model, columns: [model.columns[1], model.columns[0]] })).toBe(false);
    const many = Array.from({ length: 501 }, (_, i) => p(String(i)));
    expect(buildLayoutModel([many, many.slice(0, 499)])).not.toBeNull();
    expect(buildLayoutModel([many, many.slice(0, 500)])).toBeNull();
    expect(() => serializeLayout({ ...model, widths: [1, 2] })).toThrow("Cannot serialize invalid persistent layout model");
    expect(buildLayoutModel([[p("a")], [p("b")], [p("c")]])?.widths).toEqual([3334, 3333, 3333]);
    expect(layoutBlocksInOrder(model)).toEqual([p("left"), hr, tableBlock, model.columns[1].blocks[0]]);
    expect(layoutBlocksInOrder({ ...model, version: 2 } as never)).toEqual([]);
  });

  it("reads single layout blocks", () => {
    expect(parseLayoutBlock("<hr>")).toEqual(hr);
    expect(parseLayoutBlock(two)).toEqual(tableBlock);
    expect(parseLayoutBlock("<p>x</p>")).toEqual(p("x"));
    expect(parseLayoutBlock("<h1>x</h1>")).toBeNull();
    expect(parseLayoutBlock("<p>a</p><p>b</p>")).toBeNull();
  });

  it("finds and strips layout ranges", () => {
    const text = `a\n\n${serializeLayout(model)}\n\nb`;
    const scan = findLayoutRanges(text);
    expect(scan.ok && scan.ranges.length).toBe(1);
    expect(stripLayouts(text)).toEqual({ ok: true, text: "a\n\n\n\nb", count: 1 });
    expect(stripLayouts(text.replace("6000,4000", "6000,4001")).ok).toBe(false);
  });
});

import { describe, expect, it } from "vitest";
import * as XLSX from "xlsx";
import { typedValue } from "./typedValue";
import { chartSvg } from "./chartSvg";
import { blockHtml, buildLayout, PAGE_ROWS, type SheetLook } from "./tableHtml";
import { firstRowsPackage, readWorkbook, SheetWorkbook } from "./sheetWorkbook";
import { makeWorkbook, sheetXml } from "../../office/workbook/testPackages";

function sheetOf(rows: unknown[][], extra: Partial<XLSX.WorkSheet> = {}): XLSX.WorkSheet {
  const ws = XLSX.utils.aoa_to_sheet(rows, { dense: true } as XLSX.AOA2SheetOpts);
  return Object.assign(ws, extra);
}

function html(ws: XLSX.WorkSheet, look: SheetLook | null = null, pageStart = 0): string {
  const layout = buildLayout(ws, look, pageStart, PAGE_ROWS, null);
  return layout.tableOpen + layout.colgroup + layout.head + layout.blocks.map((b) => blockHtml(ws, look, layout, b, null)).join("");
}

describe("typed values", () => {
  it.each([
    ["1,234", { kind: "n", value: 1234 }],
    ["1,5", { kind: "s", value: "1,5" }],
    ["12,34", { kind: "s", value: "12,34" }],
    [" -2.5e3 ", { kind: "n", value: -2500 }],
    [".5", { kind: "n", value: 0.5 }],
    ["0x1F", { kind: "n", value: 31 }],
    ["0b101", { kind: "n", value: 5 }],
    ["12 apples", { kind: "s", value: "12 apples" }],
    ["   ", { kind: "s", value: "   " }],
    ["", { kind: "s", value: "" }],
    ["Infinity", { kind: "s", value: "Infinity" }],
    ["1e999", { kind: "s", value: "1e999" }],
  ])("%j", (text, expected) => {
    expect(typedValue(text)).toEqual(expected);
  });
});

describe("table HTML escapes what the document says", () => {
  const evil = `<img src=x onerror=alert(1)>`;
  it.each([
    ["cell text", () => sheetOf([[evil]])],
    ["comment", () => { const ws = sheetOf([["a"]]); (ws["!data"] as XLSX.CellObject[][])[0][0].c = [{ a: evil, t: evil }] as XLSX.Comments; return ws; }],
    ["hyperlink tooltip", () => { const ws = sheetOf([["a"]]); (ws["!data"] as XLSX.CellObject[][])[0][0].l = { Target: "https://x.test/", Tooltip: evil }; return ws; }],
    ["formula", () => { const ws = sheetOf([[0]]); (ws["!data"] as XLSX.CellObject[][])[0][0].f = `"${evil}"`; return ws; }],
  ])("%s", (_n, make) => {
    const out = html(make());
    expect(out).not.toContain("<img");
    expect(out).toContain("&lt;img src=x onerror=alert(1)&gt;");
  });

  it("keeps only web, mail and phone links and in-workbook targets", () => {
    const ws = sheetOf([["a", "b", "c"]]);
    const row = (ws["!data"] as XLSX.CellObject[][])[0];
    row[0].l = { Target: "javascript:alert(1)" };
    row[1].l = { Target: "https://example.test/?a=1&b=2" };
    row[2].l = { Target: "#Other!A1" };
    const out = html(ws);
    expect(out).not.toContain("javascript:");
    expect(out).toContain(`<a href="https://example.test/?a=1&amp;b=2" target="_blank" rel="noopener noreferrer">b</a>`);
    expect(out).toContain(`<span class="sheet-link" data-target="#Other!A1">c</span>`);
  });

  it("escapes chart titles and series names", () => {
    const svg = chartSvg({ type: "line", title: `</text><script>x</script>`, series: [{ name: `"><b>`, categories: [], values: [1, 2], color: `red"onload="x` }] });
    expect(svg).not.toContain("<script");
    expect(svg).not.toContain("<b>");
    expect(svg).not.toContain(`onload`);
  });
});

describe("layout", () => {
  it("a workbook without cells shows A1", () => {
    const out = html(XLSX.utils.aoa_to_sheet([], { dense: true } as XLSX.AOA2SheetOpts));
    expect(out).toContain(`data-addr="A1"`);
  });

  it("pages of 1,000 rows; the head row only on the first page", () => {
    const ws = sheetOf(Array.from({ length: 2_500 }, (_, i) => [i + 1]));
    const first = buildLayout(ws, null, 0, PAGE_ROWS, null);
    const third = buildLayout(ws, null, 2_000, PAGE_ROWS, null);
    expect([first.totalRows, first.firstRow, first.lastRow, first.head.includes("<th"), first.truncated]).toEqual([2_500, 0, 999, true, true]);
    expect([third.firstRow, third.lastRow, third.head]).toEqual([2_000, 2_499, ""]);
    expect(first.blocks.map((b) => [b.start, b.end])).toEqual([[1, 200], [201, 400], [401, 600], [601, 800], [801, 999]]);
  });

  it("a merged range keeps its rows in one block and its cells once", () => {
    const ws = sheetOf(Array.from({ length: 450 }, (_, i) => [i]), { "!merges": [{ s: { r: 190, c: 0 }, e: { r: 230, c: 1 } }] });
    const layout = buildLayout(ws, null, 0, PAGE_ROWS, null);
    expect(layout.blocks.map((b) => [b.start, b.end])).toEqual([[1, 230], [231, 430], [431, 449]]);
    const block = blockHtml(ws, null, layout, layout.blocks[0], null);
    expect(block).toContain(`data-addr="A191" rowspan="41" colspan="2"`);
    expect(block).not.toContain(`data-addr="A192"`);
  });

  it("hidden rows and columns, numbers and frozen rows", () => {
    const ws = sheetOf([["h", "i"], [1, "x"], [2, "y"]], { "!rows": [undefined, { hidden: true }], "!cols": [undefined, { hidden: true }] } as Partial<XLSX.WorkSheet>);
    const look: SheetLook = { freeze: { topRows: 1, leftCols: 0 }, defaultColWidthPx: 64, defaultRowHeightPx: 20, columns: [], rows: new Map(), cells: new Map([["A3", { classes: ["has-filter", "bad class\""], conditionalCss: "background:#FF0000" }]]), showGridLines: false, rightToLeft: true, hasDrawings: false };
    const out = html(ws, look);
    expect(out).toContain(`<table class="has-package-fidelity hide-gridlines" dir="rtl"`);
    expect(out).toContain(`<col data-hidden-col style="width:0">`);
    expect(out).toMatch(/<td data-addr="B3" class="hidden-col"/);
    expect(out).toContain(`<tr data-row-hidden="true">`);
    expect(out).toMatch(/<th data-addr="A1" class="frozen-row" style="--freeze-top:0px">/);
    expect(out).toContain(`<td data-addr="A3" class="has-filter num" style="background:#FF0000">`);
  });

  it("a cell at XFD1048576 on a sheet with a picture lays out every row in blocks and shows 100 columns", () => {
    const ws = sheetOf([["a"]]);
    (ws["!data"] as XLSX.CellObject[][])[1_048_575] = [];
    (ws["!data"] as XLSX.CellObject[][])[1_048_575][16_383] = { t: "s", v: "far" };
    const look: SheetLook = { freeze: { topRows: 0, leftCols: 0 }, defaultColWidthPx: 64, defaultRowHeightPx: 20, columns: [], rows: new Map(), cells: new Map(), showGridLines: true, rightToLeft: false, hasDrawings: true };
    const layout = buildLayout(ws, look, 0, 1_048_576, null);
    expect([layout.totalRows, layout.shownCols, layout.truncated, layout.blocks.length]).toEqual([1_048_576, 100, true, Math.ceil(1_048_575 / 200)]);
    const last = blockHtml(ws, look, layout, layout.blocks[layout.blocks.length - 1], null);
    expect(last).toContain(`data-addr="A1048576"`);
    expect(last).not.toContain("far");
  });

  it("marks WPS cell-image formulas for the page", () => {
    const ws = sheetOf([[0]]);
    (ws["!data"] as XLSX.CellObject[][])[0][0].f = `_xlfn.DISPIMG("ID_1",1)`;
    expect(html(ws)).toContain(`data-dispimg="ID_1"`);
  });
});

describe("the worker's workbook", () => {
  it("applies a typed edit and writes .xls through the library", async () => {
    const wb = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet([["a", 1]]), "S");
    const bytes = new Uint8Array(XLSX.write(wb, { bookType: "xlsx", type: "array" }) as ArrayBuffer);
    const book = new SheetWorkbook();
    const answers: unknown[] = [];
    await book.handle({ type: "load", id: 1, bytes, ext: "xlsx", firstRows: 10, firstPage: null }, (a) => answers.push(a));
    book.handle({ type: "edit", id: 2, sheet: "S", address: "B1", kind: "n", value: 42 }, () => {});
    const out = book.write("xls", "xlsx", bytes, [{ sheetName: "S", address: "B1", kind: "n", value: 42 }]);
    expect(out.patched).toBe(false);
    const back = XLSX.read(out.bytes, { type: "array" });
    expect(back.Sheets.S.B1.v).toBe(42);
    const same = book.write("xlsx", "xlsx", bytes, [{ sheetName: "S", address: "B1", kind: "n", value: 42 }]);
    expect(same.patched).toBe(true);
    expect(XLSX.read(same.bytes, { type: "array" }).Sheets.S.B1.v).toBe(42);
  });
});

describe("the bounded first read", () => {
  const rows = Array.from({ length: 12_000 }, (_, i) => `<row r="${i + 1}"><c r="A${i + 1}"><v>${i}</v></c><c r="B${i + 1}" t="inlineStr"><is><t>row ${i}</t></is></c></row>`).join("");
  const big = makeWorkbook({ S: sheetXml(rows, `<mergeCells count="1"><mergeCell ref="C1:D1"/></mergeCells>`), T: sheetXml(`<row r="1"><c r="A1"><v>7</v></c></row>`) });

  it("cuts a large worksheet to its first rows and keeps small ones whole", () => {
    const wb = readWorkbook(firstRowsPackage(big, 1_001), "xlsx");
    const data = (wb.Sheets.S as { "!data": unknown[] })["!data"];
    expect(data.length).toBe(1_001);
    expect(wb.Sheets.T["!data"]?.[0]?.[0]?.v).toBe(7);
  }, 120_000);

  it("leaves a sheet with fewer rows than asked as it is", () => {
    const wb = readWorkbook(firstRowsPackage(big, 50_000), "xlsx");
    expect((wb.Sheets.S as { "!data": unknown[] })["!data"].length).toBe(12_000);
  }, 120_000);
});

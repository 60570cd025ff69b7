import { describe, expect, it } from "vitest";
import * as XLSX from "xlsx";
import { isLibraryOnly, readLargeWorkbook, SharedStrings } from "./largeSheets";
import { deferredRows } from "./deferredRows";
import { checkedWorkbookBytes, firstRowsPackage, readWholeWorkbook, readWorkbook, SheetWorkbook } from "./sheetWorkbook";
import { makeWorkbook, sheetXml } from "../../office/workbook/testPackages";

// A workbook whose first sheet holds, past its first two rows, every kind of cell the scan reads: shared,
// rich, phonetic and inline strings, entities and _xHHHH_ escapes, formulas, booleans, errors, custom and
// date formats, fills, rows without numbers, hidden, tall and outlined rows, a link and a merge in the tail.
const STYLES = `<?xml version="1.0"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<numFmts count="2"><numFmt numFmtId="164" formatCode="0.00%"/><numFmt numFmtId="165" formatCode="#,##0.000"/></numFmts>
<fonts count="1"><font><sz val="10"/><name val="Arial"/></font></fonts>
<fills count="3"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill><fill><patternFill patternType="solid"><fgColor rgb="FFFF0000"/><bgColor indexed="64"/></patternFill></fill></fills>
<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>
<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>
<cellXfs count="5"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/><xf numFmtId="14" fontId="0" fillId="2" borderId="0" xfId="0" applyNumberFormat="1" applyFill="1"/><xf numFmtId="165" fontId="0" fillId="2" borderId="0" xfId="0"/><xf numFmtId="4" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>
</styleSheet>`;

const SST = `<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="6" uniqueCount="6">` +
  `<si><t>head</t></si><si><t xml:space="preserve"> spaced &amp; &lt;b&gt; </t></si><si><r><rPr><b/></rPr><t>bold</t></r><r><t xml:space="preserve"> run</t></r></si>` +
  `<si><t>漢字</t><rPh sb="0" eb="2"><t>カンジ</t></rPh></si><si><t>line_x000D_break</t></si><si><t/></si></sst>`;

const HEAD = `<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" s="1"><v>0.5</v></c></row><row r="2"><c r="A2" s="2"><v>45000</v></c><c r="B2" s="3"><v>1234.5</v></c></row>`;
const TAIL_ROWS =
  `<row r="3"><c r="A3" t="s"><v>1</v></c><c r="B3" t="s"><v>2</v></c><c r="C3" t="s"><v>3</v></c><c r="D3" t="s"><v>4</v></c><c r="E3" t="s"><v>5</v></c></row>` +
  `<row r="4" ht="30" customHeight="1"><c r="A4"><v>0.30000000000000004</v></c><c r="B4"><v>-7</v></c><c r="C4" s="1"><v>0.1234</v></c><c r="D4" s="2"><v>45001.5</v></c><c r="E4" s="4"><v>1234567.891</v></c></row>` +
  `<row r="5" hidden="1"><c r="A5" t="b"><v>1</v></c><c r="B5" t="b"><v>0</v></c><c r="C5" t="e"><v>#DIV/0!</v></c><c r="D5" t="e"><v>#N/A</v></c></row>` +
  `<row r="6" outlineLevel="1"><c r="A6"><f>SUM(A4:B4)</f><v>-6.7</v></c><c r="B6" t="str"><f>_xlfn.CONCAT("a","&amp;")</f><v>a&amp;</v></c><c r="C6" t="inlineStr"><is><t>inline &quot;x&quot;</t></is></c><c r="D6"><f t="array" ref="D6">A4*2</f><v>0.6</v></c><c r="E6" s="3"/></row>` +
  `<row><c r="A7"><v>1</v></c><c><v>2</v></c><c t="s"><v>0</v></c></row>` +
  `<row r="9" ht="6"/>` +
  `<row r="10"><c r="A10"><f>A6+1</f></c><c r="C10" s="3"><v>12</v></c></row>`;
const SHEET = sheetXml(HEAD + TAIL_ROWS, `<mergeCells count="1"><mergeCell ref="B9:D9"/></mergeCells><hyperlinks><hyperlink ref="A10" location="T!A1" display="T"/></hyperlinks>`, `<dimension ref="A1:E10"/><cols><col min="1" max="2" width="20" customWidth="1"/></cols>`);
const SMALL = sheetXml(`<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>7</v></c></row>`);

// The library finds the style sheet and the shared strings through the content types.
const CT = "application/vnd.openxmlformats-officedocument.spreadsheetml";
const TYPES =
  `<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">` +
  `<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>` +
  `<Override PartName="/xl/workbook.xml" ContentType="${CT}.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="${CT}.worksheet+xml"/>` +
  `<Override PartName="/xl/worksheets/sheet2.xml" ContentType="${CT}.worksheet+xml"/><Override PartName="/xl/styles.xml" ContentType="${CT}.styles+xml"/>` +
  `<Override PartName="/xl/sharedStrings.xml" ContentType="${CT}.sharedStrings+xml"/></Types>`;
const PARTS = { "xl/styles.xml": STYLES, "xl/sharedStrings.xml": SST, "[Content_Types].xml": TYPES };

function workbook(opts: { date1904?: boolean; sheet?: string } = {}): Uint8Array {
  return makeWorkbook({ S: opts.sheet ?? SHEET, T: SMALL }, PARTS, {
    workbookExtra: opts.date1904 ? `<workbookPr date1904="1"/>` : "",
  });
}

type Cells = (Record<string, unknown> | undefined)[][];
const SHOWN = ["t", "v", "w", "f", "F", "s", "z", "l", "c"];

function cellsOf(ws: XLSX.WorkSheet): unknown {
  return ((ws as { "!data"?: Cells })["!data"] ?? []).map((line) => (line ?? []).map((c) => (c ? Object.fromEntries(SHOWN.filter((k) => c[k] !== undefined).map((k) => [k, c[k]])) : null)));
}

function sheetView(wb: XLSX.WorkBook) {
  return wb.SheetNames.map((n) => {
    const ws = wb.Sheets[n];
    return { n, ref: ws["!ref"], rows: ws["!rows"], merges: ws["!merges"], cols: ws["!cols"], cells: cellsOf(ws) };
  });
}

// The same rows with every row and cell numbered and no array formula: they stay text until read.
const NUMBERED_ROWS = TAIL_ROWS.replace(`<row><c r="A7"><v>1</v></c><c><v>2</v></c><c t="s"><v>0</v></c></row>`, `<row r="7"><c r="A7"><v>1</v></c><c r="B7"><v>2</v></c><c r="C7" t="s"><v>0</v></c></row>`).replace(`<f t="array" ref="D6">A4*2</f>`, `<f>A4*2</f>`);
const NUMBERED = SHEET.replace(TAIL_ROWS, NUMBERED_ROWS);

function readDeferred(wb: XLSX.WorkBook): void {
  for (const n of wb.SheetNames) deferredRows(wb.Sheets[n])?.read(0, Infinity);
}

describe("large worksheets scanned beside the library's read", () => {
  it.each([
    ["1900 dates, rows scanned at once", {}, "scanned"],
    ["1904 dates, rows scanned at once", { date1904: true }, "scanned"],
    ["1900 dates, rows read when needed", { sheet: NUMBERED }, "deferred"],
    ["1904 dates, rows read when needed", { date1904: true, sheet: NUMBERED }, "deferred"],
  ])("reads every cell, row and range as the library's whole read does (%s)", (_, opts, path) => {
    expect(NUMBERED).not.toBe(SHEET);
    const bytes = workbook(opts);
    const library = readWorkbook(checkedWorkbookBytes(bytes), "xlsx");
    const scanned = readLargeWorkbook(bytes, "xlsx", 2, (b) => readWorkbook(b, "xlsx"), 0);
    expect(scanned).not.toBeNull();
    if (path === "scanned") expect(scanned!.scannedCells).toBeGreaterThan(20);
    else expect([scanned!.scannedCells, scanned!.deferredRows]).toEqual([0, 7]);
    // The used range and row heights are known before any deferred row is read.
    expect(scanned!.wb.Sheets.S["!ref"]).toBe(library.Sheets.S["!ref"]);
    expect(scanned!.wb.Sheets.S["!rows"]).toEqual(library.Sheets.S["!rows"]);
    readDeferred(scanned!.wb);
    expect(sheetView(scanned!.wb)).toEqual(sheetView(library));
    expect(scanned!.wb.SheetNames).toEqual(library.SheetNames);
  });

  it.each([
    ["read when needed", "", 12],
    ["scanned at once (a row without its number)", `<row><c><v>1</v></c></row>`, 0],
  ])("reads row heights, levels and hidden flags written every way as the library does (%s)", (_, last, deferred) => {
    const heights = ["12.8", "15.75", ".5", "12.", "0012.50", "1e1", "13.333333333333334", "409.5", "-3", " 7", "abc", ""];
    const rows = heights.map((ht, i) => `<row r="${i + 3}" ht="${ht}"${i % 3 === 0 ? ` hidden="${i % 2 ? "true" : "1"}"` : ""}${i % 4 === 1 ? ` outlineLevel="${i % 8 === 1 ? "2" : ""}"` : ""}><c r="A${i + 3}"><v>${i}</v></c></row>`).join("");
    const bytes = workbook({ sheet: sheetXml(HEAD + rows + last) });
    const library = readWorkbook(checkedWorkbookBytes(bytes), "xlsx");
    const scanned = readLargeWorkbook(bytes, "xlsx", 2, (b) => readWorkbook(b, "xlsx"), 0);
    expect(scanned!.deferredRows).toBe(deferred);
    expect(scanned!.wb.Sheets.S["!rows"]).toEqual(library.Sheets.S["!rows"]);
  });

  it("gives thousands of indexed rows the library's row heights, rows alike in runs and apart", () => {
    const rows = Array.from({ length: 5_000 }, (_, i) => `<row r="${i + 3}"${i % 11 === 4 ? "" : ` ht="${[12.8, 30, 12.8][Math.floor(i / 3) % 3]}"`}${i % 7 === 0 ? ` hidden="1"` : ""}><c r="A${i + 3}"><v>${i}</v></c></row>`).join("");
    const bytes = workbook({ sheet: sheetXml(HEAD + rows) });
    const scanned = readLargeWorkbook(bytes, "xlsx", 2, (b) => readWorkbook(b, "xlsx"), 0);
    expect(scanned!.deferredRows).toBe(5_000);
    expect(scanned!.wb.Sheets.S["!rows"]).toEqual(readWorkbook(checkedWorkbookBytes(bytes), "xlsx").Sheets.S["!rows"]);
  });

  it.each([
    ["a cell type the scan does not know", `<row r="3"><c r="A3" t="x"><v>1</v></c></row>`],
    ["a cell beyond the columns its row's first and last cells span", `<row r="3"><c r="A3"><v>1</v></c><c r="H3"><v>2</v></c><c r="B3"><v>3</v></c></row>`],
    ["a cell naming another row", `<row r="3"><c r="A3"><v>1</v></c><c r="B4"><v>2</v></c></row>`],
    ["a shared string index past the list", `<row r="3"><c r="A3" t="s"><v>99</v></c></row>`],
  ])("says when deferred rows need the library's read: %s", (_, rows) => {
    const scanned = readLargeWorkbook(workbook({ sheet: sheetXml(HEAD + rows) }), "xlsx", 2, (b) => readWorkbook(b, "xlsx"), 0);
    expect(scanned!.deferredRows).toBe(1);
    let thrown: unknown = null;
    try {
      readDeferred(scanned!.wb);
    } catch (err) {
      thrown = err;
    }
    expect(isLibraryOnly(thrown)).toBe(true);
  });

  it.each([
    ["a shared formula past the first rows", `<row r="3"><c r="A3"><f t="shared" ref="A3:A4" si="0">B3*2</f><v>0</v></c></row><row r="4"><c r="A4"><f t="shared" si="0"/><v>0</v></c></row>`],
    ["a date cell", `<row r="3"><c r="A3" t="d"><v>2024-01-02T00:00:00</v></c></row>`],
    ["an array formula over a range", `<row r="3"><c r="A3"><f t="array" ref="A3:A4">B3:B4*2</f><v>0</v></c></row>`],
  ])("leaves the workbook to the library's whole read for %s, which reads it the same", (_, rows) => {
    const bytes = workbook({ sheet: sheetXml(HEAD + rows) });
    expect(readLargeWorkbook(bytes, "xlsx", 2, (b) => readWorkbook(b, "xlsx"), 0)).toBeNull();
    expect(sheetView(readWholeWorkbook(bytes, "xlsx", 2))).toEqual(sheetView(readWorkbook(checkedWorkbookBytes(bytes), "xlsx")));
  });

  it("leaves workbooks without a large worksheet, and .xls, to the library", () => {
    expect(readLargeWorkbook(workbook(), "xlsx", 2, (b) => readWorkbook(b, "xlsx"))).toBeNull();
    expect(readLargeWorkbook(workbook(), "xls", 2, (b) => readWorkbook(b, "xls"), 0)).toBeNull();
  });

  const texts = (sst: SharedStrings) => Array.from({ length: sst.length }, (_, i) => sst.get(i));
  const decoded = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

  it("reads shared strings' plain, rich, phonetic and escaped items", () => {
    const sst = SharedStrings.scan(new TextEncoder().encode(SST));
    expect(texts(sst)).toEqual(["head", " spaced & <b> ", "bold run", "漢字", "line\rbreak", ""]);
    expect(sst.get(6)).toBeUndefined();
    expect(decoded(sst.upTo(0))).toBe(SST.slice(0, SST.indexOf("<si>")) + "</sst>");
    expect(sst.upTo(6)).toBe(sst.upTo(7));
  });

  // The items as the byte scan finds them, beside the text cut after the first two.
  it.each([
    ["prefixed items", `<x:sst xmlns:x="m"><x:si><x:t>a</x:t></x:si><x:si><x:t>b</x:t></x:si><x:si><x:t>c</x:t></x:si></x:sst>`, ["a", "b", "c"], `<x:sst xmlns:x="m"><x:si><x:t>a</x:t></x:si><x:si><x:t>b</x:t></x:si></x:sst>`],
    ["empty and attributed items", `<sst><si/><si a="1"><t>é</t></si><si><t>z</t></si></sst>\n`, ["", "é", "z"], `<sst><si/><si a="1"><t>é</t></si></sst>\n`],
    ["other elements named like items", `<sst><sis><t>no</t></sis><si><t>a</t></si><six/><si><t>b</t></si></sst>`, ["a", "b"], `<sst><sis><t>no</t></sis><si><t>a</t></si><six/><si><t>b</t></si></sst>`],
    ["an item never closed", `<sst><si><t>a</t></si><si><t>b</t></si><si><t>open</t></sst>`, ["a", "b"], `<sst><si><t>a</t></si><si><t>b</t></si><si><t>open</t></sst>`],
  ])("finds %s in the part's bytes", (_, part, items, cut) => {
    const sst = SharedStrings.scan(new TextEncoder().encode(part));
    expect(texts(sst)).toEqual(items);
    expect(decoded(sst.upTo(2))).toBe(cut);
  });

  it("keeps a checked package's faults: a part whose CRC-32 does not match stops the read", () => {
    const bytes = workbook();
    // Flip one byte of the stored worksheet's compressed data: the package reader refuses the part.
    const broken = bytes.slice();
    const at = new TextDecoder("latin1").decode(broken).indexOf("xl/worksheets/sheet1.xml") + 60;
    broken[at] ^= 0xff;
    expect(() => readLargeWorkbook(broken, "xlsx", 2, (b) => readWorkbook(b, "xlsx"), 0)).toThrow();
  });
});

describe("the bounded first read of a workbook with large shared strings", () => {
  // Over 1 MiB of strings: the first read inflates only the items its rows use. Rich, phonetic and empty
  // items among them, so the cut falls after items of every shape.
  const ITEMS = Array.from({ length: 30_000 }, (_, i) =>
    i % 7 === 3 ? `<si><r><t>rich ${i}</t></r><r><rPr><b/></rPr><t xml:space="preserve"> run</t></r></si>` : i % 11 === 5 ? `<si><t/></si>` : i % 13 === 4 ? `<si><t>${i}</t><rPh sb="0" eb="1"><t>ア</t></rPh></si>` : `<si><t>text &amp; item ${"x".repeat(i % 30)} ${i}</t></si>`,
  );
  const strings = `<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="30000" uniqueCount="30000">${ITEMS.join("")}</sst>`;
  const rowsUsing = (index: (r: number) => number | null) =>
    Array.from({ length: 2_000 }, (_, r) => {
      const i = index(r);
      return `<row r="${r + 1}"><c r="A${r + 1}"><v>${r}</v></c>${i === null ? "" : `<c r="B${r + 1}" t="s"><v>${i}</v></c>`}</row>`;
    }).join("");

  it.each([
    ["rows using items out of order", (r: number) => (r * 37) % 3_000, true],
    ["rows using the last item early", (r: number) => (r === 5 ? 29_999 : r), false],
    ["first rows using no item", (r: number) => (r < 50 ? null : r), true],
  ])("reads its first rows as the library reads the whole package: %s", (_, index, cut) => {
    const bytes = makeWorkbook({ S: sheetXml(rowsUsing(index)), T: SMALL }, { ...PARTS, "xl/sharedStrings.xml": strings });
    expect(strings.length).toBeGreaterThan(1_048_576);
    const first = firstRowsPackage(bytes, 50);
    if (cut) expect(first.length).toBeLessThan(1_048_576);
    const ours = readWorkbook(first, "xlsx", 50);
    const theirs = readWorkbook(checkedWorkbookBytes(bytes), "xlsx", 50);
    for (const n of ["S", "T"]) expect(cellsOf(ours.Sheets[n]), n).toEqual(cellsOf(theirs.Sheets[n]));
  });
});

describe("the worker's workbook with a scanned sheet", () => {
  const rows = Array.from({ length: 30_000 }, (_, i) => `<row r="${i + 1}"><c r="A${i + 1}"><v>${i}</v></c><c r="B${i + 1}" t="s"><v>${i % 6}</v></c></row>`).join("");
  const big = makeWorkbook({ S: sheetXml(rows), T: SMALL }, PARTS);

  it("the first read keeps only the shared strings its rows use and still reads them", () => {
    const pkg = firstRowsPackage(big, 3);
    const wb = readWorkbook(pkg, "xlsx", 3);
    expect(cellsOf(wb.Sheets.S)).toEqual(cellsOf(readWorkbook(checkedWorkbookBytes(big), "xlsx", 3).Sheets.S));
    expect(new TextDecoder().decode(pkg)).not.toContain("line_x000D_break");
  });

  it("turns to the library's whole read when a deferred row needs it, keeping the edits made before", async () => {
    const odd = rows.replace(`<row r="29990"><c r="A29990"><v>29989</v></c>`, `<row r="29990"><c r="A29990" t="x"><v>29989</v></c>`);
    expect(odd).not.toBe(rows);
    const bytes = makeWorkbook({ S: sheetXml(odd), T: SMALL }, PARTS);
    const book = new SheetWorkbook();
    await book.handle({ type: "load", id: 1, bytes, ext: "xlsx", firstRows: 1_001, firstPage: null }, () => {});
    expect(deferredRows(book.wb!.Sheets.S)).toBeDefined();
    book.handle({ type: "edit", id: 2, sheet: "S", address: "A25000", kind: "n", value: 42 }, () => {});
    const page = { sheet: "S", pageStart: 29_000, rowLimit: 1_000 };
    book.blocks(page, book.layout(page).blocks.map((_, i) => i));
    const library = readWorkbook(checkedWorkbookBytes(bytes), "xlsx");
    const data = (ws: XLSX.WorkSheet) => ws["!data"] as XLSX.CellObject[][];
    expect(deferredRows(book.wb!.Sheets.S)).toBeUndefined();
    expect(data(book.wb!.Sheets.S)[29_989]).toEqual(data(library.Sheets.S)[29_989]);
    expect(data(book.wb!.Sheets.S)[24_999][0]).toMatchObject({ t: "n", v: 42 });
  }, 120_000);

  it("shows every row, takes an edit past the first rows and writes .xls and .xlsx as the library's own read would", async () => {
    const book = new SheetWorkbook();
    const answers: { type: string; sheets?: { totalRows: number }[] }[] = [];
    await book.handle({ type: "load", id: 1, bytes: big, ext: "xlsx", firstRows: 1_001, firstPage: null }, (a) => answers.push(a));
    expect(answers.map((a) => [a.type, a.sheets?.[0].totalRows])).toEqual([["preview", 1_001], ["loaded", 30_000]]);
    const page = { sheet: "S", pageStart: 29_000, rowLimit: 1_000 };
    const last = book.blocks(page, [book.layout(page).blocks.length - 1])[0];
    expect(last.includes(`<td data-addr="B29997"><span class="cv">bold run</span></td>`)).toBe(true);
    book.handle({ type: "edit", id: 2, sheet: "S", address: "A25000", kind: "n", value: 42 }, () => {});
    const library = readWorkbook(checkedWorkbookBytes(big), "xlsx");
    (library.Sheets.S["!data"] as XLSX.CellObject[][])[24_999][0] = { ...(library.Sheets.S["!data"] as XLSX.CellObject[][])[24_999][0], t: "n", v: 42 };
    for (const bookType of ["xls", "xlsx"] as const) {
      const ours = book.write(bookType, "ods", null, []);
      const theirs = new Uint8Array(XLSX.write(library, { bookType, type: "array", cellStyles: true }) as ArrayBuffer);
      const csv = (b: Uint8Array) => XLSX.utils.sheet_to_csv(XLSX.read(b, { type: "array" }).Sheets.S);
      expect(csv(ours.bytes)).toEqual(csv(theirs));
      expect(csv(ours.bytes).split("\n")[24_999]).toBe("42,漢字");
    }
  }, 120_000);
});

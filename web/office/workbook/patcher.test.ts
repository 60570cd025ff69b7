import { describe, expect, it } from "vitest";
import { strToU8, unzipSync, zipSync, strFromU8 } from "fflate";
import { patchWorkbookCells, withFullCalcOnLoad, type CellEdit } from "./patcher";
import { readCentralDirectory, localSpan } from "../package/zipDirectory";

const listEntries = (bytes: Uint8Array) => readCentralDirectory(bytes, { maxEntries: 100, tooManyEntries: "" }).entries;
import { makePackage, makeWorkbook, sheetXml } from "./testPackages";

const text = (bytes: Uint8Array, name: string) => strFromU8(unzipSync(bytes)[name]);
const edit = (address: string, value: number | string, sheetName = "S"): CellEdit => ({ sheetName, address, kind: typeof value === "number" ? "n" : "s", value });

function patchOne(sheetData: string, edits: CellEdit[]) {
  const pkg = makeWorkbook({ S: sheetXml(sheetData) });
  const res = patchWorkbookCells(pkg, edits);
  return { res, sheet: res.failed ? "" : text(res.bytes, "xl/worksheets/sheet1.xml"), pkg };
}

describe("patchWorkbookCells places values", () => {
  it.each([
    ["a number into a self-closing styled cell", `<row r="2"><c r="B2" s="4"/></row>`, [edit("B2", 12.5)], `<c r="B2" s="4"><v>12.5</v></c>`],
    ["text becomes an inline string", `<row r="2"><c r="B2" s="4" t="s"><v>0</v></c></row>`, [edit("B2", "hi")], `<c r="B2" s="4" t="inlineStr"><is><t>hi</t></is></c>`],
    ["text with edge white space keeps it", `<row r="1"/>`, [edit("A1", " a\n")], `<c r="A1" t="inlineStr"><is><t xml:space="preserve"> a\n</t></is></c>`],
    ["markup in text is escaped", ``, [edit("A1", `<img src=x onerror=alert(1)>&`)], `<t>&lt;img src=x onerror=alert(1)&gt;&amp;</t>`],
    ["a new row goes between rows 4 and 7", `<row r="4"><c r="A4"><v>1</v></c></row><row r="7"><c r="A7"><v>2</v></c></row>`, [edit("A5", 3)], `</row><row r="5"><c r="A5"><v>3</v></c></row><row r="7">`],
    ["column C lands between A and D", `<row r="1"><c r="A1"><v>1</v></c><c r="D1"><v>4</v></c></row>`, [edit("C1", 3)], `<c r="A1"><v>1</v></c><c r="C1"><v>3</v></c><c r="D1">`],
    ["a self-closing row takes content", `<row r="3" ht="20"/>`, [edit("B3", 1)], `<row r="3" ht="20"><c r="B3"><v>1</v></c></row>`],
    ["rows after the last one go at the end", `<row r="1"><c r="A1"><v>1</v></c></row>`, [edit("B9", 2), edit("A8", 1)], `</row><row r="8"><c r="A8"><v>1</v></c></row><row r="9"><c r="B9"><v>2</v></c></row>`],
    ["other children of the cell survive", `<row r="1"><c r="A1"><f>1+1</f><v>2</v><extLst/></c></row>`, [edit("A1", 5)], `<c r="A1"><v>5</v><extLst/></c>`],
    ["lower-case addresses are upper-cased", ``, [edit("b2", 1)], `<row r="2"><c r="B2"><v>1</v></c></row>`],
  ])("%s", (_name, data, edits, expected) => {
    const { res, sheet } = patchOne(data, edits);
    expect(res).toMatchObject({ applied: edits.length, failed: 0 });
    expect(sheet).toContain(expected);
  });

  it("writes into an empty sheetData element", () => {
    const pkg = makeWorkbook({ S: `<worksheet xmlns="x"><sheetData/></worksheet>` });
    const res = patchWorkbookCells(pkg, [edit("A1", 1)]);
    expect(text(res.bytes, "xl/worksheets/sheet1.xml")).toBe(`<worksheet xmlns="x"><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>`);
  });
});

describe("patchWorkbookCells refuses", () => {
  it.each([
    ["a cell of a shared formula group refuses the sheet", `<row r="1"><c r="A1"><f t="shared" si="0" ref="A1:A3">B1</f><v>1</v></c></row>`, [edit("A1", 2), edit("B5", 1)], 2],
    ["an array formula", `<row r="1"><c r="A1"><f t="array" ref="A1">B1</f></c></row>`, [edit("A1", 2)], 1],
    ["b2 after B2 is a duplicate", ``, [edit("B2", 1), edit("b2", 2)], 1],
    ["an unknown sheet", ``, [edit("A1", 1, "Nope")], 1],
    ["a text of 32,768 code points", ``, [edit("A1", "x".repeat(32_768))], 1],
    ["a text holding U+0000", ``, [edit("A1", "a\u0000")], 1],
    ["a number that is not finite", ``, [{ sheetName: "S", address: "A1", kind: "n", value: Infinity }], 1],
    ["column beyond XFD", ``, [edit("XFE1", 1)], 1],
    ["row beyond 1,048,576", ``, [edit("A1048577", 1)], 1],
    ["a row with a leading zero", ``, [edit("A01", 1)], 1],
  ])("%s", (_name, data, edits, failed) => {
    const { res, pkg } = patchOne(data, edits);
    expect(res).toMatchObject({ applied: 0, failed });
    expect(res.bytes).toEqual(pkg);
  });

  it("passes the largest text and the last cell", () => {
    const { res, sheet } = patchOne("", [edit("A1", "y".repeat(32_767)), edit("XFD1048576", 1)]);
    expect(res.failed).toBe(0);
    expect(sheet).toContain(`<c r="XFD1048576"><v>1</v></c>`);
  });

  it("takes 100,000 edits and throws at 100,001", () => {
    const pkg = makeWorkbook({ S: sheetXml("") });
    const many = Array.from({ length: 100_000 }, (_, i) => edit(`A${i + 1}`, i));
    expect(patchWorkbookCells(pkg, many).applied).toBe(100_000);
    expect(() => patchWorkbookCells(pkg, [...many, edit("B1", 1)])).toThrow("too many cell edits for one package patch");
  }, 120_000);

  it("throws for a package without the workbook parts", () => {
    expect(() => patchWorkbookCells(makePackage({ "a.xml": "<a/>" }), [edit("A1", 1)])).toThrow("not an editable OOXML workbook");
  });

  it("answers a copy of the input without edits", () => {
    const pkg = makeWorkbook({ S: sheetXml("") });
    const res = patchWorkbookCells(pkg, []);
    expect(res).toMatchObject({ applied: 0, failed: 0 });
    expect(res.bytes).toEqual(pkg);
    expect(res.bytes).not.toBe(pkg);
  });
});

describe("the calculation chain and recalculation", () => {
  const withFormula = `<row r="1"><c r="A1"><f>B1*2</f><v>2</v></c><c r="B1"><v>1</v></c></row>`;

  it("overwriting a formula drops the chain, its relationship and override, and asks for a full recalculation", () => {
    const pkg = makeWorkbook({ S: sheetXml(withFormula) }, {}, { calcChain: true, workbookExtra: `<calcPr calcId="191029"/>` });
    const out = unzipSync(patchWorkbookCells(pkg, [edit("A1", 7)]).bytes);
    expect(out["xl/calcChain.xml"]).toBeUndefined();
    expect(strFromU8(out["xl/_rels/workbook.xml.rels"])).not.toContain("calcChain");
    expect(strFromU8(out["[Content_Types].xml"])).not.toContain("calcChain");
    expect(strFromU8(out["xl/workbook.xml"])).toContain(`<calcPr calcId="191029" fullCalcOnLoad="1"/>`);
  });

  it("a plain edit keeps the chain but still asks for recalculation of the dependent formula", () => {
    const pkg = makeWorkbook({ S: sheetXml(withFormula) }, {}, { calcChain: true });
    const out = unzipSync(patchWorkbookCells(pkg, [edit("B1", 7)]).bytes);
    expect(out["xl/calcChain.xml"]).toBeDefined();
    expect(strFromU8(out["xl/_rels/workbook.xml.rels"])).toContain("calcChain");
    expect(strFromU8(out["xl/workbook.xml"])).toContain(`</sheets><calcPr fullCalcOnLoad="1"/></workbook>`);
  });

  it("a workbook without formulas keeps workbook.xml", () => {
    const pkg = makeWorkbook({ S: sheetXml(`<row r="1"><c r="A1"><v>1</v></c></row>`) });
    const before = unzipSync(pkg)["xl/workbook.xml"];
    expect(unzipSync(patchWorkbookCells(pkg, [edit("A1", 2)]).bytes)["xl/workbook.xml"]).toEqual(before);
  });

  it.each([
    [`<workbook><sheets/><definedNames><definedName name="x">S!A1</definedName></definedNames></workbook>`, `</definedNames><calcPr fullCalcOnLoad="1"/></workbook>`],
    [`<x:workbook><x:sheets></x:sheets></x:workbook>`, `</x:sheets><x:calcPr fullCalcOnLoad="1"/>`],
    [`<workbook><calcPr fullCalcOnLoad="0" calcId="1"></calcPr></workbook>`, `<calcPr calcId="1" fullCalcOnLoad="1">`],
  ])("calcPr in %s", (input, expected) => {
    expect(withFullCalcOnLoad(input)).toContain(expected);
  });
});

describe("the package around the edited sheet", () => {
  it("keeps every other entry's raw bytes and order", () => {
    const pkg = makeWorkbook({ S: sheetXml(`<row r="1"><c r="A1"><v>1</v></c></row>`), T: sheetXml("") }, { "xl/media/image1.png": new Uint8Array([1, 2, 3]) });
    const res = patchWorkbookCells(pkg, [edit("A1", 2)]);
    const before = listEntries(pkg);
    const after = listEntries(res.bytes);
    expect(after.map((e) => e.name)).toEqual(before.map((e) => e.name));
    const raw = (bytes: Uint8Array, e: (typeof before)[number]) => bytes.subarray(e.localOffset, localSpan(bytes, e, bytes.length).dataEnd);
    for (let i = 0; i < before.length; i++) {
      if (before[i].name === "xl/worksheets/sheet1.xml") continue;
      expect(raw(res.bytes, after[i])).toEqual(raw(pkg, before[i]));
    }
  });

  // A part whose stream is longer than its declared size: the lie has to fail, not come back cut short.
  it("refuses a part whose declared size is smaller than its data", () => {
    const big = "<worksheet><sheetData>" + "<row/>".repeat(20_000) + "</sheetData></worksheet>";
    const pkg = makeWorkbook({ S: big });
    const entries = listEntries(pkg);
    const sheet = entries.find((e) => e.name === "xl/worksheets/sheet1.xml")!;
    const lying = pkg.slice();
    const dv = new DataView(lying.buffer);
    dv.setUint32(sheet.recordOffset + 24, 10, true);
    dv.setUint32(sheet.localOffset + 22, 10, true);
    expect(() => patchWorkbookCells(lying, [edit("A1", 1)])).toThrow("workbook package expands beyond the safe limit");
  });

  it("refuses a part whose CRC-32 does not match", () => {
    const pkg = makeWorkbook({ S: sheetXml("") });
    const entries = listEntries(pkg);
    const sheet = entries.find((e) => e.name === "xl/worksheets/sheet1.xml")!;
    const bad = pkg.slice();
    new DataView(bad.buffer).setUint32(sheet.recordOffset + 16, sheet.crc ^ 1, true);
    expect(() => patchWorkbookCells(bad, [edit("A1", 1)])).toThrow(/CRC-32 does not match/);
  });

  it("refuses more than 10,000 entries and takes 10,000", () => {
    const files = (n: number) => {
      const parts: Record<string, Uint8Array> = {};
      for (let i = 0; i < n; i++) parts[`x/${i}`] = new Uint8Array(0);
      return parts;
    };
    const base = unzipSync(makeWorkbook({ S: sheetXml("") }));
    const ok = zipSync({ ...base, ...files(10_000 - Object.keys(base).length) });
    expect(patchWorkbookCells(ok, [edit("A1", 1)]).applied).toBe(1);
    const over = zipSync({ ...base, ...files(10_001 - Object.keys(base).length) });
    expect(() => patchWorkbookCells(over, [edit("A1", 1)])).toThrow("workbook package has too many entries");
  }, 120_000);

  it("refuses garbage and truncated packages", () => {
    const pkg = makeWorkbook({ S: sheetXml("") });
    expect(() => patchWorkbookCells(strToU8("not a zip at all"), [edit("A1", 1)])).toThrow(/damaged Office package/);
    expect(() => patchWorkbookCells(pkg.subarray(0, pkg.length - 30), [edit("A1", 1)])).toThrow(/damaged Office package/);
  });

});

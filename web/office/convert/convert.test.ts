import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import JSZip from "jszip";
import * as XLSX from "xlsx";
import { afterAll, describe, expect, it } from "vitest";
import { htmlToMarkdown } from "../../document/convert/htmlToMarkdown";
import { isTabularJson } from "./tabularJson";
import { docxBodyHtml, docxPage, docxToText } from "./word";
import { csvSheet, csvToHtml, csvToJson, csvToXlsx, firstSheet, jsonRows, jsonToCsv, jsonToXlsx, sheetToCsv, sheetToHtml, sheetToJson, sheetToTsv } from "./workbook";

const FIXTURES = resolve(__dirname, "../../../tests/fixtures/export");
const fixture = (name: string) => new Uint8Array(readFileSync(join(FIXTURES, name)));
const scratch = mkdtempSync(join(tmpdir(), "vesk-convert-"));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

function workbook(sheets: Record<string, unknown[][]>): Uint8Array {
  const wb = XLSX.utils.book_new();
  for (const [name, rows] of Object.entries(sheets)) XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet(rows), name);
  return new Uint8Array(XLSX.write(wb, { type: "array", bookType: "xlsx" }) as ArrayBuffer);
}

async function rewritten(bytes: Uint8Array, part: string, edit: (xml: string) => string): Promise<Uint8Array> {
  const zip = await JSZip.loadAsync(bytes);
  zip.file(part, edit(await zip.file(part)!.async("string")));
  return zip.generateAsync({ type: "uint8array" });
}

describe("CSV typing", () => {
  it.each([
    ["007", "s", "007"],
    ["3.14", "n", 3.14],
    ["-0.5", "n", -0.5],
    ["0", "n", 0],
    ["123456789012345", "n", 123456789012345],
    ["1234567890123456", "s", "1234567890123456"],
    ["12345678901234567890", "s", "12345678901234567890"],
    ["00.5", "s", "00.5"],
    ["1e5", "s", "1e5"],
    ["=1+1", "s", "=1+1"],
    ["1,5", "s", "1,5"],
  ])("%s is %s", (text, type, value) => {
    const sheet = csvSheet(`h\n"${text}"\n`);
    const cell = sheet["A2"] as XLSX.CellObject;
    expect(cell.t).toBe(type);
    expect(cell.v).toBe(value);
    expect(cell.f).toBeUndefined();
    if (type === "s") expect(cell.z).toBe("@");
  });

  it("our XLSX is read by openpyxl with text kept as text and numbers as numbers", () => {
    const path = join(scratch, "typed.xlsx");
    writeFileSync(path, csvToXlsx("code,amount,id,formula\n007,3.14,12345678901234567890,=1+1\n"));
    const out = execFileSync(
      "/usr/bin/python3",
      ["-c", "import sys, openpyxl\nws = openpyxl.load_workbook(sys.argv[1]).active\nprint(ws.title)\nfor c in ws[2]: print(type(c.value).__name__, c.value, c.data_type)", path],
      { encoding: "utf8" },
    );
    expect(out.trim().split("\n")).toEqual(["Sheet1", "str 007 s", "float 3.14 n", "str 12345678901234567890 s", "str =1+1 s"]);
  });

  it("CSV to JSON and to an HTML table page", () => {
    expect(JSON.parse(csvToJson("a,b\n007,\n"))).toEqual([{ a: "007", b: null }]);
    const page = csvToHtml("a\n<b>x</b>\n");
    expect(page.startsWith("<!doctype html>\n<html lang=\"zh\">")).toBe(true);
    expect(page).toContain("&lt;b&gt;x&lt;/b&gt;");
    expect(page).toContain("border:1px solid #dddddd");
  });
});

describe("JSON rows", () => {
  it.each([
    ["an array of records", '[{"a":1}]', true],
    ["an empty array", "[]", false],
    ["an object", '{"a":1}', false],
    ["an array holding null", '[{"a":1},null]', false],
    ["an array holding an array", "[[1]]", false],
    ["not JSON", "[{a:1}]", false],
  ])("%s is tabular: %s", (_name, text, want) => {
    expect(isTabularJson(text)).toBe(want);
  });

  it("nested records become dotted columns, other objects their JSON", () => {
    const rows = jsonRows('[{"id":1,"user":{"name":"a","geo":{"x":1}},"tags":["p","q"],"empty":{},"none":null}]');
    expect({ ...rows[0] }).toEqual({ id: 1, "user.name": "a", "user.geo.x": 1, tags: '["p","q"]', empty: "{}", none: null });
    expect(jsonToCsv('[{"a":1,"b":{"c":2}},{"d":3}]')).toBe("a,b.c,d\n1,2,\n,,3");
  });

  it("a __proto__ key is a column like any other, and changes no prototype", () => {
    const csv = jsonToCsv('[{"__proto__":{"polluted":1},"a":2}]');
    expect(csv).toBe("__proto__.polluted,a\n1,2");
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    const read = XLSX.read(jsonToXlsx('[{"__proto__":"x"}]'), { type: "array" });
    expect(XLSX.utils.sheet_to_csv(read.Sheets.Sheet1)).toBe("__proto__\nx");
  });
});

describe("workbooks", () => {
  const bytes = workbook({ Data: [["name", "n"], ["a,b", 1], ["c", null]], Other: [["x"]] });

  it("the first sheet as CSV, tab-separated text, JSON and an HTML page", () => {
    const sheet = firstSheet(bytes);
    expect(sheetToCsv(sheet)).toBe('name,n\n"a,b",1\nc,');
    expect(sheetToTsv(sheet)).toBe("name\tn\na,b\t1\nc\t");
    expect(JSON.parse(sheetToJson(sheet))).toEqual([{ name: "a,b", n: 1 }, { name: "c", n: null }]);
    expect(sheetToJson(sheet)).toContain('\n  {\n    "name"');
    expect(sheetToHtml(sheet)).toMatch(/<table[\s\S]*<td[^>]*>a,b<\/td>/);
  });

  it("a LibreOffice Calc workbook gives the CSV LibreOffice writes of it", () => {
    expect(sheetToCsv(firstSheet(fixture("calc-table.xlsx"))) + "\n").toBe(readFileSync(join(FIXTURES, "calc-table.csv"), "utf8"));
  });

  it("a workbook without sheets fails with 空工作簿", async () => {
    const empty = await rewritten(bytes, "xl/workbook.xml", (xml) => xml.replace(/<sheets>[\s\S]*<\/sheets>/, "<sheets/>"));
    expect(() => firstSheet(empty)).toThrow("空工作簿");
  });

  it("a sheet named __proto__ neither replaces the sheet map's prototype nor becomes the first sheet", async () => {
    const evil = await rewritten(bytes, "xl/workbook.xml", (xml) => xml.replace('name="Data"', 'name="__proto__"'));
    const sheet = firstSheet(evil);
    expect(sheetToCsv(sheet)).toBe("x");
    expect(({} as Record<string, unknown>)["!ref"]).toBeUndefined();
  });

  it("damaged bytes are refused by the library", () => {
    expect(() => firstSheet(bytes.slice(0, 200))).toThrow();
  });
});

describe("Word documents", () => {
  it("LibreOffice's Title and Quote styles become a level-1 heading and a quote", async () => {
    const markdown = htmlToMarkdown(await docxBodyHtml(fixture("word-styles.docx")));
    expect(markdown.split("\n")).toEqual(expect.arrayContaining(["# Quarterly Report", "> To be or not to be.", "中文段落。"]));
  });

  it("the HTML page wraps the converted body; the text is the raw text", async () => {
    const body = await docxBodyHtml(fixture("word-styles.docx"));
    expect(body).toContain('<h1 class="docx-title">Quarterly Report</h1>');
    const page = docxPage(body);
    expect(page).toMatch(/^<!doctype html>\n<html lang="zh">\n<head>\n<meta charset="utf-8">/);
    expect(page).toContain("max-width:900px");
    expect(await docxToText(fixture("word-styles.docx"))).toBe("Quarterly Report\n\nThe body says this plainly.\n\nTo be or not to be.\n\n中文段落。\n");
  });

  it("a damaged document is refused", async () => {
    await expect(docxBodyHtml(fixture("word-styles.docx").slice(0, 500))).rejects.toBeTruthy();
  });
});

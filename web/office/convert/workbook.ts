// Workbook conversions with SheetJS: the first sheet out as CSV, tab-separated text, JSON or an HTML table
// page, and CSV or JSON rows into a new workbook. No DOM: runs in the conversion worker.

import * as XLSX from "xlsx";
import type { WorkBook, WorkSheet } from "xlsx";
import { isRecord } from "./tabularJson";

// A workbook whose records were built with another prototype, or that carry an own "__proto__" key, is
// brought back to plain records before anything reads it.
function plain<T extends object>(value: T): T {
  if (Object.getPrototypeOf(value) !== Object.prototype) Object.setPrototypeOf(value, Object.prototype);
  if (Object.prototype.hasOwnProperty.call(value, "__proto__")) delete (value as Record<string, unknown>)["__proto__"];
  return value;
}

export function normaliseWorkbook(wb: WorkBook): WorkBook {
  plain(wb);
  if (wb.Sheets) {
    plain(wb.Sheets);
    for (const name of Object.keys(wb.Sheets)) plain(wb.Sheets[name]);
  }
  if (Array.isArray(wb.SheetNames)) wb.SheetNames = wb.SheetNames.filter((n) => n !== "__proto__");
  return wb;
}

export function firstSheet(bytes: Uint8Array): WorkSheet {
  const wb = normaliseWorkbook(XLSX.read(bytes, { type: "array" }));
  const name = wb.SheetNames?.[0];
  const sheet = name !== undefined ? wb.Sheets?.[name] : undefined;
  if (!sheet) throw "空工作簿";
  return sheet;
}

export function sheetToCsv(sheet: WorkSheet): string {
  return XLSX.utils.sheet_to_csv(sheet);
}

export function sheetToTsv(sheet: WorkSheet): string {
  return XLSX.utils.sheet_to_csv(sheet, { FS: "\t" });
}

export function sheetToJson(sheet: WorkSheet): string {
  return JSON.stringify(XLSX.utils.sheet_to_json(sheet, { defval: null }), null, 2);
}

const TABLE_PAGE_STYLE = [
  "table{border-collapse:collapse}",
  'body{font-family:-apple-system,"Segoe UI","Noto Sans","Noto Sans CJK SC","PingFang SC","Microsoft YaHei",sans-serif;font-size:14px}',
  "td,th{border:1px solid #dddddd;padding:4px 8px}",
].join("\n");

export function sheetToHtml(sheet: WorkSheet): string {
  const table = XLSX.utils.sheet_to_html(sheet, { header: "", footer: "" });
  return [
    "<!doctype html>",
    '<html lang="zh">',
    "<head>",
    '<meta charset="utf-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    `<style>\n${TABLE_PAGE_STYLE}\n</style>`,
    "</head>",
    "<body>",
    table,
    "</body>",
    "</html>",
    "",
  ].join("\n");
}

// A plain decimal with at most 15 significant digits: exact as a number, so it may become one.
const PLAIN_DECIMAL = /^-?(?:0|[1-9]\d*)(?:\.\d+)?$/;
function numberText(text: string): boolean {
  if (!PLAIN_DECIMAL.test(text)) return false;
  const digits = text.replace(/[-.]/g, "").replace(/^0+/, "");
  return digits.length <= 15;
}

// CSV text as a sheet: numbers where the text is a plain number, text (format "@") everywhere else, so that
// leading zeros, long digit strings and formulas stay as they were written.
export function csvSheet(csv: string): WorkSheet {
  const wb = normaliseWorkbook(XLSX.read(csv, { type: "string", raw: true }));
  const sheet = wb.Sheets[wb.SheetNames[0]];
  if (!sheet) throw "空工作簿";
  for (const address of Object.keys(sheet)) {
    if (address.startsWith("!")) continue;
    const cell = sheet[address] as XLSX.CellObject;
    if (cell.t !== "s" || typeof cell.v !== "string") continue;
    if (numberText(cell.v)) {
      sheet[address] = { t: "n", v: Number(cell.v) };
    } else {
      delete cell.f;
      cell.z = "@";
    }
  }
  return sheet;
}

function workbookBytes(sheet: WorkSheet): Uint8Array {
  const wb = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(wb, sheet, "Sheet1");
  return new Uint8Array(XLSX.write(wb, { type: "array", bookType: "xlsx" }) as ArrayBuffer);
}

export function csvToXlsx(csv: string): Uint8Array {
  return workbookBytes(csvSheet(csv));
}

export function csvToJson(csv: string): string {
  return sheetToJson(csvSheet(csv));
}

export function csvToHtml(csv: string): string {
  return sheetToHtml(csvSheet(csv));
}

function isPlainRecord(value: unknown): value is Record<string, unknown> {
  return isRecord(value) && (Object.getPrototypeOf(value) === Object.prototype || Object.getPrototypeOf(value) === null);
}

// Nested records become dotted columns; arrays, empty records and other objects are written as JSON.
function flatten(record: Record<string, unknown>, prefix: string, out: Record<string, unknown>): Record<string, unknown> {
  for (const key of Object.keys(record)) {
    const value = record[key];
    const column = prefix + key;
    if (isPlainRecord(value) && Object.keys(value).length > 0) flatten(value, column + ".", out);
    else if (typeof value === "object" && value !== null) out[column] = JSON.stringify(value);
    else out[column] = value;
  }
  return out;
}

export function jsonRows(text: string): Record<string, unknown>[] {
  const rows = JSON.parse(text) as Record<string, unknown>[];
  return rows.map((r) => flatten(r, "", Object.create(null) as Record<string, unknown>));
}

function jsonSheet(text: string): WorkSheet {
  const rows = jsonRows(text);
  const header: string[] = [];
  const seen = new Set<string>();
  for (const r of rows) for (const k of Object.keys(r)) if (!seen.has(k)) seen.add(k), header.push(k);
  return XLSX.utils.json_to_sheet(rows, { header });
}

export function jsonToCsv(text: string): string {
  return sheetToCsv(jsonSheet(text));
}

export function jsonToXlsx(text: string): Uint8Array {
  return workbookBytes(jsonSheet(text));
}

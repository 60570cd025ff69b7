// The conversions the worker runs, by name: Word through mammoth, workbooks through SheetJS.
import { docxBodyHtml, docxToText } from "./word";
import { csvToHtml, csvToJson, csvToXlsx, firstSheet, jsonToCsv, jsonToXlsx, sheetToCsv, sheetToHtml, sheetToJson, sheetToTsv } from "./workbook";

export const OPERATIONS = {
  docxBodyHtml: (bytes: Uint8Array) => docxBodyHtml(bytes),
  docxText: (bytes: Uint8Array) => docxToText(bytes),
  sheetCsv: (bytes: Uint8Array) => sheetToCsv(firstSheet(bytes)),
  sheetTsv: (bytes: Uint8Array) => sheetToTsv(firstSheet(bytes)),
  sheetJson: (bytes: Uint8Array) => sheetToJson(firstSheet(bytes)),
  sheetHtml: (bytes: Uint8Array) => sheetToHtml(firstSheet(bytes)),
  csvXlsx: (text: string) => csvToXlsx(text),
  csvJson: (text: string) => csvToJson(text),
  csvHtml: (text: string) => csvToHtml(text),
  jsonCsv: (text: string) => jsonToCsv(text),
  jsonXlsx: (text: string) => jsonToXlsx(text),
} as const;

export type Operation = keyof typeof OPERATIONS;
export type OperationInput<K extends Operation> = Parameters<(typeof OPERATIONS)[K]>[0];

export async function runOperation<K extends Operation>(op: K, input: OperationInput<K>): Promise<string | Uint8Array> {
  const fn = OPERATIONS[op] as (i: OperationInput<K>) => string | Uint8Array | Promise<string | Uint8Array>;
  return fn(input);
}

import { describe, expect, it, vi } from "vitest";
import * as XLSX from "xlsx";
import type { ExportSource } from "../../../document/exportContract";
import { produceFromText } from "./produce";

function source(path: string, text: string, encoding?: string): ExportSource {
  return { kind: "text", path, targetPath: "/out/x", text, ...(encoding ? { encoding } : {}), content: async () => null, invoke: vi.fn() };
}

describe("text documents saved as another format", () => {
  it.each([
    ["a GB18030 CSV gains a byte-order mark", "/a/t.csv", "a,b\n", "GB18030", "csv", { text: "\uFEFFa,b\n" }],
    ["a UTF-8 CSV is written unchanged", "/a/t.csv", "a,b\n", "UTF-8", "csv", { text: "a,b\n" }],
    ["a mark already there is not doubled", "/a/t.tsv", "\uFEFFa\tb\n", "UTF-16LE", "tsv", { text: "\uFEFFa\tb\n" }],
    ["CSV has no YAML", "/a/t.csv", "a\n", undefined, "yaml", { refused: "CSV 暂不能存成 .yaml" }],
    ["a JSON object is not a table", "/a/t.json", '{"a":1}', undefined, "csv", { refused: "该 JSON 不是表格型（对象数组），转 CSV/Excel 需要表格型；可转 YAML 或原样存 .json" }],
    ["a JSON object goes to YAML", "/a/t.json", '{"a":{"b":[1,2]},"c":"x"}', undefined, "yaml", { text: "a:\n  b:\n    - 1\n    - 2\nc: x\n" }],
    ["JSON to JSON is the text", "/a/t.json", "[1]", undefined, "json", { text: "[1]" }],
    ["a JSON table to CSV", "/a/t.json", '[{"a":1,"b":{"c":2}}]', undefined, "csv", { text: "a,b.c\n1,2" }],
    ["a JSON table has no HTML", "/a/t.json", '[{"a":1}]', undefined, "html", { refused: "JSON 暂不能存成 .html" }],
    ["other text is written as it is", "/a/t.yaml", "k: v\n", undefined, "txt", { text: "k: v\n" }],
  ])("%s", async (_name, path, text, encoding, target, want) => {
    expect(await produceFromText(source(path, text, encoding), target)).toEqual(want);
  });

  it("a CSV becomes a one-sheet workbook named Sheet1 that keeps 007 as text", async () => {
    const out = await produceFromText(source("/a/t.csv", "code,n\n007,3.14\n"), "xlsx");
    const wb = XLSX.read((out as { bytes: Uint8Array }).bytes, { type: "array" });
    expect(wb.SheetNames).toEqual(["Sheet1"]);
    expect(wb.Sheets.Sheet1.A2.v).toBe("007");
    expect(wb.Sheets.Sheet1.B2.v).toBe(3.14);
  });
});

import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import type { ExportContent, ExportSource } from "../../../document/exportContract";
import { produceFromWorkbook } from "./produce";

const FIXTURES = resolve(__dirname, "../../../../tests/fixtures/export");

function source(content: ExportContent | null = null): ExportSource {
  return {
    kind: "sheet",
    path: "/a/table.xlsx",
    targetPath: "/out/x",
    text: "",
    content: async () => content,
    invoke: (async () => new Uint8Array(readFileSync(resolve(FIXTURES, "calc-table.xlsx"))).buffer) as ExportSource["invoke"],
  };
}

describe("a workbook saved as", () => {
  it.each([
    ["csv", readFileSync(resolve(FIXTURES, "calc-table.csv"), "utf8").trimEnd()],
    ["txt", "name\tcode\tamount\tnote\n苹果\t007\t3.5\tred, round\npear\t12345678901234567890\t42\t"],
  ])("%s: the first sheet", async (target, want) => {
    expect(await produceFromWorkbook(source(), target)).toEqual({ text: want });
  });

  it("json: rows keyed by the header, empty cells null", async () => {
    const out = (await produceFromWorkbook(source(), "json")) as { text: string };
    expect(JSON.parse(out.text)[1]).toEqual({ name: "pear", code: "12345678901234567890", amount: 42, note: null });
  });

  it.each([
    ["the view's bytes", { bytes: new Uint8Array([7]) }, { bytes: new Uint8Array([7]) }],
    ["nothing from the view", null, { copyFrom: "/a/table.xlsx" }],
  ])("xlsx with %s", async (_name, content, want) => {
    expect(await produceFromWorkbook(source(content), "xlsx")).toEqual(want);
  });
});

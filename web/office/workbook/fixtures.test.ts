import { describe, expect, it } from "vitest";
import fs from "node:fs";
import path from "node:path";
import { strFromU8, unzipSync } from "fflate";
import { readWorkbookFidelity } from "./fidelity";
import { patchWorkbookCells } from "./patcher";

// The workbooks LibreOffice wrote (tests/fixtures/office/make-sheets.sh).
const fixture = (name: string) => new Uint8Array(fs.readFileSync(path.resolve(__dirname, "../../../tests/fixtures/office/sheets", name)));

describe("a LibreOffice workbook", () => {
  it("gives its look: frozen row, hidden column and sheet, scales, bars, filter, picture and chart", async () => {
    const model = await readWorkbookFidelity(fixture("features.xlsx"));
    expect([...model.sheets.values()].map((s) => [s.name, s.visibility])).toEqual([["Data", "visible"], ["Hidden", "hidden"]]);
    const data = model.sheets.get("Data")!;
    expect(data.freeze).toEqual({ topRows: 1, leftCols: 0 });
    expect(data.columns.find((c) => c.min === 2)?.hidden).toBe(true);
    expect(data.cells.get("B2")?.conditionalCss).toMatch(/^background:#F8696B/);
    expect(data.cells.get("B5")?.conditionalCss).toMatch(/background:#63BE7B/);
    expect(data.cells.get("D5")?.conditionalCss).toContain("linear-gradient(90deg");
    expect(data.cells.get("A1")?.classes).toContain("has-filter");
    expect(data.cells.get("A1")?.baseCss).toContain("font-weight:600");
    const kinds = data.drawings.map((d) => d.kind).sort();
    expect(kinds).toEqual(["chart", "image"]);
    const chart = data.drawings.find((d) => d.kind === "chart");
    if (chart?.kind !== "chart") throw new Error("no chart");
    expect(chart.chart.series[0].values).toEqual([10, 20, 30, 40]);
    expect(chart.chart.series[0].categories).toEqual(["alpha", "beta", "gamma", "delta"]);
    expect(model.unplacedImages).toEqual([]);
  });

  it("takes a number and a text edit into that sheet's part and asks for recalculation", () => {
    const before = unzipSync(fixture("features.xlsx"));
    const res = patchWorkbookCells(fixture("features.xlsx"), [
      { sheetName: "Data", address: "B2", kind: "n", value: 15 },
      { sheetName: "Data", address: "A3", kind: "s", value: "bêta & co" },
    ]);
    expect(res).toMatchObject({ applied: 2, failed: 0 });
    const after = unzipSync(res.bytes);
    const changed = Object.keys(before).filter((n) => strFromU8(before[n]) !== strFromU8(after[n] ?? new Uint8Array()));
    expect(changed.sort()).toEqual(["xl/workbook.xml", "xl/worksheets/sheet1.xml"]);
    expect(strFromU8(after["xl/workbook.xml"])).toContain('fullCalcOnLoad="1"');
  });

  it("refuses an edit inside the shared formula group", () => {
    const bytes = fixture("shared-formula.xlsx");
    const res = patchWorkbookCells(bytes, [{ sheetName: "Data", address: "B8", kind: "n", value: 1 }]);
    expect(res).toMatchObject({ applied: 0, failed: 1 });
  });
});

import { describe, expect, it } from "vitest";
import { zipSync } from "fflate";
import { applyTint, defaultColorContext } from "./colors";
import { resolveColor } from "./styles";
import { readWorkbookFidelity } from "./fidelity";
import { parseXml } from "./xml";
import { makeWorkbook, sheetXml } from "./testPackages";
import { listPackageMedia, naturalCompare } from "../package/media";
import { readPackage } from "../package/read";

const el = (xml: string) => parseXml(xml).documentElement;
const row = (r: number, values: (number | string)[]) =>
  `<row r="${r}">${values.map((v, i) => `<c r="${String.fromCharCode(65 + i)}${r}"${typeof v === "string" ? ` t="inlineStr"><is><t>${v}</t></is>` : `><v>${v}</v>`}</c>`).join("")}</row>`;
const column = (values: number[]) => values.map((v, i) => row(i + 1, [v])).join("");

async function oneSheet(sheet: string, more: Record<string, string | Uint8Array> = {}) {
  const model = await readWorkbookFidelity(makeWorkbook({ S: sheet }, more));
  return model.sheets.get("S")!;
}

describe("colours", () => {
  const ctx = defaultColorContext();
  it.each([
    ["eight digits of opaque green", `<color rgb="FF00B050"/>`, "#00B050"],
    ["theme 4 with tint 0.4", `<color theme="4" tint="0.4"/>`, applyTint("#4472C4", 0.4)],
    ["indexed 16", `<color indexed="16"/>`, "#800000"],
    ["indexed 64 falls back", `<color indexed="64"/>`, "#123456"],
    ["auto", `<color auto="1"/>`, "#000000"],
    ["a negative tint darkens", `<color rgb="FFFFFF" tint="-0.5"/>`, "#808080"],
  ])("%s", (_n, xml, expected) => {
    expect(resolveColor(el(xml), "#123456", ctx)).toBe(expected);
  });

  it("a positive tint moves each channel toward white: c × 0.6 + 102", () => {
    expect(applyTint("#4472C4", 0.4)).toBe("#" + [0x44, 0x72, 0xc4].map((c) => Math.round(c * 0.6 + 102).toString(16).toUpperCase().padStart(2, "0")).join(""));
  });
});

describe("conditional formats", () => {
  const cf = (rule: string, ref = "A1:A4") => `<conditionalFormatting sqref="${ref}">${rule}</conditionalFormatting>`;
  const styles = `<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><dxfs count="1"><dxf><font><b/></font></dxf></dxfs></styleSheet>`;
  const matched = (s: Awaited<ReturnType<typeof oneSheet>>, n: number) =>
    Array.from({ length: n }, (_, i) => `A${i + 1}`).filter((a) => s.cells.get(a)?.conditionalCss);

  it.each([
    ["cellIs between with formulas 10 and 5 matches 7", [3, 7, 12], `<cfRule type="cellIs" dxfId="0" priority="1" operator="between"><formula>10</formula><formula>5</formula></cfRule>`, ["A2"]],
    ["top10 rank 3", [1, 5, 9, 12], `<cfRule type="top10" dxfId="0" priority="1" rank="3"/>`, ["A2", "A3", "A4"]],
    ["top10 rank 3 bottom", [1, 5, 9, 12], `<cfRule type="top10" dxfId="0" priority="1" rank="3" bottom="1"/>`, ["A1", "A2", "A3"]],
    ["top 50 percent of four values is two of them", [1, 5, 9, 12], `<cfRule type="top10" dxfId="0" priority="1" rank="50" percent="1"/>`, ["A3", "A4"]],
    ["above average", [1, 2, 3, 10], `<cfRule type="aboveAverage" dxfId="0" priority="1"/>`, ["A4"]],
    ["duplicates", [1, 2, 2, 3], `<cfRule type="duplicateValues" dxfId="0" priority="1"/>`, ["A2", "A3"]],
    ["greater than", [1, 2, 3, 4], `<cfRule type="cellIs" dxfId="0" priority="1" operator="greaterThan"><formula>=2</formula></cfRule>`, ["A3", "A4"]],
    [
      "stopIfTrue hides later rules",
      [1, 5],
      `<cfRule type="cellIs" priority="1" operator="greaterThan" stopIfTrue="1"><formula>0</formula></cfRule><cfRule type="cellIs" dxfId="0" priority="2" operator="greaterThan"><formula>0</formula></cfRule>`,
      [],
    ],
  ])("%s", async (_n, values, rule, expected) => {
    const s = await oneSheet(sheetXml(column(values), cf(rule)), { "xl/styles.xml": styles });
    expect(matched(s, values.length)).toEqual(expected);
  });

  it("data bars run from 0 % to 100 % and equal values fill the bar", async () => {
    const bar = `<cfRule type="dataBar" priority="1"><dataBar><cfvo type="min"/><cfvo type="max"/><color rgb="FF638EC6"/></dataBar></cfRule>`;
    const s = await oneSheet(sheetXml(column([-5, 5]), cf(bar, "A1:A2")));
    expect(s.cells.get("A1")!.conditionalCss).toContain("#638EC666 0%,transparent 0%");
    expect(s.cells.get("A2")!.conditionalCss).toContain("#638EC666 100%,transparent 100%");
    const same = await oneSheet(sheetXml(column([3, 3]), cf(bar, "A1:A2")));
    expect(same.cells.get("A1")!.conditionalCss).toContain("100%,transparent 100%");
  });

  it("a three-colour scale blends by the value's place", async () => {
    const scale = `<cfRule type="colorScale" priority="1"><colorScale><cfvo type="min"/><cfvo type="percentile" val="50"/><cfvo type="max"/><color rgb="FF000000"/><color rgb="FFFF0000"/><color rgb="FFFFFFFF"/></colorScale></cfRule>`;
    const s = await oneSheet(sheetXml(column([0, 5, 10]), cf(scale, "A1:A3")));
    expect(["A1", "A2", "A3"].map((a) => s.cells.get(a)!.conditionalCss)).toEqual(["background:#000000", "background:#FF0000", "background:#FFFFFF"]);
  });

  it("icon sets mark high, middle and low values", async () => {
    const s = await oneSheet(sheetXml(column([0, 5, 10]), cf(`<cfRule type="iconSet" priority="1"><iconSet><cfvo type="percent" val="0"/></iconSet></cfRule>`, "A1:A3")));
    expect(["A1", "A2", "A3"].map((a) => s.cells.get(a)!.icon)).toEqual(["▼", "●", "▲"]);
    expect(s.cells.get("A1")!.classes).toContain("has-cf-icon");
  });
});

describe("tables", () => {
  it("TableStyleMedium9 takes the accent at 4 + (8 mod 6)", async () => {
    const table = `<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="1" name="T" ref="A1:B3"><tableStyleInfo name="TableStyleMedium9" showRowStripes="1"/></table>`;
    const sheet = sheetXml(row(1, ["h", "i"]) + row(2, [1, 2]) + row(3, [3, 4]), `<tableParts count="1"><tablePart r:id="rT"/></tableParts>`);
    const s = await oneSheet(sheet, {
      "xl/worksheets/_rels/sheet1.xml.rels": `<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rT" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/table" Target="../tables/table1.xml"/></Relationships>`,
      "xl/tables/table1.xml": table,
    });
    expect(s.cells.get("A1")!.tableCss).toContain("background:#A5A5A5");
    expect(s.cells.get("A3")!.tableCss).toContain("background:" + applyTint("#A5A5A5", 0.86));
    expect(s.cells.get("A2")?.tableCss ?? "").not.toContain("background");
  });
});

describe("sheet layout and drawings", () => {
  const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const drawingRels = (target: string) =>
    `<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rP" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="${target}"/></Relationships>`;
  const anchor = (row: number) =>
    `<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">` +
    `<xdr:oneCellAnchor><xdr:from><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>${row}</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:ext cx="952500" cy="476250"/>` +
    `<xdr:pic><xdr:nvPicPr><xdr:cNvPr id="2" name="Logo"/></xdr:nvPicPr><xdr:blipFill><a:blip r:embed="rP"/></xdr:blipFill></xdr:pic><xdr:clientData/></xdr:oneCellAnchor></xdr:wsDr>`;
  const withPicture = (row: number, media: string, parts: Record<string, Uint8Array | string>) => ({
    "xl/worksheets/_rels/sheet1.xml.rels": `<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rD" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing" Target="../drawings/drawing1.xml"/></Relationships>`,
    "xl/drawings/drawing1.xml": anchor(row),
    "xl/drawings/_rels/drawing1.xml.rels": drawingRels(media),
    ...parts,
  });
  const sheetWithDrawing = sheetXml(row(1, [1]), `<drawing r:id="rD"/>`, `<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" state="frozen"/></sheetView></sheetViews><sheetFormatPr defaultRowHeight="15"/><cols><col min="2" max="3" width="20" customWidth="1"/><col min="4" max="4" width="5" hidden="1"/></cols>`);

  it("reads frozen panes, columns and a picture placed by its anchor", async () => {
    const s = await oneSheet(sheetWithDrawing, withPicture(2, "../media/image1.png", { "xl/media/image1.png": png }));
    expect(s.freeze).toEqual({ topRows: 1, leftCols: 0 });
    expect(s.columns).toEqual([{ min: 1, max: 2, widthPx: 149, hidden: false }, { min: 3, max: 3, widthPx: 37.25, hidden: true }]);
    const d = s.drawings[0];
    expect(d).toMatchObject({ kind: "image", id: "S:0", name: "Logo", x: 8.43 * 7.45, y: 40, width: 100, height: 50, zIndex: 1, mime: "image/png", mediaPath: "xl/media/image1.png" });
  });

  it("a drawing anchored at row 150,000 is placed at row 100,000", async () => {
    const s = await oneSheet(sheetXml(row(1, [1]), `<drawing r:id="rD"/>`), withPicture(150_000, "../media/image1.png", { "xl/media/image1.png": png }));
    expect(s.drawings[0].y).toBe(100_000 * 20);
  });

  it("a missing picture part loses the model for a package read whole, and only the URL for a large one", async () => {
    const pkg = makeWorkbook({ S: sheetWithDrawing }, withPicture(2, "../media/gone.png", {}));
    await expect(readWorkbookFidelity(pkg)).rejects.toThrow("missing workbook binary part: xl/media/gone.png");
    const large = await readWorkbookFidelity(pkg, (part) => `office://x/${part}`);
    expect(large.sheets.get("S")!.drawings[0]).toMatchObject({ url: "office://x/xl/media/gone.png", bytes: new Uint8Array(0) });
  });

  it("lists pictures no drawing placed, in natural order", async () => {
    const model = await readWorkbookFidelity(makeWorkbook({ S: sheetXml("") }, { "xl/media/image10.png": png, "xl/media/image2.jpg": png, "xl/media/x.emf": png }));
    expect(model.unplacedImages.map((i) => [i.id, i.mime])).toEqual([["unplaced:xl/media/image2.jpg", "image/jpeg"], ["unplaced:xl/media/image10.png", "image/png"]]);
  });
});

describe("charts", () => {
  it("reads series from cached points and, without them, from the sheet's own cells", async () => {
    const chart =
      `<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><c:chart><c:title><c:tx><c:rich><a:p><a:r><a:t>&lt;b&gt;Sales</a:t></a:r></a:p></c:rich></c:tx></c:title><c:plotArea><c:barChart><c:barDir val="col"/>` +
      `<c:ser><c:tx><c:v>Cached</c:v></c:tx><c:cat><c:strRef><c:strCache><c:pt idx="1"><c:v>b</c:v></c:pt><c:pt idx="0"><c:v>a</c:v></c:pt></c:strCache></c:strRef></c:cat><c:val><c:numRef><c:numCache><c:pt idx="0"><c:v>1</c:v></c:pt><c:pt idx="1"><c:v>2</c:v></c:pt></c:numCache></c:numRef></c:val></c:ser>` +
      `<c:ser><c:val><c:numRef><c:f>'S'!$A$1:$A$3</c:f></c:numRef></c:val></c:ser></c:barChart></c:plotArea></c:chart></c:chartSpace>`;
    const drawing = `<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><xdr:absoluteAnchor><xdr:pos x="0" y="0"/><xdr:graphicFrame><xdr:nvGraphicFramePr><xdr:cNvPr id="3" name=""/></xdr:nvGraphicFramePr><a:graphic><a:graphicData><c:chart r:id="rC"/></a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:absoluteAnchor></xdr:wsDr>`;
    const s = await oneSheet(sheetXml(row(1, [4]) + row(2, ["x"]) + row(3, [6]), `<drawing r:id="rD"/>`), {
      "xl/worksheets/_rels/sheet1.xml.rels": `<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rD" Type="x/drawing" Target="../drawings/drawing1.xml"/></Relationships>`,
      "xl/drawings/drawing1.xml": drawing,
      "xl/drawings/_rels/drawing1.xml.rels": `<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rC" Type="x/chart" Target="../charts/chart1.xml"/></Relationships>`,
      "xl/charts/chart1.xml": chart,
    });
    const d = s.drawings[0];
    expect(d).toMatchObject({ kind: "chart", name: "Drawing 1", width: 320, height: 200 });
    if (d.kind !== "chart") throw new Error("not a chart");
    expect(d.chart).toEqual({
      type: "column",
      title: "<b>Sales",
      series: [
        { name: "Cached", categories: ["a", "b"], values: [1, 2], color: null },
        { name: "Series 2", categories: [], values: [4, 6], color: null },
      ],
    });
  });
});

describe("bad packages", () => {
  it("throws for 10,001 entries and reads 10,000", async () => {
    const { unzipSync } = await import("fflate");
    const base = unzipSync(makeWorkbook({ S: sheetXml("") }));
    const fill = (n: number) => Object.fromEntries(Array.from({ length: n - Object.keys(base).length }, (_, i) => [`x/${i}`, new Uint8Array(0)]));
    await expect(readWorkbookFidelity(zipSync({ ...base, ...fill(10_000) }))).resolves.toBeDefined();
    await expect(readWorkbookFidelity(zipSync({ ...base, ...fill(10_001) }))).rejects.toThrow("workbook package has too many entries");
  }, 120_000);

  it("refuses a part with entity definitions instead of expanding them", async () => {
    const bomb = `<?xml version="1.0"?><!DOCTYPE x [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>&b;</t></is></c></row></sheetData></worksheet>`;
    await expect(readWorkbookFidelity(makeWorkbook({ S: bomb }))).rejects.toThrow("invalid workbook XML");
  });

  it("refuses a worksheet declared too large for the XML limit before reading the shared strings", async () => {
    // The shared strings are not XML at all: reading them first would fail differently.
    const bytes = makeWorkbook({ S: sheetXml("") }, { "xl/sharedStrings.xml": "<sst><si>" });
    const name = new TextEncoder().encode("xl/worksheets/sheet1.xml");
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    for (let at = bytes.length - 46; at >= 0; at--) {
      if (view.getUint32(at, true) !== 0x02014b50 || view.getUint16(at + 28, true) !== name.length) continue;
      if (name.every((b, i) => bytes[at + 46 + i] === b)) view.setUint32(at + 24, 33_554_432 * 3 + 1, true);
    }
    await expect(readWorkbookFidelity(bytes)).rejects.toThrow("workbook XML part is too large: xl/worksheets/sheet1.xml");
  });

  it("requires the workbook part", async () => {
    await expect(readWorkbookFidelity(zipSync({ "a.txt": new Uint8Array(1) }))).rejects.toThrow("missing workbook part: xl/workbook.xml");
  });
});

describe("listPackageMedia", () => {
  it("lists the raster pictures under a folder in natural order", async () => {
    const pkg = readPackage(zipSync({ "ppt/media/image10.PNG": new Uint8Array(1), "ppt/media/image2.gif": new Uint8Array(2), "ppt/media/a.emf": new Uint8Array(1), "ppt/slides/x.png": new Uint8Array(1) }));
    const list = listPackageMedia(pkg, "ppt/media/");
    expect(list.map((m) => [m.name, m.blob.type, m.blob.size])).toEqual([["image2.gif", "image/gif", 2], ["image10.PNG", "image/png", 1]]);
    expect(["b10", "b2", "a", "b02"].sort(naturalCompare)).toEqual(["a", "b2", "b02", "b10"]);
  });
});

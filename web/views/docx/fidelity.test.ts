import { readFileSync } from "node:fs";
import path from "node:path";
import { strToU8, zipSync } from "fflate";
import { describe, expect, it } from "vitest";
import { applyDocxFidelity } from "./applyFidelity";
import { readDocxFidelity } from "./fidelity";

const W = 'xmlns:w="w" xmlns:wp="wp" xmlns:a="a" xmlns:wps="wps"';
function docx(parts: { body?: string; styles?: string; theme?: string }): Uint8Array {
  const files: Record<string, Uint8Array> = {};
  if (parts.body !== undefined) files["word/document.xml"] = strToU8(`<w:document ${W}><w:body>${parts.body}</w:body></w:document>`);
  if (parts.styles !== undefined) files["word/styles.xml"] = strToU8(`<w:styles ${W}>${parts.styles}</w:styles>`);
  if (parts.theme !== undefined) files["word/theme/Theme1.xml"] = strToU8(`<a:theme xmlns:a="a"><a:themeElements>${parts.theme}</a:themeElements></a:theme>`);
  return zipSync(files);
}

const THEME = `<a:clrScheme><a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1><a:accent1><a:srgbClr val="4472c4"/></a:accent1></a:clrScheme>
<a:fontScheme><a:majorFont><a:latin typeface="Calibri Light"/><a:ea typeface=""/><a:font script="Jpan" typeface="Yu Mincho"/><a:font script="Hans" typeface="等线 Light"/></a:majorFont>
<a:minorFont><a:latin typeface="Cal;ib{ri}"/><a:ea typeface=""/><a:font script="Hans" typeface="等线"/></a:minorFont></a:fontScheme>`;

describe("readDocxFidelity", () => {
  it("reads the rich fixture's page geometry", async () => {
    const bytes = new Uint8Array(readFileSync(path.resolve(__dirname, "../../../tests/fixtures/office/word-rich.docx")));
    const model = await readDocxFidelity(bytes);
    expect(model.sections).toEqual([{ widthPt: 612, heightPt: 792, marginTopPt: 93.6, marginRightPt: 72, marginBottomPt: 93.6, marginLeftPt: 72 }]);
    expect(model.tables).toHaveLength(1);
    expect(model.drawings.length).toBeGreaterThanOrEqual(1);
  });

  it.each([
    ["no script: the Hans list", "", '"Calibri Light", "等线 Light", "Songti SC", "SimSun", serif', '"Calibri", "等线", "PingFang SC", "Microsoft YaHei", sans-serif'],
    ["Japanese", '<w:docDefaults><w:rPr><w:lang w:eastAsia="ja-JP"/></w:rPr></w:docDefaults>', '"Calibri Light", "Yu Mincho", "等线 Light", "Songti SC", "SimSun", serif', null],
  ])("gives the theme's font lists, %s", async (_name, styles, major, minor) => {
    const model = await readDocxFidelity(docx({ body: "", styles, theme: THEME }));
    expect(model.themeCss).toContain(`--docx-majorHAnsi-font:${major}`);
    expect(model.themeCss).toContain(`--docx-majorBidi-font:${major}`);
    if (minor) expect(model.themeCss).toContain(`--docx-minorEastAsia-font:${minor}`);
  });

  it("gives one default section when the body has none, and fails on XML it cannot parse", async () => {
    expect((await readDocxFidelity(docx({ body: "<w:p/>" }))).sections).toEqual([
      { widthPt: 612, heightPt: 792, marginTopPt: 72, marginRightPt: 72, marginBottomPt: 72, marginLeftPt: 72 },
    ]);
    await expect(readDocxFidelity(zipSync({ "word/document.xml": strToU8("<w:document><unclosed>") }))).rejects.toThrow();
  });

  it("reads an anchored text box", async () => {
    const body = `<w:p><w:r><w:drawing><wp:anchor behindDoc="1" distT="12700" distL="25400"><wp:positionH><wp:align> right </wp:align></wp:positionH>
      <wp:extent cx="1270000" cy="635000"/><wp:wrapSquare/><a:graphic><a:graphicData><wps:wsp><wps:spPr><a:prstGeom prst="roundRect"/>
      <a:solidFill><a:srgbClr val="FF0000"/></a:solidFill><a:ln w="25400"><a:solidFill><a:srgbClr val="00ff00"/></a:solidFill></a:ln></wps:spPr>
      <wps:txbx><w:txbxContent><w:p><w:pPr><w:jc w:val="center"/><w:spacing w:before="240" w:line="360" w:lineRule="auto"/><w:ind w:left="720" w:hanging="360"/></w:pPr>
      <w:r><w:rPr><w:b/><w:i w:val="0"/><w:color w:val="1F3864"/><w:sz w:val="28"/></w:rPr><w:t>Box</w:t></w:r><w:r><w:rPr><w:b/><w:i w:val="0"/><w:color w:val="1F3864"/><w:sz w:val="28"/></w:rPr><w:tab/><w:t>text</w:t></w:r></w:p></w:txbxContent></wps:txbx>
      <wps:bodyPr anchor="ctr" lIns="91440"/></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r></w:p>`;
    const [d] = (await readDocxFidelity(docx({ body }))).drawings;
    expect(d).toMatchObject({
      anchor: true,
      behindDocument: true,
      wrap: "square",
      alignX: "right",
      widthPt: 100,
      heightPt: 50,
      distanceTopPt: 1,
      distanceLeftPt: 2,
      presetGeometry: "roundRect",
      fill: "#FF0000",
      outline: "#00FF00",
      outlineWidthPt: 2,
      verticalAnchor: "ctr",
      insetLeftPt: 7.2,
    });
    expect(d.paragraphs).toEqual([
      {
        runs: [{ text: "Box\ttext", bold: true, color: "#1F3864", fontSizePt: 14 }],
        align: "center",
        marginTopPt: 12,
        marginLeftPt: 36,
        textIndentPt: -18,
        lineHeight: "1.5",
      },
    ]);
  });
});

describe("table formats", () => {
  const styles = `<w:style w:type="table" w:styleId="Base"><w:tblPr><w:tblBorders><w:top w:val="single" w:sz="4" w:color="000000"/><w:insideH w:val="dashed" w:sz="200" w:color="111111"/></w:tblBorders>
      <w:tblCellMar><w:start w:w="100"/></w:tblCellMar></w:tblPr></w:style>
    <w:style w:type="table" w:styleId="Grid"><w:basedOn w:val="Base"/><w:tblPr><w:tblBorders><w:bottom w:val="double" w:sz="1"/><w:insideV w:val="dotted" w:color="zzzzzz"/></w:tblBorders></w:tblPr>
      <w:tblStylePr w:type="firstRow"><w:tcPr><w:shd w:fill="AAAAAA"/></w:tcPr></w:tblStylePr>
      <w:tblStylePr w:type="band2Horz"><w:tcPr><w:shd w:themeFill="accent1"/></w:tcPr></w:tblStylePr></w:style>
    <w:style w:type="table" w:styleId="Loop"><w:basedOn w:val="Loop"/></w:style>`;
  const cell = (tcPr = "") => `<w:tc>${tcPr ? `<w:tcPr>${tcPr}</w:tcPr>` : ""}<w:p/></w:tc>`;
  const table = (look = "") =>
    `<w:tbl><w:tblPr><w:tblStyle w:val="Grid"/>${look}</w:tblPr><w:tr>${cell()}${cell()}</w:tr><w:tr>${cell()}${cell('<w:tcBorders><w:end w:val="nil"/><w:left w:val="single" w:sz="100"/></w:tcBorders>')}</w:tr><w:tr>${cell()}${cell()}</w:tr></w:tbl>`;

  it("places the style's table borders by position, with conditional and own formats on top", async () => {
    const model = await readDocxFidelity(docx({ body: table(), styles, theme: THEME }));
    const [r0, r1, r2] = model.tables[0].rows;
    expect(r0[0]).toEqual({ borders: { top: { widthPt: 0.5, style: "solid", color: "#000000" } }, fill: "#AAAAAA", padding: { left: 5 } });
    expect(r0[1].borders.left).toEqual({ widthPt: 0.75, style: "dotted", color: undefined });
    expect(r1[0].borders.top).toEqual({ widthPt: 12, style: "dashed", color: "#111111" });
    expect(r1[0].fill).toBe("#4472C4");
    // The cell's own left border wins over insideV; "end" is the right side and "nil" is no border.
    expect(r1[1].borders.left).toEqual({ widthPt: 12, style: "solid", color: undefined });
    expect(r1[1].borders.right).toBeUndefined();
    expect(r2[0].borders.bottom).toEqual({ widthPt: 0.25, style: "double", color: undefined });
    expect(r2[0].fill).toBeUndefined();
  });

  it("turns the first-row format off through tblLook and the bands through noHBand", async () => {
    const model = await readDocxFidelity(docx({ body: table('<w:tblLook w:firstRow="0" w:noHBand="1"/>'), styles, theme: THEME }));
    expect(model.tables[0].rows[0][0].fill).toBeUndefined();
    expect(model.tables[0].rows[1][0].fill).toBeUndefined();
  });

  it("leaves tables inside text boxes out", async () => {
    const body = `<w:p><w:r><w:txbxContent><w:tbl><w:tr>${cell()}</w:tr></w:tbl></w:txbxContent></w:r></w:p>${table()}`;
    expect((await readDocxFidelity(docx({ body, styles }))).tables).toHaveLength(1);
  });
});

describe("applyDocxFidelity", () => {
  function rendered(): HTMLElement {
    const root = document.createElement("div");
    root.innerHTML = `<div class="docx-wrapper"><section class="docx" style="padding: 10pt"><article>
        <p class="docx_heading2">Title</p><p class="docx_title">Doc</p><p class="docx-num-3-1">Item</p>
        <div style="position: relative; text-indent: 0px; display: inline-block;"></div>
        <table><tbody><tr><td style="background-color: red">a</td><td>b</td></tr></tbody></table>
      </article><ol><li>note</li></ol></section></div>`;
    return root;
  }

  it("marks headings, lists, notes and tables and fills in what the rendering lacks", () => {
    const root = rendered();
    const counts = applyDocxFidelity(root, {
      themeCss: ".docx{}",
      sections: [{ widthPt: 612, heightPt: 792, marginTopPt: 72, marginRightPt: 72, marginBottomPt: 72, marginLeftPt: 72 }],
      drawings: [{ anchor: true, behindDocument: false, wrap: "square", alignX: "left", presetGeometry: "ellipse", fill: "#00FF00", paragraphs: [] }],
      tables: [{ rows: [[{ borders: { top: { widthPt: 1, style: "solid", color: "#000000" } }, fill: "#FFFF00", padding: {} }, { borders: {}, fill: "#0000FF", padding: { left: 5 } }]] }],
    });
    expect(counts).toMatchObject({ headingsAnnotated: 2, listsAnnotated: 1, notesStyled: 1, tablesAnnotated: 1, drawingsMatched: 1, shapesRecovered: 1, pageGeometryFixed: 1, tableCellsFixed: 2 });
    expect(root.querySelector(".docx_heading2")!.getAttribute("aria-level")).toBe("2");
    expect(root.querySelector(".docx_title")!.getAttribute("aria-level")).toBe("1");
    expect(root.querySelector(".docx-num-3-1")!.getAttribute("data-docx-list-level")).toBe("1");
    const section = root.querySelector<HTMLElement>("section")!;
    expect([section.style.width, section.style.minHeight, section.style.paddingTop]).toEqual(["612pt", "792pt", "10pt"]);
    const [a, b] = Array.from(root.querySelectorAll("td"));
    expect(a.style.backgroundColor).toBe("red");
    expect(a.style.borderTop).toBe("1pt solid rgb(0, 0, 0)");
    expect(b.style.backgroundColor).toBe("rgb(0, 0, 255)");
    expect(root.querySelector("[data-vesk-docx-fallback=shape]")).not.toBeNull();
    expect(root.querySelector<HTMLElement>(".docx-drawing")!.style.cssFloat).toBe("left");
    // Applying again replaces the injected style rather than adding another.
    applyDocxFidelity(root, { sections: [], drawings: [], tables: [] });
    expect(root.querySelectorAll("style[data-vesk-docx-fidelity]")).toHaveLength(1);
  });
});

import { describe, expect, it } from "vitest";
import { translatorFor } from "../../base/i18n";
import { conversionTargets, lossTargetKind, saveAsTargets } from "./conversionTargets";
import { exportLossReport } from "./exportLoss";

const en = translatorFor("en");
const zh = translatorFor("zh");

describe("conversionTargets", () => {
  it.each([
    ["markdown", "md", "md html docx txt pdf"],
    ["markdown", "TXT", "txt md html docx pdf"],
    ["markdown", "text", "txt md html docx pdf"],
    ["html", "htm", "html md docx txt pdf"],
    ["docx", "docx", "docx html md txt pdf"],
    ["sheet", "xlsx", "xlsx csv json pdf"],
    ["pptx", "pptx", "pptx"],
    ["cad", "dxf", "dxf pdf"],
    ["cad", "dwg", "dwg pdf"],
    ["pdf", "pdf", "txt md zip"],
    ["image", "png", "png jpg pdf"],
    ["heic", "heic", "jpg png pdf"],
    ["text", "csv", "csv xlsx html json"],
    ["text", "tsv", "csv xlsx html json"],
    ["text", "json", "json csv xlsx yaml"],
    ["text", "yaml", "txt"],
    ["epub", "epub", ""],
    ["video", "mp4", ""],
  ])("%s (.%s): %s", (kind, ext, want) => {
    expect(conversionTargets(kind, ext, en).map((t) => t.ext).join(" ")).toBe(want);
  });

  it.each([
    ["docx", "docx", "Word(.docx) 另存一份", "Word (.docx) copy"],
    ["docx", "md", "Markdown（文字为主合适）", "Markdown (text-first)"],
    ["markdown", "pdf", "PDF（截图式）", "PDF (snapshot)"],
    ["pdf", "zip", "每页 PNG.zip", "Per-page PNG.zip"],
    ["cad", "dxf", "DXF（另存一份，含改字）", "DXF copy (with text edits)"],
  ])("%s to %s is labelled in both languages", (kind, ext, zhLabel, enLabel) => {
    const source = kind === "cad" ? "dxf" : kind;
    expect(conversionTargets(kind, source, zh).find((t) => t.ext === ext)?.label).toBe(zhLabel);
    expect(conversionTargets(kind, source, en).find((t) => t.ext === ext)?.label).toBe(enLabel);
  });

  it("a kind without targets is offered a copy in its own format", () => {
    expect(saveAsTargets("archive", "zip", zh)).toEqual([{ ext: "__copy__", label: "存副本(原格式)" }]);
    expect(saveAsTargets("markdown", "md", en)[0]).toEqual({ ext: "md", label: "Markdown" });
  });
});

describe("exportLossReport", () => {
  const inline = 'a <span data-vesk-text-color ="red">b</span>\n';
  const table = "<TABLE class='x' data-vesk-table = '1'>\n<tr><td>1</td></tr></TABLE>\n";
  const layout = '<div data-vesk-layout="1"><div>a</div></div>\n';
  it.each([
    ["plain text", "# a\n", "text", []],
    ["an advanced table to Markdown", table, "markdown", []],
    ["an advanced table to HTML", table, "html", ["vesk-editability"]],
    ["an advanced table to text", table, "text", ["vesk-editability", "table-geometry"]],
    ["controlled marks to text", inline, "text", ["vesk-editability", "inline-appearance"]],
    ["a layout to text", layout, "text", ["vesk-editability", "layout-columns"]],
    ["all three to text, in order", layout + table + inline, "text", ["vesk-editability", "inline-appearance", "table-geometry", "layout-columns"]],
    ["another version of the table", '<table data-vesk-table="2">', "text", []],
    ["the attribute named in prose without a value", "data-vesk-format is an attribute", "text", []],
    ["the attribute on another tag", '<div data-vesk-table="1">', "html", []],
  ] as const)("%s", (_name, text, target, losses) => {
    expect(exportLossReport(text, target).losses).toEqual(losses);
  });

  it.each([
    ["md", "markdown"],
    ["Markdown", "markdown"],
    ["htm", "html"],
    ["TEXT", "text"],
    ["docx", null],
    ["pdf", null],
  ])("lossTargetKind(%s) is %s", (ext, kind) => {
    expect(lossTargetKind(ext)).toBe(kind);
  });
});

import type { Translator } from "../../base/i18n";

export interface ConversionTarget {
  ext: string;
  label: string;
}

export const COPY_TARGET = "__copy__";

type Row = readonly (readonly [ext: string, key: string])[];

const MARKDOWN: Row = [["md", "t_md"], ["html", "t_html"], ["docx", "t_word"], ["txt", "t_txt"], ["pdf", "t_pdfShot"]];
const MARKDOWN_TEXT: Row = [["txt", "t_txt"], ["md", "t_md"], ["html", "t_html"], ["docx", "t_word"], ["pdf", "t_pdfShot"]];
const HTML: Row = [["html", "t_html"], ["md", "t_md"], ["docx", "t_word"], ["txt", "t_txt"], ["pdf", "t_pdfShot"]];
const DOCX: Row = [["docx", "t_docxCopy"], ["html", "t_html"], ["md", "t_mdForDoc"], ["txt", "t_txt"], ["pdf", "t_pdfShot"]];
const SHEET: Row = [["xlsx", "t_xlsxCopy"], ["csv", "t_csv"], ["json", "t_json"], ["pdf", "t_pdfShot"]];
const PPTX: Row = [["pptx", "t_pptxCopy"]];
const PDF: Row = [["txt", "t_txt"], ["md", "t_mdExtract"], ["zip", "t_pngEachZip"]];
const IMAGE: Row = [["png", "t_png"], ["jpg", "t_jpg"], ["pdf", "t_pdf"]];
const HEIC: Row = [["jpg", "t_jpg"], ["png", "t_png"], ["pdf", "t_pdf"]];
const CSV: Row = [["csv", "t_csv"], ["xlsx", "t_excel"], ["html", "t_htmlTable"], ["json", "t_json"]];
const JSON_TEXT: Row = [["json", "t_jsonCopy"], ["csv", "t_csv"], ["xlsx", "t_excel"], ["yaml", "t_yaml"]];
const OTHER_TEXT: Row = [["txt", "t_txt"]];

function rowFor(kind: string, ext: string): Row {
  switch (kind) {
    case "markdown":
      return ext === "txt" || ext === "text" ? MARKDOWN_TEXT : MARKDOWN;
    case "html":
      return HTML;
    case "docx":
      return DOCX;
    case "sheet":
      return SHEET;
    case "pptx":
      return PPTX;
    case "cad":
      return ext === "dxf" ? [["dxf", "t_dxfEdited"], ["pdf", "t_pdfVector"]] : [["dwg", "t_dwgEdited"], ["pdf", "t_pdfVector"]];
    case "pdf":
      return PDF;
    case "image":
      return IMAGE;
    case "heic":
      return HEIC;
    case "text":
      if (ext === "csv" || ext === "tsv") return CSV;
      if (ext === "json") return JSON_TEXT;
      return OTHER_TEXT;
    default:
      return [];
  }
}

// The formats a document of this kind and extension is offered as, the first being the default.
export function conversionTargets(kind: string, ext: string, t: Translator): ConversionTarget[] {
  return rowFor(kind, ext.toLowerCase()).map(([e, key]) => ({ ext: e, label: t(key) }));
}

// The save-as menu: the targets, or a copy in the same format when the kind has none.
export function saveAsTargets(kind: string, ext: string, t: Translator): ConversionTarget[] {
  const list = conversionTargets(kind, ext, t);
  return list.length > 0 ? list : [{ ext: COPY_TARGET, label: t("saveCopySameFormat") }];
}

export type LossTargetKind = "markdown" | "html" | "text";

export function lossTargetKind(ext: string): LossTargetKind | null {
  switch (ext.toLowerCase()) {
    case "md":
    case "markdown":
      return "markdown";
    case "html":
    case "htm":
      return "html";
    case "txt":
    case "text":
      return "text";
    default:
      return null;
  }
}

import { fileExtension } from "../../../base/paths";
import type { ExportOutput, ExportSource } from "../../../document/exportContract";
import { convertToBytes, convertToText, isTabularJson } from "../../../office/convert";

const NOT_TABULAR = "该 JSON 不是表格型（对象数组），转 CSV/Excel 需要表格型；可转 YAML 或原样存 .json";

function utf8(encoding: string | undefined): boolean {
  return !encoding || /^utf-?8$/i.test(encoding);
}

async function fromTable(source: ExportSource, target: string): Promise<ExportOutput> {
  const text = source.text;
  switch (target) {
    case "csv":
    case "tsv":
      // Written as UTF-8: a file read in another encoding gets the mark that tells spreadsheet programs so.
      return { text: !utf8(source.encoding) && !text.startsWith("\uFEFF") ? "\uFEFF" + text : text };
    case "xlsx":
      return { bytes: await convertToBytes("csvXlsx", text) };
    case "json":
      return { text: await convertToText("csvJson", text) };
    case "html":
    case "htm":
      return { text: await convertToText("csvHtml", text) };
    default:
      return { refused: "CSV 暂不能存成 ." + target };
  }
}

async function fromJson(source: ExportSource, target: string): Promise<ExportOutput> {
  const text = source.text;
  if (target === "json") return { text };
  if (target === "yaml" || target === "yml") {
    const { dump } = await import("js-yaml");
    return { text: dump(JSON.parse(text), { indent: 2, lineWidth: 100, noRefs: true }) };
  }
  if (!isTabularJson(text)) return { refused: NOT_TABULAR };
  if (target === "csv") return { text: await convertToText("jsonCsv", text) };
  if (target === "xlsx") return { bytes: await convertToBytes("jsonXlsx", text) };
  return { refused: "JSON 暂不能存成 ." + target };
}

// Text files: tables (CSV, TSV) and JSON convert; any other text is written as it is.
export async function produceFromText(source: ExportSource, target: string): Promise<ExportOutput> {
  const ext = fileExtension(source.path);
  if (ext === "csv" || ext === "tsv") return fromTable(source, target);
  if (ext === "json") return fromJson(source, target);
  return { text: source.text };
}

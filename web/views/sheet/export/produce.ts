import type { ExportOutput, ExportSource } from "../../../document/exportContract";
import { convertToText } from "../../../office/convert";

async function fileBytes(source: ExportSource): Promise<Uint8Array> {
  return new Uint8Array(await source.invoke<ArrayBuffer>("read_file_bytes", { path: source.path }));
}

// The workbook as a copy (the view's bytes), or its first sheet in another format.
export async function produceFromWorkbook(source: ExportSource, target: string): Promise<ExportOutput> {
  switch (target) {
    case "xlsx": {
      const content = await source.content();
      return content?.bytes ? { bytes: content.bytes } : { copyFrom: source.path };
    }
    case "csv":
      return { text: await convertToText("sheetCsv", await fileBytes(source)) };
    case "json":
      return { text: await convertToText("sheetJson", await fileBytes(source)) };
    case "txt":
    case "text":
      return { text: await convertToText("sheetTsv", await fileBytes(source)) };
    case "html":
    case "htm":
      return { text: await convertToText("sheetHtml", await fileBytes(source)) };
    case "pdf": {
      const page = await convertToText("sheetHtml", await fileBytes(source));
      const { htmlToPdf } = await import("../../../document/convert/pdf/htmlToPdf");
      return { bytes: await htmlToPdf(page, source.progress) };
    }
    default:
      return { refused: "Excel 暂不能存成 ." + target };
  }
}

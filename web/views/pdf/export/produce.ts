import type { ExportOutput, ExportSource } from "../../../document/exportContract";
import { pdfToMarkdown, pdfToText } from "../pdfText";
import { pdfPagesToPngZip } from "./pagesToPngZip";

// A PDF's text (as Markdown or plain text) or its pages as pictures.
export async function produceFromPdf(source: ExportSource, target: string): Promise<ExportOutput> {
  switch (target) {
    case "md":
    case "markdown":
      return { text: await pdfToMarkdown(source.path) };
    case "txt":
    case "text":
      return { text: await pdfToText(source.path) };
    case "zip":
      return { bytes: await pdfPagesToPngZip(source.path, 2, source.progress) };
    default:
      return { refused: "PDF 暂不能存成 ." + target };
  }
}

import type { ExportOutput, ExportSource } from "../../../document/exportContract";
import { pdfToMarkdown, pdfToText } from "../pdfText";
import { withExportWorker } from "./exportWorker";
import { pdfPagesToPngZip } from "./pagesToPngZip";

// A PDF's text (as Markdown or plain text) or its pages as pictures.
export async function produceFromPdf(source: ExportSource, target: string): Promise<ExportOutput> {
  switch (target) {
    case "md":
    case "markdown":
      return { text: await withExportWorker((worker) => pdfToMarkdown(source.path, { worker })) };
    case "txt":
    case "text":
      return { text: await withExportWorker((worker) => pdfToText(source.path, { worker })) };
    case "zip":
      return { bytes: await pdfPagesToPngZip(source.path, 2, source.progress) };
    default:
      return { refused: "PDF 暂不能存成 ." + target };
  }
}

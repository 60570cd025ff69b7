import { markdownToDocxInWorker } from "../../../document/convert/docxInWorker";
import { htmlToMarkdown } from "../../../document/convert/htmlToMarkdown";
import { htmlToText } from "../../../document/convert/htmlText";
import type { ExportOutput, ExportSource } from "../../../document/exportContract";

export async function produceFromHtml(source: ExportSource, target: string): Promise<ExportOutput> {
  const html = (await source.content())?.text;
  if (html === null || html === undefined) return { refused: "读不到编辑内容（请在编辑态）" };
  switch (target) {
    case "html":
    case "htm":
      return { text: html };
    case "md":
    case "markdown":
      return { text: htmlToMarkdown(html) };
    case "docx":
      return { bytes: await markdownToDocxInWorker(htmlToMarkdown(html)) };
    case "txt":
    case "text":
      return { text: htmlToText(html) };
    case "pdf": {
      const { htmlToPdf } = await import("../../../document/convert/pdf/htmlToPdf");
      return { bytes: await htmlToPdf(html, source.progress) };
    }
    default:
      return { refused: "HTML 暂不能存成 ." + target };
  }
}

import { htmlToMarkdown } from "../../../document/convert/htmlToMarkdown";
import type { ExportOutput, ExportSource } from "../../../document/exportContract";
import { convertToText, docxPage } from "../../../office/convert";

// A copy in the package's own format: the edited package, or the file as it is when nothing was edited.
// Edits that found no place mean no copy at all, rather than one silently missing them.
export async function samePackage(source: ExportSource): Promise<ExportOutput> {
  const content = await source.content();
  if (content?.failed) return { refused: `未另存：${content.failed} 处文字无法安全定位，未生成不完整副本。` };
  return content?.bytes ? { bytes: content.bytes } : { copyFrom: source.path };
}

async function fileBytes(source: ExportSource): Promise<Uint8Array> {
  return new Uint8Array(await source.invoke<ArrayBuffer>("read_file_bytes", { path: source.path }));
}

export async function produceFromWord(source: ExportSource, target: string): Promise<ExportOutput> {
  switch (target) {
    case "docx":
      return samePackage(source);
    case "html":
    case "htm":
      return { text: docxPage(await convertToText("docxBodyHtml", await fileBytes(source))) };
    case "md":
    case "markdown":
      return { text: htmlToMarkdown(await convertToText("docxBodyHtml", await fileBytes(source))) };
    case "txt":
    case "text":
      return { text: await convertToText("docxText", await fileBytes(source)) };
    case "pdf": {
      const page = docxPage(await convertToText("docxBodyHtml", await fileBytes(source)));
      const { htmlToPdf } = await import("../../../document/convert/pdf/htmlToPdf");
      return { bytes: await htmlToPdf(page, source.progress) };
    }
    default:
      return { refused: "Word 暂不能存成 ." + target };
  }
}

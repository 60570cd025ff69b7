import type { ExportOutput, ExportSource } from "../../../document/exportContract";
import { toAssetUrl } from "../../../base/assetUrl";
import { inlineLocalImages } from "../assets/assetReferences";
import { markdownToDocxInWorker } from "../../../document/convert/docxInWorker";
import { markdownToText } from "./markdownToText";
import { standaloneHtml } from "./standaloneHtml";

// The Markdown document (the editor's text) in the formats it can be saved as besides Markdown itself,
// which the save flow writes on its own.
export async function produceFromMarkdown(source: ExportSource, target: string): Promise<ExportOutput> {
  const text = source.text;
  switch (target) {
    case "html":
    case "htm": {
      const inlined = await inlineLocalImages(text, source.path, (path) => source.invoke<string>("file_to_data_uri", { path }));
      return { text: standaloneHtml(inlined) };
    }
    case "docx":
      return { bytes: await markdownToDocxInWorker(text) };
    case "txt":
    case "text":
      return { text: markdownToText(text) };
    case "pdf": {
      const withImages = await inlineLocalImages(text, source.path, (path) => toAssetUrl(path));
      const { markdownToPdf } = await import("./markdownToPdf");
      return { bytes: await markdownToPdf(withImages, source.progress) };
    }
    default:
      return { refused: "Markdown 暂不能存成 ." + target };
  }
}

import type { ExportOutput, ExportSource } from "../../../document/exportContract";

// The edited deck, or the file as it is when nothing was edited; edits that found no place mean no copy.
export async function produceFromDeck(source: ExportSource, target: string): Promise<ExportOutput> {
  if (target !== "pptx") return { refused: "PPT 暂不能存成 ." + target };
  const content = await source.content();
  if (content?.failed) return { refused: `未另存：${content.failed} 处文字无法安全定位，未生成不完整副本。` };
  return content?.bytes ? { bytes: content.bytes } : { copyFrom: source.path };
}

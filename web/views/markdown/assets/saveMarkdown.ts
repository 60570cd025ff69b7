// The save of a Markdown document to a path, with its images moved along, through the native asset and
// file commands.

import { invokeCommand } from "../../../base/ipc";
import { relocateMarkdownAssets, type AssetIo, type RelocationResult } from "./assetReferences";

export function markdownAssetIo(): AssetIo {
  return {
    saveData: (docPath, name, data) => invokeCommand<string>("save_markdown_asset", { docPath, name, data }),
    copyFile: (docPath, source) => invokeCommand<string>("copy_markdown_asset", { docPath, source }),
  };
}

export function isMarkdownPath(path: string): boolean {
  return /\.(?:md|markdown)$/i.test(path);
}

export interface MarkdownSaveResult {
  // The text that was written; the shell adopts it when its own text has not changed meanwhile.
  written: string;
  relocation: RelocationResult | null;
}

export async function saveMarkdownDocument(
  text: string,
  targetPath: string,
  sourcePath: string | null,
  io: AssetIo = markdownAssetIo(),
  write: (path: string, content: string) => Promise<unknown> = (path, content) =>
    invokeCommand("write_text_file", { path, content }),
): Promise<MarkdownSaveResult> {
  let written = text;
  let relocation: RelocationResult | null = null;
  if (sourcePath && isMarkdownPath(targetPath)) {
    relocation = await relocateMarkdownAssets(text, { sourcePath, targetPath, io });
    written = relocation.markdown;
  }
  await write(targetPath, written);
  return { written, relocation };
}

// What the user is told after a partial relocation. Images that could not be copied keep their old
// references, which may no longer resolve from the new place, so the message says so instead of claiming
// that nothing was lost.
export function relocationNotice(result: RelocationResult, lang: "en" | "zh"): string | null {
  if (result.failed <= 0) return null;
  const n = String(result.failed);
  if (result.brokenReferences > 0) {
    return lang === "en"
      ? `${n} image(s) could not be copied to the .assets folder next to this file; their references still point to the old location and may be broken`
      : `有 ${n} 张图片没能复制到文档旁边的 .assets 文件夹，它们的引用仍指向原来的位置，可能已经失效`;
  }
  return lang === "en"
    ? `${n} image(s) could not be saved to the .assets folder next to this file; they stay embedded in the document and nothing was lost`
    : `有 ${n} 张图片没能存到文档旁边的 .assets 文件夹，已保持内嵌在文档里，图片没有丢`;
}

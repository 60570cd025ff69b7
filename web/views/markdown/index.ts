// Markdown documents: the dialect's format modules, the renderer, the read view and the asset folder.

export * from "./format";
export { renderMarkdown, type RenderOptions } from "./render/renderMarkdown";
export { extractFootnotes } from "./render/footnotes";
export { frontMatterEntries } from "./render/frontMatterDisplay";
export { MarkdownPreview, type MarkdownPreviewProps } from "./view/MarkdownPreview";
export {
  inlineLocalImages,
  relocateMarkdownAssets,
  isRelativeImageReference,
  type AssetIo,
  type RelocationResult,
} from "./assets/assetReferences";
export { markdownAssetIo, saveMarkdownDocument, relocationNotice, isMarkdownPath } from "./assets/saveMarkdown";
export { defaultMarkdownFileName, titleFileName } from "./fileName";

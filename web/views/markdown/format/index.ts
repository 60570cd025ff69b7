// The Markdown dialect: controlled islands, their strict readers and canonical writers, and the scans
// built on them. Every function here is pure.

export * from "./colorTokens";
export * from "./controlledMarks";
export * from "./alignedParagraphs";
export * from "./controlledBlocks";
export * from "./safeUrl";
export * from "./fenceInfo";
export * from "./frontMatter";
export * from "./localResources";
export * from "./advancedTable";
export * from "./layout";
export * from "./gfmTable";
export * from "./sourceRisks";
export * from "./codeRanges";
export { escapeText, escapeAttr } from "./html";

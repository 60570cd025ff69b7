import type { FileKind } from "../../document/fileKinds";

// A short mark per kind; the style sheet colours it by the row's data-kind.
const GLYPHS: Partial<Record<FileKind, string>> = {
  markdown: "M",
  html: "<>",
  react: "⚛",
  pdf: "P",
  epub: "E",
  archive: "Z",
  xmind: "X",
  docx: "W",
  pptx: "S",
  sheet: "#",
  image: "▣",
  heic: "▣",
  psd: "▣",
  cdr: "▣",
  raw: "▣",
  video: "▶",
  audio: "♪",
  text: "T",
  cad: "⌖",
  model3d: "◆",
  skp: "◆",
  blend: "◆",
  rhino: "◆",
  grasshopper: "◆",
};

export function kindGlyph(kind: FileKind): string {
  return GLYPHS[kind] ?? "·";
}

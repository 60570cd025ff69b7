import type { FileKind } from "../../document/fileKinds";
import type { IconName } from "../../document/icons";

// A short mark per kind, a letter or a drawn icon; the style sheet colours it by the row's data-kind.
export type KindMark = { letter: string } | { icon: IconName };

const MARKS: Partial<Record<FileKind, KindMark>> = {
  markdown: { letter: "M" },
  html: { letter: "<>" },
  react: { icon: "atom" },
  pdf: { letter: "P" },
  epub: { letter: "E" },
  archive: { letter: "Z" },
  xmind: { letter: "X" },
  docx: { letter: "W" },
  pptx: { letter: "S" },
  sheet: { letter: "#" },
  image: { icon: "image" },
  heic: { icon: "image" },
  psd: { icon: "image" },
  cdr: { icon: "image" },
  raw: { icon: "image" },
  video: { icon: "play" },
  audio: { icon: "note" },
  text: { letter: "T" },
  cad: { icon: "crosshair" },
  model3d: { icon: "diamond" },
  skp: { icon: "diamond" },
  blend: { icon: "diamond" },
  rhino: { icon: "diamond" },
  grasshopper: { icon: "diamond" },
};

export function kindMark(kind: FileKind): KindMark {
  return MARKS[kind] ?? { icon: "bullet" };
}

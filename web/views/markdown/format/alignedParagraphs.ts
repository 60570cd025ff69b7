// Centred and right-aligned paragraphs: a paragraph between an exact opening div line and "</div>".

import { openTag } from "./html";

export type ParagraphAlignment = "center" | "right";

export function alignedParagraphOpenTag(alignment: ParagraphAlignment): string {
  return openTag("div", [["data-vesk-align", alignment]]);
}

export const alignedParagraphCloseTag = "</div>";

const CENTER = alignedParagraphOpenTag("center");
const RIGHT = alignedParagraphOpenTag("right");

export function parseAlignedParagraphOpen(line: string): ParagraphAlignment | null {
  return line === CENTER ? "center" : line === RIGHT ? "right" : null;
}

const ALIGNED = /^<div data-vesk-align="(?:center|right)">\n[ \t]*\n((?:(?!\n[ \t]*\n)[^])+?)\n[ \t]*\n<\/div>$/gm;
const LEFTOVER = /<div\b[^>]*data-vesk-align|<\/div>/i;

export function stripAlignedParagraphs(markdown: string): { ok: boolean; source: string } {
  const source = markdown.replace(ALIGNED, "$1");
  return { ok: !LEFTOVER.test(source), source };
}

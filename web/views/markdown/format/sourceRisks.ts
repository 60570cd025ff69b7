// Which syntax of a document the visual editor cannot write back verbatim.

import { stripAlignedParagraphs } from "./alignedParagraphs";
import { stripAdvancedTables } from "./advancedTable";
import { scanControlledMarks } from "./controlledMarks";
import { parseFenceInfo } from "./fenceInfo";
import { closesFence, fenceOpening, type FenceOpen } from "./fences";
import { normalizeLines, splitFrontMatter } from "./frontMatter";
import { stripLayouts } from "./layout";

export type SourceRisk = "front-matter" | "fence-metadata" | "footnotes" | "toc" | "directives" | "raw-html";

export interface SourceRiskReport {
  requiresSourceMode: boolean;
  risks: SourceRisk[];
}

const RATIO_COMMENT = /^\s*<!-- vesk:image-ratio=\d+(?:\.\d+)? -->\s*$/;
const FOOTNOTE = /\[\^[^\]\s]+\]/;
const TOC = /^\[?\[toc\]\]?$/i;
const DIRECTIVE = /^\s*:{3,}/;
const EMPTY_PARAGRAPH_MARKER = /(^|\n[ \t]*\n) {0,3}<br(?: ?\/| )?>[ \t]*(?=\n[ \t]*(?:\n|$)|$)/g;

export function markdownSourceRisks(markdown: string): SourceRiskReport {
  const risks: SourceRisk[] = [];
  const note = (r: SourceRisk) => {
    if (!risks.includes(r)) risks.push(r);
  };
  const { frontMatter, body } = splitFrontMatter(markdown);
  if (frontMatter) note("front-matter");

  const kept: string[] = [];
  let fence: FenceOpen | null = null;
  for (const line of normalizeLines(body)) {
    if (fence) {
      if (closesFence(line, fence)) fence = null;
      continue;
    }
    const open = fenceOpening(line);
    if (open) {
      fence = open;
      if (parseFenceInfo(open.info).hasMetadata) note("fence-metadata");
      continue;
    }
    if (RATIO_COMMENT.test(line)) {
      kept.push("");
      continue;
    }
    if (FOOTNOTE.test(line)) note("footnotes");
    if (TOC.test(line.trim())) note("toc");
    if (DIRECTIVE.test(line)) note("directives");
    kept.push(line);
  }

  let text = kept.join("\n").replace(EMPTY_PARAGRAPH_MARKER, "$1");
  let rawHtml = false;
  const layouts = stripLayouts(text);
  if (layouts.ok) text = layouts.text;
  else rawHtml = true;
  const tables = stripAdvancedTables(text);
  if (tables.ok) text = tables.text;
  else rawHtml = true;
  const aligned = stripAlignedParagraphs(text);
  if (aligned.ok) text = aligned.source;
  else rawHtml = true;
  const marks = scanControlledMarks(text);
  if (rawHtml || (marks.hasHtml && !marks.controlled)) note("raw-html");
  return { requiresSourceMode: risks.length > 0, risks };
}

// Text out of a PDF for the conversions to Markdown and plain text: lines rebuilt from the positions of
// pdf.js's text items, then headings (larger type), list items (a bullet or a number) and paragraphs.
import { openPdfDocument, type PDFDocumentProxy, type PdfSource, type PdfWorker } from "./pdfjs";

export interface PdfTextItem {
  str: string;
  transform: number[];
  width?: number;
}

export interface PdfTextLine {
  text: string;
  size: number;
  y: number;
  x: number;
}

export type PdfTextBlock =
  | { kind: "heading"; level: 1 | 2 | 3; text: string }
  | { kind: "list"; items: string[] }
  | { kind: "paragraph"; text: string };

const LINE_TOLERANCE = 2;
const CJK = /[\u3000-\u303f\u3040-\u30ff\u4e00-\u9fff\uff00-\uffef]/;
// U+F0B7 and U+F0A7 are the bullets of the Symbol and Wingdings fonts as Word and LibreOffice write them.
const BULLET = /^\s*(?:[•·▪◦‣∙\uf0b7\uf0a7]|[-*]\s|[0-9０-９]{1,2}[.)、]\s*)(.*)$/s;

export function isPdfTextItem(item: unknown): item is PdfTextItem {
  const candidate = item as Partial<PdfTextItem> | null;
  return (
    typeof candidate === "object" &&
    candidate !== null &&
    typeof candidate.str === "string" &&
    Array.isArray(candidate.transform) &&
    candidate.transform.length >= 6
  );
}

function fontSize(item: PdfTextItem): number {
  return Math.abs(item.transform[3]) || Math.abs(item.transform[0]) || 0;
}

export function pdfTextLines(items: readonly PdfTextItem[], tolerance = LINE_TOLERANCE): PdfTextLine[] {
  const groups: { y: number; items: PdfTextItem[] }[] = [];
  for (const item of items) {
    const y = item.transform[5];
    const line = groups.find((g) => Math.abs(g.y - y) <= tolerance);
    if (line) line.items.push(item);
    else groups.push({ y, items: [item] });
  }
  groups.sort((a, b) => b.y - a.y);
  const lines: PdfTextLine[] = [];
  for (const group of groups) {
    const sorted = [...group.items].sort((a, b) => a.transform[4] - b.transform[4]);
    let text = "";
    let size = 0;
    let previous: PdfTextItem | null = null;
    for (const item of sorted) {
      const itemSize = fontSize(item);
      size = Math.max(size, itemSize);
      if (previous) {
        const gap = item.transform[4] - (previous.transform[4] + (previous.width ?? 0));
        const cjkJoin = CJK.test(previous.str.slice(-1)) && CJK.test(item.str.charAt(0));
        const spaced = /\s$/.test(previous.str) || /^\s/.test(item.str);
        if (gap > 0.25 * itemSize && !cjkJoin && !spaced) text += " ";
      }
      text += item.str;
      previous = item;
    }
    text = text.replace(/\s+/g, " ").trim();
    if (text) lines.push({ text, size, y: group.y, x: sorted[0].transform[4] });
  }
  return lines;
}

export function bodyFontSize(lines: readonly PdfTextLine[]): number {
  const scores = new Map<number, number>();
  let best = 0;
  let bestScore = 0;
  for (const line of lines) {
    const size = Math.round(line.size * 2) / 2;
    const score = (scores.get(size) ?? 0) + line.text.length;
    scores.set(size, score);
    if (score > bestScore) {
      best = size;
      bestScore = score;
    }
  }
  return best;
}

function paragraphGap(lines: readonly PdfTextLine[]): number | null {
  const gaps: number[] = [];
  for (let i = 1; i < lines.length; i++) {
    const d = lines[i - 1].y - lines[i].y;
    if (d > 0) gaps.push(d);
  }
  if (gaps.length === 0) return null;
  gaps.sort((a, b) => a - b);
  return gaps[Math.floor((gaps.length - 1) / 2)];
}

export function pdfTextBlocks(lines: readonly PdfTextLine[], bodySize: number): PdfTextBlock[] {
  const blocks: PdfTextBlock[] = [];
  const gap = paragraphGap(lines);
  let paragraph: string[] | null = null;
  let list: string[] | null = null;
  const endParagraph = () => {
    if (paragraph) blocks.push({ kind: "paragraph", text: paragraph.join("") });
    paragraph = null;
  };
  const endList = () => {
    if (list) blocks.push({ kind: "list", items: list });
    list = null;
  };
  lines.forEach((line, i) => {
    const ratio = bodySize > 0 ? line.size / bodySize : 1;
    if ([...line.text].length <= 60 && ratio >= 1.15) {
      endParagraph();
      endList();
      blocks.push({ kind: "heading", level: ratio >= 1.7 ? 1 : ratio >= 1.4 ? 2 : 3, text: line.text });
      return;
    }
    const bullet = BULLET.exec(line.text);
    if (bullet) {
      endParagraph();
      (list ??= []).push(bullet[1].trim());
      return;
    }
    endList();
    if (i > 0 && gap !== null && lines[i - 1].y - line.y > 1.6 * gap) endParagraph();
    if (!paragraph) {
      paragraph = [line.text];
      return;
    }
    const last: string = paragraph[paragraph.length - 1];
    // A line that ends a sentence is followed by a space as well, or two sentences would run together.
    const space = /[A-Za-z0-9,;:).!?]$/.test(last) && /^[A-Za-z0-9(]/.test(line.text);
    paragraph.push(space ? " " + line.text : line.text);
  });
  endParagraph();
  endList();
  return blocks;
}

function pageText(blocks: readonly PdfTextBlock[], markdown: boolean): string {
  return blocks
    .map((block) => {
      if (block.kind === "heading") return markdown ? "#".repeat(block.level) + " " + block.text : block.text;
      if (block.kind === "list") return block.items.map((item) => (markdown ? "- " : "· ") + item).join("\n");
      return block.text;
    })
    .join("\n\n");
}

// Pages asked of the worker before the first of them is answered: each page is a round trip to the worker,
// and with several in flight the worker goes from one page to the next instead of waiting on this thread.
const PAGES_IN_FLIGHT = 8;

async function pageLines(doc: PDFDocumentProxy, n: number): Promise<PdfTextLine[]> {
  const page = await doc.getPage(n);
  const content = await page.getTextContent();
  const items: PdfTextItem[] = [];
  for (const item of content.items) if (isPdfTextItem(item)) items.push(item);
  page.cleanup();
  return pdfTextLines(items);
}

// The lines of every page, page by page.
export async function pdfPageLines(source: PdfSource, options: { worker?: PdfWorker } = {}): Promise<PdfTextLine[][]> {
  const doc = await openPdfDocument(source, options);
  try {
    const pending: Promise<PdfTextLine[]>[] = [];
    const ask = (n: number) => {
      const lines = pageLines(doc, n);
      // Awaited in page order below; one that fails after an earlier failure is not left unheard.
      lines.catch(() => {});
      pending.push(lines);
    };
    for (let n = 1; n <= Math.min(doc.numPages, PAGES_IN_FLIGHT); n++) ask(n);
    const pages: PdfTextLine[][] = [];
    for (let n = 1; n <= doc.numPages; n++) {
      pages.push(await pending[n - 1]);
      if (n + PAGES_IN_FLIGHT <= doc.numPages) ask(n + PAGES_IN_FLIGHT);
    }
    return pages;
  } finally {
    await doc.loadingTask.destroy();
  }
}

async function convert(source: PdfSource, markdown: boolean, options: { worker?: PdfWorker }): Promise<string> {
  const pages = await pdfPageLines(source, options);
  const body = bodyFontSize(pages.flat());
  const texts = pages
    .filter((lines) => lines.length > 0)
    .map((lines) => pageText(pdfTextBlocks(lines, body), markdown));
  return texts.join("\n\n").trim() + "\n";
}

// `worker`, when given, is the caller's (see `openPdfDocument`).
export function pdfToMarkdown(source: PdfSource, options: { worker?: PdfWorker } = {}): Promise<string> {
  return convert(source, true, options);
}

export function pdfToText(source: PdfSource, options: { worker?: PdfWorker } = {}): Promise<string> {
  return convert(source, false, options);
}

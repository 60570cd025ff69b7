// The CAD PDF worker's requests: text boxes for the edit mode, or the PDF of what the view shows.

import { Glyph, parse } from "opentype.js";
import { LAZY_FACE, patchGlyphBounds, withCharTable } from "../glyphBounds";
import { detectSheets, flattenDxf } from "./flatten";
import { PAPERS, writePdf, type Region } from "./pdfWriter";

export type PdfRange = { kind: "sheets" } | { kind: "whole" } | { kind: "view"; bounds: { minX: number; maxX: number; minY: number; maxY: number } };

export interface CadPdfRequest {
  op?: string;
  dxf: ArrayBuffer;
  fontUrl: string;
  hidden?: string[];
  paper?: string;
  mono?: boolean;
  range?: PdfRange;
  title?: string;
}

export type CadPdfAnswer = { boxes: Record<string, [number, number, number, number]> } | { pdf: ArrayBuffer; pages: number };

// The face is fetched only when the first text needs a character.
export function fontFetcherFor(load: () => Promise<ArrayBuffer>): () => Promise<unknown> {
  patchGlyphBounds(Glyph);
  let font: Promise<unknown> | null = null;
  return () => (font ??= load().then((bytes) => withCharTable(parse(bytes, LAZY_FACE))));
}

export function fetchFont(url: string): () => Promise<ArrayBuffer> {
  return async () => {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`Cannot read the CAD font (${response.status})`);
    return response.arrayBuffer();
  };
}

export async function runCadPdf(request: CadPdfRequest, loadFont: () => Promise<ArrayBuffer>): Promise<CadPdfAnswer> {
  const text = new TextDecoder().decode(request.dxf);
  const fetcher = fontFetcherFor(loadFont);
  if (request.op === "boxes") {
    const flat = await flattenDxf(text, fetcher, new Set());
    return { boxes: Object.fromEntries(flat.boxes) };
  }
  const paper = request.paper ?? "A3";
  // An unknown paper is refused before any work, never written as NaN sizes.
  if (!PAPERS.includes(paper)) throw new Error(`Unknown paper: ${paper}`);
  const flat = await flattenDxf(text, fetcher, new Set(request.hidden ?? []));
  if (!flat.bounds) throw new Error("cadEmpty");
  const range = request.range ?? { kind: "sheets" };
  let regions: Region[] = [];
  if (range.kind === "view") regions = [{ minX: range.bounds.minX, minY: range.bounds.minY, maxX: range.bounds.maxX, maxY: range.bounds.maxY }];
  else if (range.kind === "sheets") regions = detectSheets(flat);
  const pdf = writePdf(flat, { paper, mono: request.mono === true, title: request.title ?? "", regions });
  return { pdf: pdf.buffer as ArrayBuffer, pages: Math.max(1, regions.length) };
}

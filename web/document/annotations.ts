// Passages the user marks with a short note for the agent. Kept in page memory per document path, in the
// order the passages appear in the document, and painted with a custom highlight where the web view has one.

import { setCustomHighlight } from "../base/customHighlights";
import {
  EXCLUDED_AREA,
  anchorQuote,
  selectionContext,
  stripWhite,
  textIndexOf,
  type TextIndex,
} from "../base/textAnchor";
import { notifyAll } from "../base/listeners";

export interface Annotation {
  id: string;
  quote: string;
  prefix: string;
  suffix: string;
  note: string;
  page: number | null;
  at: string;
}

export const ANNOTATION_QUOTE_LIMIT = 2000;
export const ANNOTATION_TRUNCATED_MARK = "…（已截断）";
export const ANNOTATION_HIGHLIGHT = "vesk-annot";

const lists = new Map<string, Annotation[]>();
const rangeCache = new Map<string, Range>();
const positions = new Map<string, number>();
const listeners = new Set<() => void>();
let paintedFile: string | null = null;
let counter = 0;

function notify(): void {
  notifyAll(listeners);
  repaintAnnotations();
}

export function annotationsFor(path: string | null | undefined): Annotation[] {
  return path ? [...(lists.get(path) ?? [])] : [];
}

export function onAnnotationsChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function addAnnotation(path: string, range: Range, note: string, page: number | null): Annotation {
  let quote = range.toString().trim();
  if (quote.length > ANNOTATION_QUOTE_LIMIT) quote = quote.slice(0, ANNOTATION_QUOTE_LIMIT) + ANNOTATION_TRUNCATED_MARK;
  const context = selectionContext(range, range.startContainer.ownerDocument?.body ?? undefined);
  const annotation: Annotation = {
    id: "a" + Date.now().toString(36) + (counter++).toString(36),
    quote,
    prefix: context.prefix,
    suffix: context.suffix,
    note: note.trim(),
    page,
    at: new Date().toISOString(),
  };
  positions.set(annotation.id, context.position);
  rangeCache.set(annotation.id, range.cloneRange());
  const list = [...(lists.get(path) ?? []), annotation];
  // Array.prototype.sort is stable, so equal positions keep the order they were added in.
  list.sort((a, b) => (positions.get(a.id) ?? 0) - (positions.get(b.id) ?? 0));
  lists.set(path, list);
  notify();
  return annotation;
}

function forget(id: string): void {
  rangeCache.delete(id);
  positions.delete(id);
}

export function removeAnnotation(path: string, id: string): void {
  const list = lists.get(path);
  if (!list) return;
  const rest = list.filter((a) => a.id !== id);
  if (rest.length === list.length) return;
  forget(id);
  if (rest.length) lists.set(path, rest);
  else lists.delete(path);
  notify();
}

export function clearAnnotations(path: string): void {
  const list = lists.get(path);
  if (!list) return;
  list.forEach((a) => forget(a.id));
  lists.delete(path);
  notify();
}

// The agent window mirrors the main window's list through this; ids it no longer holds lose their cache.
export function setAnnotations(path: string, list: Annotation[]): void {
  const keep = new Set(list.map((a) => a.id));
  (lists.get(path) ?? []).forEach((a) => keep.has(a.id) || forget(a.id));
  if (list.length) lists.set(path, [...list]);
  else lists.delete(path);
  notify();
}

export function setAnnotationFile(path: string | null): void {
  paintedFile = path;
  repaintAnnotations();
}

// A cached range is kept while it still holds the quote in the page; else the quote is found afresh.
function findAnnotation(annotation: Annotation, index: () => TextIndex): Range | null {
  const cached = rangeCache.get(annotation.id);
  if (
    cached &&
    !cached.collapsed &&
    cached.startContainer.isConnected &&
    stripWhite(cached.toString()) === stripWhite(annotation.quote)
  ) {
    return cached;
  }
  const found = anchorQuote(annotation, index(), 0);
  if (found) rangeCache.set(annotation.id, found);
  else rangeCache.delete(annotation.id);
  return found;
}

// The page body's text index, built at most once per call and only when some quote needs finding.
function lazyIndex(): () => TextIndex {
  let index: TextIndex | null = null;
  return () => (index ??= textIndexOf());
}

export function repaintAnnotations(): void {
  if (typeof window === "undefined") return;
  const list = annotationsFor(paintedFile);
  if (list.length === 0) {
    setCustomHighlight(ANNOTATION_HIGHLIGHT, []);
    return;
  }
  const index = lazyIndex();
  const ranges = list.map((a) => findAnnotation(a, index)).filter((r): r is Range => r !== null);
  setCustomHighlight(ANNOTATION_HIGHLIGHT, ranges);
}

export interface AnnotationBadge {
  id: string;
  n: number;
  x: number;
  y: number;
  note: string;
}

export function annotationBadges(path: string | null): AnnotationBadge[] {
  const index = lazyIndex();
  const badges: AnnotationBadge[] = [];
  annotationsFor(path).forEach((annotation, i) => {
    const range = findAnnotation(annotation, index);
    const rect = range?.getClientRects?.()[0];
    if (!range || !rect) return;
    badges.push({ id: annotation.id, n: i + 1, x: rect.left, y: rect.top, note: annotation.note });
  });
  return badges;
}

export function isAnnotated(path: string, range: Range): boolean {
  const text = stripWhite(range.toString());
  const { prefix } = selectionContext(range, range.startContainer.ownerDocument?.body ?? undefined);
  return annotationsFor(path).some((a) => stripWhite(a.quote) === text && a.prefix === prefix);
}

export function currentSelectionRange(win: Window = window): Range | null {
  const selection = win.getSelection();
  if (!selection || selection.isCollapsed || selection.rangeCount === 0) return null;
  if (!/\S/.test(selection.toString())) return null;
  const range = selection.getRangeAt(0);
  const ancestor = range.commonAncestorContainer;
  const element = ancestor.nodeType === Node.ELEMENT_NODE ? (ancestor as Element) : ancestor.parentElement;
  if (element?.closest(EXCLUDED_AREA)) return null;
  return range.cloneRange();
}

export function announceSelectionConsumed(text: string): void {
  window.dispatchEvent(new CustomEvent("vesk:selection-consumed", { detail: text.trim() }));
}

// The form a chat message carries.
export function annotationsForAgent(list: Annotation[]): { quote: string; note: string; prefix: string; suffix: string; page: number | null }[] {
  return list.map(({ quote, note, prefix, suffix, page }) => ({ quote, note, prefix, suffix, page }));
}

// The names the chat panel, the agent window and other callers use.
export const annotationMarkers = annotationBadges;
export const isDuplicateAnnotation = isAnnotated;
export const selectionRange = currentSelectionRange;
export const consumeSelection = announceSelectionConsumed;
export const buildTextIndex = textIndexOf;
export const rangeContext = selectionContext;
export { anchorQuote };

// Tests start from an empty store.
export function resetAnnotationsForTest(): void {
  lists.clear();
  rangeCache.clear();
  positions.clear();
  listeners.clear();
  paintedFile = null;
}

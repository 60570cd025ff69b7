// Heading outline and section folding. A fold only hides what the reader sees: the folded headings' positions
// live in this plugin's state, never in the document, its Markdown or the undo history, and are forgotten
// with the editor. Block operations ask here which blocks a folded heading carries along.
//
// A keystroke must cost its block: headings are read per top-level block and kept by node identity, and the
// hiding decorations are mapped across an edit and worked out again only for the blocks it touched, unless
// the edit changed which headings stand there. Building a decoration set walks the document's top level, so
// an edit that only shifts folded headings keeps the mapped set (its blocks are right, the headings'
// positions they name are not) and the set is built anew once the typing pauses.

import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { type EditorState, Plugin, PluginKey, Selection, type Transaction } from "@milkdown/kit/prose/state";
import type { Mapping } from "@milkdown/kit/prose/transform";
import { Decoration, DecorationSet, type EditorView } from "@milkdown/kit/prose/view";
import { $prose } from "@milkdown/kit/utils";
import { nextFrame } from "./nextFrame";

export const sectionFoldKey = new PluginKey<FoldState>("vesk-section-fold");
export const FOLD_HIDDEN_CLASS = "vesk-section-fold-hidden";

export type FoldMeta =
  | { type: "toggle"; headingPos: number }
  | { type: "replace"; headingPositions: number[] }
  | { type: "unfold-all" };

export interface FoldState {
  folded: number[];
  decorations: DecorationSet;
  // The decorations name folded headings by positions those headings no longer have.
  stale: boolean;
}

// How long after the last edit stale decorations are built anew.
export const FOLD_REFRESH_MS = 300;

export interface OutlineEntry {
  id: string;
  level: number;
  text: string;
  pos: number;
}

export interface SectionRange {
  headingPos: number;
  from: number;
  to: number;
  level: number;
}

function pick(lang: string, en: string, zh: string): string {
  return lang === "en" ? en : zh;
}

function headingLevel(node: ProseNode | null | undefined): number | null {
  if (!node || node.type.name !== "heading") return null;
  const level = node.attrs.level;
  return Number.isInteger(level) && level >= 1 && level <= 6 ? (level as number) : null;
}

function headingAt(doc: ProseNode, pos: number): ProseNode | null {
  if (!Number.isInteger(pos) || pos < 0 || pos >= doc.content.size) return null;
  const node = doc.nodeAt(pos);
  return headingLevel(node) !== null ? node : null;
}

function sortedUnique(values: readonly number[]): number[] {
  return [...new Set(values)].sort((a, b) => a - b);
}

// ---- outline ----

interface BlockHeading {
  level: number;
  text: string;
  offset: number;
}

// The headings of one top-level block, offsets counted from the block's start. A block node stays the same
// object while it is unchanged, so the walk inside it is done once per version of the block.
const headingsByBlock = new WeakMap<ProseNode, BlockHeading[]>();
const NONE: BlockHeading[] = [];

function blockHeadings(block: ProseNode): BlockHeading[] {
  if (block.isTextblock && block.type.name !== "heading") return NONE;
  if (block.isLeaf) return NONE;
  const known = headingsByBlock.get(block);
  if (known) return known;
  const level = headingLevel(block);
  if (level !== null) {
    const own = [{ level, text: block.textContent, offset: 0 }];
    headingsByBlock.set(block, own);
    return own;
  }
  const found: BlockHeading[] = [];
  block.descendants((node, pos) => {
    const l = headingLevel(node);
    if (l !== null) {
      found.push({ level: l, text: node.textContent, offset: pos + 1 });
      return false;
    }
    return !node.isTextblock;
  });
  const result = found.length ? found : NONE;
  headingsByBlock.set(block, result);
  return result;
}

export function buildOutline(doc: ProseNode, lang: string, excludePageTitle: boolean): OutlineEntry[] {
  const entries: OutlineEntry[] = [];
  let skipTitle = excludePageTitle;
  let start = 0;
  for (let i = 0; i < doc.childCount; i++) {
    const block = doc.child(i);
    for (const h of blockHeadings(block)) {
      if (skipTitle && h.level === 1) {
        skipTitle = false;
        continue;
      }
      const pos = start + h.offset;
      const text = h.text.trim();
      entries.push({ id: `heading:${pos}`, level: h.level, text: text || pick(lang, "Untitled heading", "未命名标题"), pos });
    }
    start += block.nodeSize;
  }
  return entries;
}

export function sameOutline(a: readonly OutlineEntry[], b: readonly OutlineEntry[]): boolean {
  return a.length === b.length && a.every((e, i) => e.id === b[i].id && e.level === b[i].level && e.text === b[i].text && e.pos === b[i].pos);
}

// ---- sections ----

function topIndexOf(doc: ProseNode, pos: number): number {
  return doc.resolve(pos).index(0);
}

// The top-level index where the section of a heading of `level` standing in block `index` ends (exclusive).
function sectionEndIndex(doc: ProseNode, index: number, level: number): number {
  let j = index + 1;
  while (j < doc.childCount) {
    const l = headingLevel(doc.child(j));
    if (l !== null && l <= level) break;
    j++;
  }
  return j;
}

function blockStart(doc: ProseNode, index: number): number {
  let pos = 0;
  for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize;
  return pos;
}

export function sectionRange(doc: ProseNode, headingPos: number): SectionRange | null {
  const heading = headingAt(doc, headingPos);
  if (!heading) return null;
  const level = headingLevel(heading)!;
  const index = topIndexOf(doc, headingPos);
  const end = sectionEndIndex(doc, index, level);
  const from = headingPos + heading.nodeSize;
  return { headingPos, from, to: Math.max(from, end >= doc.childCount ? doc.content.size : blockStart(doc, end)), level };
}

export function sectionIndices(doc: ProseNode, headingPos: number): number[] {
  const heading = headingAt(doc, headingPos);
  if (!heading) return [];
  const index = topIndexOf(doc, headingPos);
  const end = sectionEndIndex(doc, index, headingLevel(heading)!);
  const out: number[] = [];
  for (let i = index; i < end; i++) out.push(i);
  return out;
}

export function withFoldedSections(doc: ProseNode, indices: readonly number[], folded: readonly number[]): number[] {
  const result = new Set(indices.filter((i) => Number.isInteger(i) && i >= 0 && i < doc.childCount));
  if (!folded.length) return [...result].sort((a, b) => a - b);
  const foldedSet = new Set(folded);
  for (const index of [...result]) {
    const block = doc.child(index);
    const level = headingLevel(block);
    if (level === null) continue;
    const start = blockStart(doc, index);
    if (!foldedSet.has(start)) continue;
    const end = sectionEndIndex(doc, index, level);
    for (let i = index + 1; i < end; i++) result.add(i);
  }
  return [...result].sort((a, b) => a - b);
}

export interface MovedBlock {
  pos: number;
  nodeSize: number;
}

// `moved` are the moved blocks as they stood before the move, in document order; `insertAt` is where the
// first of them starts afterwards.
export function foldsAfterMove(tr: Transaction, moved: readonly MovedBlock[], insertAt: number, foldsBefore: readonly number[]): number[] {
  const out: number[] = [];
  const sorted = [...moved].sort((a, b) => a.pos - b.pos);
  for (const pos of foldsBefore) {
    let offset = 0;
    let inside = false;
    for (const block of sorted) {
      if (pos >= block.pos && pos < block.pos + block.nodeSize) {
        offset += pos - block.pos;
        inside = true;
        break;
      }
      offset += block.nodeSize;
    }
    if (inside) {
      out.push(insertAt + offset);
      continue;
    }
    const result = tr.mapping.mapResult(pos, 1);
    if (!result.deletedAcross) out.push(result.pos);
  }
  return sortedUnique(out);
}

export function copiesWholeFoldedDocument(from: number, to: number, docSize: number, foldedCount: number): boolean {
  return foldedCount > 0 && from <= 1 && to >= docSize - 1;
}

// ---- keeping folds across edits ----

// A folded position survives an edit when the heading is still there, and, when the edit deleted at its
// place, when what stands there now is the same heading (same level and text).
export function mapFolds(folded: readonly number[], mapping: Mapping, before: ProseNode, after: ProseNode): number[] {
  const out: number[] = [];
  for (const pos of folded) {
    const result = mapping.mapResult(pos, 1);
    if (result.deletedAcross) continue;
    const node = headingAt(after, result.pos);
    if (!node) continue;
    if (result.deleted) {
      const old = before.nodeAt(pos);
      if (!old || headingLevel(old) !== headingLevel(node) || old.textContent !== node.textContent) continue;
    }
    out.push(result.pos);
  }
  return sortedUnique(out);
}

function applyMeta(folded: number[], meta: FoldMeta | undefined, doc: ProseNode): number[] {
  if (!meta) return folded;
  if (meta.type === "unfold-all") return [];
  if (meta.type === "replace") return sortedUnique(meta.headingPositions.filter((p) => headingAt(doc, p)));
  if (meta.type === "toggle") {
    const pos = meta.headingPos;
    if (folded.includes(pos)) return folded.filter((p) => p !== pos);
    return headingAt(doc, pos) ? sortedUnique([...folded, pos]) : folded;
  }
  return folded;
}

// ---- hiding ----

function hiddenDecoration(from: number, to: number, under: number): Decoration {
  return Decoration.node(from, to, { class: FOLD_HIDDEN_CLASS, "data-vesk-folded-under": String(under), "aria-hidden": "true" });
}

// Every top-level block inside a folded section, each decorated once (by the first folded heading, in
// document order, whose section holds it).
export function foldDecorations(doc: ProseNode, folded: readonly number[]): DecorationSet {
  if (!folded.length) return DecorationSet.empty;
  const decorations: Decoration[] = [];
  let coveredTo = -1;
  for (const headingPos of folded) {
    const heading = headingAt(doc, headingPos);
    if (!heading) continue;
    const index = topIndexOf(doc, headingPos);
    const end = sectionEndIndex(doc, index, headingLevel(heading)!);
    let pos = blockStart(doc, index) + doc.child(index).nodeSize;
    for (let i = index + 1; i < end; i++) {
      const size = doc.child(i).nodeSize;
      if (i > coveredTo) decorations.push(hiddenDecoration(pos, pos + size, headingPos));
      pos += size;
    }
    coveredTo = Math.max(coveredTo, end - 1);
  }
  return DecorationSet.create(doc, decorations);
}

// The stretch of the new document an edit replaced, and of the old one, as top-level index ranges.
function touchedBlocks(tr: Transaction): { before: [number, number]; after: [number, number] } | null {
  let from = Infinity;
  let to = -Infinity;
  let oldFrom = Infinity;
  let oldTo = -Infinity;
  const maps = tr.mapping.maps;
  maps.forEach((map, i) => {
    map.forEach((oldStart, oldEnd, newStart, newEnd) => {
      const rest = tr.mapping.slice(i + 1);
      from = Math.min(from, rest.map(newStart, -1));
      to = Math.max(to, rest.map(newEnd, 1));
      const back = tr.mapping.slice(0, i).invert();
      oldFrom = Math.min(oldFrom, back.map(oldStart, -1));
      oldTo = Math.max(oldTo, back.map(oldEnd, 1));
    });
  });
  if (from === Infinity) return null;
  // The blocks a stretch overlaps; a stretch that ends where a block starts does not reach into it, and an
  // empty one between two blocks (what a deletion leaves) holds none.
  const range = (doc: ProseNode, a: number, b: number): [number, number] => {
    const size = doc.content.size;
    const from = Math.max(0, Math.min(a, size));
    const to = Math.max(from, Math.min(b, size));
    if (from === to && doc.resolve(from).depth === 0) return [0, -1];
    const first = Math.min(topIndexOf(doc, from), doc.childCount - 1);
    const last = Math.min(topIndexOf(doc, Math.max(from, to - 1)), doc.childCount - 1);
    return [first, last];
  };
  return { before: range(tr.before, oldFrom, oldTo), after: range(tr.doc, from, to) };
}

// The levels of the top-level headings in a stretch of blocks: an edit that leaves them as they were (typing
// in a heading, say) leaves every section where it was.
function headingLevelsBetween(doc: ProseNode, [a, b]: [number, number]): string {
  let levels = "";
  for (let i = Math.max(0, a); i <= b && i < doc.childCount; i++) {
    const level = headingLevel(doc.child(i));
    if (level !== null) levels += level;
  }
  return levels;
}

/** The heading position a hidden block's decoration names, read from the attribute it draws; null for others. */
export function foldedUnderOf(d: Decoration): number | null {
  const value = (d as unknown as { type: { attrs?: Record<string, string> } }).type.attrs?.["data-vesk-folded-under"];
  return value === undefined ? null : Number(value);
}

// The heading a block after `index` would be folded under, when no heading stands between: the one `index`
// is hidden under, else `index` itself when folded, else a folded heading nested in it.
function foldedUnderAfter(doc: ProseNode, set: DecorationSet, folded: readonly number[], index: number, start: number): number | null {
  if (index < 0) return null;
  const block = doc.child(index);
  const end = start + block.nodeSize;
  for (const d of set.find(start, end)) {
    if (d.from !== start || d.to !== end) continue;
    const under = foldedUnderOf(d);
    if (under !== null) return under;
  }
  let last: number | null = null;
  for (const p of folded) if (p >= start && p < end) last = p;
  return last;
}

function nextDecorations(tr: Transaction, prev: FoldState, folded: number[], metaChanged: boolean): { decorations: DecorationSet; stale: boolean } {
  if (!folded.length) return { decorations: DecorationSet.empty, stale: false };
  if (!tr.docChanged) return metaChanged ? { decorations: foldDecorations(tr.doc, folded), stale: false } : prev;
  const full = () => ({ decorations: foldDecorations(tr.doc, folded), stale: false });
  if (metaChanged || prev.folded.length !== folded.length) return full();
  const touched = touchedBlocks(tr);
  if (!touched || headingLevelsBetween(tr.before, touched.before) !== headingLevelsBetween(tr.doc, touched.after)) return full();
  const stale = prev.stale || prev.folded.some((p, i) => folded[i] !== p);
  const { doc } = tr;
  const [a, b] = touched.after;
  let set = prev.decorations.map(tr.mapping, doc);
  if (a < 0 || b < a) return { decorations: set, stale };
  const startA = blockStart(doc, a);
  let endB = startA;
  for (let i = a; i <= b; i++) endB += doc.child(i).nodeSize;
  // The touched headings stand as before (same levels in the same order), and so does whether each is hidden:
  // their decorations stay. The other touched blocks follow the block before them.
  const isHeadingAt = (d: Decoration) => headingLevel(doc.nodeAt(d.from)) !== null;
  set = set.remove(set.find(startA, endB).filter((d) => d.from >= startA && d.to <= endB && !isHeadingAt(d)));
  let under = a > 0 ? foldedUnderAfter(doc, set, folded, a - 1, startA - doc.child(a - 1).nodeSize) : null;
  const added: Decoration[] = [];
  let pos = startA;
  for (let i = a; i <= b; i++) {
    const node = doc.child(i);
    const size = node.nodeSize;
    if (headingLevel(node) !== null) under = foldedUnderAfter(doc, set, folded, i, pos);
    else if (under !== null) added.push(hiddenDecoration(pos, pos + size, under));
    else under = foldedUnderAfter(doc, set, folded, i, pos);
    pos += size;
  }
  return { decorations: added.length ? set.add(doc, added) : set, stale };
}

// ---- commands ----

export function foldedHeadings(state: EditorState): number[] {
  return [...(sectionFoldKey.getState(state)?.folded ?? [])];
}

export function toggleFold(state: EditorState, pos: number): Transaction | null {
  const folded = sectionFoldKey.getState(state)?.folded ?? [];
  if (!folded.includes(pos) && !headingAt(state.doc, pos)) return null;
  return state.tr.setMeta(sectionFoldKey, { type: "toggle", headingPos: pos } satisfies FoldMeta).setMeta("addToHistory", false);
}

export function unfoldAll(state: EditorState): Transaction | null {
  if (!(sectionFoldKey.getState(state)?.folded.length ?? 0)) return null;
  return state.tr.setMeta(sectionFoldKey, { type: "unfold-all" } satisfies FoldMeta).setMeta("addToHistory", false);
}

export function setFolds(tr: Transaction, positions: readonly number[]): Transaction {
  return tr.setMeta(sectionFoldKey, { type: "replace", headingPositions: sortedUnique(positions) } satisfies FoldMeta);
}

export function selectHeading(state: EditorState, pos: number): Transaction | null {
  if (!headingAt(state.doc, pos)) return null;
  const at = Math.min(Math.max(pos + 1, 0), state.doc.content.size);
  return state.tr.setSelection(Selection.near(state.doc.resolve(at))).setMeta("addToHistory", false);
}

// ---- the plugin ----

// What a whole-document copy puts on the clipboard while something is folded: the document's Markdown as
// the editor publishes it. The editor component registers it for its view.
const wholeMarkdownSources = new WeakMap<EditorView, () => string | null>();

export function setWholeMarkdownSource(view: EditorView, source: () => string | null): () => void {
  wholeMarkdownSources.set(view, source);
  return () => {
    if (wholeMarkdownSources.get(view) === source) wholeMarkdownSources.delete(view);
  };
}

// Who wants to hear, at most once a frame, that the document or the folds changed (the outline panel).
const listenersByView = new WeakMap<EditorView, Set<() => void>>();

export function onOutlineChange(view: EditorView, listener: () => void): () => void {
  let set = listenersByView.get(view);
  if (!set) listenersByView.set(view, (set = new Set()));
  set.add(listener);
  return () => set.delete(listener);
}

export function isFindShortcut(e: KeyboardEvent): boolean {
  return (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "f";
}

export const sectionFoldPlugin = $prose(
  () =>
    new Plugin<FoldState>({
      key: sectionFoldKey,
      state: {
        init: () => ({ folded: [], decorations: DecorationSet.empty, stale: false }),
        apply(tr, prev) {
          const meta = tr.getMeta(sectionFoldKey) as FoldMeta | undefined;
          if (!meta && !tr.docChanged) return prev;
          if (!meta && !prev.folded.length) return prev;
          const mapped = tr.docChanged ? mapFolds(prev.folded, tr.mapping, tr.before, tr.doc) : prev.folded;
          const folded = applyMeta(mapped, meta, tr.doc);
          return { folded, ...nextDecorations(tr, prev, folded, !!meta) };
        },
      },
      props: {
        decorations: (state) => sectionFoldKey.getState(state)?.decorations,
        handleDOMEvents: {
          copy(view, event) {
            const { selection, doc } = view.state;
            const folded = sectionFoldKey.getState(view.state)?.folded.length ?? 0;
            if (!copiesWholeFoldedDocument(selection.from, selection.to, doc.content.size, folded)) return false;
            const markdown = wholeMarkdownSources.get(view)?.() ?? null;
            const data = (event as ClipboardEvent).clipboardData;
            if (markdown === null || !data) return false;
            data.clearData();
            data.setData("text/plain", markdown);
            event.preventDefault();
            // The text goes out as published; nothing after this adds to it.
            event.stopPropagation();
            return true;
          },
        },
      },
      view(view) {
        let scheduled = false;
        let current = view;
        let refreshTimer: ReturnType<typeof setTimeout> | undefined;
        let destroyed = false;
        const refreshStale = () => {
          const state = sectionFoldKey.getState(current.state);
          if (destroyed || !state?.stale) return;
          current.dispatch(setFolds(current.state.tr, state.folded).setMeta("addToHistory", false));
        };
        const notify = () => {
          if (scheduled) return;
          scheduled = true;
          nextFrame(() => {
            scheduled = false;
            listenersByView.get(current)?.forEach((fn) => fn());
          });
        };
        // Ctrl+F: a search must see the hidden text, so everything unfolds; the key goes on to whoever searches.
        const onKey = (e: KeyboardEvent) => {
          if (e.defaultPrevented || !isFindShortcut(e)) return;
          const tr = unfoldAll(current.state);
          if (tr) current.dispatch(tr);
        };
        window.addEventListener("keydown", onKey);
        return {
          update(v, prevState) {
            current = v;
            if (sectionFoldKey.getState(v.state)?.stale && v.state.doc !== prevState.doc) {
              clearTimeout(refreshTimer);
              refreshTimer = setTimeout(refreshStale, FOLD_REFRESH_MS);
            }
            if (v.state.doc !== prevState.doc || sectionFoldKey.getState(v.state) !== sectionFoldKey.getState(prevState)) notify();
          },
          destroy() {
            destroyed = true;
            clearTimeout(refreshTimer);
            window.removeEventListener("keydown", onKey);
          },
        };
      },
    }),
);

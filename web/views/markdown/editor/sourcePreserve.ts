// Source-preserving saves: the editor's serialisation replaces only the top-level blocks the user
// changed; every other block keeps its loaded bytes, with the white space and unmodelled lines after it.

import MarkdownIt from "markdown-it";
import { markdownSourceRisks, splitFrontMatter, type SourceRisk } from "../format";

export type MarkdownBlockKind = "heading" | "paragraph" | "fence" | "code" | "list" | "quote" | "table" | "hr" | "html" | "other";

export interface MarkdownBlock {
  kind: MarkdownBlockKind;
  start: number;
  end: number;
  text: string;
  gap: string;
}

export interface RewriteRecord {
  changedBlocks: number;
  rewrittenRisks: SourceRisk[];
}

export interface PreserveResult extends RewriteRecord {
  markdown: string;
}

export interface TrackerAnswer {
  publish: boolean;
  markdown: string;
}

export interface SourceTracker {
  markReady(baseline: string): TrackerAnswer;
  next(edited: string): TrackerAnswer;
  registerExact(edited: string, exact: string): TrackerAnswer;
  rewriteInfo(): RewriteRecord;
  // Splits the loaded text and the baseline and matches them ahead of the first edit.
  prepare(): void;
  // The same work's inputs, for doing it elsewhere (see prepareAlignment), and whether it is done here.
  preparation(): { original: string; baseline: string } | null;
  prepared(): boolean;
  // A whole-document replacement becomes the new loaded text; what was published stays, so the
  // replacement itself is published once.
  rebase(original: string, baseline: string): void;
}

// Only block boundaries are needed: the inline rules stay off, which more than halves the parse.
const parser = new MarkdownIt({ html: true, linkify: false, typographer: false });
parser.core.ruler.disable(["inline", "linkify", "replacements", "smartquotes", "text_join"], true);

// Lines keep their terminators. A lone carriage return ends a line too, as it does for markdown-it:
// otherwise a file with old Mac line endings is one line here and many lines there, and its blocks come
// back empty.
export function splitLinesKeepingEnds(text: string): string[] {
  const lines: string[] = [];
  const re = /\r\n|\r|\n/g;
  let at = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    lines.push(text.slice(at, m.index + m[0].length));
    at = m.index + m[0].length;
  }
  lines.push(text.slice(at));
  return lines;
}

// Long embedded images are replaced by a short stand-in so markdown-it does not scan them; payloads
// hold no line breaks, so line numbers stay.
const DATA_PAYLOAD = /(data:[a-z0-9.+-]+\/[a-z0-9.+-]+(?:;[^,;\s()]*)*,)[A-Za-z0-9+/=%_-]{256,}/gi;

export function maskDataPayloads(text: string): string {
  return text.replace(DATA_PAYLOAD, "$1vesk0payload");
}

const RATIO_COMMENT_LINE = /^\s*<!-- vesk:image-ratio=\d+(?:\.\d+)? -->\s*$/;

const KIND_BY_TOKEN: Record<string, MarkdownBlockKind> = {
  heading_open: "heading",
  paragraph_open: "paragraph",
  fence: "fence",
  code_block: "code",
  bullet_list_open: "list",
  ordered_list_open: "list",
  blockquote_open: "quote",
  table_open: "table",
  hr: "hr",
  html_block: "html",
};

function lineBody(line: string): string {
  return line.replace(/(?:\r\n|\r|\n)$/, "");
}

// The link reference definitions a parse found, by normalised label.
interface Definition {
  href: string;
  title: string;
}

interface ParseEnv {
  references?: Record<string, Definition>;
}

const definitionsOf = new WeakMap<MarkdownBlock[], Map<string, Definition>>();

interface Span {
  kind: MarkdownBlockKind;
  start: number;
  end: number;
}

// Top-level block spans of a text, line numbers counted from `lineOffset`.
function blockSpans(text: string, lines: string[], lineOffset = 0, env: ParseEnv = {}): Span[] {
  const tokens = parser.parse(maskDataPayloads(text), env);
  const spans: Span[] = [];
  let lastEnd = 0;
  for (const token of tokens) {
    if (token.level !== 0 || !token.map || token.nesting === -1) continue;
    const [start, end] = token.map;
    if (end <= start || start < lastEnd) continue;
    const last = spans[spans.length - 1];
    if (
      last &&
      last.kind === "paragraph" &&
      token.type === "html_block" &&
      start === last.end &&
      end === start + 1 &&
      RATIO_COMMENT_LINE.test(lineBody(lines[start] ?? ""))
    ) {
      last.end = end;
      lastEnd = end;
      continue;
    }
    spans.push({ kind: KIND_BY_TOKEN[token.type] ?? "other", start, end });
    lastEnd = end;
  }
  if (lineOffset !== 0) for (const span of spans) (span.start += lineOffset), (span.end += lineOffset);
  return spans;
}

// Blocks from spans; `lines` holds the text's lines from `lineOffset` on, `untilLine` ends the last gap.
function blocksFromSpans(spans: Span[], lines: string[], lineOffset: number, untilLine: number, leading: boolean): MarkdownBlock[] {
  const slice = (from: number, to: number) => lines.slice(from - lineOffset, to - lineOffset).join("");
  return spans.map((span, i) => {
    const nextStart = i + 1 < spans.length ? spans[i + 1].start : untilLine;
    return {
      kind: span.kind,
      start: span.start,
      end: span.end,
      text: slice(i === 0 && leading ? lineOffset : span.start, span.end),
      gap: slice(span.end, nextStart),
    };
  });
}

export function splitMarkdownBlocks(text: string): MarkdownBlock[] {
  const lines = splitLinesKeepingEnds(text);
  const env: ParseEnv = {};
  const spans = blockSpans(text, lines, 0, env);
  const blocks = spans.length > 0 ? blocksFromSpans(spans, lines, 0, lines.length, true) : text === "" ? [] : [{ kind: "other" as const, start: 0, end: lines.length, text, gap: "" }];
  if (env.references) definitionsOf.set(blocks, new Map(Object.entries(env.references)));
  return blocks;
}

function lineStartsOf(text: string): number[] {
  const starts = [0];
  const re = /\r\n|\r|\n/g;
  for (let m = re.exec(text); m; m = re.exec(text)) starts.push(m.index + m[0].length);
  return starts;
}

function lineOf(starts: number[], offset: number): number {
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= offset) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

const trimmedTexts = new WeakMap<MarkdownBlock, string>();

// How an edited block is compared with the baseline: its text without trailing white space, and
// without what the editor changes in a block nobody touched. A list next to another list of its kind
// is written with the other bullet ("*", or ")" after numbers) to keep the two apart; a table row
// short of cells gets empty ones once the table is edited, and undoing the edit leaves them.
function trimmedText(block: MarkdownBlock): string {
  let t = trimmedTexts.get(block);
  if (t === undefined) {
    t = block.text.replace(/\s+$/u, "");
    if (block.kind === "list") t = t.replace(/^([ \t]*)[*+](?=[ \t]|$)/gm, "$1-").replace(/^([ \t]*\d{1,9})\)(?=[ \t]|$)/gm, "$1.");
    else if (block.kind === "table") t = t.replace(/(?:[ \t]*\|[ \t]*)+$/gm, "");
    trimmedTexts.set(block, t);
  }
  return t;
}

interface SplitText {
  text: string;
  blocks: MarkdownBlock[];
  starts: number[];
}

// The length of the common start of two texts, compared a chunk at a time before character by character.
function commonPrefix(a: string, b: string, limit: number): number {
  let p = 0;
  for (let step = 4096; step >= 1; step >>= 4) {
    while (p + step <= limit && a.slice(p, p + step) === b.slice(p, p + step)) p += step;
  }
  return p;
}

// The length of their common end, at most `limit`.
function commonSuffix(a: string, b: string, limit: number): number {
  let s = 0;
  for (let step = 4096; step >= 1; step >>= 4) {
    while (s + step <= limit && a.slice(a.length - s - step, a.length - s) === b.slice(b.length - s - step, b.length - s)) s += step;
  }
  return s;
}

// Line starts of `text` from those of the old text, which it equals but for [p, oldLength - sfx): the
// starts before the change stay, the line breaks from the start of the changed line up to the first
// break wholly inside the unchanged tail are found anew, and the old starts after that one move by the
// change in length.
function lineStartsAfter(oldStarts: number[], oldLength: number, text: string, p: number, sfx: number): number[] {
  const keep = p > 0 ? lineOf(oldStarts, p - 1) + 1 : 1;
  const starts = oldStarts.slice(0, keep);
  const shift = text.length - oldLength;
  const tailAt = text.length - sfx;
  const re = /\r\n|\r|\n/g;
  re.lastIndex = starts[keep - 1];
  for (let m = re.exec(text); m; m = re.exec(text)) {
    const next = m.index + m[0].length;
    starts.push(next);
    if (m.index >= tailAt) {
      const k = lineOf(oldStarts, next - shift);
      if (oldStarts[k] !== next - shift) return lineStartsOf(text);
      for (let j = k + 1; j < oldStarts.length; j++) starts.push(oldStarts[j] + shift);
      return starts;
    }
  }
  return starts;
}

// Splits `text` by re-parsing only the stretch around what changed since `previous`: from the block
// before the first changed line to a block of the old text that lies wholly after the change. Parsing
// from a top-level block boundary depends only on the text after it, so when the re-parsed stretch has
// a boundary exactly where that old block now starts, everything from there on is the old split moved
// by the change in line count. Without such a boundary (a fence opened, say) the whole text is parsed.
export function splitMarkdownBlocksAfter(previous: SplitText | null, text: string): SplitText {
  if (!previous || previous.blocks.length === 0) {
    return { text, blocks: splitMarkdownBlocks(text), starts: lineStartsOf(text) };
  }
  const old = previous.text;
  if (old === text) return previous;
  const limit = Math.min(old.length, text.length);
  const p = commonPrefix(old, text, limit);
  const sfx = commonSuffix(old, text, limit - p);
  const starts = lineStartsAfter(previous.starts, old.length, text, p, sfx);
  const whole = (): SplitText => ({ text, blocks: splitMarkdownBlocks(text), starts });

  const firstChanged = lineOf(previous.starts, p);
  const oldTail = lineOf(previous.starts, old.length - sfx) + 1;
  const delta = lineOf(starts, text.length - sfx) + 1 - oldTail;
  const blocks = previous.blocks;
  let k = 0;
  while (k + 1 < blocks.length && blocks[k + 1].start <= firstChanged) k++;
  const restart = Math.max(0, k - 1);
  const from = restart === 0 ? 0 : blocks[restart].start;
  let j0 = restart + 1;
  while (j0 < blocks.length && blocks[j0].start < oldTail) j0++;
  const resync = j0 < blocks.length ? blocks[j0].start + delta : null;
  const windowEnd = resync === null ? starts.length : j0 + 1 < blocks.length ? blocks[j0 + 1].start + delta : starts.length;
  if (resync !== null && (resync <= from || windowEnd <= resync)) return whole();

  const windowText = text.slice(starts[from], windowEnd < starts.length ? starts[windowEnd] : text.length);
  const windowLines = splitLinesKeepingEnds(windowText);
  const spans = blockSpans(windowText, windowLines, from);
  let kept = spans;
  if (resync !== null) {
    const at = spans.findIndex((span) => span.start === resync);
    if (at < 0) return whole();
    kept = spans.slice(0, at);
  }
  if (restart > 0 && kept[0]?.start !== from) return whole();
  const untilLine = resync ?? starts.length;
  const fresh = blocksFromSpans(kept, windowLines, from, untilLine, restart === 0);
  if (restart === 0 && fresh.length === 0) return whole();
  const moved: MarkdownBlock[] = [];
  if (resync !== null) {
    for (let j = j0; j < blocks.length; j++) {
      const b = blocks[j];
      const shifted = delta === 0 ? b : { ...b, start: b.start + delta, end: b.end + delta };
      const t = trimmedTexts.get(b);
      if (t !== undefined) trimmedTexts.set(shifted, t);
      moved.push(shifted);
    }
  }
  return { text, blocks: [...blocks.slice(0, restart), ...fresh, ...moved], starts };
}

// The last four texts split, reused while they stay among the four most recently added.
const splitCache = new Map<string, MarkdownBlock[]>();

function splitCached(text: string): MarkdownBlock[] {
  const hit = splitCache.get(text);
  if (hit) return hit;
  const blocks = splitMarkdownBlocks(text);
  rememberSplit(text, blocks);
  return blocks;
}

function rememberSplit(text: string, blocks: MarkdownBlock[]) {
  splitCache.delete(text);
  splitCache.set(text, blocks);
  if (splitCache.size > 4) splitCache.delete(splitCache.keys().next().value as string);
}

const matchKeys = new WeakMap<MarkdownBlock, string>();

// Indented and fenced code are one kind to the key: the writer turns the first into the second.
function keyKind(kind: MarkdownBlockKind): string {
  return kind === "code" ? "fence" : kind;
}

// A link's destination and title, or a reference label after the link text: the writer inlines
// references and may write "[url](url)" as "<url>", so only the text the reader sees is compared.
const LINK_DESTINATION = /\]\((?:[^()\s]|\([^()\s]*\))*(?:\s+(?:"[^"]*"|'[^']*'|\([^()]*\)))?\s*\)/g;
const LINK_LABEL = /\]\[[^\]]*\]/g;
const ENTITY = /&(?:#\d{1,7}|#x[0-9a-f]{1,6}|[a-z][a-z0-9]{1,31});/gi;
// Ordered-list numbers: the writer renumbers "1. 1. 2." as "1. 2. 3.".
const ORDERED_MARKER = /^([ \t>]*)\d{1,9}[.)](?=[ \t]|$)/gm;

export function blockMatchKey(block: MarkdownBlock): string {
  const known = matchKeys.get(block);
  if (known !== undefined) return known;
  let text = block.text;
  if (block.kind === "fence") {
    const firstBreak = /\r\n|\r|\n/.exec(text);
    text = firstBreak ? text.slice(firstBreak.index + firstBreak[0].length) : "";
  }
  if (block.kind === "list" || block.kind === "quote") text = text.replace(ORDERED_MARKER, "$1");
  // An autolink keeps its address: the writer turns a bare URL into one, and dropping it as a tag
  // would part an untouched block from its loaded text.
  const folded = text
    .replace(LINK_DESTINATION, "]")
    .replace(LINK_LABEL, "]")
    .replace(/<([a-z][a-z0-9+.-]{1,31}:[^<>\s]*|[^<>\s@]+@[^<>\s]+)>/gi, "$1")
    .replace(/<[^>]*>/g, "")
    .replace(ENTITY, "")
    .replace(/\\([\\`*_{}[\]()#+\-.!<>|~])/g, "$1")
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]/gu, "");
  const key = `${keyKind(block.kind)}:${folded.slice(0, 240)}`;
  matchKeys.set(block, key);
  return key;
}

// Pairs of equal elements, increasing in both lists: common prefix and suffix, then a longest common
// subsequence of the middle while its table stays within 4,000,000 cells, else first-free matching by key.
export function matchSequences(a: readonly string[], b: readonly string[]): [number, number][] {
  let pre = 0;
  while (pre < a.length && pre < b.length && a[pre] === b[pre]) pre++;
  let suf = 0;
  while (suf < a.length - pre && suf < b.length - pre && a[a.length - 1 - suf] === b[b.length - 1 - suf]) suf++;
  const pairs: [number, number][] = [];
  for (let i = 0; i < pre; i++) pairs.push([i, i]);
  const s = a.length - pre - suf;
  const l = b.length - pre - suf;
  if (s > 0 && l > 0) {
    if (s * l <= 4_000_000) {
      const width = l + 1;
      const table = new Uint32Array((s + 1) * width);
      for (let i = s - 1; i >= 0; i--) {
        for (let j = l - 1; j >= 0; j--) {
          table[i * width + j] =
            a[pre + i] === b[pre + j]
              ? table[(i + 1) * width + j + 1] + 1
              : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
        }
      }
      let i = 0;
      let j = 0;
      while (i < s && j < l) {
        if (a[pre + i] === b[pre + j]) {
          pairs.push([pre + i, pre + j]);
          i++;
          j++;
        } else if (table[(i + 1) * width + j] >= table[i * width + j + 1]) i++;
        else j++;
      }
    } else {
      const positions = new Map<string, number[]>();
      for (let i = pre; i < pre + s; i++) {
        const list = positions.get(a[i]);
        if (list) list.push(i);
        else positions.set(a[i], [i]);
      }
      let lastA = -1;
      for (let j = pre; j < pre + l; j++) {
        const list = positions.get(b[j]);
        if (!list) continue;
        while (list.length > 0 && list[0] <= lastA) list.shift();
        if (list.length === 0) continue;
        lastA = list.shift() as number;
        pairs.push([lastA, j]);
      }
    }
  }
  for (let k = 0; k < suf; k++) pairs.push([a.length - suf + k, b.length - suf + k]);
  return pairs;
}

// How the editor's first serialisation (the baseline) lines up with the loaded text: a list of segments,
// each a stretch of loaded blocks and the baseline blocks the editor made of it, in order, covering
// both lists. Blocks whose keys match are one-to-one segments; between two of them, loaded and baseline
// blocks of the same number and kinds are paired in order (the key of a block the writer normalises
// beyond the key's folding, as a reference link in a table cell, still finds its loaded text), and
// otherwise the whole stretch is one segment: kept whole while all its baseline blocks stand untouched,
// and written from the editor as a whole once one of them changes. A segment with no baseline block
// holds loaded lines the editor never showed; one with no loaded block, editor blocks from nothing.
export interface BlockSegment {
  loadedFrom: number;
  loadedTo: number;
  baselineFrom: number;
  baselineTo: number;
}

interface Alignment {
  segments: BlockSegment[];
  // Baseline block index -> its segment.
  segmentOf: Int32Array;
  // Per segment: 1 when it is one loaded block and one baseline block.
  single: Uint8Array;
}

function alignBlocks(loaded: MarkdownBlock[], baseline: MarkdownBlock[]): Alignment {
  const segments: BlockSegment[] = [];
  const push = (loadedFrom: number, loadedTo: number, baselineFrom: number, baselineTo: number) =>
    segments.push({ loadedFrom, loadedTo, baselineFrom, baselineTo });
  let li = 0;
  let bi = 0;
  const between = (lTo: number, bTo: number) => {
    const n = lTo - li;
    const m = bTo - bi;
    if (n > 0 && n === m && loaded.slice(li, lTo).every((block, k) => keyKind(block.kind) === keyKind(baseline[bi + k].kind))) {
      for (let k = 0; k < n; k++) push(li + k, li + k + 1, bi + k, bi + k + 1);
    } else if (n > 0 && m > 0) {
      push(li, lTo, bi, bTo);
    } else {
      for (let k = li; k < lTo; k++) push(k, k + 1, bi, bi);
      for (let k = bi; k < bTo; k++) push(li, li, k, k + 1);
    }
  };
  for (const [i, j] of matchSequences(loaded.map(blockMatchKey), baseline.map(blockMatchKey))) {
    between(i, j);
    push(i, i + 1, j, j + 1);
    li = i + 1;
    bi = j + 1;
  }
  between(loaded.length, baseline.length);
  const segmentOf = new Int32Array(baseline.length);
  const single = new Uint8Array(segments.length);
  segments.forEach((seg, k) => {
    for (let j = seg.baselineFrom; j < seg.baselineTo; j++) segmentOf[j] = k;
    single[k] = seg.loadedTo - seg.loadedFrom === 1 && seg.baselineTo - seg.baselineFrom === 1 ? 1 : 0;
  });
  return { segments, segmentOf, single };
}

// Once per pair of block lists.
const alignments = new WeakMap<MarkdownBlock[], WeakMap<MarkdownBlock[], Alignment>>();

function alignmentOf(loaded: MarkdownBlock[], baseline: MarkdownBlock[]): Alignment {
  let inner = alignments.get(loaded);
  if (!inner) alignments.set(loaded, (inner = new WeakMap()));
  let known = inner.get(baseline);
  if (!known) inner.set(baseline, (known = alignBlocks(loaded, baseline)));
  return known;
}

// The loaded segments of a text as the editor first wrote it (for tests and diagnostics).
export function alignLoadedBlocks(loaded: MarkdownBlock[], baseline: MarkdownBlock[]): BlockSegment[] {
  return alignmentOf(loaded, baseline).segments;
}

// What became of each baseline block in an edit: kept as it was, replaced by an edited block, or
// removed; and the edited blocks that replace nothing. In document order.
type EditOp = { op: "keep" | "replace"; b: number; e: number } | { op: "remove"; b: number } | { op: "insert"; e: number };

function editOps(baseline: MarkdownBlock[], edited: MarkdownBlock[]): EditOp[] {
  const ops: EditOp[] = [];
  let pb = 0;
  let pe = 0;
  // Between two kept blocks, removed and new blocks of the same number replace each other in order;
  // otherwise blocks of one kind do (a paragraph split in two is that paragraph and a new one).
  const between = (bTo: number, eTo: number) => {
    const n = bTo - pb;
    const m = eTo - pe;
    if (n === m) {
      for (let k = 0; k < n; k++) ops.push({ op: "replace", b: pb + k, e: pe + k });
    } else if (n === 0 || m === 0) {
      for (let k = pb; k < bTo; k++) ops.push({ op: "remove", b: k });
      for (let k = pe; k < eTo; k++) ops.push({ op: "insert", e: k });
    } else {
      let b = pb;
      let e = pe;
      const kinds = (list: MarkdownBlock[], from: number, to: number) => list.slice(from, to).map((block) => block.kind);
      for (const [i, j] of matchSequences(kinds(baseline, pb, bTo), kinds(edited, pe, eTo))) {
        for (; b < pb + i; b++) ops.push({ op: "remove", b });
        for (; e < pe + j; e++) ops.push({ op: "insert", e });
        ops.push({ op: "replace", b: b++, e: e++ });
      }
      for (; b < bTo; b++) ops.push({ op: "remove", b });
      for (; e < eTo; e++) ops.push({ op: "insert", e });
    }
  };
  for (const [b, e] of matchSequences(baseline.map(trimmedText), edited.map(trimmedText))) {
    between(b, e);
    ops.push({ op: "keep", b, e });
    pb = b + 1;
    pe = e + 1;
  }
  between(baseline.length, edited.length);
  return ops;
}

function lineEndingOf(text: string): string {
  const m = /\r\n|\r|\n/.exec(text);
  return m ? m[0] : "\n";
}

// Front matter the editor never sees is put back in front of the merged body. The split is taken on the
// file's own lines, so that front matter in a CRLF or CR file (whose split body is LF-normalised and so
// no tail of the file) is still found.
export function splitFrontMatterPrefix(original: string): { prefix: string; body: string } {
  if (!splitFrontMatter(original).frontMatter) return { prefix: "", body: original };
  const lines = splitLinesKeepingEnds(original);
  const head = lineBody(lines[0]).replace(/^\uFEFF/, "").trim();
  for (let i = 1; i < lines.length; i++) {
    const t = lineBody(lines[i]).trim();
    if (t === head || (head === "---" && t === "...")) {
      let bodyStart = i + 1;
      if (bodyStart < lines.length - 1 && lineBody(lines[bodyStart]) === "") bodyStart++;
      const prefix = lines.slice(0, bodyStart).join("");
      const body = original.slice(prefix.length);
      return body === "" ? { prefix: "", body: original } : { prefix, body };
    }
  }
  return { prefix: "", body: original };
}

// Splitting both texts and matching them takes about a second on a long document: a worker does it
// (prepareAlignment, on the tracker's preparation()), and the page takes its answer, a structured
// clone, into the caches the first comparison reads (adoptAlignment). The blocks of each text, its
// link definitions, the baseline's compared texts and the alignment are exactly what the page would
// have worked out itself.
export interface PreparedAlignment {
  body: string;
  baseline: string;
  loaded: MarkdownBlock[];
  base: MarkdownBlock[];
  definitions: [string, Definition][] | null;
  trimmed: string[];
  alignment: Alignment;
}

export function prepareAlignment(original: string, baseline: string): PreparedAlignment {
  const body = splitFrontMatterPrefix(original).body;
  const loaded = splitCached(body);
  const base = splitCached(baseline);
  const definitions = definitionsOf.get(loaded);
  return {
    body,
    baseline,
    loaded,
    base,
    definitions: definitions ? [...definitions] : null,
    trimmed: base.map(trimmedText),
    alignment: alignmentOf(loaded, base),
  };
}

export function adoptAlignment(p: PreparedAlignment): void {
  rememberSplit(p.body, p.loaded);
  rememberSplit(p.baseline, p.base);
  if (p.definitions) definitionsOf.set(p.loaded, new Map(p.definitions));
  p.base.forEach((block, i) => trimmedTexts.set(block, p.trimmed[i]));
  let inner = alignments.get(p.loaded);
  if (!inner) alignments.set(p.loaded, (inner = new WeakMap()));
  inner.set(p.base, p.alignment);
}

function isAligned(original: string, baseline: string): boolean {
  const loaded = splitCache.get(splitFrontMatterPrefix(original).body);
  const base = splitCache.get(baseline);
  return !!loaded && !!base && !!alignments.get(loaded)?.has(base);
}

// The editor's texts change a little at a time; the last one split is the starting point of the next,
// and the baseline that of the first edit against it. Blocks an edit leaves alone are then the very
// block records (and compared texts) of the baseline, which makes comparing them cheap.
let lastEdited: SplitText | null = null;
let lastEditedBaseline: string | null = null;

function splitEdited(text: string, baseline: string, baselineBlocks: MarkdownBlock[]): MarkdownBlock[] {
  if (lastEditedBaseline !== baseline || !lastEdited) {
    lastEdited = { text: baseline, blocks: baselineBlocks, starts: lineStartsOf(baseline) };
    lastEditedBaseline = baseline;
  }
  lastEdited = splitMarkdownBlocksAfter(lastEdited, text);
  return lastEdited.blocks;
}

// A reference label as markdown-it keys its definitions.
function normalizeLabel(label: string): string {
  return label.trim().replace(/\s+/g, " ").toLowerCase().toUpperCase();
}

const BRACKETED = String.raw`((?:[^\[\]\\]|\\.)*)`;
const REFERENCE_LINK = new RegExp(String.raw`(!?)\[${BRACKETED}\](?:\[${BRACKETED}\])?`, "g");
const INLINE_LINK = new RegExp(String.raw`(!?)\[${BRACKETED}\]\((?:<([^<>\n]*)>|((?:[^()\s\\]|\\.|\([^()\s]*\))*))(?:\s+"((?:[^"\\]|\\.)*)")?\)|<([a-z][a-z0-9+.-]{1,31}:[^<>\s]*)>`, "gi");
const INNER_DEFINITION = new RegExp(String.raw`^[ \t>]*(?:(?:[-*+]|\d{1,9}[.)])[ \t]+)?(\[${BRACKETED.replace("*", "+")}\]:.*)$`, "gm");
const unescapeMarkdown = (t: string) => t.replace(/\\([!-/:-@[-`{-~])/g, "$1");

// The editor writes reference links as inline links: in a block it replaced, each inline link that a
// reference link of the loaded block resolves to (same text, address and title) is written back as
// that reference link, so an edit keeps the file's own link style.
function restoreReferences(loadedText: string, editorText: string, definitions: Map<string, Definition> | undefined): string {
  if (!definitions || definitions.size === 0 || !loadedText.includes("]")) return editorText;
  const found = new Map<string, string>();
  for (const m of loadedText.matchAll(REFERENCE_LINK)) {
    const next = loadedText[(m.index as number) + m[0].length];
    if (m[3] === undefined && (next === "(" || next === ":")) continue;
    const definition = definitions.get(normalizeLabel(m[3] ? m[3] : m[2]));
    if (definition) found.set(`${m[1]}${m[2]}\u0000${definition.href}\u0000${definition.title}`, m[0]);
  }
  if (found.size === 0) return editorText;
  return editorText.replace(INLINE_LINK, (all, bang: string | undefined, text: string | undefined, pointed: string | undefined, bare: string | undefined, title: string | undefined, autolink: string | undefined) => {
    const href = parser.normalizeLink(unescapeMarkdown(autolink ?? pointed ?? bare ?? ""));
    const key = autolink !== undefined ? `${autolink}\u0000${href}\u0000` : `${bang ?? ""}${text ?? ""}\u0000${href}\u0000${unescapeMarkdown(title ?? "")}`;
    return found.get(key) ?? all;
  });
}

const LINE_END = /(?:\r\n|\r|\n)$/;
// A block's last line end with the blank lines after it that the reader counted as the block's own (a list
// keeps the blank line that ends it); the editor's text of the block has none of them.
const TRAILING_LINES = /(?:\r\n|\r|\n)(?:[ \t]*(?:\r\n|\r|\n))*$/;
// Two line ends at the end, a CRLF counted once.
const ENDS_BLANK = /(?:\r\n|(?<!\r)\n|\r(?!\n))[ \t]*(?:\r\n|(?<!\r)\n|\r)$/;

// The patterns above asked only of the end of a text. An expression anchored at the end is still tried
// from every position of the text, and the Markdown being put together grows to the whole document, so
// asking it of the whole text at each block cost seconds an update in a long document.
export function endsWithLineEnd(text: string): boolean {
  return LINE_END.test(text.slice(-2));
}

// Where the first of the two line ends would end, or -1 when the text does not end in a line end: what
// the pattern needs starts three characters before it.
function blankLineStart(text: string): number {
  const last = LINE_END.exec(text.slice(-2));
  if (!last) return -1;
  let j = text.length - last[0].length;
  while (j > 0 && (text[j - 1] === " " || text[j - 1] === "\t")) j--;
  return j;
}

export function endsWithBlankLine(text: string): boolean {
  const j = blankLineStart(text);
  // The character before the first line end decides whether a lone line feed is one.
  return j >= 0 && ENDS_BLANK.test(text.slice(Math.max(0, j - 3)));
}

// A text put together piece by piece that answers the two questions above from its last characters.
// Reading characters of a text grown by += makes the engine copy the whole of it into one piece first,
// so the pieces are kept apart, with a copy of the end beside them.
const TAIL = 256;

export class TextBuilder {
  private readonly pieces: string[] = [];
  private tail = "";
  private length = 0;

  add(piece: string): void {
    if (piece === "") return;
    this.pieces.push(piece);
    this.length += piece.length;
    this.tail = this.tail.length + piece.length > 2 * TAIL ? (this.tail + piece).slice(-TAIL) : this.tail + piece;
  }

  endsWithLineEnd(): boolean {
    return endsWithLineEnd(this.tail);
  }

  endsWithBlankLine(): boolean {
    // Only blanks in the copy of the end: the rest of the text decides.
    if (this.tail.length < this.length && blankLineStart(this.tail) < 3 && LINE_END.test(this.tail)) return endsWithBlankLine(this.toString());
    return endsWithBlankLine(this.tail);
  }

  toString(): string {
    return this.pieces.join("");
  }
}

// The lines before a block's own lines (only the first block carries any), and its own lines.
function leadOf(block: MarkdownBlock): string {
  const lines = splitLinesKeepingEnds(block.text);
  if (lines[lines.length - 1] === "") lines.pop();
  const lead = lines.length - (block.end - block.start);
  return lead > 0 ? lines.slice(0, lead).join("") : "";
}

// From the first line that is not blank: what a removed block leaves behind of the lines around it
// (link reference definitions and other lines the editor does not model).
function fromFirstContent(text: string): string {
  const m = /^(?:[ \t]*(?:\r\n|\r|\n))*/.exec(text);
  const rest = text.slice(m ? m[0].length : 0);
  return rest.trim() === "" ? "" : rest;
}

export function preserveMarkdownSource({ original, baseline, edited }: { original: string; baseline: string; edited: string }): PreserveResult {
  if (edited === baseline) return { markdown: original, changedBlocks: 0, rewrittenRisks: [] };
  const { prefix, body } = splitFrontMatterPrefix(original);
  const loadedBlocks = splitCached(body);
  const baselineBlocks = splitCached(baseline);
  const editedBlocks = splitEdited(edited, baseline, baselineBlocks);
  const { segments, segmentOf, single } = alignmentOf(loadedBlocks, baselineBlocks);
  const ops = editOps(baselineBlocks, editedBlocks);

  // Blocks from the editor take the file's line ending (a code block keeps the carriage returns of a
  // CRLF file in its text, and the writer adds line feeds).
  const eol = lineEndingOf(body);
  const adopt = (t: string) => t.replace(/\r\n|\r|\n/g, eol);

  const out = new TextBuilder();
  // The loaded block whose own lines and gap end `out` (-1 at the start, -2 after an editor block): the
  // loaded block after it follows with no separation, exactly as in the file.
  let tail = -1;
  let changedBlocks = 0;
  const rewritten = new Set<number>();

  // Only blank lines so far (those before a removed first block): nothing to keep apart from.
  let content = false;
  const separate = () => {
    if (!content || out.endsWithBlankLine()) return;
    out.add(out.endsWithLineEnd() ? eol : eol + eol);
  };
  const loadedPiece = (l: number, text: string) => {
    if (tail !== l - 1) separate();
    out.add(text);
    tail = l;
    content = true;
  };
  const editorText = (e: number) => adopt(editedBlocks[e].text.replace(/[\r\n]+$/, ""));
  // A block that moved comes out as removed in one place and new in another; the new one is the same
  // text, so it takes the file's own lines of the removed one.
  const movedFrom = new Map<number, number>();
  {
    const removed = new Map<string, number[]>();
    for (const op of ops) {
      if (op.op !== "remove" || !single[segmentOf[op.b]]) continue;
      const key = trimmedText(baselineBlocks[op.b]);
      const list = removed.get(key);
      if (list) list.push(op.b);
      else removed.set(key, [op.b]);
    }
    for (const op of ops) {
      if (op.op !== "insert") continue;
      const b = removed.get(trimmedText(editedBlocks[op.e]))?.shift();
      if (b !== undefined) movedFrom.set(op.e, segments[segmentOf[b]].loadedFrom);
    }
  }
  const editorPiece = (e: number) => {
    separate();
    const from = movedFrom.get(e);
    if (from !== undefined) out.add(loadedBlocks[from].text.replace(/(?:\r\n|\r|\n)+$/, "") + eol);
    else out.add(editorText(e) + (LINE_END.test(editedBlocks[e].text) ? eol : ""));
    tail = -2;
    content = true;
    changedBlocks++;
  };
  // Link reference definitions inside a list or quote the editor replaced or removed: the editor never
  // showed them, so they are written after it, at the top level, for whatever still refers to them.
  const innerDefinitions = (l: number): string => {
    const block = loadedBlocks[l];
    const definitions = definitionsOf.get(loadedBlocks);
    if (!definitions || (block.kind !== "list" && block.kind !== "quote")) return "";
    let found = "";
    for (const m of block.text.slice(leadOf(block).length).matchAll(INNER_DEFINITION)) {
      if (definitions.has(normalizeLabel(m[2]))) found += m[1] + eol;
    }
    return found;
  };
  // A removed block leaves the lines the editor does not model (link reference definitions) and, at
  // the start of the file, the lines before it.
  const residue = (l: number) => {
    const block = loadedBlocks[l];
    const lead = leadOf(block);
    let defs = "";
    if (lead !== "" && !content) {
      out.add(lead);
      tail = l;
    } else defs = fromFirstContent(lead);
    defs += innerDefinitions(l);
    const left = fromFirstContent(block.gap);
    if (defs === "" && left === "") return;
    separate();
    out.add(defs);
    if (left !== "") out.add((defs === "" ? "" : eol) + left);
    tail = left !== "" ? l : -2;
    content = true;
  };

  // Segments are entered in order; those without baseline blocks are passed on the way.
  let nextSegment = 0;
  let current = -1;
  let wholeKept = false;
  // A segment of several loaded blocks is kept whole when every one of its baseline blocks is kept and
  // no new block comes between them.
  const keptWhole = new Set<number>();
  {
    let s = -1;
    let kept = false;
    let inserted = false;
    for (const op of ops) {
      if (op.op === "insert") {
        inserted = true;
        continue;
      }
      const at = segmentOf[op.b];
      if (at !== s) {
        if (s >= 0 && kept) keptWhole.add(s);
        s = at;
        kept = !single[at] && segments[at].loadedTo > segments[at].loadedFrom;
      } else if (inserted) kept = false;
      inserted = false;
      if (op.op !== "keep") kept = false;
    }
    if (s >= 0 && kept) keptWhole.add(s);
  }
  const passLoadedOnly = (until: number) => {
    for (; nextSegment < until; nextSegment++) {
      const seg = segments[nextSegment];
      for (let l = seg.loadedFrom; l < seg.loadedTo; l++) loadedPiece(l, loadedBlocks[l].text + loadedBlocks[l].gap);
    }
  };
  const leave = () => {
    if (current < 0 || wholeKept) return;
    const seg = segments[current];
    if (!single[current]) {
      for (let l = seg.loadedFrom; l < seg.loadedTo; l++) {
        rewritten.add(l);
        residue(l);
      }
    }
  };
  const enter = (s: number) => {
    if (s === current) return;
    leave();
    passLoadedOnly(s);
    current = s;
    nextSegment = s + 1;
    wholeKept = keptWhole.has(s);
    if (wholeKept) {
      const seg = segments[s];
      for (let l = seg.loadedFrom; l < seg.loadedTo; l++) loadedPiece(l, loadedBlocks[l].text + loadedBlocks[l].gap);
    }
  };

  for (const op of ops) {
    if (op.op === "insert") {
      editorPiece(op.e);
      continue;
    }
    enter(segmentOf[op.b]);
    if (wholeKept) continue;
    const seg = segments[current];
    if (!single[current]) {
      // A changed stretch is the editor's; so are blocks the editor shows from nothing (the title of a
      // new document's template).
      if (op.op !== "remove") editorPiece(op.e);
      continue;
    }
    const l = seg.loadedFrom;
    const loaded = loadedBlocks[l];
    if (op.op === "keep") {
      loadedPiece(l, loaded.text + loaded.gap);
    } else if (op.op === "remove") {
      rewritten.add(l);
      residue(l);
    } else {
      // The edited block takes the place of the loaded one, with the lines before and after it.
      rewritten.add(l);
      changedBlocks++;
      const ending = TRAILING_LINES.exec(loaded.text)?.[0] ?? "";
      const written = restoreReferences(loaded.text, editorText(op.e), definitionsOf.get(loadedBlocks));
      const defs = innerDefinitions(l);
      const text = leadOf(loaded) + written + (ending || (loaded.gap === "" && defs === "" ? "" : eol)) + (defs === "" ? "" : eol + defs) + loaded.gap;
      if (editedBlocks[op.e].kind === loaded.kind) loadedPiece(l, text);
      else {
        separate();
        out.add(text);
        tail = -2;
        content = true;
      }
    }
  }
  leave();
  passLoadedOnly(segments.length);

  const rewrittenRisks: SourceRisk[] = [];
  [...rewritten]
    .sort((x, y) => x - y)
    .forEach((l) => {
      for (const risk of markdownSourceRisks(loadedBlocks[l].text).risks) if (!rewrittenRisks.includes(risk)) rewrittenRisks.push(risk);
    });
  let merged = out.toString();
  // A kept block keeps the blank line that parted it from the next one; when every block after it was
  // removed, that blank line would be left at the end of a file that had none there.
  if (!endsWithBlankLine(body) && endsWithBlankLine(merged)) merged = merged.replace(/(?:\r\n|\r|\n)(?:[ \t]*(?:\r\n|\r|\n))+$/, eol);
  return { markdown: prefix + merged, changedBlocks, rewrittenRisks };
}

export function createSourceTracker(loaded: string): SourceTracker {
  let original = loaded;
  let baseline: string | null = null;
  let pendingEdited: string | null = null;
  let lastPublished = loaded;
  let record: RewriteRecord = { changedBlocks: 0, rewrittenRisks: [] };
  let exact = new Map<string, string>();

  const answer = (candidate: string): TrackerAnswer => {
    if (candidate === lastPublished) return { publish: false, markdown: candidate };
    lastPublished = candidate;
    return { publish: true, markdown: candidate };
  };

  const process = (edited: string, base: string): TrackerAnswer => {
    const registered = exact.get(edited);
    if (registered !== undefined) return answer(registered);
    if (edited === base) {
      record = { changedBlocks: 0, rewrittenRisks: [] };
      return answer(original);
    }
    const result = preserveMarkdownSource({ original, baseline: base, edited });
    record = { changedBlocks: result.changedBlocks, rewrittenRisks: result.rewrittenRisks };
    return answer(result.markdown);
  };

  return {
    markReady(text) {
      if (baseline === null) baseline = text;
      if (pendingEdited === null) return { publish: false, markdown: original };
      const edited = pendingEdited;
      pendingEdited = null;
      return process(edited, baseline);
    },
    next(edited) {
      if (baseline === null) {
        pendingEdited = edited;
        return { publish: false, markdown: original };
      }
      return process(edited, baseline);
    },
    registerExact(edited, markdown) {
      exact.set(edited, markdown);
      return answer(markdown);
    },
    rewriteInfo: () => ({ changedBlocks: record.changedBlocks, rewrittenRisks: [...record.rewrittenRisks] }),
    prepare() {
      if (baseline === null) return;
      alignmentOf(splitCached(splitFrontMatterPrefix(original).body), splitCached(baseline));
    },
    preparation: () => (baseline === null ? null : { original, baseline }),
    prepared: () => baseline !== null && isAligned(original, baseline),
    rebase(nextOriginal, nextBaseline) {
      original = nextOriginal;
      baseline = nextBaseline;
      pendingEdited = null;
      exact = new Map();
      record = { changedBlocks: 0, rewrittenRisks: [] };
    },
  };
}

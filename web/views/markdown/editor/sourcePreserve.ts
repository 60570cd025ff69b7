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

interface Span {
  kind: MarkdownBlockKind;
  start: number;
  end: number;
}

// Top-level block spans of a text, line numbers counted from `lineOffset`.
function blockSpans(text: string, lines: string[], lineOffset = 0): Span[] {
  const tokens = parser.parse(maskDataPayloads(text), {});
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
  const spans = blockSpans(text, lines);
  if (spans.length === 0) {
    return text === "" ? [] : [{ kind: "other", start: 0, end: lines.length, text, gap: "" }];
  }
  return blocksFromSpans(spans, lines, 0, lines.length, true);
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

function trimmedText(block: MarkdownBlock): string {
  let t = trimmedTexts.get(block);
  if (t === undefined) trimmedTexts.set(block, (t = block.text.replace(/\s+$/u, "")));
  return t;
}

interface SplitText {
  text: string;
  blocks: MarkdownBlock[];
  starts: number[];
}

// Splits `text` by re-parsing only the stretch around what changed since `previous`: from the block
// before the first changed line to a block of the old text that lies wholly after the change. Parsing
// from a top-level block boundary depends only on the text after it, so when the re-parsed stretch has
// a boundary exactly where that old block now starts, everything from there on is the old split moved
// by the change in line count. Without such a boundary (a fence opened, say) the whole text is parsed.
export function splitMarkdownBlocksAfter(previous: SplitText | null, text: string): SplitText {
  const starts = lineStartsOf(text);
  const whole = (): SplitText => ({ text, blocks: splitMarkdownBlocks(text), starts });
  if (!previous || previous.blocks.length === 0) return whole();
  const old = previous.text;
  if (old === text) return previous;
  const limit = Math.min(old.length, text.length);
  let p = 0;
  while (p < limit && old.charCodeAt(p) === text.charCodeAt(p)) p++;
  let sfx = 0;
  while (sfx < limit - p && old.charCodeAt(old.length - 1 - sfx) === text.charCodeAt(text.length - 1 - sfx)) sfx++;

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
  splitCache.set(text, blocks);
  if (splitCache.size > 4) splitCache.delete(splitCache.keys().next().value as string);
  return blocks;
}

const matchKeys = new WeakMap<MarkdownBlock, string>();

export function blockMatchKey(block: MarkdownBlock): string {
  const known = matchKeys.get(block);
  if (known !== undefined) return known;
  let text = block.text;
  if (block.kind === "fence" || block.kind === "code") text = splitLinesKeepingEnds(text).slice(1).join("");
  // An autolink keeps its address: the writer turns a bare URL into one, and dropping it as a tag
  // would part an untouched block from its loaded text.
  const folded = text
    .replace(/<([a-z][a-z0-9+.-]{1,31}:[^<>\s]*|[^<>\s@]+@[^<>\s]+)>/gi, "$1")
    .replace(/<[^>]*>/g, "")
    .replace(/\\([\\`*_{}[\]()#+\-.!<>|~])/g, "$1")
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]/gu, "");
  const key = `${block.kind}:${folded.slice(0, 240)}`;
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

// Baseline block index -> loaded block index, once per pair of block lists.
const baselineMaps = new WeakMap<MarkdownBlock[], WeakMap<MarkdownBlock[], Map<number, number>>>();

function baselineToLoaded(loaded: MarkdownBlock[], baseline: MarkdownBlock[]): Map<number, number> {
  let inner = baselineMaps.get(loaded);
  if (!inner) baselineMaps.set(loaded, (inner = new WeakMap()));
  const known = inner.get(baseline);
  if (known) return known;
  const map = new Map<number, number>();
  for (const [i, j] of matchSequences(loaded.map(blockMatchKey), baseline.map(blockMatchKey))) map.set(j, i);
  inner.set(baseline, map);
  return map;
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

// The editor's texts change a little at a time; the last one split is the starting point of the next.
let lastEdited: SplitText | null = null;

function splitEdited(text: string): MarkdownBlock[] {
  lastEdited = splitMarkdownBlocksAfter(lastEdited, text);
  return lastEdited.blocks;
}

export function preserveMarkdownSource({ original, baseline, edited }: { original: string; baseline: string; edited: string }): PreserveResult {
  if (edited === baseline) return { markdown: original, changedBlocks: 0, rewrittenRisks: [] };
  const { prefix, body } = splitFrontMatterPrefix(original);
  const loadedBlocks = splitCached(body);
  const baselineBlocks = splitCached(baseline);
  const editedBlocks = splitEdited(edited);
  const toLoaded = baselineToLoaded(loadedBlocks, baselineBlocks);
  const toBaseline = new Map<number, number>();
  for (const [i, j] of matchSequences(baselineBlocks.map(trimmedText), editedBlocks.map(trimmedText))) {
    toBaseline.set(j, i);
  }

  // Blocks from the editor use line feeds; in a file written with CRLF or CR they take the file's ending.
  const eol = lineEndingOf(body);
  const adopt = eol === "\n" ? (t: string) => t : (t: string) => t.replace(/\n/g, eol);

  const used = new Set<number>();
  const pieces: string[] = [];
  let changedBlocks = 0;
  editedBlocks.forEach((block, j) => {
    const b = toBaseline.get(j);
    const l = b === undefined ? undefined : toLoaded.get(b);
    if (l !== undefined && !used.has(l)) {
      used.add(l);
      pieces.push(loadedBlocks[l].text + loadedBlocks[l].gap);
    } else {
      changedBlocks++;
      pieces.push(adopt(block.text + block.gap));
    }
  });

  const twoEnds = eol + eol;
  const joined = pieces
    .map((piece, k) => {
      if (k === pieces.length - 1 || piece === "" || piece.endsWith(twoEnds) || piece.endsWith("\n\n")) return piece;
      return piece.endsWith(eol) || piece.endsWith("\n") ? piece + eol : piece + twoEnds;
    })
    .join("");

  const rewrittenRisks: SourceRisk[] = [];
  loadedBlocks.forEach((block, i) => {
    if (used.has(i)) return;
    for (const risk of markdownSourceRisks(block.text).risks) if (!rewrittenRisks.includes(risk)) rewrittenRisks.push(risk);
  });
  return { markdown: prefix + joined, changedBlocks, rewrittenRisks };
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
      baselineToLoaded(splitCached(splitFrontMatterPrefix(original).body), splitCached(baseline));
    },
    rebase(nextOriginal, nextBaseline) {
      original = nextOriginal;
      baseline = nextBaseline;
      pendingEdited = null;
      exact = new Map();
      record = { changedBlocks: 0, rewrittenRisks: [] };
    },
  };
}

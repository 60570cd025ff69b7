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
  // A whole-document replacement becomes the new loaded text; what was published stays, so the
  // replacement itself is published once.
  rebase(original: string, baseline: string): void;
}

const parser = new MarkdownIt({ html: true, linkify: false, typographer: false });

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

export function splitMarkdownBlocks(text: string): MarkdownBlock[] {
  const lines = splitLinesKeepingEnds(text);
  const tokens = parser.parse(maskDataPayloads(text), {});
  const spans: { kind: MarkdownBlockKind; start: number; end: number }[] = [];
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
  if (spans.length === 0) {
    return text === "" ? [] : [{ kind: "other", start: 0, end: lines.length, text, gap: "" }];
  }
  const slice = (from: number, to: number) => lines.slice(from, to).join("");
  return spans.map((span, i) => {
    const nextStart = i + 1 < spans.length ? spans[i + 1].start : lines.length;
    return {
      kind: span.kind,
      start: span.start,
      end: span.end,
      text: slice(i === 0 ? 0 : span.start, span.end),
      gap: slice(span.end, nextStart),
    };
  });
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

function trimEnd(text: string): string {
  return text.replace(/\s+$/u, "");
}

export function preserveMarkdownSource({ original, baseline, edited }: { original: string; baseline: string; edited: string }): PreserveResult {
  if (edited === baseline) return { markdown: original, changedBlocks: 0, rewrittenRisks: [] };
  const { prefix, body } = splitFrontMatterPrefix(original);
  const loadedBlocks = splitCached(body);
  const baselineBlocks = splitCached(baseline);
  const editedBlocks = splitMarkdownBlocks(edited);
  const toLoaded = baselineToLoaded(loadedBlocks, baselineBlocks);
  const toBaseline = new Map<number, number>();
  for (const [i, j] of matchSequences(baselineBlocks.map((b) => trimEnd(b.text)), editedBlocks.map((b) => trimEnd(b.text)))) {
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
    rebase(nextOriginal, nextBaseline) {
      original = nextOriginal;
      baseline = nextBaseline;
      pendingEdited = null;
      exact = new Map();
      record = { changedBlocks: 0, rewrittenRisks: [] };
    },
  };
}

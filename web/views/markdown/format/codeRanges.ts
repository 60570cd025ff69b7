// Where a Markdown text holds code (fenced blocks and inline code spans), and a replacement that leaves
// code alone.

import { closesFence, fenceOpening, type FenceOpen } from "./fences";

export type CodeRange = [start: number, end: number];

function inlineCodeRanges(text: string, from: number, to: number, out: CodeRange[]): void {
  const runs: { at: number; len: number }[] = [];
  const re = /`+/g;
  re.lastIndex = from;
  for (let m = re.exec(text); m && m.index < to; m = re.exec(text)) {
    const len = Math.min(m[0].length, to - m.index);
    runs.push({ at: m.index, len });
  }
  // Per run length, the positions of the runs of that length, so that each opener finds its closer at once.
  const byLength = new Map<number, number[]>();
  runs.forEach((r, i) => {
    const list = byLength.get(r.len) ?? [];
    list.push(i);
    byLength.set(r.len, list);
  });
  const cursor = new Map<number, number>();
  let i = 0;
  while (i < runs.length) {
    const { at, len } = runs[i];
    const list = byLength.get(len)!;
    let k = cursor.get(len) ?? 0;
    while (k < list.length && list[k] <= i) k++;
    cursor.set(len, k);
    if (k >= list.length) {
      i++;
      continue;
    }
    const closer = runs[list[k]];
    out.push([at, closer.at + closer.len]);
    i = list[k] + 1;
  }
}

export function findCodeRanges(markdown: string): CodeRange[] {
  const ranges: CodeRange[] = [];
  let fence: FenceOpen | null = null;
  let fenceStart = 0;
  let segmentStart = 0;
  let pos = 0;
  while (pos <= markdown.length) {
    const nl = markdown.indexOf("\n", pos);
    const lineEnd = nl < 0 ? markdown.length : nl;
    const line = markdown.slice(pos, lineEnd).replace(/\r$/, "");
    if (fence) {
      if (closesFence(line, fence)) {
        ranges.push([fenceStart, lineEnd]);
        fence = null;
        segmentStart = lineEnd;
      }
    } else {
      const open = fenceOpening(line);
      if (open) {
        inlineCodeRanges(markdown, segmentStart, pos, ranges);
        fence = open;
        fenceStart = pos;
      }
    }
    if (nl < 0) break;
    pos = nl + 1;
  }
  if (fence) ranges.push([fenceStart, markdown.length]);
  else inlineCodeRanges(markdown, segmentStart, markdown.length, ranges);
  return ranges.sort((a, b) => a[0] - b[0]);
}

export async function replaceOutsideCode(
  markdown: string,
  pattern: RegExp,
  replacer: (match: RegExpExecArray) => string | Promise<string>,
): Promise<string> {
  const ranges = findCodeRanges(markdown);
  const re = new RegExp(pattern.source, pattern.flags.includes("g") ? pattern.flags : pattern.flags + "g");
  re.lastIndex = 0;
  let out = "";
  let at = 0;
  let r = 0;
  for (let m = re.exec(markdown); m; m = re.exec(markdown)) {
    if (m[0] === "") re.lastIndex++;
    while (r < ranges.length && ranges[r][1] <= m.index) r++;
    if (r < ranges.length && ranges[r][0] <= m.index) continue;
    const replacement = await replacer(m);
    out += markdown.slice(at, m.index) + replacement;
    at = m.index + m[0].length;
  }
  return out + markdown.slice(at);
}

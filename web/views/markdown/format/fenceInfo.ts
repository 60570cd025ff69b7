// The info string of a code fence: language word, then optional title, highlighted lines and line numbers.

export interface FenceInfo {
  language: string;
  title?: string;
  highlightedLines: Set<number>;
  showLineNumbers: boolean;
  hasMetadata: boolean;
}

const TITLE = /(?:^|\s)(?:title|filename|file)=(?:"([^"]*)"|'([^']*)'|([^\s{}]+))/i;
const BRACKET_TITLE = /(?:^|\s)\[([^\]]+)\](?=\s|$)/;
const BRACE_LINES = /\{([\d,\s-]*)\}/;
const KEY_LINES = /(?:highlight|hl_lines)=(?:"([\d,\s-]*)"|'([\d,\s-]*)'|([\d,-]+))/i;
const LINE_NUMBERS = /(?:^|\s)(?:linenos|line-numbers|showLineNumbers|:line-numbers)(?=\s|$)/i;
const MAX_RANGE_EXTRA = 500;

function addLines(list: string, into: Set<number>): void {
  for (const raw of list.split(",")) {
    const part = raw.trim();
    const single = /^(\d+)$/.exec(part);
    const range = /^(\d+)-(\d+)$/.exec(part);
    if (single) {
      const n = Number(single[1]);
      if (n >= 1) into.add(n);
    } else if (range) {
      const n = Number(range[1]);
      const m = Number(range[2]);
      if (n < 1 || m < n) continue;
      const last = Math.min(m, n + MAX_RANGE_EXTRA);
      for (let i = n; i <= last; i++) into.add(i);
    }
  }
}

export function parseFenceInfo(info: string): FenceInfo {
  const trimmed = info.trim();
  const language = /^[^\s{[]*/.exec(trimmed)![0];
  const meta = trimmed.slice(language.length).trim();
  const highlightedLines = new Set<number>();
  const result: FenceInfo = { language, highlightedLines, showLineNumbers: false, hasMetadata: meta !== "" };
  if (!meta) return result;
  const t = TITLE.exec(meta);
  if (t) result.title = t[1] ?? t[2] ?? t[3];
  else {
    const b = BRACKET_TITLE.exec(meta);
    if (b) result.title = b[1];
  }
  const brace = BRACE_LINES.exec(meta);
  if (brace) addLines(brace[1], highlightedLines);
  else {
    const k = KEY_LINES.exec(meta);
    if (k) addLines(k[1] ?? k[2] ?? k[3], highlightedLines);
  }
  result.showLineNumbers = LINE_NUMBERS.test(meta) || highlightedLines.size > 0;
  return result;
}

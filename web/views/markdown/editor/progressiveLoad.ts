// A long document is loaded into the editor a piece at a time, so that its first screen shows at once
// and the window keeps answering while the rest is parsed. The pieces are cut only where parsing them
// apart gives the same blocks as parsing the whole: before a heading at the start of a line that follows
// a blank line, outside fenced code, math blocks and the HTML blocks that run across blank lines. A
// document with link reference or footnote definitions (which reach across the whole text) is loaded
// whole, as is one without such places.

export const PROGRESSIVE_MIN_LENGTH = 300_000;
const PIECE_LENGTH = 30_000;

// HTML blocks that blank lines do not end, with the text that does.
const HTML_RUNS: [RegExp, RegExp][] = [
  [/^ {0,3}<(?:script|pre|style|textarea)(?:[\s>]|$)/i, /<\/(?:script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![a-z]/i, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];

const DEFINITION = /^ {0,3}\[[^\]\n]+\]:/m;
const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const MATH = /^ {0,3}\$\$/;
const HEADING = /^#{1,6}(?:[ \t]|$)/;

// The first character of a line after up to three spaces: only lines starting with one of "#`~$<" can
// open or close what the loop below tracks, and most lines of a long document start with none of them.
function leadOf(markdown: string, at: number, end: number): number {
  let i = at;
  while (i < end && i - at < 3 && markdown.charCodeAt(i) === 32) i++;
  return i < end ? markdown.charCodeAt(i) : -1;
}

const MAY_OPEN = new Set(["#", "`", "~", "$", "<"].map((c) => c.charCodeAt(0)));
const BACKTICK = 96;
const TILDE = 126;
const DOLLAR = 36;

export function splitForProgressiveLoad(markdown: string, minLength = PROGRESSIVE_MIN_LENGTH, pieceLength = PIECE_LENGTH): string[] | null {
  if (markdown.length < minLength || DEFINITION.test(markdown)) return null;
  const pieces: string[] = [];
  let pieceStart = 0;
  let fence: string | null = null;
  let inMath = false;
  let htmlEnd: RegExp | null = null;
  let previousBlank = false;
  let at = 0;
  while (at < markdown.length) {
    const newline = markdown.indexOf("\n", at);
    const next = newline < 0 ? markdown.length : newline + 1;
    let end = newline < 0 ? markdown.length : newline;
    if (end > at && markdown.charCodeAt(end - 1) === 13) end--;
    const lead = leadOf(markdown, at, end);
    const line = () => markdown.slice(at, end);
    const blank = lead === -1 || (lead <= 32 || lead === 0xa0 || lead > 0x7f ? line().trim() === "" : false);
    if (fence !== null) {
      const m = lead === fence.charCodeAt(0) ? FENCE.exec(line()) : null;
      if (m && m[1][0] === fence[0] && m[1].length >= fence.length && line().slice(m[0].length).trim() === "") fence = null;
    } else if (inMath) {
      if (lead === DOLLAR && MATH.test(line())) inMath = false;
    } else if (htmlEnd !== null) {
      if (htmlEnd.test(line())) htmlEnd = null;
    } else if (MAY_OPEN.has(lead)) {
      const text = line();
      if (previousBlank && HEADING.test(text) && at - pieceStart >= pieceLength) {
        pieces.push(markdown.slice(pieceStart, at));
        pieceStart = at;
      }
      const f = lead === BACKTICK || lead === TILDE ? FENCE.exec(text) : null;
      if (f && !(f[1][0] === "`" && text.slice(f[0].length).includes("`"))) fence = f[1];
      else if (lead === DOLLAR && MATH.test(text)) inMath = !/\$\$\s*$/.test(text.replace(MATH, ""));
      else {
        const run = HTML_RUNS.find(([start]) => start.test(text));
        if (run && !run[1].test(text)) htmlEnd = run[1];
      }
    }
    previousBlank = blank && fence === null && !inMath && htmlEnd === null;
    at = next;
  }
  if (pieces.length === 0) return null;
  pieces.push(markdown.slice(pieceStart));
  return pieces;
}

// ProseMirror keeps the scroll position across an update by hit-testing the page where the engine has no
// scroll anchoring of its own, and the hit test first lays out the whole document. Blocks appended at
// the end cannot move anything above them, so an append goes without it.
export function withoutScrollKeeping(dom: HTMLElement, run: () => void): void {
  const style = dom.style as CSSStyleDeclaration & { overflowAnchor?: string };
  if (style.overflowAnchor != null) return run();
  Object.defineProperty(style, "overflowAnchor", { value: "auto", configurable: true });
  try {
    run();
  } finally {
    delete (style as unknown as Record<string, unknown>).overflowAnchor;
  }
}

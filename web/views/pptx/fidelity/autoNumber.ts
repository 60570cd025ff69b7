// Automatic numbering labels of DrawingML's a:buAutoNum schemes.

function letters(n: number): string {
  let out = "";
  while (n > 0) {
    n -= 1;
    out = String.fromCharCode(97 + (n % 26)) + out;
    n = Math.floor(n / 26);
  }
  return out;
}

function roman(n: number): string | null {
  if (n < 1 || n > 3999) return null;
  const table: [number, string][] = [[1000, "m"], [900, "cm"], [500, "d"], [400, "cd"], [100, "c"], [90, "xc"], [50, "l"], [40, "xl"], [10, "x"], [9, "ix"], [5, "v"], [4, "iv"], [1, "i"]];
  let out = "";
  for (const [v, s] of table) while (n >= v) (out += s), (n -= v);
  return out;
}

const CIRCLED = "①②③④⑤⑥⑦⑧⑨⑩⑪⑫⑬⑭⑮⑯⑰⑱⑲⑳";

// The label of `value` in `scheme`, or null for a scheme this does not know (the renderer's text stays).
export function autoNumberText(scheme: string, value: number): string | null {
  if (!Number.isInteger(value) || value < 1) return null;
  if (scheme === "circleNumDbPlain") return value <= 20 ? CIRCLED[value - 1] : String(value);
  let body: string | null;
  let rest: string;
  if (scheme.startsWith("alphaLc") || scheme.startsWith("alphaUc")) {
    body = letters(value);
    if (scheme.startsWith("alphaUc")) body = body.toUpperCase();
    rest = scheme.slice(7);
  } else if (scheme.startsWith("romanLc") || scheme.startsWith("romanUc")) {
    body = roman(value);
    if (body && scheme.startsWith("romanUc")) body = body.toUpperCase();
    rest = scheme.slice(7);
  } else if (scheme.startsWith("arabic")) {
    body = String(value);
    rest = scheme.slice(6);
  } else return null;
  if (body === null) return null;
  if (rest === "ParenBoth") return `(${body})`;
  if (rest === "ParenR") return `${body})`;
  if (rest === "Period") return `${body}.`;
  if (rest === "Plain" && scheme.startsWith("arabic")) return body;
  return null;
}

// Numbering values through one text body. A paragraph without startAt continues its level's count; one with
// startAt starts there, unless the paragraph before it at this level carried the same scheme and startAt: a
// list whose every paragraph repeats startAt (as LibreOffice writes it) counts on, 3, 4, 5, as PowerPoint
// shows it. Numbering a level forgets the counters of the deeper levels.
export class NumberingCounters {
  private levels: ({ value: number; scheme: string; startAt: number | null } | undefined)[] = [];

  next(level: number, startAt: number | null, scheme = ""): number {
    const start = startAt !== null && startAt >= 1 && startAt <= 32767 ? startAt : null;
    const prev = this.levels[level];
    const continues = prev && (start === null || (prev.startAt === start && prev.scheme === scheme));
    const value = continues ? prev.value + 1 : (start ?? 1);
    this.levels[level] = { value, scheme, startAt: start ?? prev?.startAt ?? null };
    this.levels.length = level + 1;
    return value;
  }
}

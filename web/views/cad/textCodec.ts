// How a stored drawing text becomes what the user sees and edits, and back. A stored value is cut into
// tokens (raw, plain): the raws joined give the stored value, the plains joined give the shown text. An edit
// re-encodes only the stretch the user changed, so control codes and formatting elsewhere survive.

export type CadTextKind = "text" | "mtext" | "attrib" | "dim";

export interface TextToken {
  raw: string;
  plain: string;
}

const isMultiLine = (kind: CadTextKind): boolean => kind === "mtext" || kind === "dim";

const SPECIAL: Record<string, string> = { c: "\u2205", d: "\u00b0", p: "\u00b1" };

function codePointAt(s: string, i: number): string {
  return String.fromCodePoint(s.codePointAt(i)!);
}

export function tokenizeSingleLine(value: string): TextToken[] {
  const out: TextToken[] = [];
  let i = 0;
  while (i < value.length) {
    if (value.startsWith("%%", i) && i + 2 < value.length) {
      const third = value[i + 2].toLowerCase();
      if (third in SPECIAL) {
        out.push({ raw: value.slice(i, i + 3), plain: SPECIAL[third] });
        i += 3;
        continue;
      }
      if (third === "%") {
        out.push({ raw: "%%%", plain: "%" });
        i += 3;
        continue;
      }
      if (third === "u" || third === "o" || third === "k") {
        out.push({ raw: value.slice(i, i + 3), plain: "" });
        i += 3;
        continue;
      }
      const digits = value.slice(i + 2, i + 5);
      if (/^\d{3}$/.test(digits)) {
        const plain = /^13[0-3]$/.test(digits) ? "\u03a6" : String.fromCodePoint(Number(digits));
        out.push({ raw: value.slice(i, i + 5), plain });
        i += 5;
        continue;
      }
    }
    const ch = codePointAt(value, i);
    out.push({ raw: ch, plain: ch });
    i += ch.length;
  }
  return out;
}

// "\S" shows its stacked parts with the first "^" or "#" as "/" and escapes resolved.
function stackedPlain(body: string): string {
  const slashed = body.replace(/[\^#]/, "/");
  return slashed.replace(/\\(.)/gsu, "$1");
}

export function tokenizeMultiLine(value: string): TextToken[] {
  const out: TextToken[] = [];
  let i = 0;
  const toSemicolon = (start: number): number => {
    const end = value.indexOf(";", start);
    return end < 0 ? value.length : end + 1;
  };
  while (i < value.length) {
    const c = value[i];
    if (c === "{" || c === "}") {
      out.push({ raw: c, plain: "" });
      i += 1;
      continue;
    }
    if (c === "\\" && i + 1 < value.length) {
      const n = value[i + 1];
      if (n === "\\" || n === "{" || n === "}") {
        out.push({ raw: value.slice(i, i + 2), plain: n });
        i += 2;
        continue;
      }
      if (n === "P" || n === "X") {
        out.push({ raw: value.slice(i, i + 2), plain: "\n" });
        i += 2;
        continue;
      }
      if (n === "~") {
        out.push({ raw: "\\~", plain: " " });
        i += 2;
        continue;
      }
      if (n === "U" && value[i + 2] === "+" && /^[0-9a-fA-F]{4}$/.test(value.slice(i + 3, i + 7))) {
        out.push({ raw: value.slice(i, i + 7), plain: String.fromCodePoint(parseInt(value.slice(i + 3, i + 7), 16)) });
        i += 7;
        continue;
      }
      if (n === "S") {
        const end = toSemicolon(i + 2);
        const semi = value[end - 1] === ";" ? end - 1 : end;
        out.push({ raw: value.slice(i, end), plain: stackedPlain(value.slice(i + 2, semi)) });
        i = end;
        continue;
      }
      if ("LlOoKkNn".includes(n)) {
        out.push({ raw: value.slice(i, i + 2), plain: "" });
        i += 2;
        continue;
      }
      if ("ACFfHQTWp".includes(n)) {
        const end = toSemicolon(i + 2);
        out.push({ raw: value.slice(i, end), plain: "" });
        i = end;
        continue;
      }
    }
    if (value.startsWith("%%", i)) {
      const code = value.slice(i + 2, i + 5);
      if (/^13[0-3]$/.test(code)) {
        out.push({ raw: value.slice(i, i + 5), plain: "\u03a6" });
        i += 5;
        continue;
      }
      const third = (value[i + 2] ?? "").toLowerCase();
      if (third in SPECIAL) {
        out.push({ raw: value.slice(i, i + 3), plain: SPECIAL[third] });
        i += 3;
        continue;
      }
    }
    const ch = codePointAt(value, i);
    out.push({ raw: ch, plain: ch });
    i += ch.length;
  }
  return out;
}

export function tokenize(value: string, kind: CadTextKind): TextToken[] {
  return isMultiLine(kind) ? tokenizeMultiLine(value) : tokenizeSingleLine(value);
}

export function plainText(value: string, kind: CadTextKind): string {
  return tokenize(value, kind)
    .map((t) => t.plain)
    .join("");
}

// Typed text never turns into a control code: a "%" that would start a "%%" code is stored as "%%%" in a
// single-line text, and every "%" as "\U+0025" in a multi-line one (where "%%%" has no meaning).
export function encodePlain(text: string, kind: CadTextKind): string {
  if (isMultiLine(kind)) {
    return text
      .replace(/\\/g, "\\\\")
      .replace(/\{/g, "\\{")
      .replace(/\}/g, "\\}")
      .replace(/%/g, "\\U+0025")
      .replace(/\r\n|\n/g, "\\P");
  }
  return text.replace(/\r\n|\n/g, " ").replace(/%/g, "%%%");
}

// Encodes a stretch of plain text that will sit between `before` and `after` raw text. In a single-line text
// only a "%" that could join a neighbour into "%%" needs the escape; the multi-line form escapes every "%".
function encodeBetween(text: string, kind: CadTextKind, before: string, after: string): string {
  if (isMultiLine(kind)) return encodePlain(text, kind);
  const flat = text.replace(/\r\n|\n/g, " ");
  if (!flat.includes("%") && !(before.endsWith("%") && after.startsWith("%"))) return flat;
  let out = "";
  for (let i = 0; i < flat.length; i += 1) {
    const ch = flat[i];
    if (ch !== "%") {
      out += ch;
      continue;
    }
    const prev = i > 0 ? flat[i - 1] : before.slice(-1);
    const next = i + 1 < flat.length ? flat[i + 1] : after.slice(0, 1);
    out += prev === "%" || next === "%" ? "%%%" : "%";
  }
  return out;
}

// Changes stored value `stored` so that it shows `next`, touching only the tokens the change reaches.
export function reencode(stored: string, kind: CadTextKind, next: string): string {
  const tokens = tokenize(stored, kind);
  const s: { ch: string; token: number; offset: number }[] = [];
  tokens.forEach((t, index) => {
    let offset = 0;
    for (const ch of t.plain) {
      s.push({ ch, token: index, offset });
      offset += 1;
    }
  });
  const n = Array.from(next);
  let p = 0;
  while (p < s.length && p < n.length && s[p].ch === n[p]) p += 1;
  let t = 0;
  while (t < s.length - p && t < n.length - p && s[s.length - 1 - t].ch === n[n.length - 1 - t]) t += 1;
  if (p === s.length && t === 0 && n.length === p) return stored;
  const middle = n.slice(p, n.length - t).join("");
  const e = s.length - t;
  const chars = (index: number) => Array.from(tokens[index].plain);
  if (p < e) {
    const first = s[p].token;
    const last = s[e - 1].token;
    const head = tokens.slice(0, first).map((x) => x.raw).join("");
    const tail = tokens.slice(last + 1).map((x) => x.raw).join("");
    const lead = chars(first).slice(0, s[p].offset).join("");
    const trail = chars(last).slice(s[e - 1].offset + 1).join("");
    const leadEnc = lead ? encodeBetween(lead, kind, head, "") : "";
    const trailEnc = trail ? encodeBetween(trail, kind, "", tail) : "";
    const midEnc = encodeBetween(middle, kind, head + leadEnc, trailEnc + tail);
    return head + leadEnc + midEnc + trailEnc + tail;
  }
  if (p < s.length && s[p].offset > 0) {
    const at = s[p].token;
    const head = tokens.slice(0, at).map((x) => x.raw).join("");
    const tail = tokens.slice(at + 1).map((x) => x.raw).join("");
    const all = chars(at);
    const before = encodePlain(all.slice(0, s[p].offset).join(""), kind);
    const after = encodePlain(all.slice(s[p].offset).join(""), kind);
    return head + before + encodePlain(middle, kind) + after + tail;
  }
  let cut: number;
  if (p < s.length) cut = s[p].token;
  else if (s.length > 0) cut = s[s.length - 1].token + 1;
  else cut = tokens.length;
  const head = tokens.slice(0, cut).map((x) => x.raw).join("");
  const tail = tokens.slice(cut).map((x) => x.raw).join("");
  return head + encodeBetween(middle, kind, head, tail) + tail;
}

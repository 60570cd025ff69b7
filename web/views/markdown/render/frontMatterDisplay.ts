// Front matter shown as a list of key and value pairs: YAML through js-yaml's failsafe schema, TOML
// through a small line reader.

import { load, FAILSAFE_SCHEMA } from "js-yaml";
import { escapeText } from "../format/html";
import type { FrontMatter } from "../format/frontMatter";

export type FrontMatterEntry = [key: string, value: string];

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return !!v && typeof v === "object" && !Array.isArray(v);
}

function arrayText(items: unknown[]): string {
  return items
    .map((item) => (Array.isArray(item) ? arrayText(item) : isPlainObject(item) ? JSON.stringify(item) : item == null ? "" : String(item)))
    .join(", ");
}

function flatten(value: unknown, path: string, out: FrontMatterEntry[]): void {
  if (isPlainObject(value)) {
    for (const [k, v] of Object.entries(value)) flatten(v, path ? path + "." + k : k, out);
  } else if (Array.isArray(value)) {
    out.push([path, arrayText(value)]);
  } else {
    out.push([path, value == null ? "" : String(value)]);
  }
}

function yamlEntries(raw: string): FrontMatterEntry[] {
  try {
    const value = load(raw, { schema: FAILSAFE_SCHEMA });
    const out: FrontMatterEntry[] = [];
    if (isPlainObject(value)) flatten(value, "", out);
    else out.push(["value", Array.isArray(value) ? arrayText(value) : value == null ? "" : String(value)]);
    return out;
  } catch {
    return [];
  }
}

// Positions outside quoted text, for the TOML reader.
function scanOutsideQuotes(text: string, visit: (ch: string, i: number, depth: number) => boolean | void): boolean {
  let quote: string | null = null;
  let depth = 0;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quote) {
      if (quote === '"' && ch === "\\") i++;
      else if (ch === quote) quote = null;
      continue;
    }
    if (ch === '"' || ch === "'") {
      quote = ch;
      continue;
    }
    if (ch === "[" || ch === "{") depth++;
    else if (ch === "]" || ch === "}") depth--;
    if (visit(ch, i, depth) === true) return true;
  }
  return quote === null && depth === 0;
}

function stripComment(line: string): string {
  let cut = -1;
  scanOutsideQuotes(line, (ch, i) => {
    if (ch === "#") {
      cut = i;
      return true;
    }
  });
  return (cut >= 0 ? line.slice(0, cut) : line).trim();
}

function balanced(text: string): boolean {
  return scanOutsideQuotes(text, () => {});
}

function splitOutside(text: string, sep: string, topLevelOnly: boolean): string[] {
  const parts: string[] = [];
  let start = 0;
  scanOutsideQuotes(text, (ch, i, depth) => {
    if (ch === sep && (!topLevelOnly || depth === 0)) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  });
  parts.push(text.slice(start));
  return parts;
}

function keyPath(text: string): string {
  return splitOutside(text, ".", false)
    .map((p) => p.trim().replace(/^"(.*)"$|^'(.*)'$/s, (_m, a, b) => a ?? b))
    .filter((p) => p !== "")
    .join(".");
}

function tomlValue(text: string): string {
  const v = text.trim();
  if (v.startsWith("[") && v.endsWith("]")) {
    return splitOutside(v.slice(1, -1), ",", true)
      .map((s) => s.trim())
      .filter((s) => s !== "")
      .map(tomlValue)
      .join(", ");
  }
  const triple = /^("""|''')([\s\S]*)\1$/.exec(v);
  if (triple) return triple[2].trim();
  if (v.length >= 2 && v.startsWith('"') && v.endsWith('"')) {
    try {
      return String(JSON.parse(v));
    } catch {
      return v.slice(1, -1).replace(/\\n/g, "\n").replace(/\\t/g, "\t");
    }
  }
  if (v.length >= 2 && v.startsWith("'") && v.endsWith("'")) return v.slice(1, -1);
  return v.replace(/\s*\n\s*/g, " ");
}

function tomlEntries(raw: string): FrontMatterEntry[] {
  try {
    const out: FrontMatterEntry[] = [];
    let prefix = "";
    let pendingKey: string | null = null;
    let pendingValue = "";
    const finish = () => {
      if (pendingKey !== null) out.push([pendingKey, tomlValue(pendingValue)]);
      pendingKey = null;
    };
    for (const rawLine of raw.split("\n")) {
      const line = stripComment(rawLine);
      if (pendingKey !== null) {
        pendingValue += "\n" + line;
        if (balanced(pendingValue)) finish();
        continue;
      }
      if (line === "") continue;
      const table = /^\[\[?\s*(.+?)\s*\]\]?$/.exec(line);
      if (table) {
        prefix = keyPath(table[1]);
        continue;
      }
      let eq = -1;
      scanOutsideQuotes(line, (ch, i) => {
        if (ch === "=") {
          eq = i;
          return true;
        }
      });
      if (eq < 0) continue;
      const key = keyPath(line.slice(0, eq));
      pendingKey = prefix ? prefix + "." + key : key;
      pendingValue = line.slice(eq + 1).trim();
      if (balanced(pendingValue)) finish();
    }
    finish();
    return out;
  } catch {
    return [];
  }
}

export function frontMatterEntries(frontMatter: FrontMatter): FrontMatterEntry[] {
  return frontMatter.format === "yaml" ? yamlEntries(frontMatter.raw) : tomlEntries(frontMatter.raw);
}

export function renderFrontMatter(frontMatter: FrontMatter): string {
  const entries = frontMatterEntries(frontMatter);
  const content = entries.length
    ? "<dl>" + entries.map(([k, v]) => `<div><dt>${escapeText(k)}</dt><dd>${escapeText(v)}</dd></div>`).join("") + "</dl>"
    : `<pre><code>${escapeText(frontMatter.raw)}</code></pre>`;
  return `<section class="md-frontmatter" data-format="${frontMatter.format}" aria-label="Front Matter"><header>Front Matter</header>${content}</section>`;
}

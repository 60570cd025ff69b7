import { readPackage } from "../../office/package/read";
import { rewritePackage } from "../../office/package/rewrite";
import { applyDocxTextEdits, type DocxEditResult, type DocxTextEdit } from "./textEdits";

// The parts whose text the view shows and lets the user change: the body first, then headers, footers and
// the notes, each group by name.
export function editableParts(names: readonly string[]): string[] {
  const group = (name: string) =>
    name === "word/document.xml" ? 0 : /^word\/header\d+\.xml$/.test(name) ? 1 : /^word\/footer\d+\.xml$/.test(name) ? 2 : name === "word/footnotes.xml" || name === "word/endnotes.xml" ? 3 : -1;
  return names
    .filter((n) => group(n) >= 0)
    .sort((a, b) => group(a) - group(b) || (a < b ? -1 : a > b ? 1 : 0));
}

// The part's new text in the encoding and byte-order mark its old bytes had.
function encodeLike(old: Uint8Array, text: string): Uint8Array {
  if (old[0] === 0xff && old[1] === 0xfe) {
    const out = new Uint8Array(2 + text.length * 2);
    out[0] = 0xff;
    out[1] = 0xfe;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      out[2 + 2 * i] = c & 0xff;
      out[3 + 2 * i] = c >> 8;
    }
    return out;
  }
  if (old[0] === 0xfe && old[1] === 0xff) {
    const out = new Uint8Array(2 + text.length * 2);
    out[0] = 0xfe;
    out[1] = 0xff;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      out[2 + 2 * i] = c >> 8;
      out[3 + 2 * i] = c & 0xff;
    }
    return out;
  }
  const utf8 = new TextEncoder().encode(text);
  if (old[0] === 0xef && old[1] === 0xbb && old[2] === 0xbf) {
    const out = new Uint8Array(3 + utf8.length);
    out.set([0xef, 0xbb, 0xbf]);
    out.set(utf8, 3);
    return out;
  }
  return utf8;
}

export interface PackageEditResult extends DocxEditResult {
  // The new package, or the base itself when nothing was placed.
  bytes: Uint8Array;
}

// The edits written into the package: the changed parts deflated anew, every other entry copied as it was.
export function writeDocxEdits(base: Uint8Array, edits: readonly DocxTextEdit[]): PackageEditResult {
  const pkg = readPackage(base);
  const names = editableParts(pkg.names);
  const texts = new Map(names.map((n) => [n, pkg.text(n)] as const));
  const before = new Map(texts);
  const result = applyDocxTextEdits(texts, edits);
  if (result.failed > 0) return { bytes: base, applied: 0, failed: result.failed };
  const changes = new Map<string, Uint8Array>();
  for (const [name, text] of texts) if (text !== before.get(name)) changes.set(name, encodeLike(pkg.read(name), text));
  return { bytes: changes.size ? rewritePackage(base, changes) : base, applied: result.applied, failed: 0 };
}

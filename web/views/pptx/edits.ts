import JSZip from "jszip";
import type { OfficeCommit } from "../../office/handle";
import { rewritePackage } from "../../office/package/rewrite";

// Text edits of the rendered slides written back into the slide XML. A change is placed by finding an a:t
// element whose entity-decoded text is the recorded text, so text another writer stored with a literal ' or
// " is found too; the new text is escaped for &, < and >. All or nothing: when any change cannot be placed,
// the commit answers the base bytes, applied 0 and the failure count, and the snapshot stays, so nothing
// typed is dropped or later forgotten.

export interface EditChange {
  orig: string;
  now: string;
  slideIdx: number;
}

const SLIDE_PART = /^ppt\/slides\/slide\d+\.xml$/;
const A_T = /<a:t(\s[^>]*)?>((?:[^<]|<!\[CDATA\[[\s\S]*?\]\]>)*)<\/a:t>/g;

export function decodeXmlText(raw: string): string {
  return raw.replace(/<!\[CDATA\[([\s\S]*?)\]\]>|&(amp|lt|gt|quot|apos|#\d+|#x[0-9a-f]+);/gi, (all, cdata: string | undefined, ent: string | undefined) => {
    if (cdata !== undefined) return cdata;
    switch (ent!.toLowerCase()) {
      case "amp": return "&";
      case "lt": return "<";
      case "gt": return ">";
      case "quot": return '"';
      case "apos": return "'";
    }
    const code = ent![1] === "x" || ent![1] === "X" ? parseInt(ent!.slice(2), 16) : parseInt(ent!.slice(1), 10);
    try {
      return String.fromCodePoint(code);
    } catch {
      return all;
    }
  });
}

export const escapeXmlText = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

interface Run {
  start: number;
  end: number;
  text: string;
  replacement: string | null;
}

// Places each change in the slide parts; answers the rewritten parts and the counts.
export function placeTextEdits(
  parts: ReadonlyMap<string, string>,
  slideParts: readonly string[],
  changes: readonly EditChange[],
): { changed: Map<string, string>; applied: number; failed: number } {
  const runs = new Map<string, Run[]>();
  const runsOf = (name: string): Run[] => {
    let r = runs.get(name);
    if (!r) {
      r = [];
      const xml = parts.get(name) ?? "";
      for (const m of xml.matchAll(A_T)) {
        const contentStart = m.index! + m[0].length - "</a:t>".length - m[2].length;
        r.push({ start: contentStart, end: contentStart + m[2].length, text: decodeXmlText(m[2]), replacement: null });
      }
      runs.set(name, r);
    }
    return r;
  };
  const candidates = [...parts.keys()].filter((n) => SLIDE_PART.test(n));
  let applied = 0;
  let failed = 0;
  for (const c of changes) {
    const own = c.slideIdx >= 0 ? slideParts[c.slideIdx] : undefined;
    const search = own !== undefined ? (parts.has(own) ? [own] : []) : candidates;
    let placed = false;
    for (const name of search) {
      const run = runsOf(name).find((r) => r.replacement === null && r.text === c.orig);
      if (run) {
        run.replacement = escapeXmlText(c.now);
        placed = true;
        break;
      }
    }
    if (placed) applied += 1;
    else failed += 1;
  }
  const changed = new Map<string, string>();
  for (const [name, list] of runs) {
    const edits = list.filter((r) => r.replacement !== null);
    if (!edits.length) continue;
    let xml = parts.get(name)!;
    for (const r of edits.reverse()) xml = xml.slice(0, r.start) + r.replacement + xml.slice(r.end);
    changed.set(name, xml);
  }
  return { changed, applied, failed };
}

export interface SnapshotEntry {
  node: Text;
  text: string;
  slideIdx: number;
}

export function isIgnoredNode(node: Node, host: Element): boolean {
  for (let el = node.parentElement; el && el !== host; el = el.parentElement) {
    if (el.hasAttribute("data-pptx-reflection-layer") || el.hasAttribute("data-reading-copy-ignore")) return true;
  }
  return false;
}

export function visibleTextNodes(host: Element): Text[] {
  const out: Text[] = [];
  const walker = host.ownerDocument.createTreeWalker(host, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if ((n.nodeValue ?? "").trim() && !isIgnoredNode(n, host)) out.push(n as Text);
  }
  return out;
}

// The rendered slides: the children of the host's first child that the renderer made for slides.
export function slideElements(host: Element): Element[] {
  const wrapper = host.firstElementChild;
  return wrapper ? Array.from(wrapper.children).filter((c) => c.classList.contains("pptx-preview-slide-wrapper")) : [];
}

export function takeSnapshot(host: Element, slideParts: readonly string[]): { entries: SnapshotEntry[]; mapped: boolean } {
  const slides = slideElements(host);
  const mapped = slideParts.length > 0 && slides.length === slideParts.length;
  const entries = visibleTextNodes(host).map((node) => {
    let slideIdx = -1;
    if (mapped) {
      const slide = slides.findIndex((s) => s.contains(node));
      slideIdx = slide;
    }
    return { node, text: node.nodeValue ?? "", slideIdx };
  });
  return { entries, mapped };
}

// Holds the baseline of a deck's edits: the current package bytes, the slide part names and the snapshot.
export class DeckEdits {
  bytes: Uint8Array | null = null;
  slideParts: string[] = [];
  snapshot: SnapshotEntry[] | null = null;
  host: Element | null = null;
  private pending: { bytes: Uint8Array; snapshot: SnapshotEntry[] } | null = null;

  reset(bytes: Uint8Array | null): void {
    this.bytes = bytes;
    this.slideParts = [];
    this.snapshot = null;
    this.pending = null;
  }

  snapshotTaken(): boolean {
    return this.snapshot !== null;
  }

  record(host: Element): { count: number; mapped: boolean } {
    this.host = host;
    const { entries, mapped } = takeSnapshot(host, this.slideParts);
    this.snapshot = entries;
    return { count: entries.length, mapped };
  }

  async commit(rebaseline = true): Promise<OfficeCommit | null> {
    const base = this.bytes;
    const snapshot = this.snapshot;
    const host = this.host;
    if (!base || !snapshot || !host) return null;
    const known = new Set<Node>(snapshot.map((e) => e.node));
    const changes: EditChange[] = [];
    let unplaceable = 0;
    for (const e of snapshot) {
      if (!host.contains(e.node)) {
        // A recorded run that left the document cannot be matched to what replaced it.
        unplaceable += 1;
        continue;
      }
      const now = e.node.nodeValue ?? "";
      if (now !== e.text) changes.push({ orig: e.text, now, slideIdx: e.slideIdx });
    }
    // Text typed outside every recorded run (a new paragraph) has no run in the slide XML to go to.
    for (const n of visibleTextNodes(host)) if (!known.has(n)) unplaceable += 1;
    if (!changes.length && !unplaceable) return null;
    const zip = await JSZip.loadAsync(base);
    const parts = new Map<string, string>();
    for (const name of Object.keys(zip.files)) if (SLIDE_PART.test(name)) parts.set(name, await zip.files[name].async("string"));
    const placed = placeTextEdits(parts, this.slideParts, changes);
    const failed = placed.failed + unplaceable;
    const baseBytes = base.slice();
    if (failed > 0) return { bytes: base, baseBytes, applied: 0, failed };
    const encoder = new TextEncoder();
    const bytes = rewritePackage(base, new Map([...placed.changed].map(([n, x]) => [n, encoder.encode(x)])));
    const next = snapshot.map((e) => ({ ...e, text: e.node.nodeValue ?? "" }));
    if (rebaseline) {
      this.bytes = bytes;
      this.snapshot = next;
      this.pending = null;
    } else {
      this.pending = { bytes, snapshot: next };
    }
    return { bytes, baseBytes, applied: placed.applied, failed: 0 };
  }

  acceptSavedBytes(bytes: Uint8Array): boolean {
    if (!this.pending || this.pending.bytes !== bytes) return false;
    this.bytes = this.pending.bytes;
    this.snapshot = this.pending.snapshot;
    this.pending = null;
    return true;
  }
}

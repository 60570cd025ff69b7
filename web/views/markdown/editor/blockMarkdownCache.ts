// Per-block Markdown cache: after an edit only the changed top-level blocks are serialised again; the
// others come from the cache, which lives as long as their nodes do.

import type { Node as ProseNode } from "@milkdown/kit/prose/model";

export interface BlockCacheStats {
  hits: number;
  misses: number;
  fallbacks: number;
}

function isList(node: ProseNode): "bullet" | "ordered" | null {
  if (node.type.name === "bullet_list") return "bullet";
  if (node.type.name === "ordered_list") return "ordered";
  return null;
}

const REMOVED = "\u0000removed";

// Every text but the last loses its trailing line feeds; an empty last block leaves the others joined
// by blank lines and ending in one.
function joinBlockTexts(texts: string[]): string {
  const last = texts.length - 1;
  const parts = texts.map((t, i) => (i < last ? t.replace(/\n+$/, "") : t));
  if (parts[last].replace(/\n+$/, "") === "") return `${parts.slice(0, last).join("\n\n")}\n\n`;
  return parts.join("\n\n");
}

export class BlockMarkdownCache {
  private readonly texts = new WeakMap<ProseNode, string>();
  private finished = new WeakMap<ProseNode, string>();
  private finishWith: ((markdown: string) => string) | null = null;
  readonly stats: BlockCacheStats = { hits: 0, misses: 0, fallbacks: 0 };

  constructor(private readonly serializeDoc: (doc: ProseNode) => string) {}

  private one(doc: ProseNode, block: ProseNode): string {
    const known = this.texts.get(block);
    if (known !== undefined) {
      this.stats.hits++;
      return known;
    }
    this.stats.misses++;
    const text = this.serializeDoc(doc.type.create(doc.attrs, block));
    if (!(block.isTextblock && block.content.size === 0)) this.texts.set(block, text);
    return text;
  }

  // Two neighbouring lists of one kind would be written as one list when serialised apart, so such a
  // document (and one of fewer than two blocks) is serialised whole.
  private needsWhole(doc: ProseNode): boolean {
    if (doc.childCount < 2) return true;
    let previous: string | null = null;
    for (let i = 0; i < doc.childCount; i++) {
      const kind = isList(doc.child(i));
      if (kind !== null && kind === previous) return true;
      previous = kind;
    }
    return false;
  }

  serialize(doc: ProseNode): string {
    if (this.needsWhole(doc)) {
      this.stats.fallbacks++;
      return this.serializeDoc(doc);
    }
    const texts: string[] = [];
    doc.forEach((block) => texts.push(this.one(doc, block)));
    return joinBlockTexts(texts);
  }

  // finish(serialize(doc)) for a text transform that works block by block (the callout-marker and
  // image-ratio rules do): each block's finished text is kept too, so an edit finishes one block.
  // A block whose finished text is empty while its own text was not (an image without source) is left
  // out, as the whole-text rule removes its line with one of the blank lines around it.
  serializeFinished(doc: ProseNode, finish: (markdown: string) => string): string {
    if (this.finishWith !== finish) {
      this.finishWith = finish;
      this.finished = new WeakMap();
    }
    if (this.needsWhole(doc)) {
      this.stats.fallbacks++;
      return finish(this.serializeDoc(doc));
    }
    const texts: string[] = [];
    doc.forEach((block) => {
      const known = this.finished.get(block);
      if (known !== undefined) {
        this.stats.hits++;
        texts.push(known);
        return;
      }
      const raw = this.one(doc, block);
      const done = raw.replace(/\n+$/, "") === "" ? raw : finish(raw);
      const entry = done === "" && raw !== "" ? REMOVED : done;
      if (!(block.isTextblock && block.content.size === 0)) this.finished.set(block, entry);
      texts.push(entry);
    });
    const kept = texts.filter((t) => t !== REMOVED);
    if (kept.length === 0) return "";
    // Removed from the very start, the line goes and the blank line after it stays.
    return (texts[0] === REMOVED ? "\n" : "") + joinBlockTexts(kept);
  }

  warm(doc: ProseNode, budgetMs: number): number {
    const started = performance.now();
    let left = 0;
    doc.forEach((block) => {
      if (this.texts.has(block) || (block.isTextblock && block.content.size === 0)) return;
      if (performance.now() - started >= budgetMs) {
        left++;
        return;
      }
      this.texts.set(block, this.serializeDoc(doc.type.create(doc.attrs, block)));
    });
    return left;
  }
}

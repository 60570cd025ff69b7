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

export class BlockMarkdownCache {
  private readonly texts = new WeakMap<ProseNode, string>();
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
    const last = texts.length - 1;
    for (let i = 0; i < last; i++) texts[i] = texts[i].replace(/\n+$/, "");
    if (texts[last].replace(/\n+$/, "") === "") return `${texts.slice(0, last).join("\n\n")}\n\n`;
    return texts.join("\n\n");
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

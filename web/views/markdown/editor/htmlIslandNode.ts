// A controlled HTML island of the dialect (an advanced table, a column layout) as one atomic editor node whose only
// attribute is the island's model: read strictly from the Markdown tree and from pasted HTML, written back as the
// island's canonical text. Anything that does not read as the island stays the HTML it was.

import { $nodeSchema, $remark } from "@milkdown/kit/utils";
import { parseFragment } from "../format/html";

interface MdNode {
  type: string;
  value?: string;
  model?: unknown;
  children?: MdNode[];
}

export interface HtmlIslandOptions<M> {
  /** The node's name, also the Markdown tree node the island is lifted into. */
  name: string;
  /** What the island's HTML must mention before it is worth parsing. */
  marker: RegExp;
  /** The element selector pasted or dropped HTML is read from. */
  tag: string;
  /** The local name of the canonical HTML's root element. */
  rootName: string;
  /** Words for error messages ("advanced table"). */
  label: string;
  parse(source: string): { ok: true; model: M } | { ok: false };
  serialize(model: M): string;
  isValid(model: unknown): model is M;
}

export function htmlIslandNode<M, E extends HTMLElement = HTMLElement>(options: HtmlIslandOptions<M>) {
  const { name, marker, tag, rootName, label, parse, serialize, isValid } = options;

  const islandModel = (node: MdNode): M | null => {
    if (node.type !== "html" || typeof node.value !== "string" || !marker.test(node.value)) return null;
    const parsed = parse(node.value);
    return parsed.ok ? parsed.model : null;
  };

  // HTML that reads as the island, alone or as a paragraph's only child, becomes the island's node wherever it
  // stands. Walked without recursion; a table cell's inline HTML stays inline, since a cell holds one paragraph.
  const lift = (tree: MdNode): void => {
    const pending: MdNode[] = [tree];
    while (pending.length) {
      const node = pending.pop()!;
      if (!node.children || node.type === "tableCell") continue;
      node.children = node.children.map((child) => {
        const only = child.type === "paragraph" && child.children?.length === 1 ? child.children[0] : null;
        const model = islandModel(only ?? child);
        if (model) return { type: name, model };
        pending.push(child);
        return child;
      });
    }
  };

  const render = (model: unknown, doc: Document = document): E => {
    if (!isValid(model)) throw new Error(`Invalid ${label} model`);
    const el = parseFragment(serialize(model)).firstElementChild;
    if (!el || el.localName !== rootName) throw new Error(`${label} DOM render failed`);
    return doc.importNode(el, true) as E;
  };

  const remark = $remark(`${name}Remark`, () => () => (tree: unknown) => lift(tree as MdNode));

  const schema = $nodeSchema(name, () => ({
    group: "block",
    atom: true,
    selectable: true,
    draggable: false,
    isolating: true,
    attrs: {
      model: {
        validate: (value: unknown) => {
          if (!isValid(value)) throw new RangeError(`Invalid ${label} model`);
        },
      },
    },
    parseDOM: [
      {
        tag,
        priority: 100,
        getAttrs: (dom) => {
          const parsed = parse((dom as Element).outerHTML);
          return parsed.ok ? { model: parsed.model } : false;
        },
      },
    ],
    toDOM: (node) => render(node.attrs.model),
    parseMarkdown: {
      match: (node) => node.type === name && isValid(node.model),
      runner: (state, node, type) => {
        state.addNode(type, { model: node.model });
      },
    },
    toMarkdown: {
      match: (node) => node.type.name === name,
      runner: (state, node) => {
        state.addNode("html", undefined, serialize(node.attrs.model as M));
      },
    },
  }));

  return { lift: lift as (tree: unknown) => void, render, remark, schema };
}

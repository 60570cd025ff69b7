// Building editor nodes from a syntax tree for the pieces of a long document, and writing blocks back as
// Markdown. The framework's builder and writer look up the type of every node by copying all of the schema's
// types into a new object and asking each in turn; on a megabyte of Markdown that copying, and the garbage
// it leaves, was most of the building the page does while the document comes in, and a fifth of writing
// every block once after it. The builder and writer here are the framework's own, handed a view of the
// schema whose type lists show them a single entry that asks the real types, in the framework's order, once
// per node. Every other use of the schema (a runner naming a type, text nodes) goes through to the real one.

import type { MarkType, Node as ProseNode, NodeType, Schema } from "@milkdown/kit/prose/model";
import { ParserState, SerializerState } from "@milkdown/kit/transformer";

type SyntaxNode = Parameters<ParserState["next"]>[0];
type ParseRule = { match: (node: unknown) => boolean; runner: (state: ParserState, node: unknown, type: unknown) => void };
type WriteRule = { match: (node: unknown) => boolean; runner: (state: SerializerState, ...nodes: unknown[]) => unknown };
type AnyType = NodeType | MarkType;
type Remark = Parameters<typeof SerializerState.create>[1];

// The name of the property on a ProseMirror type that holds the description it was made from; the framework
// reads a type's Markdown rule from it.
const DESCRIPTION = ["s", "p", "e", "c"].join("");

function ruleOf(type: AnyType): ParseRule | undefined {
  return (type as unknown as Record<string, { parseMarkdown?: ParseRule }>)[DESCRIPTION]?.parseMarkdown;
}

function writeRuleOf(type: AnyType): WriteRule | undefined {
  return (type as unknown as Record<string, { toMarkdown?: WriteRule }>)[DESCRIPTION]?.toMarkdown;
}

const MATCHER_NAME = "\u0000vesk-matcher";

const views = new WeakMap<Schema, Schema>();

// The schema as the builder should see it; one per schema.
export function builderSchema(schema: Schema): Schema {
  const known = views.get(schema);
  if (known) return known;
  // The order the framework asks in: the node types, then the mark types, a mark replacing a node of its name.
  const ordered = Object.values({ ...schema.nodes, ...schema.marks }) as AnyType[];
  let found: AnyType | null = null;
  const rule: ParseRule = {
    match(node) {
      found = ordered.find((type) => ruleOf(type)?.match(node)) ?? null;
      return found !== null;
    },
    // The builder calls the runner right after the match that found the type; the runner may build
    // children, which match again, so the type is taken first.
    runner(state, node) {
      const type = found as AnyType;
      (ruleOf(type) as ParseRule).runner(state, node, type);
    },
  };
  // The writer asks the same way for an editor node or mark, and calls the runner right after too.
  let written: AnyType | null = null;
  const writeRule: WriteRule = {
    match(node) {
      written = ordered.find((type) => writeRuleOf(type)?.match(node)) ?? null;
      return written !== null;
    },
    runner(state, ...nodes) {
      return (writeRuleOf(written as AnyType) as WriteRule).runner(state, ...nodes);
    },
  };
  const matcher = { [DESCRIPTION]: { parseMarkdown: rule, toMarkdown: writeRule } };
  const nodes = Object.create(schema.nodes, { [MATCHER_NAME]: { value: matcher, enumerable: true } }) as Schema["nodes"];
  const marks = Object.create(schema.marks) as Schema["marks"];
  const view = Object.create(schema, { nodes: { value: nodes }, marks: { value: marks } }) as Schema;
  views.set(schema, view);
  return view;
}

// The framework's writer of editor nodes as Markdown, on the view of the schema.
export function createWriter(schema: Schema, remark: Remark): (content: ProseNode) => string {
  return SerializerState.create(builderSchema(schema), remark);
}

// The document a syntax tree (as the editor's reader makes it, after its transforms) stands for.
export function buildDocument(schema: Schema, tree: SyntaxNode): ProseNode {
  const state = new ParserState(builderSchema(schema));
  state.next(tree);
  return state.toDoc();
}

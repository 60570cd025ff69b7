// Reading Markdown into a syntax tree off the page's thread. The tree must come out exactly as the
// editor's own reader makes it, so this processor takes the same syntax extensions, in the order the
// editor installs them: GitHub Markdown, then math, then CJK-friendly emphasis. The editor's transforms and
// its conversion to editor nodes need the editor's schema, so they stay on the page; they run on this tree.
// No DOM here: the module runs in a worker.

import { unified } from "unified";
import remarkParse from "remark-parse";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkCjkFriendly from "remark-cjk-friendly/parseOnly";

function syntaxProcessor() {
  return unified().use(remarkParse).use(remarkGfm).use(remarkMath).use(remarkCjkFriendly);
}

export type SyntaxTree = ReturnType<ReturnType<typeof syntaxProcessor>["parse"]>;

// The node types whose place in the text the editor's transforms read (the marker of emphasis and strong
// text, the source of inline math). Every other node's place is dropped before a tree goes to the page:
// places were about 70 % of a tree as JSON, all of which the page had to parse.
const PLACE_READ_BY_TRANSFORMS = new Set(["emphasis", "strong", "inlineMath"]);

type TreeNode = { type: string; position?: unknown; children?: TreeNode[] };

export function withoutUnreadPlaces<T extends TreeNode>(tree: T): T {
  const walk = (node: TreeNode) => {
    if (node.position !== undefined && !PLACE_READ_BY_TRANSFORMS.has(node.type)) delete node.position;
    if (node.children) for (const child of node.children) walk(child);
  };
  walk(tree);
  return tree;
}

export function createSyntaxReader(): (markdown: string) => SyntaxTree {
  const processor = syntaxProcessor();
  return (markdown) => processor.parse(markdown);
}

// What a worker is asked and answers: piece `index` of the document and its tree, or why it failed. The
// tree goes as JSON text, turned back into objects only when the page takes the piece to build it, so the
// page pays for that in the same short task rather than whenever an answer comes in. No node of the tree
// holds anything JSON cannot carry but properties left undefined, which read the same when absent.
export interface SyntaxRequest {
  index: number;
  markdown: string;
}

export type SyntaxAnswer = { index: number; json: string } | { index: number; error: string };

export function answerSyntaxRequest(read: (markdown: string) => SyntaxTree, request: SyntaxRequest): SyntaxAnswer {
  try {
    return { index: request.index, json: JSON.stringify(withoutUnreadPlaces(read(request.markdown))) };
  } catch (err) {
    return { index: request.index, error: err instanceof Error ? err.message : String(err) };
  }
}

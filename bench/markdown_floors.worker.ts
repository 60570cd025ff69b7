// The Markdown reader alone, with the same syntax extensions the editor's reading workers take, in the
// same order: what reading a long document costs in WebKit's workers before anything of the editor runs.
import { unified } from "unified";
import remarkParse from "remark-parse";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkCjkFriendly from "remark-cjk-friendly/parseOnly";

const processor = unified().use(remarkParse).use(remarkGfm).use(remarkMath).use(remarkCjkFriendly);

// `send` says whether the tree goes back (as a structured clone) or only the time reading it took.
self.onmessage = (e: MessageEvent<{ index: number; markdown: string; send: boolean }>) => {
  const { index, markdown, send } = e.data;
  const t = performance.now();
  const tree = processor.parse(markdown);
  const ms = performance.now() - t;
  self.postMessage({ index, ms, tree: send ? tree : null });
};

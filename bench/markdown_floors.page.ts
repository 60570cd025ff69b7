// What the libraries alone cost for the Markdown editor's load and keystroke on a long document, run in
// the application's page beside the editor (bench/markdown_typing.mjs bundles this with esbuild and puts it
// on the page): the reader alone in as many workers as the editor uses, the framework's own nodes built
// from those trees, and a bare ProseMirror view with a plain schema holding the same top-level blocks.
import { Crepe } from "@milkdown/crepe";
import { remarkCtx, schemaCtx } from "@milkdown/kit/core";
import { ParserState } from "@milkdown/kit/transformer";
import { Schema, type Node as PMNode } from "prosemirror-model";
import { EditorState, TextSelection } from "prosemirror-state";
import { EditorView } from "prosemirror-view";
import { unified } from "unified";
import remarkParse from "remark-parse";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkCjkFriendly from "remark-cjk-friendly/parseOnly";
import { splitForProgressiveLoad } from "../web/views/markdown/editor/progressiveLoad";

declare const WORKER_SOURCE: string;

type Answer = { index: number; ms: number; tree: unknown };

const afterPaint = () =>
  new Promise<void>((resolve) =>
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => resolve();
      ch.port2.postMessage(0);
    }),
  );

let workerUrl: string | null = null;

// The pieces the editor hands its workers: every piece after the first, dealt out in turn. A text the
// editor reads whole, on the page, is read whole here too, in one worker.
function piecesOf(text: string): string[] {
  return splitForProgressiveLoad(text)?.slice(1) ?? [text];
}

// Reads every piece in `count` fresh workers; `onTree` (when given) gets each tree on the page as it comes.
function readInWorkers(pieces: string[], count: number, onTree?: (a: Answer) => void): Promise<{ workerMs: number[] }> {
  workerUrl ??= URL.createObjectURL(new Blob([WORKER_SOURCE], { type: "text/javascript" }));
  const workers = Array.from({ length: Math.min(count, pieces.length) }, () => new Worker(workerUrl as string));
  const workerMs: number[] = [];
  let left = pieces.length;
  return new Promise((resolve, reject) => {
    workers.forEach((w) => {
      w.onmessage = (e: MessageEvent<Answer>) => {
        workerMs.push(e.data.ms);
        onTree?.(e.data);
        if (--left === 0) {
          workers.forEach((x) => x.terminate());
          resolve({ workerMs });
        }
      };
      w.onerror = (e) => reject(new Error(e.message));
    });
    pieces.forEach((markdown, index) => workers[index % workers.length].postMessage({ index, markdown, send: !!onTree }));
  });
}

let framework: Promise<{ build: (tree: unknown, markdown: string) => PMNode }> | null = null;

// The pinned editor with its default features, off screen: its schema and its transforms after reading.
function editorFramework() {
  framework ??= (async () => {
    const root = document.createElement("div");
    root.style.cssText = "position:fixed;left:-10000px;top:0;width:800px;height:10px;overflow:hidden";
    document.body.appendChild(root);
    const crepe = new Crepe({ root, defaultValue: "", features: { [Crepe.Feature.TopBar]: false, [Crepe.Feature.AI]: false } });
    await crepe.create();
    const [remark, schema] = crepe.editor.action((ctx) => [ctx.get(remarkCtx), ctx.get(schemaCtx)] as const);
    return {
      build(tree: unknown, markdown: string) {
        const state = new ParserState(schema);
        state.next(remark.runSync(tree as Parameters<typeof remark.runSync>[0], markdown) as unknown as Parameters<ParserState["next"]>[0]);
        return state.toDoc();
      },
    };
  })();
  return framework;
}

// (1) reading alone: from the start to the last piece read (the trees stay in the workers);
// (2) reading and building: the trees come to the page and the framework builds each, in order, as it
// comes: from the start to the last piece built; and how long the page spent building.
async function load(text: string, count: number) {
  const pieces = piecesOf(text);
  const { build } = await editorFramework();
  const t0 = performance.now();
  const { workerMs } = await readInWorkers(pieces, count);
  const readMs = performance.now() - t0;

  const t1 = performance.now();
  const trees = new Map<number, unknown>();
  let next = 0;
  let buildMs = 0;
  let blocks = 0;
  await readInWorkers(pieces, count, (a) => {
    trees.set(a.index, a.tree);
    while (trees.has(next)) {
      const t = performance.now();
      blocks += build(trees.get(next), pieces[next]).childCount;
      buildMs += performance.now() - t;
      trees.delete(next);
      next++;
    }
  });
  const readAndBuildMs = performance.now() - t1;

  // The same reader on the page's own thread, piece after piece: how WebKit's workers compare with it.
  const processor = unified().use(remarkParse).use(remarkGfm).use(remarkMath).use(remarkCjkFriendly);
  const t2 = performance.now();
  for (const piece of pieces) processor.parse(piece);
  const pageReadMs = performance.now() - t2;
  return {
    pieces: pieces.length,
    workers: Math.min(count, pieces.length),
    readMs,
    workerCpuMs: workerMs.reduce((a, b) => a + b, 0),
    readAndBuildMs,
    buildMs,
    blocks,
    pageReadMs,
  };
}

const plain = new Schema({
  nodes: {
    doc: { content: "block+" },
    paragraph: { group: "block", content: "text*", toDOM: () => ["p", 0] },
    heading: { group: "block", content: "text*", attrs: { level: { default: 1 } }, toDOM: (n) => [`h${n.attrs.level}`, 0] },
    text: {},
  },
});

let bare: { view: EditorView; host: HTMLElement } | null = null;
// How long each transaction of the bare view took (the state's and the view's update), since last asked.
let transactions: number[] = [];

// A bare ProseMirror view over the page holding `blocks` (each a heading level, 0 for a paragraph, and its
// text), answered once it is painted; the caret at the end of its middle paragraph.
async function openBare(blocks: [number, string][]) {
  closeBare();
  const host = document.createElement("div");
  host.className = "bench-bare";
  host.style.cssText = "position:fixed;inset:0;overflow:auto;z-index:99999;background:#fff;padding:0 24px;white-space:pre-wrap";
  document.body.appendChild(host);
  const doc = plain.node(
    "doc",
    null,
    blocks.map(([level, text]) => {
      const content = text ? [plain.text(text)] : [];
      return level ? plain.node("heading", { level }, content) : plain.node("paragraph", null, content);
    }),
  );
  const view: EditorView = new EditorView(host, {
    state: EditorState.create({ doc }),
    dispatchTransaction(tr) {
      const t = performance.now();
      view.updateState(view.state.apply(tr));
      transactions.push(performance.now() - t);
    },
  });
  bare = { view, host };
  const paragraphs: number[] = [];
  doc.forEach((node, offset) => {
    if (node.type.name === "paragraph" && node.content.size > 0) paragraphs.push(offset + node.nodeSize - 1);
  });
  const at = paragraphs[paragraphs.length >> 1];
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)).scrollIntoView());
  view.focus();
  await afterPaint();
  transactions = [];
  return view.state.doc.childCount;
}

function closeBare() {
  bare?.view.destroy();
  bare?.host.remove();
  bare = null;
}

function focusBare() {
  bare?.view.focus();
}

function bareTransactions(): number[] {
  const taken = transactions;
  transactions = [];
  return taken;
}

(window as unknown as Record<string, unknown>).__mdFloors = { load, openBare, closeBare, focusBare, bareTransactions, editorFramework };

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import type { EditorView, NodeViewConstructor } from "@milkdown/kit/prose/view";
import { codeBlockSchema, commonmark, listItemSchema } from "@milkdown/kit/preset/commonmark";
import { gfm } from "@milkdown/kit/preset/gfm";
import { $view } from "@milkdown/kit/utils";
import { listItemBlockComponent } from "@milkdown/kit/component/list-item-block";
import type { MilkdownPlugin } from "@milkdown/kit/ctx";
import { configureLazyNodeViews, lazyViewsPlugin } from "./lazyNodeViews";
import { caretAfter, createTestEditor, type TestEditor } from "./testEditor";

// An observer the test drives: `reveal` reports elements as near the viewport.
const observed = new Set<Element>();
let callbacks: ((entries: { target: Element; isIntersecting: boolean }[]) => void)[] = [];
class FakeObserver {
  constructor(cb: (entries: { target: Element; isIntersecting: boolean }[]) => void) {
    callbacks.push(cb);
  }
  observe(el: Element) {
    observed.add(el);
  }
  unobserve(el: Element) {
    observed.delete(el);
  }
  disconnect() {}
}

// Reports the observed elements that match, or hold an element that matches, as near the viewport, and
// goes on with the elements observed in answer until no more come.
function reveal(match: (el: Element) => boolean) {
  const shown = new Set<Element>();
  for (;;) {
    const near = [...observed].filter((el) => !shown.has(el) && (match(el) || [...el.querySelectorAll("*")].some(match)));
    if (near.length === 0) return;
    near.forEach((el) => shown.add(el));
    const entries = near.map((target) => ({ target, isIntersecting: true }));
    callbacks.forEach((cb) => cb(entries));
  }
}

const frame = () => new Promise((r) => setTimeout(r, 20));

// A stand-in for the framework's list item view: its own wrapper around the content.
let built = 0;
const heavyListItem = $view(listItemSchema.node, (): NodeViewConstructor => () => {
  built++;
  const dom = document.createElement("li");
  dom.className = "heavy";
  const contentDOM = document.createElement("div");
  dom.appendChild(contentDOM);
  return { dom, contentDOM };
});

// A stand-in for the framework's code block view, a code editor of its own.
const heavyCodeBlock = $view(codeBlockSchema.node, (): NodeViewConstructor => () => {
  const dom = document.createElement("div");
  dom.className = "heavy-code";
  const contentDOM = document.createElement("pre");
  dom.appendChild(contentDOM);
  return { dom, contentDOM };
});

let ed: TestEditor | null = null;
let saved: unknown;

beforeEach(() => {
  saved = (globalThis as Record<string, unknown>).IntersectionObserver;
  (globalThis as Record<string, unknown>).IntersectionObserver = FakeObserver;
  (globalThis as Record<string, unknown>).requestAnimationFrame = (fn: () => void) => setTimeout(fn, 0);
  observed.clear();
  callbacks = [];
  built = 0;
});

afterEach(async () => {
  await ed?.destroy();
  ed = null;
  (globalThis as Record<string, unknown>).IntersectionObserver = saved;
});

async function open(markdown: string, listItemView: MilkdownPlugin | MilkdownPlugin[] = heavyListItem): Promise<TestEditor> {
  return createTestEditor(markdown, {
    setup: (editor) => editor.config(configureLazyNodeViews).use(commonmark).use(gfm).use(listItemView).use(lazyViewsPlugin),
  });
}

function items(view: EditorView): { text: string; heavy: boolean }[] {
  return [...view.dom.querySelectorAll("li")].map((li) => ({ text: li.textContent ?? "", heavy: li.classList.contains("heavy") }));
}

const SOURCE = "Intro\n\n- alpha\n- beta\n- gamma\n\nOutro\n";

describe("lazy node views", () => {
  it("draws light views at load and builds the full view only for what comes near", async () => {
    ed = await open(SOURCE);
    expect(built).toBe(0);
    expect(items(ed.view)).toEqual([
      { text: "alpha", heavy: false },
      { text: "beta", heavy: false },
      { text: "gamma", heavy: false },
    ]);
    reveal((el) => el.textContent === "beta");
    await frame();
    expect(items(ed.view).map((i) => i.heavy)).toEqual([false, true, false]);
    expect(built).toBe(1);
    expect(ed.serialize(ed.view.state.doc)).toBe(ed.serialize(ed.view.state.doc.type.create(null, ed.view.state.doc.content)));
  });

  it("observes the block that holds light views, and its light views one by one only once it comes near", async () => {
    ed = await open(SOURCE);
    expect([...observed].map((el) => el.tagName)).toEqual(["UL"]);
    reveal((el) => el.tagName === "UL");
    expect([...observed].map((el) => el.textContent)).toEqual(["alpha", "beta", "gamma"]);
  });

  it("makes an item live when the caret enters it, and typing there edits and serialises as before", async () => {
    ed = await open(SOURCE);
    const before = ed.serialize(ed.view.state.doc);
    caretAfter(ed.view, "gamma");
    expect(items(ed.view).map((i) => i.heavy)).toEqual([false, false, true]);
    ed.view.dispatch(ed.view.state.tr.insertText("!"));
    expect(items(ed.view)[2]).toEqual({ text: "gamma!", heavy: true });
    expect(ed.serialize(ed.view.state.doc)).toBe(before.replace("gamma", "gamma!"));
  });

  it.each([
    ["a paragraph inserted above", (view: EditorView) => view.dispatch(view.state.tr.insert(0, view.state.schema.nodes.paragraph.create(null, view.state.schema.text("new"))))],
    ["text typed into an earlier item", (view: EditorView) => view.dispatch(view.state.tr.insertText("xyz", 12))],
  ])("keeps live marks on their own items after %s", async (_name, edit) => {
    ed = await open(SOURCE);
    reveal((el) => el.textContent === "gamma");
    await frame();
    edit(ed.view);
    await frame();
    const heavy = items(ed.view).filter((i) => i.heavy).map((i) => i.text);
    expect(heavy).toEqual(["gamma"]);
  });

  it("keeps a light item's attributes current when they change", async () => {
    ed = await open("Intro\n\n1. one\n2. two\n");
    const pos = 8;
    const node = ed.view.state.doc.nodeAt(pos) as ProseNode;
    ed.view.dispatch(ed.view.state.tr.setNodeMarkup(pos, undefined, { ...node.attrs, label: "9." }).setMeta("addToHistory", false));
    const li = ed.view.dom.querySelector("li") as HTMLElement;
    expect(li.classList.contains("heavy")).toBe(false);
    expect(li.getAttribute("data-label")).toBe("9.");
  });

  it("keeps the caret after text typed while the framework's list item goes live", async () => {
    ed = await open(SOURCE, listItemBlockComponent);
    const view = ed.view;
    caretAfter(view, "Outro");
    const caret = view.state.selection.head;
    reveal((el) => el.textContent === "beta");
    // The item mounts in the next frame and asks to set the selection it saw then one frame later;
    // the user types in between.
    await new Promise((r) => setTimeout(r, 0));
    expect(view.dom.querySelector(".milkdown-list-item-block")).not.toBeNull();
    view.dispatch(view.state.tr.insertText("!"));
    await frame();
    expect(view.state.selection.head).toBe(caret + 1);
    view.dispatch(view.state.tr.insertText("?"));
    expect(ed.serialize(view.state.doc)).toContain("Outro!?");
  });

  it("draws a code block light until the caret enters it, and typing there edits and serialises as before", async () => {
    ed = await open("Intro\n\n```js\nlet a = 1;\n```\n\nOutro\n", [heavyListItem, heavyCodeBlock]);
    const before = ed.serialize(ed.view.state.doc);
    expect(ed.view.dom.querySelector(".heavy-code")).toBeNull();
    expect(ed.view.dom.querySelector("pre[data-vesk-lazy='code_block']")?.textContent).toBe("let a = 1;");
    caretAfter(ed.view, "a = 1");
    expect(ed.view.dom.querySelector(".heavy-code")).not.toBeNull();
    ed.view.dispatch(ed.view.state.tr.insertText("0"));
    expect(ed.serialize(ed.view.state.doc)).toBe(before.replace("a = 1;", "a = 10;"));
  });
});

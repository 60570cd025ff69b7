import { afterEach, describe, expect, it, vi } from "vitest";
import { Editor, defaultValueCtx, editorViewCtx, rootCtx } from "@milkdown/kit/core";
import { commonmark } from "@milkdown/kit/preset/commonmark";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import type { EditorView } from "@milkdown/kit/prose/view";
import { Plugin } from "@milkdown/kit/prose/state";
import { $prose } from "@milkdown/kit/utils";
import { createChangeListener, type ChangeListener } from "./changeListener";

let editor: Editor | null = null;

afterEach(async () => {
  vi.useRealTimers();
  await editor?.destroy();
  editor = null;
});

async function setUp(drawMs = 0): Promise<{ view: EditorView; seen: ProseNode[]; listener: ChangeListener }> {
  const seen: ProseNode[] = [];
  const listener = createChangeListener((doc) => seen.push(doc));
  const host = document.createElement("div");
  editor = Editor.make()
    .config((ctx) => {
      ctx.set(rootCtx, host);
      ctx.set(defaultValueCtx, "text");
    })
    .use(commonmark)
    // A view part that takes `drawMs` (of the fake clock) to draw each change, ahead of the listener's.
    .use(
      $prose(
        () =>
          new Plugin({
            view: () => ({
              update: (view, prev) => {
                if (drawMs && view.state.doc !== prev.doc) vi.advanceTimersByTime(drawMs);
              },
            }),
          }),
      ),
    )
    .use(listener.plugin);
  await editor.create();
  const view = editor.action((ctx) => ctx.get(editorViewCtx));
  return { view, seen, listener };
}

describe("change listener", () => {
  it("reports once, 200 ms after the last of several changes", async () => {
    const { view, seen } = await setUp();
    vi.useFakeTimers();
    view.dispatch(view.state.tr.insertText("a", 1));
    vi.advanceTimersByTime(150);
    view.dispatch(view.state.tr.insertText("b", 1));
    vi.advanceTimersByTime(199);
    expect(seen).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(seen.map((d) => d.textContent)).toEqual(["batext"]);
  });

  // A paste of megabytes takes seconds to draw; its report (which serialises the document) waits until
  // the frame that shows it could be painted.
  it("the wait starts once the change is drawn, however long the drawing took", async () => {
    const { view, seen } = await setUp(1000);
    vi.useFakeTimers();
    view.dispatch(view.state.tr.insertText("a", 1));
    expect(seen).toHaveLength(0);
    vi.advanceTimersByTime(199);
    expect(seen).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(seen.map((d) => d.textContent)).toEqual(["atext"]);
  });

  it("ignores changes kept out of history", async () => {
    const { view, seen } = await setUp();
    vi.useFakeTimers();
    view.dispatch(view.state.tr.insertText("x", 1).setMeta("addToHistory", false));
    vi.advanceTimersByTime(300);
    expect(seen).toHaveLength(0);
  });

  it("reports nothing for a change undone within the window", async () => {
    const { view, seen } = await setUp();
    vi.useFakeTimers();
    const before = view.state.doc;
    view.dispatch(view.state.tr.insertText("y", 1));
    view.dispatch(view.state.tr.replaceWith(0, view.state.doc.content.size, before.content));
    vi.advanceTimersByTime(300);
    expect(seen).toHaveLength(0);
  });

  it("drops a pending report of a document already handled", async () => {
    const { view, seen, listener } = await setUp();
    vi.useFakeTimers();
    view.dispatch(view.state.tr.insertText("z", 1));
    listener.flushed(view.state.doc);
    vi.advanceTimersByTime(300);
    expect(seen).toHaveLength(0);
  });
});

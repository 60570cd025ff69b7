// A bare editor for tests: the preset's schema, parser and writer with this editor's writer settings
// and plugins, without Crepe's views.

import { Editor, defaultValueCtx, editorViewCtx, parserCtx, rootCtx, serializerCtx } from "@milkdown/kit/core";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { commonmark, syncHeadingIdPlugin, syncListOrderPlugin } from "@milkdown/kit/preset/commonmark";
import { gfm, keepTableAlignPlugin } from "@milkdown/kit/preset/gfm";
import { history } from "@milkdown/kit/plugin/history";
import { editorPlugins } from "./editorPlugins";
import { configureMarkdownWriter } from "./markdownWriter";

export interface TestEditor {
  view: EditorView;
  host: HTMLElement;
  parse(markdown: string): ProseNode;
  serialize(doc: ProseNode): string;
  destroy(): Promise<void>;
}

// This editor's own configuration; a test of one plugin on its own passes a setup of its own instead.
async function ownSetup(editor: Editor): Promise<Editor> {
  editor.config(configureMarkdownWriter).use(commonmark).use(gfm).use(history).use(editorPlugins());
  await editor.remove([syncHeadingIdPlugin, syncListOrderPlugin, keepTableAlignPlugin]);
  return editor;
}

export async function createTestEditor(
  markdown: string,
  { hostClass = "milkdown-host lang-en", setup = ownSetup }: { hostClass?: string; setup?: (editor: Editor) => Editor | Promise<Editor> } = {},
): Promise<TestEditor> {
  const host = document.createElement("div");
  host.className = hostClass;
  document.body.appendChild(host);
  const editor = await setup(
    Editor.make().config((ctx) => {
      ctx.set(rootCtx, host);
      ctx.set(defaultValueCtx, markdown);
    }),
  );
  await editor.create();
  return editor.action((ctx) => ({
    view: ctx.get(editorViewCtx),
    host,
    parse: ctx.get(parserCtx),
    serialize: ctx.get(serializerCtx),
    destroy: async () => {
      await editor.destroy();
      host.remove();
    },
  }));
}

// Puts the caret right after the first occurrence of `text`.
export function caretAfter(view: EditorView, text: string): void {
  let at = -1;
  view.state.doc.descendants((node, pos) => {
    if (at < 0 && node.isText && node.text?.includes(text)) at = pos + node.text.indexOf(text) + text.length;
    return at < 0;
  });
  if (at < 0) throw new Error(`no text ${JSON.stringify(text)} in the document`);
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
}

// jsdom has no layout observers; the image and code blocks only need them to exist.
class NoObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
  takeRecords() {
    return [];
  }
}

export function stubLayoutObservers(): void {
  for (const name of ["IntersectionObserver", "ResizeObserver"] as const) {
    if (!(name in globalThis)) Object.assign(globalThis, { [name]: NoObserver });
  }
}

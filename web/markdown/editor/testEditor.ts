// A bare editor for tests: the preset's schema, parser and writer with this editor's writer settings
// and plugins, without Crepe's views.

import { Editor, defaultValueCtx, editorViewCtx, parserCtx, rootCtx, serializerCtx } from "@milkdown/kit/core";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import type { EditorView } from "@milkdown/kit/prose/view";
import { commonmark, syncHeadingIdPlugin, syncListOrderPlugin } from "@milkdown/kit/preset/commonmark";
import { gfm } from "@milkdown/kit/preset/gfm";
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

export async function createTestEditor(markdown: string, hostClass = "milkdown-host lang-en"): Promise<TestEditor> {
  const host = document.createElement("div");
  host.className = hostClass;
  document.body.appendChild(host);
  const editor = Editor.make()
    .config((ctx) => {
      ctx.set(rootCtx, host);
      ctx.set(defaultValueCtx, markdown);
    })
    .config(configureMarkdownWriter)
    .use(commonmark)
    .use(gfm)
    .use(history)
    .use(editorPlugins());
  await editor.remove([syncHeadingIdPlugin, syncListOrderPlugin]);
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

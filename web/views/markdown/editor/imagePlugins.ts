// The clipboard, image and callout plugins, and what the editor host attaches for them once the view exists.

import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import type { EditorView } from "@milkdown/kit/prose/view";
import { invokeCommand } from "../../../base/ipc";
import { calloutPlugin } from "./callouts";
import { attachClipboardHandlers, clipboardPlugin, type ClipboardHost } from "./clipboard";
import { attachImageWidthHandles } from "./images";

export const pasteAndImagePlugins = [clipboardPlugin, calloutPlugin];

export function attachPasteAndImages(host: HTMLElement, opts: Omit<ClipboardHost, "readPath"> & { getView(): EditorView | null; parseMarkdown(markdown: string): ProseNode }): () => void {
  const readPath = async (path: string) => String(await invokeCommand("file_to_data_uri", { path }));
  const detachClipboard = attachClipboardHandlers(host, { ...opts, readPath });
  const detachHandles = attachImageWidthHandles(host, opts.getView);
  return () => {
    detachClipboard();
    detachHandles();
  };
}

// The selection toolbar and the node toolbar of one editor, attached once the editor is ready.

import type { EditorView } from "@milkdown/kit/prose/view";
import { attachNodeToolbar, type NodeToolbarSession } from "./NodeToolbar";
import { attachSelectionToolbar } from "./selectionToolbar";

export interface EditorToolbarDeps {
  getView(): EditorView | null;
  lang: string;
  newDocument: boolean;
  showNotice(kind: "success" | "error", text: string, durationMs?: number): void;
  refocusEditor(): void;
  focusNear(pos: number): void;
  session: NodeToolbarSession;
  openUrl(url: string): Promise<void>;
}

export function attachEditorToolbars(host: HTMLElement, deps: EditorToolbarDeps): () => void {
  const selection = attachSelectionToolbar(host, { getView: deps.getView, lang: deps.lang, newDocument: deps.newDocument, refocusEditor: deps.refocusEditor });
  const container = (host.closest(".editor-canvas") as HTMLElement | null) ?? (host.parentElement as HTMLElement);
  const detachNode = attachNodeToolbar(host, { ...deps, container });
  return () => {
    detachNode();
    selection.dispose();
  };
}

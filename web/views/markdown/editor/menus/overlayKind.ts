// Which editor overlay is showing, read from the page: some overlays are the framework's own elements, which
// never register with the overlay helper, so the canvas is asked in a fixed order and the first match wins.

import type { OverlayKind } from "./overlays";

export type ActiveOverlayKind = Exclude<OverlayKind, "selection-toolbar">;

// Nodes inside a code editor or an advanced table belong to that node's own toolbar.
const NODE_OWNERS = ".cm-editor, [data-vesk-advanced-table-view='1'], table[data-vesk-table='1']";

const PROBES: [ActiveOverlayKind, string][] = [
  ["insert-menu", ".editor-browse-insert-menu"],
  ["block-menu", ".editor-block-menu"],
  ["rich-link-dialog", ".editor-rich-link-dialog"],
  ["link-display-picker", ".editor-link-display-picker"],
  ["link-toolbar", ".editor-link-toolbar"],
  ["slash-menu", "#vesk-slash-command-menu, .milkdown-slash-menu:not([data-show='false'])"],
  ["link-tooltip", ".milkdown-link-preview[data-show='true'], .milkdown-link-edit[data-show='true']"],
  ["node-toolbar", ".editor-node-toolbar, .milkdown-image-block.selected, td.selectedCell, th.selectedCell, .milkdown-latex-inline-edit[data-show='true']"],
];

/** The kind of overlay showing in the editor canvas, or null. */
export function activeOverlayKind(canvas: ParentNode): ActiveOverlayKind | null {
  for (const [kind, selector] of PROBES) {
    const found = canvas.querySelector(selector);
    if (!found) continue;
    return found.closest(NODE_OWNERS) ? "node-toolbar" : kind;
  }
  return null;
}

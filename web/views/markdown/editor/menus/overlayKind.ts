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
  ["node-toolbar", ".editor-node-toolbar, .milkdown-image-block.selected, td.selectedCell, th.selectedCell, .vesk-table-cell-selected, .milkdown-latex-inline-edit[data-show='true']"],
];

const ANY = PROBES.map(([, selector]) => selector).join(", ");

/**
 * The kind of overlay showing in the editor canvas, or null. `node`, when given, is the node in question (a
 * selection's common ancestor): inside a code editor or an advanced table it is the node toolbar's at once.
 */
export function activeOverlayKind(canvas: ParentNode | null, node?: Node | null): ActiveOverlayKind | null {
  const el = node instanceof Element ? node : (node?.parentElement ?? null);
  if (el?.closest(NODE_OWNERS)) return "node-toolbar";
  if (!canvas) return null;
  // One walk of a long document's canvas instead of one per kind; the kinds keep their order.
  const found = [...canvas.querySelectorAll(ANY)];
  if (found.length === 0) return null;
  for (const [kind, selector] of PROBES) {
    const first = found.find((el) => el.matches(selector));
    if (!first) continue;
    return first.closest(NODE_OWNERS) ? "node-toolbar" : kind;
  }
  return null;
}

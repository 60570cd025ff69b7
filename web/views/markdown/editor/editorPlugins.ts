// The editor's own plugins, in the order they are installed after the preset's features.

import type { MilkdownPlugin } from "@milkdown/kit/ctx";
import { alignmentPlugins } from "./alignment";
import { blockHandlePlugin } from "./blockHandle";
import { blockMenuPlugin } from "./menus/blockMenuPlugin";
import { listOrderPlugin } from "./listOrderPlugin";
import { listShortcutsPlugin, taskCaretPlugin } from "./lists";
import { markPlugins } from "./marks";
import { veskCjkFriendlyRemark } from "./markdownWriter";
import { pageTitlePlugin } from "./pageTitlePlugin";
import { tableAlignPlugin } from "./tableAlignPlugin";
import { tablePlugins } from "./tables";
import { typedTextPlugin } from "./typedText";
import { pasteAndImagePlugins } from "./imagePlugins";
import { sectionFoldPlugin } from "./sectionFolds";
import { layoutPlugins } from "./layoutView";
import { slashCheckPlugin } from "./menus/insertMenus";
import { richLinkBlocksPlugin } from "./richLinkBlocks";

export function editorPlugins(): MilkdownPlugin[] {
  return [
    // CJK-friendly emphasis: "**中文**。" closes its emphasis next to CJK punctuation.
    ...veskCjkFriendlyRemark,
    // Paragraphs that are one rich link, drawn as cards.
    richLinkBlocksPlugin,
    // Folded heading sections: view state only, never in the document or its history.
    sectionFoldPlugin,
    // Underline and the two colours read from and written back to their HTML tags, and the format brush.
    ...markPlugins,
    // Centred and right-aligned paragraphs, composition state, caret placement in container frames.
    ...alignmentPlugins,
    listOrderPlugin,
    // "##" or "[x]" and a space at the start of a list item.
    listShortcutsPlugin,
    taskCaretPlugin,
    tableAlignPlugin,
    ...tablePlugins,
    // Column layouts and image rows: the layout island as one atomic node.
    ...layoutPlugins,
    typedTextPlugin,
    // The block handle: block selection, copy and delete of it, dragging blocks and list rows.
    blockHandlePlugin,
    // The block menu and the keyboard block commands (duplicate, move, select the textblock).
    blockMenuPlugin,
    // Plain text of copies, pasted HTML reduced to the dialect, callout decorations.
    ...pasteAndImagePlugins,
    // The slash trigger is checked after each update of the view.
    slashCheckPlugin,
    // The page title stays last: its decorations and paste rule see what the others produced.
    pageTitlePlugin,
  ];
}

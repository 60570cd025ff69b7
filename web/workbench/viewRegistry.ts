import type { ViewManifest } from "../document/viewContract";
import { manifest as csv } from "../views/csv/manifest";
import { manifest as code } from "../views/code/manifest";
import { manifest as markdown } from "../views/markdown/manifest";

// Every view the page has, one line per view folder. A document goes to the first view that takes it, so a
// view that takes only some documents of a kind comes before the one that takes the rest (the table before
// the code view). Each view is a chunk of its own, fetched when a document first needs it: the first frame
// shows only the chrome and the welcome, and the views' libraries (CodeMirror, the Markdown renderer with
// KaTeX and highlight.js, the rich editor) would otherwise be parsed and run before it.
export const VIEW_MANIFESTS: readonly ViewManifest[] = [
  csv,
  code,
  markdown,
];

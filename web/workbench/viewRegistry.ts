import type { ViewManifest } from "../document/viewContract";
import type { SaveAdapterFactory } from "../saving";
import { manifest as csv } from "../views/csv/manifest";
import { manifest as code } from "../views/code/manifest";
import { codeSaveAdapter } from "../views/code/saveAdapter";
import { manifest as markdown } from "../views/markdown/manifest";
import { markdownSaveAdapter } from "../views/markdown/saveAdapter";
import { manifest as pdf } from "../views/pdf/manifest";
import { manifest as archive } from "../views/archive/manifest";
import { manifest as xmind } from "../views/xmind/manifest";
import { manifest as reactPreview } from "../views/react/manifest";
import { manifest as epub } from "../views/epub/manifest";
import { manifest as pptx } from "../views/pptx/manifest";
import { manifest as image } from "../views/image/manifest";
import { htmlSaveAdapter } from "../views/html/saveAdapter";
import { manifest as html } from "../views/html/manifest";
import { officeSaveAdapter } from "../views/office/saveAdapter";
import { manifest as docx } from "../views/docx/manifest";
import { manifest as sheet } from "../views/sheet/manifest";
import { manifest as audio } from "../views/audio/manifest";
import { manifest as video } from "../views/video/manifest";
import { manifest as model3d } from "../views/model3d/manifest";
import { manifest as cad } from "../views/cad/manifest";
import type { ExportProducers } from "../document/exportContract";
import { producers as markdownExports } from "../views/markdown/exports";
import { producers as htmlExports } from "../views/html/exports";
import { producers as docxExports } from "../views/docx/exports";
import { producers as pptxExports } from "../views/pptx/exports";
import { producers as sheetExports } from "../views/sheet/exports";
import { producers as textExports } from "../views/csv/exports";
import { producers as imageExports } from "../views/image/exports";
import { producers as pdfExports } from "../views/pdf/exports";
import { manifest as rhino } from "../views/rhino/manifest";
import { manifest as grasshopper } from "../views/grasshopper/manifest";
import { manifest as blend } from "../views/blend/manifest";
import { producers as cadExports } from "../views/cad/exports";

// A view folder: the views it shows and, when they edit, how their documents are saved.
export interface ViewFolder {
  views?: ViewManifest;
  save?: SaveAdapterFactory;
  // What the save-as flow can turn its documents into.
  exports?: ExportProducers;
}

// Every view folder the page has, one line each. A document goes to the first view that takes it, so a
// view that takes only some documents of a kind comes before the one that takes the rest (the table before
// the code view). Each view is a chunk of its own, fetched when a document first needs it: the first frame
// shows only the chrome and the welcome, and the views' libraries (CodeMirror, the Markdown renderer with
// KaTeX and highlight.js, the rich editor) would otherwise be parsed and run before it. Web pages and Office
// documents save through their adapters already; their views come later.
export const VIEW_FOLDERS: readonly ViewFolder[] = [
  { views: csv, exports: textExports },
  { views: code, save: codeSaveAdapter },
  { views: markdown, save: markdownSaveAdapter, exports: markdownExports },
  { views: pdf, exports: pdfExports },
  { views: archive },
  { views: xmind },
  { views: reactPreview },
  { views: epub },
  { views: image, exports: imageExports },
  { views: html, save: htmlSaveAdapter, exports: htmlExports },
  { views: docx, exports: docxExports },
  { views: pptx, exports: pptxExports },
  { views: sheet, exports: sheetExports },
  { save: officeSaveAdapter },
  { views: audio },
  { views: video },
  { views: model3d },
  { views: cad, exports: cadExports },
  { views: rhino },
  { views: grasshopper },
  { views: blend },
];

export const VIEW_MANIFESTS: readonly ViewManifest[] = VIEW_FOLDERS.flatMap((folder) => (folder.views ? [folder.views] : []));

export const EXPORT_PRODUCERS: ExportProducers = VIEW_FOLDERS.flatMap((folder) => folder.exports ?? []);

// dxf-viewer takes opentype.js's default export, which the ES build of opentype.js 1.3.5 no longer has; its
// imports of the package get a module that offers the namespace as the default, with CFF glyph bounds
// and a lazily read glyph table with every code point mapped (web/views/cad/glyphBounds.ts).
import path from "node:path";
import { fileURLToPath } from "node:url";

const SHIM = path.join(path.dirname(fileURLToPath(import.meta.url)), "opentypeDefault.shim.mjs");

export function opentypeDefault() {
  return {
    name: "vesk-opentype-default",
    enforce: "pre",
    resolveId(source, importer) {
      if (source !== "opentype.js" || !importer || !importer.replace(/\\/g, "/").includes("/node_modules/dxf-viewer/")) return null;
      return SHIM;
    },
  };
}

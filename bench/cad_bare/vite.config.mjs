// Builds the page of bench/cad_bare into bench/out/cad-bare. dxf-viewer takes opentype.js's default export,
// which opentype.js 1.3.5 no longer has, and reads bounds that its CFF glyphs lack: the library gets the
// namespace as its default with those bounds, nothing else of the application's glue.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

const here = path.dirname(fileURLToPath(import.meta.url));
const GLUE = "\0bare-opentype";

const opentypeGlue = () => ({
  name: "bare-opentype",
  enforce: "pre",
  resolveId(source, importer) {
    if (source === "opentype.js" && importer?.replace(/\\/g, "/").includes("/node_modules/dxf-viewer/")) return GLUE;
    return null;
  },
  load(id) {
    if (id !== GLUE) return null;
    return `import * as opentype from "opentype.js";
import { patchGlyphBounds } from ${JSON.stringify(path.join(here, "..", "..", "web", "views", "cad", "glyphBounds.ts"))};
patchGlyphBounds(opentype.Glyph);
export default opentype;`;
  },
});

export default defineConfig({
  root: here,
  base: "./",
  logLevel: "warn",
  plugins: [opentypeGlue()],
  worker: { format: "es", plugins: () => [opentypeGlue()] },
  build: { outDir: path.join(here, "..", "out", "cad-bare"), emptyOutDir: true, target: "safari16" },
});

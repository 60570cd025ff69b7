// The Online 3D Viewer engine, as the page builds it: its loaders of outside libraries (script tags and a
// worker fetched from a public CDN) are replaced by the page's own (web/views/model3d/engineLibraries.ts),
// which serves the Draco decoder from the page's assets and refuses everything else. A build of an engine
// whose loaders no longer match fails here rather than shipping the CDN addresses.

import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const LOADER = path.resolve(here, "../../web/views/model3d/engineLibraries.ts");

const REPLACEMENTS = [
  {
    name: "LoadExternalLibraryFromUrl",
    pattern: /function LoadExternalLibraryFromUrl \(libraryUrl\)\r?\n\{[\s\S]*?\r?\n\}\r?\n/,
    body: "function LoadExternalLibraryFromUrl (libraryUrl)\n{\n    return Promise.reject (new Error ('outside libraries are not loaded: ' + libraryUrl));\n}\n",
  },
  {
    name: "CreateOcctWorker",
    pattern: /function CreateOcctWorker \(worker\)\r?\n\{[\s\S]*?\r?\n\}\r?\n/,
    body: "function CreateOcctWorker (worker)\n{\n    return Promise.reject (new Error ('the engine does not read STEP'));\n}\n",
  },
  {
    name: "LoadExternalLibrary",
    pattern: /function LoadExternalLibrary \(libraryName\)\r?\n\{[\s\S]*?\r?\n\}\r?\n/,
    body: "function LoadExternalLibrary (libraryName)\n{\n    return __veskLoadEngineLibrary (libraryName);\n}\n",
  },
];

export function modelEngine() {
  return {
    name: "vesk-model-engine",
    enforce: "pre",
    transform(code, id) {
      if (!id.replace(/\\/g, "/").endsWith("/online-3d-viewer/build/engine/o3dv.module.js")) return null;
      let out = code;
      for (const r of REPLACEMENTS) {
        if (!r.pattern.test(out)) this.error(`online-3d-viewer: ${r.name} not found; check the engine's loaders`);
        out = out.replace(r.pattern, r.body);
      }
      // The embedded viewer's status line carries importer messages, which can quote the file (a glTF's
      // extension names): text, never markup.
      if (!out.includes("this.progressDiv.innerHTML = message;")) this.error("online-3d-viewer: status line not found");
      out = out.replaceAll("this.progressDiv.innerHTML =", "this.progressDiv.textContent =");
      if (/cdn\.jsdelivr|unpkg\.com/.test(out)) this.error("online-3d-viewer: an outside address is left in the engine");
      return {
        code: `import { loadEngineLibrary as __veskLoadEngineLibrary } from ${JSON.stringify(LOADER)};\n${out}`,
        map: null,
      };
    },
  };
}

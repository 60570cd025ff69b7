import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import type { GetManualChunk } from "rollup";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { thirdPartyNotices } from "./tools/page-build/notices.mjs";
import { appIcon } from "./tools/page-build/icon.mjs";
import { previewModules } from "./tools/page-build/previewModules.mjs";
import { modelEngine } from "./tools/page-build/modelEngine.mjs";
import { cadFont } from "./tools/page-build/cadFont.mjs";
import { opentypeDefault } from "./tools/page-build/opentypeDefault.mjs";
import { chartsOnDemand } from "./tools/page-build/chartsOnDemand.mjs";

const notices = thirdPartyNotices();

// A worker has no document. The Markdown reader decodes character references through the DOM in a page's
// build; in a worker it takes the package's own table instead (the same references, the same results).
const require = createRequire(import.meta.url);
const WORKER_BUILDS = ["decode-named-character-reference"];
const workerBuilds = (): Plugin => ({
  name: "vesk-worker-builds",
  enforce: "pre",
  resolveId: (source) => (WORKER_BUILDS.includes(source) ? require.resolve(source) : null),
});

// Every module the entry imports statically goes into the entry's own chunk. One it shares with the pdf.js
// input would otherwise go to a chunk of its own that the entry imports: a second fetch, parse and link,
// in turn, before the first module of every start runs. The pdf.js chunk imports those from the entry,
// which the page has always loaded by then.
const entryClosure = (): GetManualChunk => {
  let closure: Set<string> | null = null;
  return (id, { getModuleInfo }) => {
    if (closure === null) {
      closure = new Set();
      const entry = fileURLToPath(new URL("./index.html", import.meta.url));
      const todo = [entry];
      for (let next = todo.pop(); next !== undefined; next = todo.pop()) {
        if (closure.has(next)) continue;
        closure.add(next);
        todo.push(...(getModuleInfo(next)?.importedIds ?? []));
      }
    }
    return closure.has(id) ? "index" : undefined;
  };
};

// The page is served from the executable under vesk://localhost/, so every path is relative to "/".
export default defineConfig({
  plugins: [react(), tailwindcss(), notices.page, appIcon(), previewModules(), modelEngine(), cadFont(), opentypeDefault(), chartsOnDemand()],
  worker: { plugins: () => [workerBuilds(), notices.worker(), opentypeDefault()] },
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "safari16",
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
    // pdf.js fetches its CMaps, fonts and decoders by URL through its resource factory: each stays a file of
    // its own, served with its type, rather than a data URL inside the PDF chunk.
    assetsInlineLimit: (file: string) => (file.includes("/node_modules/pdfjs-dist/") ? false : undefined),
    rollupOptions: {
      // pdf.js and its resources are built as a chunk of their own, loaded only by what shows or reads a PDF.
      input: { index: "index.html", pdfjs: "web/views/pdf/pdfjs.ts" },
      // Its exports are what its importers use; without this the build would keep only its side effects.
      preserveEntrySignatures: "exports-only",
      output: { manualChunks: entryClosure() },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    // The page registers every feature's strings before anything else runs; each test file starts the same way.
    setupFiles: ["web/strings.ts"],
    include: ["web/**/*.test.ts", "web/**/*.test.tsx", "tools/**/*.test.mjs"],
    // Time limits here only catch hangs: on a loaded two-core machine a sound test can take many times the default.
    testTimeout: 60000,
    hookTimeout: 60000,
  },
});

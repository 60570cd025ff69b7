// Builds the page of bench/model_bare into bench/out/model-bare: three.js and its two loaders, nothing else.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

const here = path.dirname(fileURLToPath(import.meta.url));

export default defineConfig({
  root: here,
  base: "./",
  logLevel: "warn",
  build: { outDir: path.join(here, "..", "out", "model-bare"), emptyOutDir: true, target: "safari16" },
});

import { describe, expect, it } from "vitest";
import fs from "node:fs";
import { createRequire } from "node:module";
import { modelEngine } from "./modelEngine.mjs";

const require = createRequire(import.meta.url);
const ENGINE_ID = require.resolve("online-3d-viewer");
const source = fs.readFileSync(ENGINE_ID, "utf8");

function transform(code, id = ENGINE_ID) {
  const errors = [];
  const ctx = {
    error(message) {
      errors.push(message);
      throw new Error(message);
    },
  };
  try {
    return { out: modelEngine().transform.call(ctx, code, id), errors };
  } catch {
    return { out: null, errors };
  }
}

describe("the 3D engine as the page builds it", () => {
  it("loads no outside library: the CDN addresses are gone and the loader is the page's own", () => {
    expect(source).toMatch(/cdn\.jsdelivr/); // the engine as published does
    const { out, errors } = transform(source);
    expect(errors).toEqual([]);
    expect(out.code).not.toMatch(/cdn\.jsdelivr|unpkg\.com|https?:\/\/[^'"\s]*\.js/);
    expect(out.code).toMatch(/^import \{ loadEngineLibrary as __veskLoadEngineLibrary \} from ".*engineLibraries\.ts";/);
    expect(out.code).toContain("return __veskLoadEngineLibrary (libraryName);");
    expect(out.code).toContain("return Promise.reject (new Error ('the engine does not read STEP'));");
  });

  it("writes the status line as text", () => {
    const { out } = transform(source);
    expect(out.code).not.toContain("progressDiv.innerHTML");
    expect(out.code).toContain("this.progressDiv.textContent = message;");
  });

  it("refuses to build an engine whose loaders it does not recognise", () => {
    const changed = source.replace("function CreateOcctWorker (worker)", "function CreateOcctWorker (w)");
    expect(transform(changed).errors).toEqual(["online-3d-viewer: CreateOcctWorker not found; check the engine's loaders"]);
  });

  it("leaves every other module alone", () => {
    expect(transform("export const a = 1;", "/x/node_modules/three/build/three.module.js").out).toBeNull();
  });
});

import { describe, expect, it } from "vitest";
import { chartsOnDemand } from "./chartsOnDemand.mjs";

describe("the on-demand charts redirect", () => {
  const { resolveId } = chartsOnDemand();
  it.each([
    ["pptx-preview's import", "echarts", "/r/node_modules/pptx-preview/dist/pptx-preview.es.js", true],
    ["the shim's own dynamic import", "echarts", "/r/web/views/pptx/chartsOnDemand.ts", false],
    ["another package's import", "echarts", "/r/node_modules/other/index.js", false],
    ["an ECharts sub-path", "echarts/core", "/r/node_modules/pptx-preview/dist/pptx-preview.es.js", false],
    ["an entry without importer", "echarts", undefined, false],
  ])("%s", (_label, source, importer, redirected) => {
    const out = resolveId(source, importer);
    if (redirected) expect(out).toMatch(/web[\\/]views[\\/]pptx[\\/]chartsOnDemand\.ts$/);
    else expect(out).toBeNull();
  });
});

// pptx-preview imports all of ECharts at its top for the few decks with charts. Its import is answered by
// web/views/pptx/chartsOnDemand.ts instead, which loads ECharts as a chunk of its own when a chart is drawn.
// Only that importer is redirected; the shim's own dynamic import reaches the real package.
import path from "node:path";
import { fileURLToPath } from "node:url";

const shim = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../web/views/pptx/chartsOnDemand.ts");

export function chartsOnDemand() {
  return {
    name: "vesk-charts-on-demand",
    enforce: "pre",
    resolveId(source, importer) {
      if (source !== "echarts" || !importer) return null;
      return /[\\/]node_modules[\\/]pptx-preview[\\/]/.test(importer) ? shim : null;
    },
  };
}

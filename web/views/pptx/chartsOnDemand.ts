// What pptx-preview gets for "echarts" (the page build points its import here): the same `init` it calls,
// from a zero-delay timeout, for each chart it draws. ECharts itself is a large bundle that most decks never
// need, so it is fetched and started only when the first chart is drawn; until then the chart's calls wait
// in order on the element the renderer made for it.
type Chart = { setOption(option: unknown): void; dispose(): void };
type ECharts = { init(el: HTMLElement, theme?: unknown, opts?: unknown): Chart };

let engine: Promise<ECharts> | null = null;
let started = 0;

export const chartsEngine = {
  load: (): Promise<ECharts> => import("echarts") as unknown as Promise<ECharts>,
};

function loadEngine(): Promise<ECharts> {
  engine ??= chartsEngine.load().catch((err) => {
    // A failed fetch may be tried again by the next chart.
    engine = null;
    throw err;
  });
  return engine;
}

// How many charts have been started so far: a caller compares two readings to learn whether it drew any.
export const chartsStarted = (): number => started;

// Settles once the engine has loaded (or failed to) and the charts waiting for it are drawn.
export function chartsSettled(): Promise<void> {
  return engine ? engine.then(() => undefined, () => undefined) : Promise.resolve();
}

export function init(el: HTMLElement, theme?: unknown, opts?: unknown): Chart {
  started += 1;
  let chart: Chart | null = null;
  let disposed = false;
  const queued: unknown[] = [];
  loadEngine().then(
    (echarts) => {
      if (disposed) return;
      chart = echarts.init(el, theme, opts);
      for (const option of queued.splice(0)) chart.setOption(option);
    },
    () => {
      // The chart stays empty; the rest of the slide is shown as rendered.
    },
  );
  return {
    setOption(option) {
      if (chart) chart.setOption(option);
      else queued.push(option);
    },
    dispose() {
      disposed = true;
      queued.length = 0;
      chart?.dispose();
      chart = null;
    },
  };
}

// Test hook: forget a loaded engine.
export function resetChartsEngine(): void {
  engine = null;
}

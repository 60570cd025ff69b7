// The yardstick of bench/cad_open.mjs: dxf-viewer alone on a page, with the viewer options, font list and scene
// worker the CAD view gives it, and nothing of the application around it. `openDrawing` answers how long it
// took from the request to the first frame drawn after the library's Load; like the view's chunk, the library
// is fetched on that request, not with the page.

declare global {
  interface Window {
    openDrawing: (url: string, font: string) => Promise<number>;
  }
}

window.openDrawing = async (url, font) => {
  const t0 = performance.now();
  const [{ Color }, { DxfViewer }] = await Promise.all([import("three"), import("dxf-viewer")]);
  const viewer = new DxfViewer(document.getElementById("viewer") as HTMLElement, {
    autoResize: true,
    antialias: true,
    colorCorrection: true,
    clearColor: new Color("#fff"),
  });
  // The scene worker fetches both from its own location: absolute URLs.
  await viewer.Load({
    url: new URL(url, location.href).href,
    fonts: [new URL(font, location.href).href],
    workerFactory: () => new Worker(new URL("./scene.worker.ts", import.meta.url), { type: "module" }),
  });
  viewer.Render();
  await new Promise((resolve) => requestAnimationFrame(resolve));
  return performance.now() - t0;
};

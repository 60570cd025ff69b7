// Wheel zoom on an 8,000 x 8,000 picture in deep zoom (only the visible rectangle drawn): the time between
// animation frames while one wheel notch arrives per frame, zooming in and out between about 20x and 40x.
// Prints the median, 95th percentile and worst frame, and the script time of one step (the wheel handler and
// the renders and layout effects it causes, up to the first task after it) apart from the machine's frame pacing,
// and the page's whole work for one step: from the animation frame that sends the notch to the first task after
// that frame's rendering update (script, style, layout and the paint of the web process's main thread), beside
// the same span in frames without a notch. The floor: frames in which only the deep-zoom canvas changes (one
// fill of it per frame, so the engine repaints the same area as a step does, with next to no script). Run on demand, with build/vesk built (VESK_BIN names another one):
//   node bench/image_wheel.mjs [frames]
import fs from "node:fs";
import path from "node:path";
import { repoRoot, startApp, tempDir, waitFor, waitForPage } from "../e2e/harness.mjs";
import { greyPng } from "../e2e/png.mjs";

const frames = Number(process.argv[2] ?? 300);
const cache = path.join(repoRoot, "bench", "out", "images");
fs.mkdirSync(cache, { recursive: true });
const file = path.join(cache, "wheel-8000.png");

// An 8-bit grey PNG with diagonal stripes, so that every drawn rectangle has detail.
function stripesPng(size) {
  const raw = Buffer.alloc((size + 1) * size);
  for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) raw[y * (size + 1) + 1 + x] = ((x + y) >> 4) & 1 ? 230 : 40;
  return greyPng(size, size, 8, raw, { level: 1 });
}
if (!fs.existsSync(file)) fs.writeFileSync(file, stripesPng(8000));

const dir = tempDir();
const app = await startApp({ dir, args: [file] });
try {
  const { driver } = app;
  await waitForPage(driver);
  await driver.manage().setTimeouts({ script: 240000 });
  await waitFor(() => driver.executeScript("const i = document.querySelector('img[data-image-mode]'); return i && i.complete && i.naturalWidth === 8000"), 60000, "the picture");
  const result = await driver.executeAsyncScript(
    `const [frames, done] = arguments;
     const box = document.querySelector("[data-image-scroll-container], img[data-image-mode]").closest("div");
     const wheel = (dy) => {
       const r = box.getBoundingClientRect();
       box.dispatchEvent(new WheelEvent("wheel", { deltaY: dy, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true }));
     };
     const deep = () => !!document.querySelector("[data-image-deep-zoom]");
     // Zoom in until deep zoom is on and a few steps further.
     let steps = 0;
     const warm = () => {
       if (steps > 60) return done({ error: "deep zoom never started" });
       if (deep() && steps > 45) return measure();
       steps++;
       wheel(-100);
       setTimeout(() => requestAnimationFrame(warm), 170);
     };
     const times = [];
     const idle = [];
     const script = [];
     const work = [];
     const idleWork = [];
     // A message posted in an animation frame callback runs once that frame's rendering update is done.
     const afterRendering = (t0, into) => {
       const ch = new MessageChannel();
       ch.port1.onmessage = () => into.push(performance.now() - t0);
       ch.port2.postMessage(0);
     };
     let direction = 1, last = 0, i = 0;
     // The same view's frames without wheel events: what a frame costs on this machine at all.
     const measure = () => {
       let prev = 0, n = 0;
       const still = (t) => {
         afterRendering(performance.now(), idleWork);
         if (prev) idle.push(t - prev);
         prev = t;
         if (++n > 60) return measureWheel();
         requestAnimationFrame(still);
       };
       requestAnimationFrame(still);
     };
     const measureWheel = () => {
       const tick = (t) => {
         if (last) times.push(t - last);
         last = t;
         if (++i > frames) return setTimeout(measureFloor, 400);
         if (i % 5 === 0) direction = -direction;
         const t0 = performance.now();
         wheel(direction * 100);
         // React renders a store's update in a microtask queued during the handler, before this one's.
         queueMicrotask(() => queueMicrotask(() => script.push(performance.now() - t0)));
         afterRendering(t0, work);
         requestAnimationFrame(tick);
       };
       requestAnimationFrame(tick);
     };
     const floor = [];
     const measureFloor = () => {
       const canvas = document.querySelector("[data-image-deep-zoom] canvas");
       const ctx = canvas && canvas.getContext("2d", { willReadFrequently: true });
       let prev = 0, n = 0;
       const fill = (t) => {
         if (prev) floor.push(t - prev);
         prev = t;
         if (!ctx || ++n > 120) return setTimeout(() => done({ times, idle, script, work, idleWork, floor, deep: deep() }), 100);
         ctx.fillStyle = n % 2 ? "#282828" : "#e6e6e6";
         ctx.fillRect(0, 0, canvas.width, canvas.height);
         requestAnimationFrame(fill);
       };
       requestAnimationFrame(fill);
     };
     warm();`,
    frames,
  );
  if (result.error) throw new Error(result.error);
  const sorted = [...result.times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const idle = [...result.idle].sort((a, b) => a - b);
  console.log(`idle frames of the same view: median ${idle[Math.floor(idle.length / 2)].toFixed(1)} ms`);
  const spread = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return `median ${s[Math.floor(s.length / 2)].toFixed(1)} ms, p95 ${s[Math.floor(0.95 * s.length)].toFixed(1)} ms`;
  };
  console.log(`script per wheel step: ${spread(result.script)}`);
  console.log(`page's work per wheel step (script, layout, paint): ${spread(result.work)}; in a frame without a notch: ${spread(result.idleWork)}`);
  if (result.floor.length) console.log(`floor, frames that only repaint the canvas: ${spread(result.floor)}, worst ${Math.max(...result.floor).toFixed(1)} ms`);
  console.log(`wheel zoom at 8000 x 8000 in deep zoom: ${sorted.length} frames, median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms (goal <= 16), worst ${sorted.at(-1).toFixed(1)} ms`);
} finally {
  await app.quit();
  fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
}

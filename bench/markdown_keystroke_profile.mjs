// Where a keystroke's time goes in the Markdown editor on a long document, in the real application under
// Xvfb. Each key is split into: the key-down handlers; the key press handling, which is the editor's
// transaction (its state update with every plugin's part, then the view update); the wait for the next
// frame; and the frame itself (style, layout and paint, up to the moment after it is painted). The
// slowest plugin parts and view updates are listed too, and, after the typing, how long the save-side work
// that follows a burst took. Figures are medians (min–max) over the keys of all bursts.
//
//   node bench/markdown_keystroke_profile.mjs [--bursts 4] [--mb 1.23] [--settle 10]
// Needs a built `vesk` (VESK_BIN, else build/vesk).
import fs from "node:fs";
import path from "node:path";
import { startApp, tempDir, waitFor, waitForPage } from "../e2e/harness.mjs";
import { FOCUS_MIDDLE_PARAGRAPH, makeLargeMarkdown } from "./markdown_typing.doc.mjs";

const option = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const BURSTS = Number(option("bursts", 4));
const MB = Number(option("mb", 1.23));
const SETTLE_S = Number(option("settle", 10));
const BURST = 20;
// Changes tried after the page as built, in the order given, each for its own bursts: --css "rules" replaces
// the previous extra style sheet; --js "code" runs once in the page and stays (layout observers made by the
// page are in window.__observers).
const VARIANTS = [["as built", "css", ""]];
process.argv.forEach((a, i) => {
  if (a === "--css" || a === "--js") VARIANTS.push([`${a.slice(2)} ${VARIANTS.length}`, a.slice(2), process.argv[i + 1]]);
});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const spread = (values) =>
  values.length === 0 ? "-" : `${quantile(values, 0.5).toFixed(1)} (${Math.min(...values).toFixed(1)}–${Math.max(...values).toFixed(1)})`;

const dir = tempDir("vesk-bench-mdprof-");
const file = path.join(dir, "large.md");
// A list item gives a light node view, through which the instrumentation finds the editor view before the
// long document comes in.
fs.writeFileSync(file, "# Large document\n\n- item\n");
const EDITOR = ".milkdown-host .ProseMirror[contenteditable=true]";
const app = await startApp({ dir, args: [file] });

// Runs in the page before the long document is loaded: the editor's prototypes are shared by the editor the
// reload makes, so wrapping them times every transaction of the load (state update with the plugins, view
// update) and every view created; a zero-delay timer loop notes the main thread's tasks meanwhile. The
// figures gather in window.__load until the last block is in.
const INSTRUMENT_LOAD = `
  const lazy = document.querySelector('[data-vesk-lazy]');
  const desc = lazy && lazy.pmViewDesc;
  const nodeView = desc && Object.values(desc).find((v) => v && typeof v === 'object' && v.view && v.view.state);
  const view = nodeView && nodeView.view;
  if (!view) return false;
  const load = (window.__load = { parts: {}, counts: {}, calls: {}, spans: [], long: [], tasks: [], undo: [], start: performance.now() });
  const wrap = (obj, name, label) => {
    const f = obj && obj[name];
    if (typeof f !== 'function') return;
    obj[name] = function (...args) {
      const t = performance.now();
      try { return f.apply(this, args); } finally {
        load.parts[label] = (load.parts[label] || 0) + performance.now() - t;
        load.counts[label] = (load.counts[label] || 0) + 1;
        (load.calls[label] = load.calls[label] || []).push(Math.round(performance.now() - t));
        if (performance.now() - t > 20) load.spans.push([Math.round(t - load.start), Math.round(performance.now() - t), label]);
      }
    };
    load.undo.push(() => { obj[name] = f; });
  };
  wrap(Object.getPrototypeOf(view.state), 'applyTransaction', 'state: apply (all plugins)');
  wrap(Object.getPrototypeOf(view), 'updateState', 'view: updateState');
  wrap(Object.getPrototypeOf(view), 'destroy', 'view: destroy (the previous editor)');
  // Every editor node built from a syntax tree is made through its type (a part of the building only).
  wrap(Object.getPrototypeOf(view.state.doc.type), 'createAndFill', 'node types: createAndFill (building)');
  // Syntax trees read by the workers come in as JSON text.
  wrap(JSON, 'parse', 'JSON.parse (trees from the workers)');
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    if (now - last > 16) load.tasks.push(now - last);
    if (now - last > 100) load.long.push([Math.round(last - load.start), Math.round(now - last)]);
    last = now;
    if (!load.stopped) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  return true;
`;

// Runs in the page: finds the editor view through a light node view, times the parts of each transaction
// and of each key, and keeps the figures in window.__prof.
const INSTRUMENT = `
  const lazy = document.querySelector('[data-vesk-lazy]');
  // The light node view object behind the element holds the editor view.
  const desc = lazy && lazy.pmViewDesc;
  const nodeView = desc && Object.values(desc).find((v) => v && typeof v === 'object' && v.view && v.view.state);
  const view = nodeView && nodeView.view;
  if (!view) return false;
  const prof = (window.__prof = { keys: [], parts: {}, current: null, after: [] });
  const add = (name, ms) => {
    if (!prof.current) return;
    prof.current.parts[name] = (prof.current.parts[name] || 0) + ms;
  };
  const wrap = (obj, name, label) => {
    const f = obj && obj[name];
    if (typeof f !== 'function') return;
    obj[name] = function (...args) {
      const t = performance.now();
      try { return f.apply(this, args); } finally { add(label, performance.now() - t); }
    };
  };
  const stateProto = Object.getPrototypeOf(view.state);
  wrap(stateProto, 'applyTransaction', 'state: apply (all plugins)');
  // Each state field's own part of that, the plugins' state among them.
  for (const field of view.state.config.fields) wrap(field, 'apply', 'state field: ' + field.name.replace(/\\$\\d*$/, ''));
  for (const p of view.state.plugins) {
    const key = String(p.key).replace(/\\$\\d*$/, '');
    // A plugin holds its key, its bound props and the object it was made from, which has the transaction hooks.
    const made = Object.values(p).find((v) => v && typeof v === 'object' && v !== p.props);
    wrap(made, 'appendTransaction', 'append: ' + key);
    wrap(made, 'filterTransaction', 'filter: ' + key);
    wrap(p.props, 'decorations', 'decorations: ' + key);
  }
  for (const pv of view.pluginViews) wrap(pv, 'update', 'plugin view: ' + (pv.constructor && pv.constructor.name));
  wrap(view, 'updateState', 'view: updateState');
  wrap(view.docView, 'update', 'view: doc update (children match)');
  wrap(view, 'scrollToSelection', 'view: scrollToSelection');
  wrap(view.domObserver, 'flush', 'view: dom observer flush');
  wrap(view, 'someProp', 'view: someProp');
  window.addEventListener('keydown', (e) => {
    const key = { down: e.timeStamp, parts: {} };
    prof.current = key;
    prof.keys.push(key);
    requestAnimationFrame(() => {
      key.raf = performance.now();
      // Style and layout still owed when the frame starts, forced here so that the rest is painting.
      void document.body.offsetHeight;
      key.laidOut = performance.now();
      const ch = new MessageChannel();
      ch.port1.onmessage = () => { key.painted = performance.now(); if (prof.current === key) prof.current = null; };
      ch.port2.postMessage(0);
    });
  }, true);
  window.addEventListener('keydown', () => { if (prof.current) prof.current.downDone = performance.now(); }, false);
  window.addEventListener('keypress', () => { if (prof.current) prof.current.pressStart = performance.now(); }, true);
  window.addEventListener('keypress', () => { if (prof.current) prof.current.pressEnd = performance.now(); }, false);
  window.addEventListener('input', () => { if (prof.current) prof.current.input = performance.now(); }, false);
  return true;
`;

try {
  const { driver } = app;
  await waitForPage(driver, 30000);
  await driver.executeScript(`
    window.__observers = [];
    const Real = window.IntersectionObserver;
    window.IntersectionObserver = function (...args) { const o = new Real(...args); window.__observers.push(o); return o; };
    window.IntersectionObserver.prototype = Real.prototype;`);
  await waitFor(async () => driver.executeScript("return (document.querySelector('.vesk-bar__title')?.textContent ?? '') !== ''"), 60000, "the document to open");
  await driver.executeScript("window.__VESK_IPC__.event('menu', 'toggle_edit')");
  await waitFor(async () => driver.executeScript(`return !!document.querySelector('${EDITOR}')`), 60000, "the editor");
  await sleep(2000);
  const text = makeLargeMarkdown(Math.round((MB * 1e6) / 1.232));
  const mark = "Loaded for profiling.";
  fs.writeFileSync(file, `${text}\n${mark}\n`);
  await driver.executeScript("window.dispatchEvent(new Event('focus'))");
  await waitFor(async () => driver.executeScript(`return !!document.querySelector('[data-vesk-lazy]')`), 60000, "the light view of the list item");
  const loadProfiled = await driver.executeScript(INSTRUMENT_LOAD);
  const loadStart = Date.now();
  await waitFor(async () => driver.executeScript(`return document.querySelector('${EDITOR}')?.lastElementChild?.textContent === arguments[0]`, mark), 300000, "the document in the editor");
  const loadMs = Date.now() - loadStart;
  if (loadProfiled) {
    const load = await driver.executeScript(`
      const load = window.__load;
      load.stopped = true;
      load.undo.forEach((f) => f());
      return { parts: load.parts, counts: load.counts, calls: load.calls, spans: load.spans, long: load.long, tasks: load.tasks, blocks: document.querySelector('${EDITOR}').childElementCount };`);
    const sum = (v) => v.reduce((a, b) => a + b, 0);
    console.log(`load: ${MB} MB, ${load.blocks} top-level blocks, ${loadMs} ms from the write to the last block`);
    console.log(`  main-thread tasks over 16 ms: ${load.tasks.length}, ${sum(load.tasks).toFixed(0)} ms in all, longest ${Math.max(0, ...load.tasks).toFixed(0)} ms`);
    for (const [n, ms] of Object.entries(load.parts).sort((a, b) => b[1] - a[1])) console.log(`    ${n.padEnd(44)} ${ms.toFixed(0)} ms in ${load.counts[n]} calls; slowest ${[...load.calls[n]].sort((a, b) => b - a).slice(0, 8).join(", ")}`);
    // The long tasks in order, each with the timed calls over 20 ms inside it: where the rest of the time went.
    console.log("  tasks over 100 ms (start ms: length; timed calls inside):");
    for (const [at, ms] of load.long) {
      const inside = load.spans.filter(([t]) => t >= at && t < at + ms).map(([t, d, n]) => `${n.split(" ")[0]} ${d}`);
      console.log(`    ${String(at).padStart(6)}: ${ms} ms${inside.length ? `; ${inside.join(", ")}` : ""}`);
    }
  } else console.log("load: the editor view was not found; load not profiled");
  process.stderr.write(`loaded; settling for ${SETTLE_S} s\n`);
  await sleep(SETTLE_S * 1000);
  if (!(await driver.executeScript(INSTRUMENT))) throw new Error("no editor view found");
  // ProseMirror asks every decoration set for each top-level block's share on every update, and looks at
  // each decoration a set holds at the top level (its "local" ones) for every block: both are listed.
  const decoSets = await driver.executeScript(`
    const lazy = document.querySelector('[data-vesk-lazy]');
    const desc = lazy && lazy.pmViewDesc;
    const nodeView = desc && Object.values(desc).find((v) => v && typeof v === 'object' && v.view && v.view.state);
    const view = nodeView.view;
    const rows = [];
    for (const p of view.state.plugins) {
      const f = p.props.decorations;
      if (!f) continue;
      const set = f.call(p, view.state);
      if (!set || !set.local) continue;
      const members = set.members || [set];
      const local = members.reduce((n, m) => n + (m.local ? m.local.length : 0), 0);
      const children = members.reduce((n, m) => n + (m.children ? m.children.length / 3 : 0), 0);
      if (local + children > 0) rows.push(String(p.key).replace(/\$\d*$/, '') + ' ' + local + '/' + children);
    }
    return rows.join(', ');`);
  console.log(`decoration sets at the top level (top-level decorations/blocks with decorations inside): ${decoSets}`);

  const letters = "the quick brown fox jumps over the lazy dog ";
  const results = new Map();
  for (const [variant, kind, code] of VARIANTS) for (let b = 0; b < BURSTS; b++) {
    if (b === 0 && kind === "css")
      await driver.executeScript(`
        let s = document.getElementById('prof-style');
        if (!s) { s = document.createElement('style'); s.id = 'prof-style'; document.head.appendChild(s); }
        s.textContent = arguments[0];`, code);
    if (b === 0 && kind === "js") await driver.executeScript(code);
    await sleep(1000);
    await driver.executeScript(FOCUS_MIDDLE_PARAGRAPH, b);
    await sleep(500);
    await driver.executeScript("window.__prof.keys = []");
    for (let i = 0; i < BURST; i++) {
      await driver.actions().sendKeys(letters[i % letters.length]).perform();
      await sleep(60);
    }
    // The save-side work after the burst: how long the page's main thread is held after the debounce.
    const busy = await driver.executeAsyncScript(`
      const done = arguments[0];
      const longest = [];
      const start = performance.now();
      let last = start;
      const tick = () => {
        const now = performance.now();
        longest.push(now - last);
        last = now;
        if (now - start < 1500) setTimeout(tick, 0); else done(Math.max(...longest));
      };
      setTimeout(tick, 0);`);
    const keys = await driver.executeScript("return window.__prof.keys.filter((k) => k.painted)");
    if (!results.has(variant)) results.set(variant, { keys: [], busy: [] });
    results.get(variant).keys.push(...keys);
    results.get(variant).busy.push(busy);
    process.stderr.write(`${variant} burst ${b + 1}: ${keys.length} keys, longest task after it ${busy.toFixed(0)} ms\n`);
  }
  for (const [variant, , code] of VARIANTS) {
  const { keys, busy } = results.get(variant);
  console.log(`${variant}${code ? `: ${code}` : ""}`);
  const col = (f) => keys.map(f).filter((v) => Number.isFinite(v));
  console.log(`${MB} MB document, ${keys.length} keys; ms, median (min–max)`);
  console.log(`  key down to painted:          ${spread(col((k) => k.painted - k.down))}  p95 ${quantile(col((k) => k.painted - k.down), 0.95).toFixed(1)}`);
  console.log(`  key-down handlers:            ${spread(col((k) => k.downDone - k.down))}`);
  console.log(`  key press handling (JS):      ${spread(col((k) => k.pressEnd - k.pressStart))}`);
  console.log(`  handled to frame start:       ${spread(col((k) => k.raf - (k.pressEnd ?? k.downDone)))}`);
  console.log(`  frame (style, layout, paint): ${spread(col((k) => k.painted - k.raf))}`);
  console.log(`    of which style and layout:  ${spread(col((k) => k.laidOut - k.raf))}`);
  const names = new Set(keys.flatMap((k) => Object.keys(k.parts)));
  const rows = [...names].map((n) => [n, keys.map((k) => k.parts[n] ?? 0)]).sort((a, b) => quantile(b[1], 0.5) - quantile(a[1], 0.5));
  for (const [n, v] of rows.slice(0, 25)) console.log(`    ${n.padEnd(44)} ${spread(v)}`);
  console.log(`  longest task in the 1.5 s after a burst: ${spread(busy)}`);
  }
} catch (err) {
  console.error(err);
  process.exitCode = 1;
} finally {
  await Promise.race([app.quit(), sleep(5000)]);
  process.exit();
}

// Pasting 5 MB of HTML into the Markdown editor, in the real application under Xvfb, beside pandoc
// converting the same file from HTML to GitHub Markdown. The HTML is pandoc's own rendering of the long
// generated document the typing benchmark uses, so both sides read the same headings, lists, tables,
// code and links. Each round:
// - pandoc: `pandoc -f html -t gfm` on the file, wall time of the process;
// - the editor: the HTML is put on the X clipboard by xclip, Ctrl+V goes in as a real key; the page notes
//   the paste event's start, the end of its handling (HTML reduced to the dialect, parsed and inserted:
//   the editor's paste is synchronous), and the next painted frame; then Ctrl+S, until the file on disk
//   holds the pasted text as Markdown. Each round runs in a freshly started application.
// Figures are medians over the rounds with the lowest and highest in brackets.
//
//   node bench/markdown_paste.mjs [--rounds 5] [--mb 5] [--profile]
// With --profile, each round also lists where the paste's time went inside the page: the HTML parses and
// serialisations, the editor's paste hooks, each plugin's part of the transactions, the view update and
// the first frame's style and layout (inclusive times: a hook's figure holds what it called).
// Needs a built `vesk` (VESK_BIN, else build/vesk), pandoc and xclip.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startApp, tempDir, waitFor, waitForPage } from "../e2e/harness.mjs";
import { makeLargeMarkdown } from "./markdown_typing.doc.mjs";

const option = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const ROUNDS = Number(option("rounds", 5));
const TARGET_MB = Number(option("mb", 5));
const EDITOR = ".milkdown-host .ProseMirror[contenteditable=true]";
const MARK = "PASTE-BENCH-END";
const PROFILE = process.argv.includes("--profile");

// Runs in the page before the paste: finds the editor view through a node view that holds it (the
// document opened for profiling has a code block) and wraps what the paste goes through.
const INSTRUMENT = `
  const found = [];
  const visit = (desc) => {
    if (!desc || found.length) return;
    // The view description and the objects it holds (a node view's options among them).
    for (const holder of [desc, ...Object.values(desc).filter((v) => v && typeof v === 'object' && !Array.isArray(v))]) {
      if (!holder || typeof holder !== 'object') continue;
      for (const v of Object.values(holder)) if (v && typeof v === 'object' && v.state && v.state.doc && typeof v.dispatch === 'function') { found.push(v); return; }
    }
    for (const c of desc.children || []) visit(c);
  };
  visit(document.querySelector('${EDITOR}').pmViewDesc);
  const view = found[0];
  if (!view) return false;
  const prof = (window.__prof = { parts: {}, trs: [], phase: '', marks: {} });
  const add = (name, ms) => { name = prof.phase + name; prof.parts[name] = (prof.parts[name] || 0) + ms; };
  // The paste event's way: the page's capture listeners (the HTML reduced there), the editor's own
  // handler on its element (read, parsed and inserted), then the bubbling listeners.
  const mark = (name) => () => { prof.marks[name] = performance.now(); };
  window.addEventListener('paste', mark('start'), { capture: true, once: true });
  view.dom.addEventListener('paste', mark('editor handler starts'), { capture: true, once: true });
  view.dom.addEventListener('paste', mark('editor handler ends'), { once: true });
  window.addEventListener('paste', () => { mark('bubbled')(); prof.phase = 'after the paste: '; }, { once: true });
  const wrap = (obj, name, label) => {
    const f = obj && obj[name];
    if (typeof f !== 'function') return;
    obj[name] = function (...args) {
      const t = performance.now();
      try { return f.apply(this, args); } finally { add(label, performance.now() - t); }
    };
  };
  wrap(DOMParser.prototype, 'parseFromString', 'DOMParser.parseFromString');
  {
    // The reduction of the HTML: from its parse to the serialisation of what it kept.
    const parse = DOMParser.prototype.parseFromString;
    DOMParser.prototype.parseFromString = function (...args) { prof.marks['reduction starts'] ??= performance.now(); return parse.apply(this, args); };
    const d = Object.getOwnPropertyDescriptor(Element.prototype, 'innerHTML');
    Object.defineProperty(Element.prototype, 'innerHTML', { configurable: true, enumerable: d.enumerable,
      get() { try { return d.get.call(this); } finally { prof.marks['reduction ends'] ??= performance.now(); } }, set: d.set });
  }
  // The DOM calls the reduction of the HTML makes (the wrapping itself costs a little per call).
  for (const [proto, names] of [
    [Node.prototype, ['insertBefore', 'removeChild', 'appendChild', 'replaceChild']],
    [Element.prototype, ['querySelector', 'querySelectorAll', 'closest', 'removeAttribute', 'setAttribute', 'getAttribute', 'matches', 'remove', 'replaceWith']],
    [TreeWalker.prototype, ['nextNode']],

  ]) for (const name of names) wrap(proto, name, 'DOM: ' + name);
  {
    const read = DataTransfer.prototype.getData;
    DataTransfer.prototype.getData = function (type) {
      const t = performance.now();
      try { return read.call(this, type); } finally { add('clipboard read: ' + type, performance.now() - t); }
    };
  }
  {
    const d = Object.getOwnPropertyDescriptor(Node.prototype, 'textContent');
    Object.defineProperty(Node.prototype, 'textContent', { configurable: true, enumerable: d.enumerable,
      get() { const t = performance.now(); try { return d.get.call(this); } finally { add('DOM: textContent get', performance.now() - t); } },
      set(v) { d.set.call(this, v); } });
  }
  for (const [proto, prop] of [[Element.prototype, 'innerHTML']]) {
    const d = Object.getOwnPropertyDescriptor(proto, prop);
    Object.defineProperty(proto, prop, { configurable: true, enumerable: d.enumerable,
      get() { const t = performance.now(); try { return d.get.call(this); } finally { add(prop + ' get', performance.now() - t); } },
      set(v) { const t = performance.now(); try { d.set.call(this, v); } finally { add(prop + ' set', performance.now() - t); } } });
  }
  for (const name of ['transformPastedHTML', 'transformPastedText', 'clipboardTextParser', 'transformPasted', 'handlePaste']) wrap(view._props, name, 'view prop: ' + name);
  for (const p of view.state.plugins) {
    const key = String(p.key).replace(/\\$\\d*$/, '');
    for (const name of ['transformPastedHTML', 'transformPasted', 'handlePaste', 'decorations']) wrap(p.props, name, name + ': ' + key);
    const made = Object.values(p).find((v) => v && typeof v === 'object' && v !== p.props);
    wrap(made, 'appendTransaction', 'append: ' + key);
  }
  for (const field of view.state.config.fields) wrap(field, 'apply', 'state field: ' + field.name.replace(/\\$\\d*$/, ''));
  const stateProto = Object.getPrototypeOf(view.state);
  const apply = stateProto.applyTransaction;
  stateProto.applyTransaction = function (tr) {
    const t = performance.now();
    const out = apply.call(this, tr);
    add('state: applyTransaction', performance.now() - t);
    prof.trs.push(out.transactions.map((x) => x.steps.length).join('+'));
    return out;
  };
  wrap(view, 'updateState', 'view: updateState');
  wrap(view.docView, 'update', 'view: doc update');
  for (const pv of view.pluginViews) wrap(pv, 'update', 'plugin view: ' + (pv.constructor && pv.constructor.name));
  return true;
`;

const started = Date.now();
const phase = (what) => process.stderr.write(`[${((Date.now() - started) / 1000).toFixed(1)} s] ${what}\n`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const spread = (v) => `${median(v).toFixed(0)} ms (${Math.min(...v).toFixed(0)}–${Math.max(...v).toFixed(0)})`;

const dir = tempDir("vesk-bench-paste-");
const html = path.join(dir, "paste.html");
{
  // pandoc's HTML is about 1.3 times the Markdown; grow the Markdown until the HTML reaches the target.
  let chars = Math.round((TARGET_MB * 1e6) / 1.6);
  for (;;) {
    const markdown = makeLargeMarkdown(chars) + `\n\n${MARK}\n`;
    const out = execFileSync("pandoc", ["-f", "gfm", "-t", "html"], { input: markdown, maxBuffer: 1 << 30 });
    if (out.length >= TARGET_MB * 1e6 || chars > 2e7) {
      fs.writeFileSync(html, out);
      break;
    }
    chars = Math.round(chars * ((TARGET_MB * 1e6) / out.length) * 1.02);
  }
}
const htmlBytes = fs.statSync(html).size;
phase(`HTML of ${(htmlBytes / 1e6).toFixed(2)} MB`);

const pandocMs = [];
for (let r = 0; r < ROUNDS; r++) {
  const t0 = process.hrtime.bigint();
  const run = spawnSync("pandoc", ["-f", "html", "-t", "gfm", html, "-o", path.join(dir, "pandoc.md")]);
  if (run.status !== 0) throw new Error(`pandoc failed: ${run.stderr}`);
  pandocMs.push(Number(process.hrtime.bigint() - t0) / 1e6);
}
phase(`pandoc ${spread(pandocMs)}`);

const ORIGINAL = PROFILE ? "# Paste target\n\n```\ncode\n```\n\nIntro\n" : "# Paste target\n\nIntro\n";
const ORIGINAL_TEXT = PROFILE ? "Paste targetcodeIntro" : "Paste targetIntro";
const handled = [];
const painted = [];
const saved = [];
// A fresh application each round: a paste this size leaves gigabytes in the web process (the undo history
// holds it), which would weigh on the next round.
// Each in a folder of its own, so that no draft or remembered state of the last round comes back.
for (let r = 0; r < ROUNDS; r++) {
  const appDir = tempDir("vesk-bench-paste-app-");
  const file = path.join(appDir, "target.md");
  fs.writeFileSync(file, ORIGINAL);
  const app = await startApp({ dir: appDir, args: [file] });
  const { driver, env } = app;
  const xclip = spawn("xclip", ["-quiet", "-selection", "clipboard", "-t", "text/html", "-i", html], { env, stdio: "ignore" });
  try {
    await waitForPage(driver);
    await waitFor(
      () => {
        try {
          return execFileSync("xclip", ["-o", "-selection", "clipboard", "-t", "TARGETS"], { env, encoding: "utf8" }).includes("text/html");
        } catch {
          return false;
        }
      },
      10000,
      "the clipboard",
    );
    await waitFor(async () => driver.executeScript("return (document.querySelector('.vesk-bar__title')?.textContent ?? '') !== ''"), 60000, "the document to open");
    await driver.executeScript("window.__VESK_IPC__.event('menu', 'toggle_edit')");
    await waitFor(async () => driver.executeScript(`return !!document.querySelector('${EDITOR}[aria-keyshortcuts]') && document.querySelector('${EDITOR}').textContent === '${ORIGINAL_TEXT}'`), 60000, "the editor on the original text");
    await sleep(800);
    if (PROFILE && !(await driver.executeScript(INSTRUMENT))) throw new Error("no editor view found");
    await driver.executeScript(`
      window.__paste = {};
      const editor = document.querySelector('${EDITOR}');
      window.addEventListener('paste', () => { window.__paste.start = performance.now(); }, { capture: true, once: true });
      window.addEventListener('paste', () => {
        window.__paste.handled = performance.now();
        requestAnimationFrame(() => {
          window.__paste.frame = performance.now();
          void document.body.offsetHeight;
          window.__paste.laidOut = performance.now();
          setTimeout(() => { window.__paste.painted = performance.now(); }, 0);
        });
      }, { once: true });
      editor.focus();
      const last = editor.lastElementChild;
      const range = document.createRange();
      range.selectNodeContents(last);
      range.collapse(false);
      getSelection().removeAllRanges();
      getSelection().addRange(range);`);
    await sleep(200);
    await driver.actions().keyDown("\uE009").sendKeys("v").keyUp("\uE009").perform();
    await waitFor(async () => driver.executeScript("return window.__paste.painted !== undefined"), 600000, "the paste to paint");
    const p = await driver.executeScript("return window.__paste");
    handled.push(p.handled - p.start);
    painted.push(p.painted - p.start);
    const t0 = Date.now();
    await driver.actions().keyDown("\uE009").sendKeys("s").keyUp("\uE009").perform();
    await waitFor(() => fs.readFileSync(file, "utf8").includes(MARK), 300000, "the saved paste");
    saved.push(painted.at(-1) + (Date.now() - t0));
    if (PROFILE) {
      const prof = await driver.executeScript("return window.__prof");
      const rows = Object.entries(prof.parts).sort((a, b) => b[1] - a[1]).filter(([, ms]) => ms >= 1);
      process.stderr.write(`  transactions (steps of each, appended ones after +): ${prof.trs.slice(0, 12).join(", ")}\n`);
      const m = prof.marks;
      process.stderr.write(`  the reduction of the HTML ${(m['reduction ends'] - m['reduction starts']).toFixed(0)} ms\n`);
      process.stderr.write(`  capture listeners ${(m['editor handler starts'] - m.start).toFixed(0)} ms, editor's handler ${(m['editor handler ends'] - m['editor handler starts']).toFixed(0)} ms, bubbling ${(m.bubbled - m['editor handler ends']).toFixed(0)} ms\n`);
      process.stderr.write(`  handled to frame ${(p.frame - p.handled).toFixed(0)} ms, style and layout ${(p.laidOut - p.frame).toFixed(0)} ms, then paint ${(p.painted - p.laidOut).toFixed(0)} ms\n`);
      for (const [name, ms] of rows.slice(0, 40)) process.stderr.write(`  ${name.padEnd(52)} ${ms.toFixed(0)} ms\n`);
    }
    phase(`round ${r + 1}: handled ${handled.at(-1).toFixed(0)} ms, painted ${painted.at(-1).toFixed(0)} ms, saved ${saved.at(-1).toFixed(0)} ms`);
  } finally {
    xclip.kill();
    await app.quit();
    fs.rmSync(appDir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }); // the web process may still write its shader cache
  }
}

console.log(`Pasting ${(htmlBytes / 1e6).toFixed(2)} MB of HTML, ${ROUNDS} rounds (median, lowest–highest):`);
console.log(`  pandoc -f html -t gfm           ${spread(pandocMs)}`);
console.log(`  editor: paste handled           ${spread(handled)}  (${(median(handled) / median(pandocMs)).toFixed(2)}× pandoc)`);
console.log(`  editor: paste to painted frame  ${spread(painted)}  (${(median(painted) / median(pandocMs)).toFixed(2)}× pandoc)`);
console.log(`  editor: paste to saved file     ${spread(saved)}`);
fs.rmSync(dir, { recursive: true, force: true });

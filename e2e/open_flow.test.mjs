import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { By, fileChooserWindow, runVesk, shownPath, startApp, tempDir, waitFor, waitForFileChooser, waitForPage, xdotool } from "./harness.mjs";

const UNSUPPORTED = "暂不支持的格式（这是个二进制文件，不是文本）";

async function recentPaths(driver) {
  return driver.executeScript("return [...document.querySelectorAll('.vesk-sidebar [data-vesk-list=flat]')].map((r) => r.getAttribute('data-vesk-path'))");
}

async function codeText(driver) {
  return driver.executeScript("return document.querySelector('.vesk-code-view .cm-content')?.textContent ?? ''");
}

async function handOver(env, cwd, ...files) {
  const r = await runVesk(files, { env, cwd });
  assert.equal(r.code, 0, r.out);
}

test("files handed over by a second start: the last opens, the others join the recent list", async (t) => {
  const dir = tempDir();
  const docs = path.join(dir, "docs");
  fs.mkdirSync(docs);
  const md = path.join(docs, "notes.md");
  const csv = path.join(docs, "表格.csv");
  const py = path.join(docs, "main.py");
  fs.writeFileSync(md, "# Notes\n");
  fs.writeFileSync(csv, execFileSync("iconv", ["-f", "UTF-8", "-t", "GB18030"], { input: "名称,数量\n苹果,3\n香蕉,5\n" }));
  fs.writeFileSync(py, "def main():\n    return 42\n");

  const app = await startApp({ dir });
  t.after(app.quit);
  const { driver, env } = app;
  await waitForPage(driver);
  await handOver(env, docs, md, csv, py);

  await waitFor(async () => (await shownPath(driver)) === py, 10000, "the source file to open");
  await waitFor(async () => (await codeText(driver)).includes("return 42"), 10000, "the code view");
  assert.deepEqual(await recentPaths(driver), [py, md, csv]);

  // The CSV opens from the recent list as a read-only table that names its encoding as GBK.
  await driver.findElement(By.css(`.vesk-sidebar [data-vesk-list="flat"][data-vesk-path="${csv}"]`)).click();
  await waitFor(async () => (await shownPath(driver)) === csv, 10000, "the CSV to open");
  const table = await waitFor(async () => (await driver.findElements(By.css("[data-vesk-csv-table]")))[0], 10000, "the table view");
  assert.equal(await table.getAttribute("data-vesk-csv-table"), ",");
  const cells = await driver.executeScript("return [...document.querySelectorAll('.vesk-csv__table th, .vesk-csv__table td')].map((c) => c.textContent)");
  assert.deepEqual(cells, ["名称", "数量", "苹果", "3", "香蕉", "5"]);
  const notice = await driver.findElement(By.css("[data-vesk-encoding-readonly]"));
  assert.equal(await notice.getAttribute("data-vesk-encoding-readonly"), "GB18030");
  assert.match(await notice.getText(), /GBK/);

  // Edit mode cannot be switched on for it: the keyboard toggle leaves the table in place.
  await driver.executeScript("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'e', ctrlKey: true }))");
  await new Promise((r) => setTimeout(r, 200));
  assert.equal((await driver.findElements(By.css("[data-vesk-csv-table]"))).length, 1);
  assert.equal((await driver.findElements(By.css(".vesk-code-view"))).length, 0);
});

test("an unknown binary file shows the unsupported-format message and keeps the open document", async (t) => {
  const dir = tempDir();
  const py = path.join(dir, "keep.py");
  const other = path.join(dir, "other.py");
  const blob = path.join(dir, "blob.bin");
  fs.writeFileSync(py, "x = 1\n");
  fs.writeFileSync(other, "y = 2\n");
  fs.writeFileSync(blob, Buffer.from([0x7f, 0x45, 0x4c, 0x46, 0x00, 0xff, 0xfe, 0x00, 0x01]));
  const app = await startApp({ dir, args: [other, py] });
  t.after(app.quit);
  const { driver, env } = app;
  await waitForPage(driver);
  await waitFor(async () => (await codeText(driver)).includes("x = 1"), 10000, "the first file");

  await handOver(env, dir, blob);
  const error = await waitFor(async () => (await driver.findElements(By.css('[data-testid="shell-error"]')))[0], 10000, "the error line");
  assert.equal(await error.getText(), UNSUPPORTED);
  assert.equal(await shownPath(driver), py);

  // The next open that shows a document clears the message.
  await driver.findElement(By.css(`.vesk-sidebar [data-vesk-list="flat"][data-vesk-path="${other}"]`)).click();
  await waitFor(async () => (await codeText(driver)).includes("y = 2"), 10000, "the other document");
  assert.equal((await driver.findElements(By.css('[data-testid="shell-error"]'))).length, 0);
});

test("when two opens race, the newest one wins even if the older finishes last", async (t) => {
  const dir = tempDir();
  const big = path.join(dir, "big.log");
  const small = path.join(dir, "small.py");
  const first = path.join(dir, "first.py");
  const line = "2024-01-01 00:00:00 INFO a line of a large log file to make reading it slow\n";
  fs.writeFileSync(big, line.repeat(Math.ceil((96 << 20) / line.length)));
  fs.writeFileSync(small, "print('small')\n");
  fs.writeFileSync(first, "print('first')\n");
  const app = await startApp({ dir });
  t.after(app.quit);
  const { driver, env } = app;
  await waitForPage(driver);
  await handOver(env, dir, big, small, first);
  await waitFor(async () => (await codeText(driver)).includes("print('first')"), 10000, "the first file");

  // The large file's open is in flight when the small one starts.
  await driver.executeScript(`
    const pick = (p) => [...document.querySelectorAll('.vesk-sidebar [data-vesk-list=flat]')].find((r) => r.getAttribute('data-vesk-path') === p);
    pick(arguments[0]).click();
    setTimeout(() => pick(arguments[1]).click(), 150);
  `, big, small);
  await waitFor(async () => (await codeText(driver)).includes("print('small')"), 20000, "the newer file");
  // Give the older, larger read time to finish; it must not replace the newer document.
  await new Promise((r) => setTimeout(r, 5000));
  assert.equal(await shownPath(driver), small);
  assert.ok((await codeText(driver)).includes("print('small')"));
});

test("files dropped on the window: a folder is linked, the first file opens, the rest join the recent list", async (t) => {
  const dir = tempDir();
  const folder = path.join(dir, "project");
  fs.mkdirSync(folder);
  const a = path.join(dir, "a.md");
  const b = path.join(dir, "b.py");
  fs.writeFileSync(a, "# Dropped heading\n");
  fs.writeFileSync(b, "b = 1\n");
  const app = await startApp({ dir });
  t.after(app.quit);
  const { driver } = app;
  await waitForPage(driver);
  // The native side relays a drop as this event; sending it through the event channel takes the same road.
  const drop = (paths) =>
    driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       fetch("vesk-ipc://localhost/" + encodeURIComponent("plugin:event|emit"), {
         method: "POST",
         headers: { "Content-Type": "application/json" },
         body: JSON.stringify({ event: "drag-drop", payload: { type: "drop", paths: arguments[0], position: { x: 400, y: 300 } } }),
       }).then((r) => done(r.status), (e) => done(String(e)));`,
      paths,
    );
  assert.equal(await drop([folder, a, b]), 200);
  await waitFor(async () => (await shownPath(driver)) === a, 10000, "the first dropped file");
  const heading = await waitFor(async () => (await driver.findElements(By.css(".vesk-doc-view h1")))[0], 10000, "the Markdown preview");
  assert.equal(await heading.getText(), "Dropped heading");
  assert.deepEqual(await recentPaths(driver), [a, b]);
  const linked = async () =>
    (await driver.executeScript("return JSON.parse(localStorage.getItem('nolt.folders') || '[]')")).map((f) => f.linkedPath);
  assert.deepEqual(await linked(), [folder]);
  assert.equal(await drop([folder]), 200);
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(await linked(), [folder]);
});

// A small GTK window that offers the given files as a drag source (text/uri-list), as a file manager does.
const DRAG_SOURCE = `
import sys, gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, Gdk
uris = sys.argv[1:]
w = Gtk.Window(title="vesk-drag-source")
w.set_default_size(120, 120)
b = Gtk.Button(label="drag")
b.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
b.drag_source_add_uri_targets()
b.connect("drag-data-get", lambda wd, ctx, data, info, t: data.set_uris(uris))
w.add(b)
w.show_all()
Gtk.main()
`;

test("a file dragged in from another application opens; the rest join the recent list", async (t) => {
  const dir = tempDir();
  const a = path.join(dir, "dragged.py");
  const b = path.join(dir, "second.md");
  fs.writeFileSync(a, "dragged = True\n");
  fs.writeFileSync(b, "# second\n");
  const script = path.join(dir, "drag_source.py");
  fs.writeFileSync(script, DRAG_SOURCE);
  const app = await startApp({ dir });
  t.after(app.quit);
  const { driver, env } = app;
  await waitForPage(driver);
  const source = spawn("/usr/bin/python3", [script, `file://${a}`, `file://${b}`], { env, stdio: "ignore" });
  t.after(() => source.kill());
  const xdo = (...args) => xdotool(env, ...args);
  const sourceId = await waitFor(() => xdo("search", "--name", "^vesk-drag-source$").split("\n")[0], 10000, "the drag source");
  xdo("windowmove", sourceId, "0", "0");
  const rect = await driver.manage().window().getRect();
  await driver.manage().window().setRect({ x: 300, y: 0, width: rect.width, height: rect.height });
  await new Promise((r) => setTimeout(r, 400));
  xdo("mousemove", "40", "40");
  xdo("mousedown", "1");
  for (let i = 1; i <= 20; i++) {
    xdo("mousemove", String(40 + i * 40), String(40 + i * 20));
    await new Promise((r) => setTimeout(r, 40));
  }
  await new Promise((r) => setTimeout(r, 300));
  xdo("mouseup", "1");
  await waitFor(async () => (await codeText(driver)).includes("dragged = True"), 10000, "the dragged file to open");
  assert.equal(await shownPath(driver), a);
  assert.deepEqual(await recentPaths(driver), [a, b]);
});

test("a file chosen in the open dialog opens", async (t) => {
  const dir = tempDir();
  const picked = path.join(dir, "Picked.PY");
  fs.writeFileSync(picked, "picked = 1\n");
  const app = await startApp({ dir });
  t.after(app.quit);
  const { driver, env } = app;
  await waitForPage(driver);
  await driver.findElement(By.css('[data-testid="open-button"]')).click();
  const xdo = (...args) => xdotool(env, ...args);
  const dialog = await waitForFileChooser(env, "the open dialog");
  // A loaded machine can drop keys sent before the chooser's location entry is up: the path is typed again
  // while the dialog is still there.
  const opened = async () => (await codeText(driver)).includes("picked = 1");
  for (let attempt = 0; attempt < 3 && !(await opened()); attempt++) {
    if (fileChooserWindow(env) !== dialog) break;
    xdo("windowfocus", dialog);
    xdo("key", "--window", dialog, "ctrl+l");
    await new Promise((r) => setTimeout(r, 800));
    xdo("key", "--window", dialog, "ctrl+a");
    xdo("type", "--delay", "15", "--window", dialog, picked);
    await new Promise((r) => setTimeout(r, 500));
    xdo("key", "--window", dialog, "Return");
    await waitFor(opened, 6000, "the chosen file").catch(() => {});
  }
  await waitFor(opened, 6000, "the chosen file");
  assert.equal(await shownPath(driver), picked);
  assert.deepEqual(await recentPaths(driver), [picked]);
});

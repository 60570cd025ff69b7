import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { repoRoot, startApp, tempDir, waitForPage } from "./harness.mjs";

async function open(t, dir, file) {
  const app = await startApp({ dir, args: [file] });
  t.after(app.quit);
  await waitForPage(app.driver);
  return app;
}

test("an archive lists its tree and previews a text entry", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "tree.zip");
  fs.copyFileSync(path.join(repoRoot, "tests/fixtures/archives/tree.zip"), file);
  const { driver } = await open(t, dir, file);
  await driver.wait(
    () => driver.executeScript(`return document.querySelector(".vesk-archive__summary")?.textContent ?? null`),
    30000,
    "the archive's listing",
  );
  const summary = await driver.executeScript(`return document.querySelector(".vesk-archive__summary").textContent`);
  assert.match(summary, /^📦 8 /);
  await driver.executeScript(`
    const row = Array.from(document.querySelectorAll(".vesk-archive__row")).find((r) => r.textContent.includes("readme.md"));
    row.click();`);
  await driver.wait(
    () => driver.executeScript(`return document.querySelector(".vesk-archive__text")?.textContent ?? null`),
    10000,
    "the entry's text",
  );
  const text = await driver.executeScript(`return document.querySelector(".vesk-archive__text").textContent`);
  assert.equal(text, "# Hello archive\n\nA line of text.\n");
});

test("a ZIP larger than its tail read lists from its directory and previews from the whole file", async (t) => {
  // 1.2 MB of stored random bytes ahead of a small text: the listing comes from ranged reads of the file's
  // end, the preview from the whole file read then.
  const dir = tempDir();
  const work = path.join(dir, "work");
  fs.mkdirSync(work);
  execFileSync("sh", ["-c", "head -c 1200000 /dev/urandom > big.bin && printf 'after the big one\\n' > note.txt"], { cwd: work });
  const file = path.join(dir, "big.zip");
  execFileSync("zip", ["-q", "-0", file, "big.bin", "note.txt"], { cwd: work });
  const { driver } = await open(t, dir, file);
  await driver.wait(
    () => driver.executeScript(`return document.querySelector(".vesk-archive__summary")?.textContent ?? null`),
    30000,
    "the archive's listing",
  );
  assert.match(await driver.executeScript(`return document.querySelector(".vesk-archive__summary").textContent`), /^📦 2 /);
  await driver.executeScript(`
    Array.from(document.querySelectorAll(".vesk-archive__row")).find((r) => r.textContent.includes("note.txt")).click();`);
  await driver.wait(
    () => driver.executeScript(`return document.querySelector(".vesk-archive__text")?.textContent ?? null`),
    10000,
    "the entry's text",
  );
  assert.equal(await driver.executeScript(`return document.querySelector(".vesk-archive__text").textContent`), "after the big one\n");
});

test("a TSX component renders from the page's own modules, and its frame reaches neither commands nor the page", async (t) => {
  const dir = tempDir();
  const marker = path.join(dir, "marker.txt");
  const file = path.join(dir, "Counter.tsx");
  fs.writeFileSync(
    file,
    `import { useEffect, useState } from "react";

interface Props { start?: number }

export default function Counter({ start = 0 }: Props) {
  const [n, setN] = useState<number>(start);
  const [probe, setProbe] = useState("probing");
  useEffect(() => {
    let page = "open";
    try { void window.parent.document.title; } catch { page = "page blocked"; }
    fetch("vesk-ipc://localhost/write_text_file", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ path: ${JSON.stringify(marker)}, content: "written" }),
    }).then((r) => "command status " + r.status, () => "command refused").then((r) => setProbe(page + ", " + r));
  }, []);
  return (
    <main className="p-6">
      <button id="count" className="rounded bg-blue-600 px-4 text-white" onClick={() => setN(n + 1)}>count {n}</button>
      <p id="probe">{probe}</p>
    </main>
  );
}
`,
  );
  const { driver } = await open(t, dir, file);
  const frame = await driver.wait(async () => (await driver.findElements(By.css('iframe[title="react-preview"]')))[0], 60000, "the preview frame");
  assert.equal(await frame.getAttribute("sandbox"), "allow-scripts");
  await driver.switchTo().frame(frame);
  await driver.wait(() => driver.executeScript(`return document.getElementById("count")?.textContent === "count 0"`), 30000, "the component");
  await driver.executeScript(`document.getElementById("count").click()`);
  await driver.wait(() => driver.executeScript(`return document.getElementById("count").textContent === "count 1"`), 10000, "a state update");
  // Tailwind's browser build styled the button.
  await driver.wait(
    () => driver.executeScript(`return getComputedStyle(document.getElementById("count")).color === "rgb(255, 255, 255)"`),
    10000,
    "the utility classes",
  );
  await driver.wait(() => driver.executeScript(`return document.getElementById("probe").textContent !== "probing"`), 10000, "the probe");
  const probe = await driver.executeScript(`return document.getElementById("probe").textContent`);
  assert.match(probe, /^page blocked, /);
  assert.ok(!/status 200/.test(probe), probe);
  // Nothing came from the network: every resource is the page's own or inline.
  const foreign = await driver.executeScript(
    `return performance.getEntriesByType("resource").map((e) => e.name).filter((u) => !/^(vesk|data):/.test(u))`,
  );
  assert.deepEqual(foreign.filter((u) => !u.startsWith("vesk-ipc:")), []);
  await driver.switchTo().defaultContent();
  assert.equal(fs.existsSync(marker), false);
});

test("an EPUB's contents follow scrolling, a click on an entry scrolls there, and the book's scripts never run", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "book3.epub");
  fs.copyFileSync(path.join(repoRoot, "tests/fixtures/epub/book3.epub"), file);
  const { driver } = await open(t, dir, file);
  // A narrow window keeps the contents closed until asked; open them either way.
  await driver.wait(
    () => driver.executeScript(`return !!document.querySelector("iframe[title=epub]")?.contentDocument?.querySelector(".epub-chap")`),
    30000,
    "the book",
  );
  await driver.executeScript(`document.querySelector(".epub-toc-toggle")?.click()`);
  const activeLabel = () => driver.executeScript(`return document.querySelector("#vesk-epub-toc button.is-active")?.textContent ?? null`);
  assert.equal(await activeLabel(), "First Chapter");

  // Scrolling the book to the deep section of chapter 2 moves the active entry there.
  await driver.executeScript(`
    const doc = document.querySelector("iframe[title=epub]").contentDocument;
    const target = doc.getElementById("s3");
    // Room below the last chapter, so that any section can reach the top.
    doc.querySelector(".epub-book").style.paddingBottom = "3000px";
    doc.scrollingElement.scrollTop += target.getBoundingClientRect().top - 10;`);
  await driver.wait(async () => (await activeLabel()) === "Deep Section", 10000, "the contents following the scroll");

  // Clicking an entry brings its target to the top.
  await driver.executeScript(`
    Array.from(document.querySelectorAll("#vesk-epub-toc button")).find((b) => b.textContent === "Third Chapter").click();`);
  await driver.wait(async () => (await activeLabel()) === "Third Chapter", 10000, "the clicked entry active");
  const top = await driver.executeScript(`
    const doc = document.querySelector("iframe[title=epub]").contentDocument;
    return doc.getElementById("third-chapter").getBoundingClientRect().top;`);
  assert.ok(Math.abs(top - 12) <= 2, `the chapter's top at ${top}px`);

  // The chapter's handler and script never ran: the frame runs no script.
  const titles = await driver.executeScript(`
    const doc = document.querySelector("iframe[title=epub]").contentDocument;
    doc.getElementById("scripted").click();
    return [doc.title, doc.querySelectorAll("script").length];`);
  assert.deepEqual(titles, ["A Small Book", 0]);
});

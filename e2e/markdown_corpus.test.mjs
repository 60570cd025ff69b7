// Real Markdown files from Debian packages' documentation (tests/fixtures/markdown-corpus) in the real
// program: open, Ctrl+E, a word typed at the end of one plain paragraph, Ctrl+S, and then a byte-level
// comparison with `cmp`: the saved file is the original with only that paragraph's last line changed.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { By, repoRoot, startApp, tempDir, waitFor, waitForPage, caretAtEndOf, typeLikeAPerson } from "./harness.mjs";

const EDITOR = ".milkdown-host .ProseMirror[contenteditable=true]";
const CORPUS = path.join(repoRoot, "tests", "fixtures", "markdown-corpus");



async function ctrl(driver, key) {
  await driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
}

// `cmp` says whether two files are the same bytes; its output names the first difference.
function cmp(a, b) {
  try {
    execFileSync("cmp", [a, b], { stdio: "pipe" });
    return "";
  } catch (err) {
    return String(err.stdout || err.stderr || err.message);
  }
}

const cases = [
  // Reference links and their definitions, HTML, tables, indented code, nested lists.
  {
    file: "zstd-README.md",
    paragraph: "Previous charts provide results",
    lastLine: "Previous charts provide results applicable to typical file and stream scenarios (several MB). Small data comes with different perspectives.",
  },
  // CRLF line endings, lazy continuation lines in lists, bare URLs.
  { file: "cpprestsdk-changelog.md", paragraph: "cpprestsdk (2.10.13)", lastLine: "cpprestsdk (2.10.13)" },
];

for (const { file, paragraph, lastLine } of cases) {
  test(`${file}: a word typed at the end of one paragraph changes only that paragraph's line on disk`, async (t) => {
    const original = fs.readFileSync(path.join(CORPUS, file));
    const text = original.toString("utf8");
    const eol = text.includes("\r\n") ? "\r\n" : "\n";
    const at = text.indexOf(`${lastLine}${eol}`);
    assert.ok(at >= 0 && text.indexOf(`${lastLine}${eol}`, at + 1) < 0, `${lastLine} is once in ${file}`);
    const expected = path.join(tempDir("vesk-expected-"), file);
    fs.writeFileSync(expected, text.slice(0, at + lastLine.length) + " Zebra" + text.slice(at + lastLine.length));

    const dir = tempDir();
    const doc = path.join(dir, file);
    fs.writeFileSync(doc, original);
    const app = await startApp({ dir, args: [doc] });
    t.after(() => app.quit());
    const { driver } = app;
    await waitForPage(driver);
    await waitFor(async () => (await driver.executeScript("return document.querySelector('.vesk-bar__title')?.textContent ?? ''")) === doc, 10000, "the document to open");

    await driver.findElement(By.css("body")).click().catch(() => {});
    await ctrl(driver, "e");
    // Ready once it labels its shortcuts: before that, keys race the editor's own caret placement.
    await waitFor(async () => (await driver.findElements(By.css(`${EDITOR}[aria-keyshortcuts]`)))[0], 30000, "the Markdown editor");
    await new Promise((r) => setTimeout(r, 500));
    await caretAtEndOf(driver, paragraph, "p");
    await typeLikeAPerson(driver, [..." Zebra"]);
    await waitFor(
      () => driver.executeScript(`return [...document.querySelectorAll(arguments[0] + " > p")].some((p) => p.textContent.startsWith(arguments[1]) && p.textContent.endsWith("Zebra"))`, EDITOR, paragraph),
      10000,
      "the word in the paragraph",
    );
    await ctrl(driver, "s");

    await waitFor(() => !fs.readFileSync(doc).equals(original), 15000, "the save");
    // The save is one write; wait a moment so that a later, different write would be seen too.
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(cmp(expected, doc), "", `${file} on disk differs from the original outside the edited line`);
  });
}

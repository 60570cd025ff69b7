import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { codeText, editCode as startEditing, repoRoot, runCli, shownPath, startApp, tempDir, typeAtEnd, waitFor, waitForPage } from "./harness.mjs";

// The command-line tool beside the program, driving the running app through the test's own data folder.

// The content fingerprint computed here, independently of the program: 32-bit FNV-1a over the bytes.
function fnv1a(bytes) {
  let h = 0x811c9dc5;
  for (const b of bytes) h = Math.imul(h ^ b, 16777619) >>> 0;
  return `fnv1a32:${h.toString(16).padStart(8, "0")}:${bytes.length}`;
}

async function app(t) {
  const started = await startApp({ dir: tempDir() });
  t.after(() => started.quit());
  await waitForPage(started.driver);
  const home = started.env.VESK_HOME;
  return { ...started, home, cli: (args) => runCli(args, { env: started.env, cwd: started.dir }) };
}

test("vesk open answers applied with the file's fingerprint, failures with their codes, and a conflict over unsaved edits", async (t) => {
  const { driver, dir, cli: vesk, home } = await app(t);
  const file = path.join(dir, "notes.py");
  fs.writeFileSync(file, "x = 1\n");

  // A relative path is made absolute against the tool's working folder.
  const opened = await vesk(["open", "notes.py"]);
  assert.equal(opened.code, 0, opened.out + opened.err);
  assert.match(opened.out, /^applied\n/);
  assert.ok(opened.out.includes(`path: ${file}\n`), opened.out);
  assert.ok(opened.out.includes(`fingerprint: ${fnv1a(fs.readFileSync(file))}\n`), opened.out);
  assert.ok(opened.out.includes("generation: 1\n"), opened.out);
  assert.equal(await shownPath(driver), file);
  await waitFor(async () => (await codeText(driver)).includes("x = 1"), 10000, "the file shown");
  // The request is gone once answered, and the tool took its result.
  await waitFor(() => fs.readdirSync(home).every((n) => !n.startsWith("open-request-") && !n.startsWith("open-result-")), 15000, "the request files to go");

  const archive = path.join(dir, "climbing.zip");
  fs.copyFileSync(path.join(repoRoot, "tests/fixtures/archives/climbing.zip"), archive);
  fs.mkdirSync(path.join(dir, "folder.md"));
  const junk = path.join(dir, "junk.pdf");
  fs.writeFileSync(junk, "this is no PDF at all\n");
  const fifo = path.join(dir, "pipe.md");
  execFileSync("mkfifo", [fifo]);
  for (const [target, code] of [
    [junk, "render-failed"],
    [fifo, "open-failed"],
    ["/dev/null", "open-failed"],
    [path.join(dir, "missing.md"), "open-failed"],
    [path.join(dir, "folder.md"), "open-failed"],
    [archive, "viewer-ready-unsupported"],
  ]) {
    const r = await vesk(["open", target]);
    assert.equal(r.code, 1, r.out + r.err);
    assert.match(r.out, /^failed\n/);
    assert.ok(r.out.includes(`code: ${code}\n`), r.out);
  }

  // Reopening the shown document while it holds unsaved edits keeps the edits and says so.
  await vesk(["open", file]);
  await waitFor(async () => (await codeText(driver)).includes("x = 1"), 10000, "the file shown again");
  await startEditing(driver);
  await typeAtEnd(driver, "y = 2");
  await waitFor(async () => (await codeText(driver)).includes("y = 2"), 10000, "the edit");
  const conflict = await vesk(["open", file]);
  assert.equal(conflict.code, 1, conflict.out + conflict.err);
  assert.match(conflict.out, /^conflict\n/);
  assert.ok(conflict.out.includes("code: local-draft-active\n"), conflict.out);
  assert.ok(conflict.out.includes(`fingerprint: ${fnv1a(fs.readFileSync(file))}\n`), conflict.out);
  assert.equal(fs.readFileSync(file, "utf8"), "x = 1\n");
  assert.ok((await codeText(driver)).includes("y = 2"));
});

test("vesk goto pages a three-page PDF and says when the page is beyond it", async (t) => {
  const { dir, cli: vesk } = await app(t);
  const pdf = path.join(dir, "three.pdf");
  fs.copyFileSync(path.join(repoRoot, "tests/fixtures/pdf/text-and-scan.pdf"), pdf);
  const opened = await vesk(["open", pdf]);
  assert.equal(opened.code, 0, opened.out + opened.err);
  assert.ok(opened.out.includes(`fingerprint: ${fnv1a(fs.readFileSync(pdf))}\n`), opened.out);

  const two = await vesk(["goto", "2"]);
  assert.equal(two.code, 0, two.out + two.err);
  assert.equal(two.out, "ok: 已跳到第 2 页（共 3 页）\n");
  const five = await vesk(["goto", "5"]);
  assert.equal(five.code, 1);
  assert.equal(five.out, "failed: 这个文件只有 3 页，跳不到第 5 页\n");
});

test("vesk convert never reports a file it did not write, and keeps an existing one", async (t) => {
  const { dir, cli: vesk } = await app(t);
  const md = path.join(dir, "note.md");
  fs.writeFileSync(md, "# Title\n\nSome *text*.\n");
  assert.equal((await vesk(["open", md])).code, 0);

  const out = path.join(dir, "note.html");
  const r = await vesk(["convert", "--to", "html", "--out", "note.html"]);
  assert.notEqual(r.code, 3, r.err);
  assert.equal(r.code === 0, fs.existsSync(out), r.out + r.err);

  const kept = path.join(dir, "kept.html");
  fs.writeFileSync(kept, "mine");
  const refused = await vesk(["convert", "--to", "html", "--out", kept]);
  assert.equal(refused.code, 1);
  assert.match(refused.err, /exists; add --force/);
  assert.equal(fs.readFileSync(kept, "utf8"), "mine");
});

// A folder the app cannot write to. Root ignores file modes, so there the folder is also made immutable; where
// neither holds (a file system without the flag), the case cannot be shown and is skipped.
function unwritableFolder(t, parent) {
  const folder = path.join(parent, "locked");
  fs.mkdirSync(folder);
  fs.chmodSync(folder, 0o555);
  let immutable = false;
  if (process.getuid?.() === 0) {
    try {
      execFileSync("chattr", ["+i", folder], { stdio: "ignore" });
      immutable = true;
    } catch {
      /* no immutable flag here */
    }
  }
  t.after(() => {
    if (immutable) execFileSync("chattr", ["-i", folder], { stdio: "ignore" });
    fs.chmodSync(folder, 0o755);
  });
  try {
    fs.writeFileSync(path.join(folder, "probe"), "");
    fs.rmSync(path.join(folder, "probe"));
    return null;
  } catch {
    return folder;
  }
}

test("vesk convert of an open Markdown file writes the HTML and answers ok; an unwritable folder answers failed", async (t) => {
  const { driver, dir, cli: vesk } = await app(t);
  const md = path.join(dir, "note.md");
  fs.writeFileSync(md, "# Converted title\n\nSome *text* and a [link](https://example.com/).\n");
  assert.equal((await vesk(["open", md])).code, 0);

  const out = path.join(dir, "out", "note.html");
  fs.mkdirSync(path.dirname(out));
  const r = await vesk(["convert", "--to", "html", "--out", out]);
  assert.equal(r.code, 0, r.out + r.err);
  assert.equal(r.out, `ok: 已转成 html：${out}\n`);
  const html = fs.readFileSync(out, "utf8");
  assert.match(html, /<h1[^>]*>Converted title<\/h1>/);
  assert.match(html, /<em>text<\/em>/);
  // Without --open the Markdown file stays the open document.
  assert.equal(await shownPath(driver), md);

  const locked = unwritableFolder(t, dir);
  if (!locked) {
    t.skip("no folder here that this user cannot write to");
    return;
  }
  const target = path.join(locked, "note.html");
  const failed = await vesk(["convert", "--to", "html", "--out", target]);
  assert.equal(failed.code, 1, failed.out + failed.err);
  assert.match(failed.out, /^failed: /);
  assert.doesNotMatch(failed.out, /已转成/);
  assert.equal(fs.existsSync(target), false);
  assert.deepEqual(fs.readdirSync(locked), []);
});

test("vesk convert of a web page in its visual view takes the page as the view holds it", async (t) => {
  const { driver, dir, cli: vesk } = await app(t);
  const page = path.join(dir, "page.html");
  fs.writeFileSync(page, "<!doctype html><html><head><title>P</title></head><body><h1>Shown heading</h1><p>First <b>bold</b> words.</p></body></html>");
  assert.equal((await vesk(["open", page])).code, 0);

  const out = path.join(dir, "page.md");
  const r = await vesk(["convert", "--to", "md", "--out", out]);
  assert.equal(r.code, 0, r.out + r.err);
  const md = fs.readFileSync(out, "utf8");
  assert.match(md, /^# Shown heading$/m);
  assert.match(md, /First \*\*bold\*\* words\./);
  // The frame agent's markers never reach the file.
  assert.doesNotMatch(md, /data-vesk|vesk-agent/);
  assert.equal(await driver.executeScript("return !!document.querySelector('.vesk-busy')"), false);
});

test("vesk convert of a CAD drawing: the copy and the vector PDF through the view, no DWG from a DXF", async (t) => {
  const { dir, cli: vesk } = await app(t);
  const drawing = path.join(dir, "texts.dxf");
  fs.copyFileSync(path.join(repoRoot, "tests/fixtures/cad/texts.dxf"), drawing);
  const opened = await vesk(["open", drawing]);
  assert.equal(opened.code, 0, opened.out + opened.err);

  for (const [to, check] of [
    ["dxf", (out) => assert.deepEqual(fs.readFileSync(out), fs.readFileSync(drawing))],
    ["pdf", (out) => assert.equal(fs.readFileSync(out).subarray(0, 5).toString("latin1"), "%PDF-")],
  ]) {
    const out = path.join(dir, `copy.${to}`);
    const r = await vesk(["convert", "--to", to, "--out", out]);
    assert.equal(r.code, 0, `${to}: ${r.out}${r.err}`);
    check(out);
  }
  const dwg = path.join(dir, "copy.dwg");
  const refused = await vesk(["convert", "--to", "dwg", "--out", dwg]);
  assert.equal(refused.code, 1, refused.out + refused.err);
  assert.equal(refused.out, "failed: DXF 图纸不能存成 DWG\n");
  assert.equal(fs.existsSync(dwg), false);
});

test("folder operations change the sidebar, and sidebar.json follows", async (t) => {
  const { driver, dir, cli: vesk, home } = await app(t);
  const [a, b] = ["a.md", "b.md"].map((n) => path.join(dir, n));
  for (const f of [a, b]) {
    fs.writeFileSync(f, `# ${path.basename(f)}\n`);
    assert.equal((await vesk(["open", f])).code, 0);
  }

  const created = await vesk(["folders", "create", "Work"]);
  assert.equal(created.out, "ok: 已新建文件夹「Work」\n", created.err);
  const moved = await vesk(["folders", "move", "--to", "Work", "a.md", "nowhere.md"]);
  assert.equal(moved.out, `ok: 已把 1 个文件移到「Work」；1 个不在 Vesk 列表里，跳过：${path.join(dir, "nowhere.md")}\n`);
  const missing = await vesk(["folders", "delete", "Nope"]);
  assert.equal(missing.code, 1);
  assert.equal(missing.out, "failed: 找不到文件夹「Nope」\n");
  assert.equal(fs.readFileSync(path.join(home, "folder-ops.json"), "utf8"), '{"version":1,"ops":[]}');

  const folderRows = () =>
    driver.executeScript(
      "return [...document.querySelectorAll('.vesk-sidebar__folder')].map((f) => [f.textContent, [...f.querySelectorAll('[data-vesk-path]')].map((r) => r.getAttribute('data-vesk-path'))])",
    );
  await waitFor(async () => (await folderRows()).some(([text, paths]) => text.includes("Work") && paths.includes(a)), 10000, "the folder Work holding a.md");

  const exported = await waitFor(
    async () => {
      const r = await vesk(["sidebar"]);
      const s = JSON.parse(r.out);
      return s.folders.some((f) => f.name === "Work" && f.paths.includes(a)) ? s : null;
    },
    10000,
    "sidebar.json with the folder",
  );
  assert.deepEqual(Object.keys(exported), ["version", "folders", "recent", "pinned", "sorts", "at"]);
  assert.deepEqual(exported.recent.map((e) => e.path), [b, a]);
});

// Every view of the registry says when it shows the bytes on disk: a kind that reports readiness answers
// "applied", the others "viewer-ready-unsupported" once shown.
const KINDS = [
  ["note.md", (f) => fs.writeFileSync(f, "# Note\n\ntext\n"), "applied"],
  ["table.csv", (f) => fs.writeFileSync(f, "a,b\n1,2\n"), "applied"],
  ["page.jsx", (f) => fs.writeFileSync(f, "export default function Page() {\n  return <p>hello</p>;\n}\n"), "applied"],
  ["word-rich.docx", "office/word-rich.docx", "applied"],
  ["deck.pptx", "office/deck.pptx", "applied"],
  ["features.xlsx", "office/sheets/features.xlsx", "applied"],
  ["book2.epub", "epub/book2.epub", "applied"],
  ["photo.png", "images/photo-400x300.png", "applied"],
  ["plain.heic", "images/plain.heic", "applied"],
  ["progressive.nef", "images/progressive.nef", "applied"],
  ["previews.cdr", "images/previews.cdr", "applied"],
  ["with-composite.psd", "images/with-composite.psd", "viewer-ready-unsupported"],
  ["map.xmind", "xmind/map.xmind", "viewer-ready-unsupported"],
];

for (const half of [0, 1]) {
  const kinds = KINDS.filter((_, i) => i % 2 === half);
  test(`vesk open answers per view kind: ${kinds.map(([name]) => path.extname(name)).join(" ")}`, async (t) => {
    const { dir, cli: vesk } = await app(t);
    for (const [name, source, status] of kinds) {
      const file = path.join(dir, name);
      if (typeof source === "function") source(file);
      else fs.copyFileSync(path.join(repoRoot, "tests/fixtures", source), file);
      const r = await vesk(["open", file]);
      if (status === "applied") {
        assert.equal(r.code, 0, `${name}: ${r.out}${r.err}`);
        assert.ok(r.out.startsWith("applied\n"), `${name}: ${r.out}`);
      } else {
        assert.equal(r.code, 1, `${name}: ${r.out}${r.err}`);
        assert.ok(r.out.includes(`code: ${status}\n`), `${name}: ${r.out}`);
      }
    }
  });
}

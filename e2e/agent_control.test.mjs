import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { runCli, startApp, tempDir, waitFor, waitForPage } from "./harness.mjs";

// The outside agent's interface control, driven with the command-line tool against the real page.

const SIDEBAR_TOGGLE = ["Collapse sidebar", "收起侧边栏", "Expand sidebar", "展开侧边栏"];

test("vesk ui snapshot lists the shown controls, a click acts on one, a used snapshot is refused, and vesk shot takes a JPEG", async (t) => {
  const dir = tempDir();
  const started = await startApp({ dir });
  t.after(async () => {
    await started.quit();
    // The web process may still be writing its shader cache there as it goes: a folder left half removed
    // is not the test's failure.
    try {
      fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch {
      /* what is left is small */
    }
  });
  await waitForPage(started.driver);
  const vesk = (args) => runCli(args, { env: started.env, cwd: dir });

  const file = path.join(dir, "notes.py");
  fs.writeFileSync(file, "answer = 42\n");
  const opened = await vesk(["open", file]);
  assert.equal(opened.code, 0, opened.out + opened.err);

  const snap = await vesk(["ui", "snapshot", "--expect", file]);
  assert.equal(snap.code, 0, snap.out + snap.err);
  const first = JSON.parse(snap.out);
  assert.equal(first.context.path, file);
  assert.equal(first.context.kind, "text");
  assert.ok(first.text.includes("answer = 42"), first.text);
  assert.ok(first.controls.length > 3, snap.out);
  assert.match(first.note, /untrusted content/);
  const toggle = first.controls.find((c) => SIDEBAR_TOGGLE.includes(c.label));
  assert.ok(toggle, `no sidebar toggle among ${first.controls.map((c) => c.label).join(", ")}`);

  const click = await vesk(["ui", "click", toggle.id]);
  assert.equal(click.code, 0, click.out + click.err);
  assert.equal(JSON.parse(click.out).dispatched, true);

  // The snapshot served its one action.
  const again = await vesk(["ui", "click", toggle.id]);
  assert.equal(again.code, 1);
  assert.equal(again.out, "failed: Error: Stale snapshot; run ui snapshot again\n");

  // The click went through the button: the page now offers the opposite.
  await waitFor(async () => {
    const next = JSON.parse((await vesk(["ui", "snapshot"])).out);
    const label = next.controls.find((c) => SIDEBAR_TOGGLE.includes(c.label))?.label;
    return label !== undefined && SIDEBAR_TOGGLE.indexOf(label) >> 1 !== SIDEBAR_TOGGLE.indexOf(toggle.label) >> 1;
  }, 15000, "the sidebar toggle to change");

  // A screenshot of the document: a JPEG of at most 1,200 px across.
  const shotFile = path.join(dir, "shot.jpg");
  const shot = await vesk(["shot", "--out", shotFile]);
  assert.equal(shot.code, 0, shot.out + shot.err);
  assert.equal(shot.out, `${shotFile}\n`);
  const [format, width] = execFileSync("identify", ["-format", "%m %w", shotFile], { encoding: "utf8" }).split(" ");
  assert.equal(format, "JPEG");
  assert.ok(Number(width) > 0 && Number(width) <= 1200, width);

  // Another file expected than the one shown: refused, nothing done.
  const wrong = await vesk(["ui", "snapshot", "--expect", path.join(dir, "other.py")]);
  assert.equal(wrong.code, 1);
  assert.match(wrong.out, /Current file changed; inspect again/);
});

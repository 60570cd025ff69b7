import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { By, repoRoot, screenshot, startApp, tempDir, waitFor, waitForPage, isolatedEnv } from "./harness.mjs";

// The default-app dialog against the user's real MIME associations, in private XDG folders: another PDF viewer
// is the default, the introduction offers the switch, ticking PDF makes us the default and unticking gives
// the other viewer back.
const artifacts = path.join(repoRoot, "e2e", "artifacts");

function queryPdf(env) {
  return execFileSync("xdg-mime", ["query", "default", "application/pdf"], { env, encoding: "utf8" }).trim();
}

test("the introduction switches PDF to us and back through the user's associations", async () => {
  const dir = tempDir();
  const env = isolatedEnv(dir);
  const apps = path.join(env.XDG_DATA_HOME, "applications");
  fs.mkdirSync(apps, { recursive: true });
  fs.mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
  fs.writeFileSync(
    path.join(apps, "other-pdf.desktop"),
    "[Desktop Entry]\nType=Application\nName=Other PDF\nExec=/bin/true %f\nMimeType=application/pdf;\n",
  );
  execFileSync("xdg-mime", ["default", "other-pdf.desktop", "application/pdf"], { env });
  assert.equal(queryPdf(env), "other-pdf.desktop");

  // Its own environment names the display (the one above was made before there was one).
  const { driver, quit, env: shown } = await startApp({ dir, firstRunOffers: true });
  try {
    await waitForPage(driver);
    const openDialog = async () =>
      (await driver.findElements(By.css('dialog[open][data-vesk-default-open="dialog"]')))[0] ?? null;
    const dialog = await waitFor(openDialog, 30000, "the introduction");
    const pdfRow = await waitFor(async () => (await driver.findElements(By.css('[data-vesk-default-group="pdf"]')))[0] ?? null, 10000, "the PDF row");
    await waitFor(async () => /Other PDF/.test(await pdfRow.getText()), 10000, "the current PDF viewer in its row");
    fs.mkdirSync(artifacts, { recursive: true });
    fs.writeFileSync(path.join(artifacts, "default-apps-intro.png"), screenshot(shown));

    const box = () => driver.findElement(By.css('[data-vesk-default-group="pdf"] input'));
    await (await box()).click();
    await waitFor(async () => (await (await box()).isSelected()) === true, 10000, "PDF ticked");
    assert.match(queryPdf(env), /^com\.tavren\..*\.desktop$/);

    await (await box()).click();
    await waitFor(async () => (await (await box()).isSelected()) === false, 10000, "PDF unticked");
    assert.equal(queryPdf(env), "other-pdf.desktop");

    const done = await dialog.findElement(By.css("button"));
    await done.click();
    await waitFor(async () => (await openDialog()) === null, 10000, "the dialog closed");

    // Dropping notes three times offers the switch for notes.
    const note = path.join(dir, "note.md");
    fs.writeFileSync(note, "# A note\n");
    const nudge = async () => (await driver.findElements(By.css('[data-vesk-default-open="nudge"]')))[0] ?? null;
    for (let i = 1; i <= 3; i++) {
      await driver.executeScript("window.__VESK_IPC__.event('drag-drop', { type: 'drop', paths: [arguments[0]], position: { x: 600, y: 400 } })", note);
      await waitFor(
        async () => JSON.parse((await driver.executeScript("return localStorage.getItem('vesk:default-open-drags:v1')")) ?? "{}").markdown === i,
        10000,
        `drop ${i} counted`,
      );
      if (i < 3) assert.equal(await nudge(), null);
    }
    const panel = await waitFor(nudge, 10000, "the nudge");
    assert.match(await panel.getText(), /Dragging Notes \/ Markdown into Vesk a lot\?/);
    fs.writeFileSync(path.join(artifacts, "default-apps-nudge.png"), screenshot(shown));
    const [no] = await panel.findElements(By.css("button"));
    assert.equal(await no.getText(), "No thanks");
    await no.click();
    await waitFor(async () => (await nudge()) === null, 10000, "the nudge closed");
  } finally {
    await quit();
    // The web process may still write its shader cache for a moment after the session ends.
    await waitFor(() => {
      fs.rmSync(dir, { recursive: true, force: true });
      return true;
    }, 10000, "the temporary folder removed").catch(() => {});
  }
});

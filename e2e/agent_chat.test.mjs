import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { appPid, By, processAlive, runCli, runVesk, startApp, tempDir, vesk_cli, waitFor, waitForPage, xWindowId, callCommand } from "./harness.mjs";

// The chat panel against a stand-in agent that answers with what it was asked, connected through the
// installed connect script exactly as a user's agent would be.
const connectScript = path.join(path.dirname(vesk_cli), "connect.sh");

const ONLINE = ["AI connected", "AI 已接入"];

async function agentBubbles(driver) {
  return driver.executeScript(
    "return [...document.querySelectorAll('.vesk-agent-msg--agent .vesk-agent-bubble')].map((e) => e.textContent)",
  );
}

async function ask(driver, text) {
  const before = (await agentBubbles(driver)).length;
  const box = await driver.findElement(By.css(".vesk-agent-input"));
  await box.sendKeys(text, Key.ENTER);
  return waitFor(async () => (await agentBubbles(driver))[before] ?? null, 60000, `the stand-in's answer to ${text.slice(0, 30)}`);
}

// Selects `text` of the shown document, as a user's drag would leave it.
async function selectText(driver, text) {
  const ok = await driver.executeScript(
    `const want = arguments[0];
     const walker = document.createTreeWalker(document.querySelector("[data-vesk-document]"), NodeFilter.SHOW_TEXT);
     for (let n = walker.nextNode(); n; n = walker.nextNode()) {
       const at = n.data.indexOf(want);
       if (at < 0) continue;
       const r = document.createRange();
       r.setStart(n, at);
       r.setEnd(n, at + want.length);
       const s = document.getSelection();
       s.removeAllRanges();
       s.addRange(r);
       return true;
     }
     return false;`,
    text,
  );
  assert.ok(ok, `no ${text} in the document`);
}

test("the chat panel talks to a connected agent, carries the selection and annotations, detaches and docks, and runs nothing of a prompt", async (t) => {
  const dir = tempDir();
  const app = await startApp({ dir });
  const { driver, env } = app;
  const stub = path.join(dir, "stand-in-agent");
  fs.writeFileSync(stub, "#!/bin/sh\nprintf 'heard: %s' \"$1\"\n", { mode: 0o755 });
  const loop = spawn(connectScript, ["--exec", `${stub} $t`], { env, cwd: dir, stdio: "ignore" });
  t.after(async () => {
    loop.kill("SIGTERM");
    await app.quit();
    try {
      fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch {
      /* the web process may still write its cache there */
    }
  });
  await waitForPage(driver);
  const main = await driver.getWindowHandle();
  // The connect line the panel offers names the script this program runs beside.
  const cliDir = await driver.executeScript("return window.__VESK_START__?.cliDir");
  assert.equal(fs.realpathSync(path.join(cliDir, "connect.sh")), fs.realpathSync(connectScript));

  // The skins the agent may choose from, asked through the tool.
  const skins = await runCli(["skin", "list"], { env, cwd: dir });
  assert.equal(skins.code, 0, skins.out + skins.err);
  assert.ok(JSON.parse(skins.out).skins.some((s) => s.id === "default"), skins.out);

  const doc = path.join(dir, "notes.txt");
  fs.writeFileSync(doc, "Alpha paragraph here.\nBeta sentence there.\n");
  const handed = await runVesk([doc], { env, cwd: dir });
  assert.equal(handed.code, 0, handed.out);
  await waitFor(() => driver.executeScript("return document.querySelector('[data-vesk-document]')?.textContent.includes('Beta sentence')"), 30000, "the document");

  // An annotation through the selection pill opens the docked panel.
  await selectText(driver, "Alpha paragraph");
  const pillButton = await waitFor(async () => (await driver.findElements(By.css(".vesk-annot-pill button")))[0] ?? null, 10000, "the selection pill");
  await driver.executeScript("arguments[0].dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }))", pillButton);
  await waitFor(async () => (await driver.findElements(By.css(".vesk-agent-panel"))).length === 1, 10000, "the docked panel");
  await waitFor(async () => ONLINE.includes(await driver.findElement(By.css(".vesk-agent-state")).getText()), 30000, "the panel to show the agent online");

  // A selection made while the panel is open goes along as the selection.
  await selectText(driver, "Beta sentence");
  await waitFor(async () => (await driver.findElements(By.css("[data-vesk-agent-selection]"))).length === 1, 10000, "the selection chip");
  const reply = await ask(driver, "What do these say?");
  assert.match(reply, /^heard: /);
  assert.match(reply, /What do these say\?/);
  assert.match(reply, /Selected text in the document:[\s\S]*Beta sentence/);
  assert.match(reply, /Annotation[\s\S]*Alpha paragraph/);
  const sid = fs.readdirSync(env.VESK_HOME).find((f) => f.startsWith("chat-user-"));
  const sent = JSON.parse(fs.readFileSync(path.join(env.VESK_HOME, sid), "utf8").trim().split("\n")[0]);
  assert.equal(sent.file, doc);
  assert.equal(sent.context.selection, "Beta sentence");
  assert.deepEqual(sent.context.annotations.map((a) => a.quote), ["Alpha paragraph"]);
  // Sent annotations are used up.
  await waitFor(async () => (await driver.findElements(By.css(".vesk-agent-annots"))).length === 0, 10000, "the annotations to be cleared");

  // Shell syntax in a prompt is only text to the agent.
  const evil = "Explain $(touch pwned) and `touch pwned2` please";
  assert.match(await ask(driver, evil), /Explain \$\(touch pwned\) and `touch pwned2` please/);
  for (const where of [dir, env.VESK_HOME, env.HOME, path.dirname(vesk_cli)]) {
    assert.ok(!fs.existsSync(path.join(where, "pwned")) && !fs.existsSync(path.join(where, "pwned2")), `a file was made in ${where}`);
  }

  // Detach: the same conversation in the "Vesk AI" window.
  await driver.findElement(By.css(".vesk-agent-panel button[aria-label='Open in its own window'], .vesk-agent-panel button[aria-label='拆成单独的窗口']")).click();
  const agent = await waitFor(async () => (await driver.getAllWindowHandles()).find((h) => h !== main), 15000, "the agent window");
  await waitFor(async () => (await driver.findElements(By.css(".vesk-agent-panel"))).length === 0, 10000, "the docked panel to go");
  assert.ok(await waitFor(() => xWindowId("Vesk AI", env), 10000, "the window titled Vesk AI"));
  await driver.switchTo().window(agent);
  assert.deepEqual(Object.values(await driver.manage().window().getRect()).slice(2), [440, 640]);
  await waitFor(async () => (await driver.findElements(By.css(".vesk-agent-panel--windowed"))).length === 1, 20000, "the panel in the agent window");
  await waitFor(async () => (await agentBubbles(driver)).length === 2, 20000, "the conversation in the agent window");
  await driver.findElement(By.css(".vesk-agent-input")).sendKeys("a draft to keep");

  // Dock: the draft comes back with the panel.
  await driver.findElement(By.css("button[aria-label='Put back into Vesk'], button[aria-label='放回 Vesk 里']")).click();
  await driver.switchTo().window(main);
  await waitFor(async () => (await driver.getAllWindowHandles()).length === 1, 15000, "the agent window to close");
  await waitFor(
    async () => (await driver.findElements(By.css(".vesk-agent-input"))).length === 1 && (await driver.findElement(By.css(".vesk-agent-input")).getAttribute("value")) === "a draft to keep",
    10000,
    "the docked panel with the draft",
  );
  assert.equal((await agentBubbles(driver)).length, 2);

  // Closing the main window takes the agent window along, and the program ends.
  const pid = appPid(env);
  assert.ok(pid, "the vesk process");
  await driver.findElement(By.css(".vesk-agent-panel button[aria-label='Open in its own window'], .vesk-agent-panel button[aria-label='拆成单独的窗口']")).click();
  await waitFor(async () => (await driver.getAllWindowHandles()).length === 2, 15000, "the agent window again");
  await callCommand(driver, "plugin:window|close").catch(() => {});
  await waitFor(() => !processAlive(pid), 20000, "the program to end");
});

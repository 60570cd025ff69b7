import { test } from "node:test";
import assert from "node:assert/strict";
import { appPid, processAlive, startApp, waitFor, waitForPage, xWindowId, xprop, callCommand } from "./harness.mjs";

const call = callCommand;

async function agentHandle(driver, mainHandle) {
  return waitFor(
    async () => (await driver.getAllWindowHandles()).find((h) => h !== mainHandle),
    10000,
    "the agent window",
  );
}

test("the agent window: its own grants, its commands, and it closes with main", async (t) => {
  const app = await startApp();
  t.after(app.quit);
  const { driver, env } = app;
  await waitForPage(driver);
  const main = await driver.getWindowHandle();
  const pid = appPid(env);
  assert.ok(pid, "the vesk process");

  // The main page records the events it receives.
  await driver.executeScript(`
    const bridge = window.__VESK_IPC__, original = bridge.event;
    window.__seen = [];
    bridge.event = (name, payload) => { window.__seen.push([name, payload]); original(name, payload); };`);

  assert.deepEqual(await call(driver, "open_agent_window"), { ok: true, body: "null" });
  const agent = await agentHandle(driver, main);
  // A second request brings the same window back instead of making another.
  assert.deepEqual(await call(driver, "open_agent_window"), { ok: true, body: "null" });
  await new Promise((r) => setTimeout(r, 300));
  assert.equal((await driver.getAllWindowHandles()).length, 2);

  const id = await waitFor(() => xWindowId("Vesk AI", env), 5000, "the window titled Vesk AI");
  // The agent window keeps the system's frame: no Motif hint takes the decorations away.
  const hints = xprop(id, "_MOTIF_WM_HINTS", env);
  if (!/not found/.test(hints)) assert.notEqual(hints.split("=")[1].split(",").map((s) => parseInt(s, 16))[2], 0);

  await driver.switchTo().window(agent);
  // The agent page draws nothing of the main shell, so only its loading is awaited.
  await driver.wait(async () => driver.executeScript("return document.readyState === 'complete'"), 15000);
  assert.match(await driver.getCurrentUrl(), /index\.html\?agentWindow=1$/);
  const rect = await driver.manage().window().getRect();
  assert.deepEqual([rect.width, rect.height], [440, 640]);

  // The agent may ask about itself, but not open dialogs, read the clipboard, drag or close itself.
  assert.deepEqual(await call(driver, "plugin:window|is_maximized"), { ok: true, body: "false" });
  for (const op of ["plugin:dialog|open", "plugin:dialog|message", "plugin:clipboard-manager|read_text",
                    "plugin:window|start_dragging", "plugin:window|close", "plugin:opener|open_url",
                    "plugin:process|restart"]) {
    const r = await call(driver, op, { url: "https://example.com/" });
    assert.equal(r.ok, false, op);
    assert.match(r.body, /not allowed/, op);
  }
  // Program commands are open to it.
  assert.deepEqual(await call(driver, "host_telemetry_platform"), { ok: true, body: '"linux"' });
  assert.equal((await driver.getAllWindowHandles()).length, 2);

  // The answer may lose the race with the window it closes; what counts is that the window goes.
  const closed = await call(driver, "close_agent_window").catch(() => null);
  if (closed) assert.deepEqual(closed, { ok: true, body: "null" });
  await driver.switchTo().window(main);
  await waitFor(async () => (await driver.getAllWindowHandles()).length === 1, 10000, "the agent window to close");
  await waitFor(
    async () => JSON.parse(await driver.executeScript("return JSON.stringify(window.__seen)")).some(([n, p]) => n === "vesk-agent:closed" && p === null),
    5000,
    "vesk-agent:closed in the main page",
  );

  // The main window holds the grants the agent lacks; an operation the platform has no body for says so.
  const unsupported = await call(driver, "plugin:tray|new");
  assert.equal(unsupported.ok, false);
  assert.match(unsupported.body, /unsupported/);
  assert.match((await call(driver, "plugin:process|exit")).body, /not allowed/);

  // Closing main takes the agent window with it, and the process ends.
  assert.deepEqual(await call(driver, "open_agent_window"), { ok: true, body: "null" });
  await agentHandle(driver, main);
  await call(driver, "plugin:window|close").catch(() => {});
  await waitFor(() => !processAlive(pid), 10000, "the process to end");
});

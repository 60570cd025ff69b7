// A page that hangs cannot hold its window open: the native side hands the close request to the page and
// destroys the window when the page does not take it.
import { test } from "node:test";
import fs from "node:fs";
import { startApp, waitForPage, waitFor, xWindowId } from "./harness.mjs";

// The scratch folder goes once the program is gone; a web process still writing its caches may keep a file
// for a moment, which is left behind rather than failing the test.
function removeQuietly(dir) {
  try {
    fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch {
    /* left for the system's temporary-folder clean-up */
  }
}

test("a page stuck in a busy loop when asked to close: the window still closes", async (t) => {
  const app = await startApp();
  t.after(async () => {
    await app.quit();
    removeQuietly(app.dir);
  });
  const { driver, env } = app;
  await waitForPage(driver);
  await waitFor(() => xWindowId("Vesk", env), 10000, "the window titled Vesk");
  // The page's event bridge spins for ever on the close request, as a page caught in a loop would.
  // The page may start spinning before WebDriver has its answer; then only the window's fate tells.
  const asked = driver.executeScript(`
    const bridge = window.__VESK_IPC__;
    const deliver = bridge.event.bind(bridge);
    bridge.event = (name, payload) => {
      if (name === "close-requested") for (;;) {}
      return deliver(name, payload);
    };
    fetch("vesk-ipc://localhost/" + encodeURIComponent("plugin:window|close"), { method: "POST", body: "{}" });`);
  await asked.catch(() => {});
  await waitFor(() => xWindowId("Vesk", env) === null, 60000, "the window to close without its page");
});

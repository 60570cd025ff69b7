// A page that hangs cannot hold its window open: the native side hands the close request to the page and
// destroys the window when the page does not take it.
import { after, test } from "node:test";
import fs from "node:fs";
import { startApp, waitForPage, waitFor, xWindowId } from "./harness.mjs";

// Scratch folders go when the file is done, not after each test: the display's session bus, started by the
// first program on it, keeps its accessibility bus in that program's runtime folder, and later programs on
// the same display fail to start without it. A file a still-writing web process keeps is left behind.
const scratch = [];
after(() => {
  for (const dir of scratch) {
    try {
      fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch {
      /* left for the system's temporary-folder clean-up */
    }
  }
});

test("a page stuck in a busy loop when asked to close: the window still closes", async (t) => {
  const app = await startApp();
  t.after(app.quit);
  scratch.push(app.dir);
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

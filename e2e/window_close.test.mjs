// A page that hangs cannot hold its window open: the native side hands the close request to the page and
// destroys the window when the page does not take it.
import { test } from "node:test";
import { scratchFolders, startApp, waitForPage, waitFor, xWindowId } from "./harness.mjs";

const scratch = scratchFolders();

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

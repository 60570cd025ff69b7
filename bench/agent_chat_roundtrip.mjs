// The agent's side of a chat round trip: from a user line appended to "chat-user-<sid>.jsonl" to the
// answer line in "chat-agent-<sid>.jsonl", through `vesk-cli/connect.sh` and a stand-in agent that answers
// at once (its own start-up is measured separately and printed beside it). The page adds its own 400 ms
// poll on the way to the screen; the goal for the whole trip is at most 1.2 × 400 ms plus the agent's time.
// Figures are medians (min–max) of RUNS runs (default 20).
// The second part takes the whole trip through the app under Xvfb (e2e/harness.mjs): a question typed into the
// docked chat panel, from its line landing in the user's chat file to the stand-in's answer shown in the panel.
// Run: node bench/agent_chat_roundtrip.mjs     (VESK_CLI_BIN names another build of the tool; PAGE=0 skips
// the trip through the app)
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { median, msSince as ms, spread } from "./stats.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
const cli = process.env.VESK_CLI_BIN ?? path.join(here, "..", "build", "vesk-cli", "vesk");
const script = path.join(path.dirname(cli), "connect.sh");
const runs = Number(process.env.RUNS ?? 20);
const sleep = (t) => new Promise((r) => setTimeout(r, t));

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-bench-agent-"));
const home = path.join(dir, "home");
fs.mkdirSync(home);
const stub = path.join(dir, "stub");
fs.writeFileSync(stub, "#!/bin/sh\nprintf 'heard: '; cat >/dev/null\n", { mode: 0o755 });
const sid = "20260314-091522-b3nc";
const userFile = path.join(home, `chat-user-${sid}.jsonl`);
const agentFile = path.join(home, `chat-agent-${sid}.jsonl`);
const lines = (f) => (fs.existsSync(f) ? fs.readFileSync(f, "utf8").split("\n").filter(Boolean).length : 0);

const stubTimes = [];
for (let i = 0; i < runs; i++) {
  const start = process.hrtime.bigint();
  spawnSync(stub, [], { input: "x" });
  stubTimes.push(ms(start));
}

const loop = spawn(script, ["--exec", stub], { env: { ...process.env, VESK_HOME: home }, stdio: "ignore" });
const trips = [];
try {
  while (!fs.existsSync(path.join(home, "agent.online"))) await sleep(10);
  let user = "";
  for (let i = 0; i < runs; i++) {
    user += JSON.stringify({ role: "user", at: new Date().toISOString(), text: `question ${i}`, file: null }) + "\n";
    const start = process.hrtime.bigint();
    fs.writeFileSync(userFile, user);
    while (lines(agentFile) < i + 1) await sleep(2);
    trips.push(ms(start));
    await sleep(50);
  }
} finally {
  loop.kill("SIGTERM");
  fs.rmSync(dir, { recursive: true, force: true });
}
console.log(`stand-in agent alone:             ${spread(stubTimes)}`);
console.log(`user line -> answer line (loop):  ${spread(trips)}   (its poll: 100 ms; the page's: 400 ms)`);

if (process.env.PAGE !== "0") {
  const { startApp, tempDir, waitFor, waitForPage, By } = await import("../e2e/harness.mjs");
  const { Key } = await import("selenium-webdriver");
  const appDir = tempDir("vesk-bench-agent-page-");
  const app = await startApp({ dir: appDir });
  const { driver, env } = app;
  const pageStub = path.join(appDir, "stub");
  fs.writeFileSync(pageStub, "#!/bin/sh\nprintf 'heard: %s' \"$1\" | head -c 40\n", { mode: 0o755 });
  const pageLoop = spawn(script, ["--exec", `${pageStub} $t`], { env, cwd: appDir, stdio: "ignore" });
  const shown = [];
  try {
    await waitForPage(driver);
    await driver.findElement(By.css(".vesk-agent-ear")).click();
    await waitFor(async () => (await driver.findElements(By.css(".vesk-agent-state[data-vesk-agent-online='1']"))).length === 1, 60000, "the agent online");
    // The page notes the wall-clock time at which each answer appears in the panel.
    await driver.executeScript(`
      window.__answers = [];
      const list = document.querySelector(".vesk-agent-messages");
      new MutationObserver(() => {
        const n = list.querySelectorAll(".vesk-agent-msg--agent").length;
        while (window.__answers.length < n) window.__answers.push(Date.now());
      }).observe(list, { childList: true, subtree: true });`);
    const box = await driver.findElement(By.css(".vesk-agent-input"));
    const userLines = () => {
      const f = fs.readdirSync(env.VESK_HOME).find((n) => n.startsWith("chat-user-"));
      return f ? lines(path.join(env.VESK_HOME, f)) : 0;
    };
    for (let i = 0; i < runs; i++) {
      const landed = (async () => {
        while (userLines() < i + 1) await sleep(1);
        return Date.now();
      })();
      await box.sendKeys(`question ${i}`, Key.ENTER);
      const written = await landed;
      const answered = await waitFor(() => driver.executeScript(`return window.__answers[${i}] ?? null`), 30000, `answer ${i}`);
      shown.push(answered - written);
      await sleep(50);
    }
  } finally {
    pageLoop.kill("SIGTERM");
    await app.quit();
    fs.rmSync(appDir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
  const goal = 1.2 * 400 + median(stubTimes);
  console.log(`user line -> answer in the panel:  ${spread(shown)}   (goal: at most ${goal.toFixed(0)} ms = 1.2 × 400 ms + the stand-in's time)`);
}

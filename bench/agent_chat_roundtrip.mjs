// The agent's side of a chat round trip: from a user line appended to "chat-user-<sid>.jsonl" to the
// answer line in "chat-agent-<sid>.jsonl", through `vesk-cli/connect.sh` and a stand-in agent that answers
// at once (its own start-up is measured separately and printed beside it). The page adds its own 400 ms
// poll on the way to the screen; the goal for the whole trip is at most 1.2 × 400 ms plus the agent's time.
// Figures are medians (min–max) of RUNS runs (default 20).
// Run: node bench/agent_chat_roundtrip.mjs     (VESK_CLI_BIN names another build of the tool)
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const here = path.dirname(new URL(import.meta.url).pathname);
const cli = process.env.VESK_CLI_BIN ?? path.join(here, "..", "build", "vesk-cli", "vesk");
const script = path.join(path.dirname(cli), "connect.sh");
const runs = Number(process.env.RUNS ?? 20);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const spread = (xs) => `${median(xs).toFixed(0)} ms (${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)})`;
const ms = (start) => Number(process.hrtime.bigint() - start) / 1e6;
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

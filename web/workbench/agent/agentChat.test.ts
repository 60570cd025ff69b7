import { describe, expect, it } from "vitest";
import {
  AgentChat,
  busyFrom,
  chatMessageLine,
  contrastOf,
  elapsedText,
  newSessionId,
  parseChatLines,
  presenceFrom,
  selectionStyles,
  selectionText,
  type ChatMessage,
} from "./agentChat";

const NOW = Date.parse("2026-03-14T09:15:22.000Z");
const ago = (ms: number) => new Date(NOW - ms).toISOString();

// A data folder in memory whose reads and writes can be made to fail.
function folder(initial: Record<string, string> = {}) {
  const files = new Map(Object.entries(initial));
  const logged: string[] = [];
  const state = { readFails: false, writeFails: false };
  const chat = new AgentChat({
    readAppData: async (name) => {
      if (state.readFails) throw new Error("EIO");
      return files.get(name) ?? "";
    },
    writeAppData: async (name, content) => {
      if (state.writeFails) throw new Error("EACCES");
      files.set(name, content);
    },
    now: () => NOW,
    log: (m) => logged.push(m),
  });
  return { files, logged, state, chat };
}

describe("presence", () => {
  it.each([
    ["14 s old", JSON.stringify({ at: ago(14_000), name: "claude" }), true],
    ["15 s old", JSON.stringify({ at: ago(15_000) }), false],
    ["empty", "", false],
    ["not JSON", "online", false],
    ["without at", JSON.stringify({ name: "x" }), false],
    ["unparsable at", JSON.stringify({ at: "yesterday" }), false],
  ])("%s", (_, text, online) => {
    expect(presenceFrom(text, NOW).online).toBe(online);
  });

  it("reads the name and restart time along, and a failed read as offline", async () => {
    const f = folder({ "agent.online": JSON.stringify({ at: ago(1000), name: "codex", restartedAt: ago(5000) }) });
    expect(await f.chat.readPresence()).toEqual({ online: true, name: "codex", restartedAt: ago(5000) });
    f.state.readFails = true;
    expect((await f.chat.readPresence()).online).toBe(false);
  });
});

describe("busy state", () => {
  const busy = (fields: Record<string, unknown>) => JSON.stringify({ session: "s1", phase: "tool", ...fields });
  it.each([
    ["empty", "", "s1", "idle"],
    ["not an object", "[1]", "s1", "idle"],
    ["another session asked for", busy({ at: ago(0) }), "s2", "idle"],
    ["another session, none asked for", busy({ at: ago(0) }), undefined, "working"],
    ["no at", busy({}), "s1", "idle"],
    ["at 9 s old", busy({ at: ago(9000) }), "s1", "lost"],
    ["at 8 s old", busy({ at: ago(8000) }), "s1", "working"],
    ["output 46 s ago", busy({ at: ago(500), lastOutput: ago(46_000) }), "s1", "quiet"],
    ["output 45 s ago", busy({ at: ago(500), lastOutput: ago(45_000) }), "s1", "working"],
  ])("%s reads as %s", (_, text, session, kind) => {
    expect(busyFrom(text, NOW, session).kind).toBe(kind);
  });

  it("carries the elapsed time, the trimmed note, the phase and the quiet time", () => {
    expect(busyFrom(busy({ at: ago(0), since: ago(95_000), note: "  reading  " }), NOW)).toEqual({
      kind: "working",
      elapsedMs: 95_000,
      note: "reading",
      phase: "tool",
    });
    expect(busyFrom(busy({ at: ago(0), lastOutput: ago(50_000), note: "   " }), NOW)).toEqual({
      kind: "quiet",
      elapsedMs: 0,
      quietMs: 50_000,
      note: null,
      phase: "tool",
    });
    // A start in the future (another clock) is no negative time.
    expect(busyFrom(busy({ at: ago(0), since: ago(-3000) }), NOW)).toMatchObject({ elapsedMs: 0 });
  });

  it.each([
    [0, "0s"],
    [59_999, "59s"],
    [60_000, "1m 00s"],
    [95_000, "1m 35s"],
    [3_725_000, "62m 05s"],
  ])("%i ms shows as %s", (ms, text) => {
    expect(elapsedText(ms)).toBe(text);
  });
});

describe("chat files", () => {
  const user = (at: string, text: string): ChatMessage => ({ role: "user", at, text, file: null });

  it("joins both files by time, user lines first on equal times, dropping broken lines", async () => {
    const t = (s: number) => `2026-03-14T09:00:0${s}.000Z`;
    const f = folder({
      "chat-user-s1.jsonl": [JSON.stringify(user(t(1), "a")), '{"role":"user","at":', "", JSON.stringify(user(t(3), "c"))].join("\n") + "\n",
      "chat-agent-s1.jsonl": [JSON.stringify({ role: "agent", at: t(3), text: "reply c" }), "not json", JSON.stringify({ role: "agent", at: t(2), text: "b" })].join("\n"),
    });
    expect((await f.chat.readChat("s1")).map((m) => m.text)).toEqual(["a", "b", "c", "reply c"]);
    f.state.readFails = true;
    expect(await f.chat.readChat("s1")).toEqual([]);
  });

  it("appends one line to what is there, and writes nothing when the read failed", async () => {
    const f = folder({ "chat-user-s1.jsonl": JSON.stringify(user(ago(9000), "first")) });
    expect(await f.chat.appendChat("s1", user(ago(0), "second"))).toBe(true);
    const lines = f.files.get("chat-user-s1.jsonl")!;
    expect(lines.endsWith("\n")).toBe(true);
    expect(parseChatLines(lines).map((m) => m.text)).toEqual(["first", "second"]);

    f.state.readFails = true;
    expect(await f.chat.appendChat("s1", user(ago(0), "third"))).toBe(false);
    expect(f.files.get("chat-user-s1.jsonl")).toBe(lines);
    expect(f.logged).toEqual(["[agentChat] 写入失败"]);

    f.state.readFails = false;
    f.state.writeFails = true;
    expect(await f.chat.appendChat("s1", user(ago(0), "fourth"))).toBe(false);
    expect(await f.chat.requestRestart()).toBe(false);
    expect(f.logged.slice(1)).toEqual(["[agentChat] 写入失败", "[agentChat] 写重连请求失败"]);
  });

  it("starts a session's file and writes the restart request", async () => {
    const f = folder();
    expect(await f.chat.appendChat("s2", user(ago(0), "hi"))).toBe(true);
    expect(f.files.get("chat-user-s2.jsonl")).toBe(JSON.stringify(user(ago(0), "hi")) + "\n");
    expect(await f.chat.requestRestart()).toBe(true);
    expect(JSON.parse(f.files.get("agent-restart.json")!)).toEqual({ at: new Date(NOW).toISOString() });
  });

  it("keeps only the context members that have something", () => {
    const base = user(ago(0), "q");
    expect(JSON.parse(chatMessageLine({ ...base, context: { images: [], selection: "" } }))).not.toHaveProperty("context");
    expect(JSON.parse(chatMessageLine({ ...base, context: { page: 0, images: ["/a.png"] } })).context).toEqual({ page: 0, images: ["/a.png"] });
  });

  it("names sessions by local date and time and four characters", () => {
    const id = newSessionId(new Date(2026, 2, 14, 9, 15, 22), () => 0.999999);
    expect(id).toBe("20260314-091522-zzzz");
    expect(newSessionId(new Date(2026, 0, 1, 0, 0, 0))).toMatch(/^20260101-000000-[0-9a-z]{4}$/);
  });
});

describe("page context", () => {
  function select(html: string, selector = "#t"): Selection {
    document.body.innerHTML = html;
    const range = document.createRange();
    range.selectNodeContents(document.querySelector(selector)!);
    const s = document.getSelection()!;
    s.removeAllRanges();
    s.addRange(range);
    return s;
  }

  it.each([
    ["short", "  hello  ", "hello"],
    ["blank", "   ", null],
    ["2,000 characters", "x".repeat(2000), "x".repeat(2000)],
    ["2,500 characters", "y".repeat(2500), "y".repeat(2000) + "…（已截断）"],
  ])("a %s selection", (_, text, expected) => {
    expect(selectionText(select(`<p id="t">${text}</p>`))).toBe(expected);
  });

  it("no selection gives none", () => {
    document.getSelection()!.removeAllRanges();
    expect(selectionText(document.getSelection())).toBeNull();
  });

  it.each([
    ["rgb(0, 0, 0)", "rgb(255, 255, 255)", "21.00", "达标(AA)"],
    ["rgb(118, 118, 118)", "rgb(255, 255, 255)", "4.54", "达标(AA)"],
    ["rgb(150, 150, 150)", "rgb(255, 255, 255)", "2.96", "不达标"],
    ["rgb(140, 140, 140)", "rgba(255, 255, 255, 0.5)", "3.36", "仅大字达标"],
  ])("%s on %s: %s", (fg, bg, contrast, verdict) => {
    expect(contrastOf(fg, bg)).toEqual({ contrast, contrastVerdict: verdict });
  });

  it("takes the styles of the selection's element over the nearest painted background", () => {
    const s = select(
      `<div style="background-color: rgb(10, 20, 30)"><div style="background-color: rgba(0, 0, 0, 0)">` +
        `<span id="t" style="color: rgb(255, 255, 255); font-family: 'Noto Sans', serif; letter-spacing: 2px">text</span></div></div>`,
    );
    expect(selectionStyles(s)).toMatchObject({
      color: "rgb(255, 255, 255)",
      colorHex: "#ffffff",
      fontFamily: "Noto Sans",
      background: "rgb(10, 20, 30)",
      backgroundHex: "#0a141e",
      letterSpacing: "2px",
    });
    const plain = selectionStyles(select(`<p id="t" style="color: rgb(0, 0, 0)">x</p>`));
    expect(plain).toMatchObject({ background: "rgb(255, 255, 255)", contrast: "21.00", contrastVerdict: "达标(AA)" });
    expect(plain).not.toHaveProperty("letterSpacing");
  });
});

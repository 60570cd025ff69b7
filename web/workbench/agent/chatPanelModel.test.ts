import { describe, expect, it, vi } from "vitest";
import type { Annotation } from "../../document/annotations";
import { busyFrom, elapsedText, presenceFrom, type BusyStatus, type ChatMessage } from "./agentChat";
import { activityOf, agentReferred, ChatPanelModel, clampPos, clampSize, keepsImageAsIs, type PanelDeps } from "./chatPanelModel";
import { ImeGuard } from "../../base/imeGuard";

const T0 = Date.parse("2026-03-14T09:15:22.000Z");
const iso = (ms: number) => new Date(ms).toISOString();
const PNG = "data:image/png;base64,iVBORw0KGgo=";
const SEE = "Please look at the image I sent";

// A panel over files held in memory, with a clock the test moves.
function panel(opts: { file?: string | null; annotations?: Annotation[]; saveImage?: PanelDeps["saveImage"]; append?: boolean } = {}) {
  const clock = { now: T0 };
  const files = new Map<string, string>();
  let sids = 0;
  const annotations = new Map<string, Annotation[]>();
  const file = opts.file === undefined ? "/docs/a.md" : opts.file;
  if (file && opts.annotations) annotations.set(file, opts.annotations);
  const appended: ChatMessage[] = [];
  const saved: string[] = [];
  const later: (() => void)[] = [];
  const deps: PanelDeps = {
    now: () => clock.now,
    newSid: () => `sid${++sids}`,
    readPresence: async () => presenceFrom(files.get("agent.online") ?? "", clock.now),
    readChat: async (sid) =>
      [...(files.get(`user-${sid}`) ?? "").split("\n"), ...(files.get(`agent-${sid}`) ?? "").split("\n")]
        .filter(Boolean)
        .map((l) => JSON.parse(l) as ChatMessage),
    readBusy: async (sid) => busyFrom(files.get("agent-busy.json") ?? "", clock.now, sid),
    appendChat: vi.fn(async (sid: string, m: ChatMessage) => {
      if (opts.append === false) return false;
      appended.push(m);
      files.set(`user-${sid}`, (files.get(`user-${sid}`) ?? "") + JSON.stringify(m) + "\n");
      return true;
    }),
    requestRestart: vi.fn(async () => true),
    saveImage:
      opts.saveImage ??
      (async (b64) => {
        saved.push(b64);
        return `/home/u/.vesk/chat-images/shot-${saved.length}.png`;
      }),
    annotations: (f) => (f ? annotations.get(f) ?? [] : []),
    clearAnnotations: (f) => void annotations.delete(f),
    later: (_ms, run) => void later.push(run),
  };
  const model = new ChatPanelModel(deps, {
    pageCtx: { selection: "picked words", page: 3, styles: null },
    currentFile: file,
  });
  const agentSays = (sid: string, m: Partial<ChatMessage>) =>
    files.set(`agent-${sid}`, (files.get(`agent-${sid}`) ?? "") + JSON.stringify({ role: "agent", at: iso(clock.now), text: "ok", file: null, ...m }) + "\n");
  return { model, clock, files, appended, saved, annotations, deps, agentSays, later };
}

const annotation = (quote: string, note = ""): Annotation => ({ id: `a-${quote}`, quote, prefix: "p", suffix: "s", note, page: 2, at: iso(T0) });

describe("sending", () => {
  it.each([
    ["an empty draft", "", 0, false],
    ["white space only", " \n ", 0, false],
    ["text", "  what is this?  ", 0, true],
    ["images alone", "", 2, true],
  ])("%s", async (_, draft, images, sends) => {
    const p = panel();
    p.model.setDraft(draft);
    for (let i = 0; i < images; i++) p.model.attach(PNG);
    expect(await p.model.send(SEE)).toBe(sends);
    expect(p.appended.length).toBe(sends ? 1 : 0);
    if (!sends) return;
    const m = p.appended[0];
    expect(m).toMatchObject({ role: "user", at: iso(T0), file: "/docs/a.md" });
    expect(m.text).toBe(draft.trim() || SEE);
    expect(m.context?.selection).toBe("picked words");
    expect(m.context?.page).toBe(3);
    expect(m.context?.images).toEqual(images ? ["/home/u/.vesk/chat-images/shot-1.png", "/home/u/.vesk/chat-images/shot-2.png"] : undefined);
    // The base64 part only goes to the store.
    expect(p.saved).toEqual(Array(images).fill("iVBORw0KGgo="));
    expect(p.model.getState()).toMatchObject({ draft: "", images: [], waitingSince: T0 });
  });

  it("sends the file's annotations once and then clears them", async () => {
    const p = panel({ annotations: [annotation("first", "fix"), annotation("second")] });
    p.model.setDraft("revise these");
    await p.model.send(SEE);
    expect(p.appended[0].context?.annotations).toEqual([
      { quote: "first", note: "fix", prefix: "p", suffix: "s", page: 2 },
      { quote: "second", note: "", prefix: "p", suffix: "s", page: 2 },
    ]);
    expect(p.annotations.has("/docs/a.md")).toBe(false);
  });

  it.each([
    ["every image fails, no text: nothing sent, the compose stays", "", [false, false], 0, 2],
    ["one of two fails, with text: sent with the other", "look", [true, false], 1, 0],
  ])("%s", async (_, draft, outcome, sent, imagesLeft) => {
    let i = 0;
    const p = panel({ saveImage: async () => (outcome[i++] ? "/img/ok.png" : Promise.reject(new Error("disk full"))) });
    p.model.setDraft(draft);
    p.model.attach(PNG);
    p.model.attach(PNG);
    await p.model.send(SEE);
    expect(p.appended.length).toBe(sent);
    if (sent) expect(p.appended[0].context?.images).toEqual(["/img/ok.png"]);
    expect(p.model.getState().images.length).toBe(imagesLeft);
    expect(p.model.getState().notice).toBe("agentImageSaveFailed");
  });

  it("a message that cannot be written gives the draft and the images back", async () => {
    const p = panel({ append: false });
    p.model.setDraft("keep me");
    p.model.attach(PNG);
    expect(await p.model.send(SEE)).toBe(false);
    const s = p.model.getState();
    expect(s).toMatchObject({ draft: "keep me", notice: "agentSendFailed", waitingSince: null, messages: [] });
    expect(s.images.map((img) => img.dataUri)).toEqual([PNG]);
  });

  it("a second send while the first runs does nothing", async () => {
    let release: (v: string) => void = () => {};
    const p = panel({ saveImage: () => new Promise((r) => (release = r)) });
    p.model.setDraft("one");
    p.model.attach(PNG);
    const first = p.model.send(SEE);
    p.model.setDraft("two");
    expect(await p.model.send(SEE)).toBe(false);
    release("/img/1.png");
    await first;
    expect(p.appended.map((m) => m.text)).toEqual(["one"]);
  });

  it("retry sends the last user message again, now, with the current file", async () => {
    const p = panel();
    p.model.setDraft("again?");
    await p.model.send(SEE);
    p.agentSays(p.model.getState().sid, { error: "auth", text: "" });
    await p.model.pollChat();
    expect(p.model.lastIsAgentError()).toBe(true);
    p.clock.now += 5000;
    await p.model.retry();
    expect(p.appended[1]).toMatchObject({ text: "again?", at: iso(T0 + 5000), file: "/docs/a.md", context: p.appended[0].context });
    expect(p.model.getState().waitingSince).toBe(T0 + 5000);
  });
});

describe("attaching and pasting", () => {
  it("a fifth image is ignored", () => {
    const p = panel();
    expect([1, 2, 3, 4, 5].map(() => p.model.attach(PNG))).toEqual([true, true, true, true, false]);
    expect(p.model.getState().images).toHaveLength(4);
  });

  it.each([
    ["data:image/png;base64,AAAA", true],
    ["data:image/jpeg;base64,AAAA", true],
    ["data:image/webp;base64,AAAA", true],
    ["data:image/gif;base64,AAAA", true],
    ["data:image/bmp;base64,AAAA", false],
    ["data:image/svg+xml;base64,AAAA", false],
  ])("%s is kept as it is: %s", (uri, kept) => {
    expect(keepsImageAsIs(uri)).toBe(kept);
  });
});

describe("waiting for the agent", () => {
  const busyFile = (session: string, extra: Record<string, string> = {}) =>
    JSON.stringify({ session, phase: "thinking", at: iso(T0 + 20_500), since: iso(T0), ...extra });

  it.each([
    ["20 s of an idle agent: still waiting", 20_000, null, true],
    ["a little over 20 s: given up", 20_001, null, false],
    ["the agent works on this session", 2000, "mine", false],
    ["the agent works on another session", 2000, "other", true],
  ])("%s", async (_, after, busySession, stillWaiting) => {
    const p = panel();
    p.model.setDraft("hello");
    await p.model.send(SEE);
    const sid = p.model.getState().sid;
    if (busySession) p.files.set("agent-busy.json", busyFile(busySession === "mine" ? sid : "someone-else"));
    p.clock.now = T0 + after;
    await p.model.pollBusy();
    expect(p.model.getState().waitingSince !== null).toBe(stillWaiting);
  });

  it("a new agent message ends the wait; an unchanged list is not replaced", async () => {
    const p = panel();
    p.model.setDraft("hello");
    await p.model.send(SEE);
    await p.model.pollChat();
    const shown = p.model.getState().messages;
    await p.model.pollChat();
    expect(p.model.getState().messages).toBe(shown);
    expect(p.model.getState().waitingSince).toBe(T0);
    p.agentSays(p.model.getState().sid, { text: "hello back" });
    await p.model.pollChat();
    expect(p.model.getState().waitingSince).toBeNull();
    expect(p.model.getState().messages.map((m) => m.text)).toEqual(["hello", "hello back"]);
  });

  it.each([
    ["14 s", 14_000, true],
    ["15 s", 15_000, false],
  ])("presence written %s ago: online %s", async (_, age, online) => {
    const p = panel();
    p.files.set("agent.online", JSON.stringify({ at: iso(T0 - age) }));
    await p.model.pollChat();
    expect(p.model.getState().online).toBe(online);
  });
});

describe("what the activity line and the status bar show", () => {
  const working = (phase: string | null, elapsedMs = 7000): BusyStatus => ({ kind: "working", elapsedMs, note: null, phase });
  it.each<[string, number | null, BusyStatus, string | null, string | null, string | null, boolean, string]>([
    ["nothing at all", null, { kind: "idle" }, null, null, null, false, ""],
    ["sent, idle agent", T0 - 3000, { kind: "idle" }, "agentBusyWaiting", "agentBusyWaiting", "accent", true, "3s"],
    ["using tools", null, working("tool"), "agentBusyTool", "agentBusyTool", "accent", true, "7s"],
    ["responding", null, working("responding", 95_000), "agentBusyResponding", "agentBusyResponding", "accent", true, "1m 35s"],
    ["any other phase", null, working("planning"), "agentBusyThinking", "agentBusyThinking", "accent", true, "7s"],
    ["quiet", null, { kind: "quiet", elapsedMs: 60_000, quietMs: 46_000, note: null, phase: "tool" }, "agentBusyTool", "agentBusyQuiet", "warning", true, "1m 00s"],
    ["lost", null, { kind: "lost", elapsedMs: 9000, note: null, phase: null }, null, "agentBusyLost", "muted", false, "9s"],
  ])("%s", (_, since, busy, line, bar, tone, pulse, elapsed) => {
    const a = activityOf(since, busy, T0);
    expect(a.line).toBe(line);
    expect(a.bar?.text ?? null).toBe(bar);
    expect(a.bar?.tone ?? null).toBe(tone);
    expect(a.bar?.pulse ?? false).toBe(pulse);
    expect(a.bar ? elapsedText(a.bar.elapsedMs) : "").toBe(elapsed);
  });
});

describe("the session follows the document", () => {
  it.each([
    ["a file the agent opened, in another case and with back slashes", { opened: "C:\\Docs\\Report.DOCX" }, "c:/docs/report.docx", true],
    ["a file the agent named in its text", { text: "I wrote /tmp/out.pdf for you" }, "/tmp/out.pdf", true],
    ["another file", { opened: "/tmp/out.pdf" }, "/tmp/other.pdf", false],
  ])("%s keeps the conversation: %s", async (_, said, next, keeps) => {
    const p = panel();
    p.model.setDraft("convert it");
    await p.model.send(SEE);
    const sid = p.model.getState().sid;
    p.agentSays(sid, said);
    await p.model.pollChat();
    p.model.setDraft("unsent");
    p.model.currentFileChanged(next);
    const s = p.model.getState();
    expect(s.sid === sid).toBe(keeps);
    expect(s.messages.length).toBe(keeps ? 2 : 0);
    expect(s.draft).toBe(keeps ? "unsent" : "");
  });

  it("only agent messages count", () => {
    expect(agentReferred([{ role: "user", at: "", text: "/a/b.md", file: null }], "/a/b.md")).toBe(false);
  });

  it("reads slower than the poll still show; an older answer never replaces a newer one", async () => {
    const p = panel();
    const gates: ((m: ChatMessage[]) => void)[] = [];
    p.deps.readChat = () => new Promise((r) => gates.push(r));
    const said = (text: string, ms: number): ChatMessage => ({ role: "agent", at: iso(T0 + ms), text, file: null });
    const texts = () => p.model.getState().messages.map((m) => m.text);
    // Every read outlasts the next poll: each answer still shows as it comes.
    const polls = [p.model.pollChat(), p.model.pollChat()];
    gates[0]([said("one", 1)]);
    await polls[0];
    expect(texts()).toEqual(["one"]);
    polls.push(p.model.pollChat());
    gates[1]([said("one", 1), said("two", 2)]);
    await polls[1];
    expect(texts()).toEqual(["one", "two"]);
    // The later poll answers first: the earlier one's answer is stale.
    polls.push(p.model.pollChat());
    gates[3]([said("one", 1), said("two", 2), said("three", 3)]);
    await polls[3];
    gates[2]([said("one", 1), said("two", 2)]);
    await polls[2];
    expect(texts()).toEqual(["one", "two", "three"]);
  });

  it("a poll answer for a session since left is dropped", async () => {
    const p = panel();
    const sid = p.model.getState().sid;
    p.agentSays(sid, { text: "late" });
    const poll = p.model.pollChat();
    p.model.currentFileChanged("/elsewhere.md");
    await poll;
    expect(p.model.getState().messages).toEqual([]);
  });
});

describe("selection and reconnect", () => {
  it("a consumed selection, or one that became an annotation, no longer goes along", () => {
    const p = panel({ annotations: [] });
    p.model.selectionConsumed("  other words ");
    expect(p.model.getState().selection).toBe("picked words");
    p.model.selectionConsumed(" picked words ");
    expect(p.model.getState().selection).toBeNull();
    p.model.setSelection("marked", null);
    p.annotations.set("/docs/a.md", [annotation("marked")]);
    p.model.annotationsChanged();
    expect(p.model.getState().selection).toBeNull();
  });

  it.each([
    ["an agent came back", true, "agentReconnected"],
    ["none did", false, "agentReconnectNoAgent"],
  ])("reconnect, 5 s later %s", async (_, back, notice) => {
    const p = panel();
    await p.model.reconnect();
    expect(p.deps.requestRestart).toHaveBeenCalledOnce();
    expect(p.model.getState().notice).toBe("agentReconnecting");
    if (back) p.files.set("agent.online", JSON.stringify({ at: iso(T0) }));
    p.later[0]();
    await vi.waitFor(() => expect(p.model.getState().notice).toBe(notice));
  });
});

describe("docked geometry", () => {
  it.each([
    [{ width: 100, height: 100 }, { width: 1180, height: 760 }, { width: 300, height: 320 }],
    [{ width: 2000, height: 2000 }, { width: 1180, height: 760 }, { width: 1164, height: 744 }],
    [{ width: 340.6, height: 420.2 }, { width: 1180, height: 760 }, { width: 341, height: 420 }],
  ])("size %o in a window of %o is %o", (size, win, want) => expect(clampSize(size, win)).toEqual(want));

  it("a position stays inside the window and leaves the header reachable", () => {
    expect(clampPos({ x: -5, y: 900 }, 340, { width: 1180, height: 760 })).toEqual({ x: 0, y: 716 });
    expect(clampPos({ x: 1000, y: 10 }, 340, { width: 1180, height: 760 })).toEqual({ x: 840, y: 10 });
  });
});

describe("Enter during an input-method composition", () => {
  it.each([
    ["the event says so", { isComposing: true }, [], false],
    ["the key the input method took", { keyCode: 229 }, [], false],
    ["inside a composition", {}, ["start"], false],
    ["49 ms after its end", {}, ["start", "end", 49], false],
    ["50 ms after its end", {}, ["start", "end", 50], true],
    ["no composition at all", {}, [], true],
  ])("%s: sends %s", (_, event, steps, sends) => {
    let now = 1000;
    const guard = new ImeGuard(() => now);
    for (const step of steps) {
      if (step === "start") guard.start();
      else if (step === "end") guard.end();
      else now += step as number;
    }
    expect(!guard.isComposing(event)).toBe(sends);
  });
});

import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Annotation } from "../../document/annotations";
import { AgentSide, EV, HELLO_EVERY_MS, MainBridge, SHOT_TIMEOUT_MS, newShotId, type Bus, type Store, type Timers } from "./agentBridge";

// Both windows on one bus that delivers synchronously, each with its own annotation store, and timers
// the test runs by hand.
function bus() {
  const handlers = new Map<string, Set<(p: unknown) => void>>();
  const sent: [string, unknown][] = [];
  const b: Bus = {
    emit: async (event, payload) => {
      sent.push([event, payload ?? null]);
      for (const h of [...(handlers.get(event) ?? [])]) h(payload ?? null);
    },
    listen: async (event, handler) => {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return () => void handlers.get(event)!.delete(handler);
    },
  };
  return { b, sent, count: (event: string) => sent.filter(([e]) => e === event).length };
}

function store(): Store & { lists: Map<string, Annotation[]> } {
  const lists = new Map<string, Annotation[]>();
  const listeners = new Set<() => void>();
  const notify = () => listeners.forEach((l) => l());
  return {
    lists,
    annotationsFor: (p) => (p ? [...(lists.get(p) ?? [])] : []),
    setAnnotations: (p, list) => {
      if (list.length) lists.set(p, [...list]);
      else lists.delete(p);
      notify();
    },
    removeAnnotation: (p, id) => {
      lists.set(p, (lists.get(p) ?? []).filter((a) => a.id !== id));
      notify();
    },
    onAnnotationsChange: (l) => {
      listeners.add(l);
      return () => void listeners.delete(l);
    },
  };
}

function timers() {
  const every: { ms: number; run: () => void; on: boolean }[] = [];
  const after: { ms: number; run: () => void; on: boolean }[] = [];
  const t: Timers = {
    every: (ms, run) => {
      const e = { ms, run, on: true };
      every.push(e);
      return () => void (e.on = false);
    },
    after: (ms, run) => {
      const e = { ms, run, on: true };
      after.push(e);
      return () => void (e.on = false);
    },
  };
  return { t, tick: () => every.filter((e) => e.on).forEach((e) => e.run()), fire: () => after.filter((e) => e.on).forEach((e) => e.run()), every };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const ann = (id: string, quote = id): Annotation => ({ id, quote, prefix: "", suffix: "", note: "", page: null, at: "" });

function windows(opts: { file?: string | null; compose?: { draft: string; images: { id: string; dataUri: string }[] } | null; capture?: () => Promise<string> } = {}) {
  const { b, sent, count } = bus();
  const mainStore = store();
  const agentStore = store();
  const tm = timers();
  const onDock = vi.fn();
  const onClosed = vi.fn();
  const dispatched: [string, unknown][] = [];
  const closeWindow = vi.fn(async () => {});
  let selection: string | null = "main selection";
  const main = new MainBridge(
    {
      bus: b,
      store: mainStore,
      page: () => 4,
      selection: () => ({ selection, styles: null }),
      capture: opts.capture ?? (async () => "data:image/jpeg;base64,AAAA"),
      onDock,
      onClosed,
    },
    opts.file === undefined ? "/doc.md" : opts.file,
    "sid-1",
    opts.compose ?? null,
  );
  const agent = new AgentSide({
    bus: b,
    store: agentStore,
    timers: tm.t,
    closeWindow,
    dispatch: (e, d) => void dispatched.push([e, d]),
    shotId: () => "shot-1",
  });
  return { b, sent, count, main, agent, mainStore, agentStore, tm, onDock, onClosed, dispatched, closeWindow, select: (s: string | null) => (selection = s) };
}

describe("agent window before the main window answers", () => {
  it("shows nothing, says hello every 500 ms, and ignores contexts without the draft", async () => {
    const w = windows();
    w.agent.start();
    await settle();
    expect(w.count(EV.hello)).toBe(1);
    w.tm.tick();
    w.tm.tick();
    expect(w.count(EV.hello)).toBe(3);
    expect(w.tm.every[0].ms).toBe(HELLO_EVERY_MS);
    await w.b.emit(EV.ctx, { currentFile: "/doc.md", page: 1, selection: null, styles: null, annotations: [], sid: "s" });
    expect(w.agent.getState().ctx).toBeNull();
    // The main window answers the hello with the draft: accepted, and the hellos stop.
    w.main.start();
    await settle();
    await w.b.emit(EV.hello);
    expect(w.agent.getState().ctx).toMatchObject({ currentFile: "/doc.md", page: 4, sid: "sid-1" });
    w.tm.tick();
    expect(w.count(EV.hello)).toBe(4);
  });
});

describe("detach and dock", () => {
  const draft = { draft: "half a question", images: [{ id: "i1", dataUri: "data:image/png;base64,AA==" }, { id: "i2", dataUri: "data:image/png;base64,AA==" }] };
  it.each([
    ["a draft of text and two images", draft, draft],
    ["an empty draft travels as null", { draft: "", images: [] }, null],
  ])("%s", async (_, given, expected) => {
    const w = windows({ compose: given });
    w.main.start();
    w.agent.start();
    await settle();
    expect(w.agent.getState().compose).toEqual(expected);
    expect(w.agent.getState().sid).toBe("sid-1");
    expect(w.count(EV.composeTaken)).toBe(1);
    // Back in the main window: the session and what is typed now.
    w.agent.latestSid = "sid-2";
    w.agent.latestCompose = given;
    await w.agent.dock();
    expect(w.onDock).toHaveBeenCalledWith("sid-2", expected);
    expect(w.closeWindow).toHaveBeenCalledOnce();
  });

  it("a draft is taken once; a new document before it is taken drops it and clears the selection", async () => {
    const w = windows({ compose: draft });
    w.main.start();
    await settle();
    w.main.fileChanged("/other.md");
    w.agent.start();
    await settle();
    expect(w.agent.getState().compose).toBeNull();
    expect(w.agent.getState().ctx).toMatchObject({ currentFile: "/other.md", selection: null });
  });

  it("the agent window's close is the window's own end", async () => {
    const w = windows();
    w.main.start();
    await settle();
    await w.b.emit(EV.closed, null);
    expect(w.onClosed).toHaveBeenCalledOnce();
    expect(w.onDock).not.toHaveBeenCalled();
  });
});

describe("annotations and selection between the windows", () => {
  let w: ReturnType<typeof windows>;
  beforeEach(async () => {
    w = windows();
    w.mainStore.lists.set("/doc.md", [ann("a1"), ann("a2")]);
    w.main.start();
    w.agent.start();
    await settle();
  });

  it("the agent window mirrors the main list without echoing it back", () => {
    expect(w.agentStore.annotationsFor("/doc.md").map((a) => a.id)).toEqual(["a1", "a2"]);
    expect(w.count(EV.annSet)).toBe(0);
  });

  it("removing one in the agent window removes it in the main window", () => {
    w.agentStore.removeAnnotation("/doc.md", "a1");
    expect(w.mainStore.annotationsFor("/doc.md").map((a) => a.id)).toEqual(["a2"]);
  });

  it("one added in the main window reaches the agent window with the next context", () => {
    w.mainStore.setAnnotations("/doc.md", [ann("a1"), ann("a2"), ann("a3")]);
    expect(w.agentStore.annotationsFor("/doc.md").map((a) => a.id)).toEqual(["a1", "a2", "a3"]);
  });

  it("another document empties the mirrored list of the old one", () => {
    w.main.fileChanged("/next.md");
    expect(w.agentStore.annotationsFor("/doc.md")).toEqual([]);
  });

  it("a new selection goes over as a remote selection; a consumed one is passed on", async () => {
    w.select("fresh words");
    w.main.selectionChanged();
    expect(w.dispatched.at(-1)).toEqual(["vesk:remote-selection", { selection: "fresh words", styles: null }]);
    w.main.selectionConsumed("fresh words");
    expect(w.dispatched.at(-1)).toEqual(["vesk:selection-consumed", "fresh words"]);
    expect(w.agent.getState().ctx?.selection).toBe("fresh words");
    w.main.sendContext(false);
    expect(w.agent.getState().ctx?.selection).toBeNull();
  });

  it("a selection that is an annotation's quote is not offered again", () => {
    const before = w.dispatched.length;
    w.mainStore.setAnnotations("/doc.md", [ann("a1", "main selection")]);
    expect(w.dispatched.length).toBe(before);
  });
});

describe("screenshots for the agent window", () => {
  it.each([
    ["the main window's shot", async () => "data:image/jpeg;base64,AAAA", "data:image/jpeg;base64,AAAA"],
    ["its failure", async () => Promise.reject(new Error("nothing-to-capture")), "nothing-to-capture"],
  ])("%s comes back", async (_, capture, outcome) => {
    const w = windows({ capture });
    w.main.start();
    w.agent.start();
    await settle();
    const got = await w.agent.capture().catch((e: Error) => e.message);
    expect(got).toBe(outcome);
  });

  it("a main window that never answers fails the shot after 20 s", async () => {
    const w = windows();
    w.agent.start();
    await settle();
    const shot = w.agent.capture();
    await settle();
    await w.b.emit(EV.shot, { id: "someone-else", dataUri: "data:image/png;base64,AA==" });
    expect(w.count(EV.shotRequest)).toBe(1);
    w.tm.fire();
    await expect(shot).rejects.toThrow("shot-timeout");
    expect(SHOT_TIMEOUT_MS).toBe(20_000);
  });

  it("shot ids are the time and six characters", () => {
    expect(newShotId(1700000000000, () => 0.5)).toBe("1700000000000-iiiiii");
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CONTROL_REQUEST_FILE,
  controlResultFile,
  createUiController,
  ERR,
  isAbsoluteOpenPath,
  parseControlRequest,
  UiAutomationPoll,
  type AutomationContext,
  type ControlRequest,
  type UiDeps,
} from "./uiAutomation";

const NOW = Date.parse("2026-03-14T09:15:22.000Z");
const ID = "req-0000000000000001";
const at = (offsetMs: number) => new Date(NOW + offsetMs).toISOString();

// jsdom lays nothing out: every element gets a box unless it is marked as having none.
beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const size = this.hasAttribute("data-no-box") ? 0 : 10;
    return { width: size, height: size, top: 0, left: 0, right: size, bottom: size, x: 0, y: 0, toJSON: () => ({}) } as DOMRect;
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

describe("control requests", () => {
  const text = (fields: Record<string, unknown>) => JSON.stringify({ id: ID, at: at(0), op: "snapshot", ...fields });
  it.each([
    ["6 s ahead", text({ at: at(6000) }), false],
    ["5 s ahead", text({ at: at(5000) }), true],
    ["4 s ahead", text({ at: at(4000) }), true],
    ["30 s old", text({ at: at(-30_000) }), true],
    ["31 s old", text({ at: at(-31_000) }), false],
    ["an id of 15 characters", text({ id: "a".repeat(15) }), false],
    ["an id of 81 characters", text({ id: "a".repeat(81) }), false],
    ["an id with a dot", text({ id: "../../etc/passwd.x" }), false],
    ["an unknown op", text({ op: "eval" }), false],
    ["no time", JSON.stringify({ id: ID, op: "snapshot" }), false],
    ["not JSON", "{", false],
  ])("%s: answered %s", (_, request, answered) => {
    expect(parseControlRequest(request, NOW) !== null).toBe(answered);
  });

  it.each([
    ["/home/a.md", true],
    ["C:\\docs\\a.md", true],
    ["c:/docs/a.md", true],
    ["\\\\server\\share\\a.md", true],
    ["docs/a.md", false],
    ["~/a.md", false],
    [42, false],
  ])("open path %s is absolute: %s", (path, ok) => {
    expect(isAbsoluteOpenPath(path)).toBe(ok);
  });
});

function harness(overrides: Partial<UiDeps> = {}) {
  const context: AutomationContext = { path: "/d/a.md", kind: "markdown", generation: 1, loading: false, error: null };
  let n = 0;
  const opened: string[] = [];
  const deps: UiDeps = {
    getContext: () => ({ ...context }),
    openFile: async (p) => opened.push(p),
    runSkinAction: (r) => ({ skinAnswer: r }),
    uuid: () => `snap-${++n}`,
    capture: async () => "data:image/png;base64,AA",
    viewer: () => null,
    ...overrides,
  };
  const ui = createUiController(deps);
  const req = (op: ControlRequest["op"], fields: Partial<ControlRequest> = {}): ControlRequest => ({ id: ID, at: at(0), op, ...fields });
  const snap = async (fields: Partial<ControlRequest> = {}) => (await ui.run(req("snapshot", fields))) as Record<string, any>;
  return { context, ui, req, snap, opened };
}

describe("snapshots", () => {
  it("numbers the shown controls in document order, leaving out hidden ones and the agent's own", async () => {
    document.body.innerHTML = `
      <main data-vesk-document>Document text</main>
      <button aria-label="Save">💾</button>
      <button data-no-box>Ghost</button>
      <button style="visibility: hidden">Hidden</button>
      <div class="vesk-agent-panel"><button>Send</button></div>
      <label>Name <input value="x"></label>
      <input type="password" value="secret">
      <textarea placeholder="Notes" disabled></textarea>
      <div role="tab" title="Outline"></div>`;
    const s = await harness().snap();
    expect(s.controls).toEqual([
      { id: "e1", role: "button", label: "Save", disabled: false },
      { id: "e2", role: "input", label: "Name", disabled: false, value: "x", checked: false },
      { id: "e3", role: "input", label: "input", disabled: false },
      { id: "e4", role: "textarea", label: "Notes", disabled: true },
      { id: "e5", role: "tab", label: "Outline", disabled: false },
    ]);
    expect(s.text).toBe("Document text");
    expect(s.context).toEqual({ path: "/d/a.md", kind: "markdown", generation: 1, loading: false, error: null });
    expect(s).not.toHaveProperty("image");
  });

  it("lists at most 400 controls and 24,000 characters of text", async () => {
    document.body.innerHTML = `<main data-vesk-document>${"x".repeat(24_001)}</main>` + "<button>b</button>".repeat(450);
    const s = await harness().snap();
    expect(s.controls).toHaveLength(400);
    expect(s.controls[399].id).toBe("e400");
    expect(s.text).toHaveLength(24_000);
    expect(s.textTruncated).toBe(true);
  });

  it("adds an image unless the document is loading, failed, or changed meanwhile", async () => {
    document.body.innerHTML = `<main data-vesk-document>text</main>`;
    const h = harness();
    expect((await h.snap({ png: true })).image).toBe("data:image/png;base64,AA");
    h.context.loading = true;
    await expect(h.snap({ png: true })).rejects.toThrow(ERR.loading);
    h.context.loading = false;
    h.context.error = "decode-failed";
    await expect(h.snap({ png: true })).rejects.toThrow("decode-failed");
    h.context.error = null;
    const moving = harness({ capture: async () => ((moving.context.generation += 1), "data:") });
    await expect(moving.snap({ png: true })).rejects.toThrow(ERR.changedWhileCapturing);
  });

  it("takes a canvas view's own picture and summary", async () => {
    document.body.innerHTML = `<main data-vesk-document></main>`;
    const h = harness({ viewer: (p) => ({ path: p, capture: () => "data:image/png;base64,VIEW", inspect: () => ({ type: "cad" }) }) });
    const s = await h.snap({ png: true });
    expect(s.image).toBe("data:image/png;base64,VIEW");
    expect(s.viewer).toEqual({ type: "cad" });
  });

  it("refuses a request for another file than the one shown", async () => {
    await expect(harness().snap({ expectedPath: "/d/b.md" })).rejects.toThrow(ERR.pathChanged);
  });
});

describe("actions", () => {
  it("a snapshot serves one successful action; failures leave it usable", async () => {
    document.body.innerHTML = `<main data-vesk-document></main><button>Go</button>`;
    const clicks = vi.fn();
    document.querySelector("button")!.addEventListener("click", clicks);
    const h = harness();
    const first = await h.snap();
    const second = await h.snap();
    await expect(h.ui.run(h.req("click", { snapshot: first.snapshot, target: "e1" }))).rejects.toThrow(ERR.stale);
    await expect(h.ui.run(h.req("press", { snapshot: second.snapshot, target: "e1", key: "Space" }))).rejects.toThrow(ERR.badKey);
    expect(await h.ui.run(h.req("click", { snapshot: second.snapshot, target: "e1" }))).toMatchObject({ dispatched: true });
    expect(clicks).toHaveBeenCalledTimes(1);
    await expect(h.ui.run(h.req("click", { snapshot: second.snapshot, target: "e1" }))).rejects.toThrow(ERR.stale);
  });

  it("a snapshot is stale once the document changed", async () => {
    document.body.innerHTML = `<button>Go</button>`;
    const h = harness();
    const s = await h.snap();
    h.context.generation = 2;
    await expect(h.ui.run(h.req("click", { snapshot: s.snapshot, target: "e1" }))).rejects.toThrow(ERR.stale);
  });

  const fields = `
    <input id="text" value="old"><input id="pw" type="password"><input id="file" type="file">
    <textarea id="ro" readonly></textarea><div id="ce" contenteditable="true">x</div><span id="plain" role="button">s</span>
    <button id="gone">gone</button><button id="off">off</button>`;

  it.each([
    ["fill", "e1", { value: "x".repeat(100_001) }, ERR.badValue],
    ["fill", "e1", { value: 5 }, ERR.badValue],
    ["fill", "e2", { value: "p" }, ERR.nativeInput],
    ["fill", "e3", { value: "p" }, ERR.nativeInput],
    ["fill", "e4", { value: "p" }, ERR.readOnly],
    ["fill", "e6", { value: "p" }, ERR.notEditable],
    ["press", "e1", { key: "a" }, ERR.badKey],
    ["scroll", "e1", { amount: 10_001 }, ERR.badScroll],
    ["scroll", "e1", { amount: Number.NaN }, ERR.badScroll],
    ["click", "e99", {}, ERR.unavailable],
    ["click", "e7", {}, ERR.unavailable],
    ["click", "e8", {}, ERR.unavailable],
  ])("%s on %s refused: %s", async (op, target, extra, message) => {
    document.body.innerHTML = fields;
    const h = harness();
    const s = await h.snap();
    document.getElementById("gone")!.remove();
    document.getElementById("off")!.setAttribute("aria-disabled", "true");
    await expect(h.ui.run(h.req(op as ControlRequest["op"], { snapshot: s.snapshot, target, ...extra }))).rejects.toThrow(message);
  });

  it("fills an input through its own setter with the events React listens for", async () => {
    document.body.innerHTML = `<input id="text" value="old">`;
    const input = document.getElementById("text") as HTMLInputElement;
    const seen: string[] = [];
    input.addEventListener("input", () => seen.push(`input:${input.value}`));
    input.addEventListener("change", () => seen.push("change"));
    const h = harness();
    const s = await h.snap();
    await h.ui.run(h.req("fill", { snapshot: s.snapshot, target: "e1", value: "new $(x)" }));
    expect(seen).toEqual(["input:new $(x)", "change"]);
  });

  it("presses a key on the control", async () => {
    document.body.innerHTML = `<button>Go</button>`;
    const keys: string[] = [];
    document.querySelector("button")!.addEventListener("keydown", (e) => keys.push(e.key));
    const h = harness();
    const s = await h.snap();
    await h.ui.run(h.req("press", { snapshot: s.snapshot, target: "e1", key: "Escape" }));
    expect(keys).toEqual(["Escape"]);
  });

  it("opens absolute paths only, and moves a camera only through a canvas view", async () => {
    const h = harness();
    const run = async (op: ControlRequest["op"], extra: Partial<ControlRequest>) =>
      h.ui.run(h.req(op, { snapshot: (await h.snap()).snapshot, ...extra }));
    await expect(run("open", { path: "a.md" })).rejects.toThrow(ERR.badOpenPath);
    await run("open", { path: "/d/b.md" });
    expect(h.opened).toEqual(["/d/b.md"]);
    await expect(run("viewer", { viewer: { action: "spin" } })).rejects.toThrow(ERR.badViewerAction);
    await expect(run("viewer", { viewer: { action: "zoom", factor: 20000 } })).rejects.toThrow(ERR.badCamera);
    await expect(run("viewer", { viewer: { action: "zoom", factor: 2 } })).rejects.toThrow(ERR.noCamera);
    await expect(run("scroll", { amount: 100 })).rejects.toThrow(ERR.badScrollTarget);

    const acts: unknown[] = [];
    const v = harness({ viewer: (p) => ({ path: p, capture: () => "", act: (c) => acts.push(c) }) });
    await v.ui.run(v.req("viewer", { snapshot: (await v.snap()).snapshot, viewer: { action: "orbit", x: 10, y: -5 } }));
    expect(acts).toEqual([{ action: "orbit", x: 10, y: -5 }]);
  });

  it("skin requests go straight to the skin action", async () => {
    expect(await harness().ui.run({ id: ID, at: at(0), op: "skin", skin: { action: "list" } })).toEqual({ skinAnswer: { action: "list" } });
  });
});

describe("the poll", () => {
  function folder(files: Record<string, string>) {
    const map = new Map(Object.entries(files));
    const writes: string[] = [];
    const deps = {
      readAppData: async (name: string) => map.get(name) ?? "",
      writeAppData: async (name: string, content: string) => {
        writes.push(name);
        map.set(name, content);
      },
      now: () => NOW,
    };
    return { map, writes, deps };
  }

  it("answers each id once, and never over a result already published", async () => {
    document.body.innerHTML = `<button>Go</button>`;
    const request = JSON.stringify({ id: ID, at: at(0), op: "snapshot" });
    const f = folder({ [CONTROL_REQUEST_FILE]: request });
    const poll = new UiAutomationPoll(harness().ui, f.deps);
    await poll.poll();
    await poll.poll();
    expect(f.writes).toEqual([controlResultFile(ID)]);
    expect(JSON.parse(f.map.get(controlResultFile(ID))!)).toMatchObject({ id: ID, ok: true, snapshot: "snap-1" });

    // A page started again finds the answer there and leaves it.
    const again = folder({ [CONTROL_REQUEST_FILE]: request, [controlResultFile(ID)]: '{"id":"x"}' });
    await new UiAutomationPoll(harness().ui, again.deps).poll();
    expect(again.writes).toEqual([]);
  });

  it("answers a refusal with the error's text", async () => {
    const f = folder({ [CONTROL_REQUEST_FILE]: JSON.stringify({ id: ID, at: at(0), op: "click", snapshot: "old", target: "e1" }) });
    await new UiAutomationPoll(harness().ui, f.deps).poll();
    expect(JSON.parse(f.map.get(controlResultFile(ID))!)).toEqual({ id: ID, ok: false, error: `Error: ${ERR.stale}` });
  });
});

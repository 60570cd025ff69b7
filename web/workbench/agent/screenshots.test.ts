import { afterEach, describe, expect, it, vi } from "vitest";
import { parseShotRequest, SHOT_LATEST_FILE, SHOT_REQUEST_FILE, ShotPoll, shotTarget, type ShotDeps } from "./screenshots";

const NOW = Date.parse("2026-03-14T09:15:22.000Z");
const at = (offsetMs: number) => new Date(NOW + offsetMs).toISOString();

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

describe("screenshot requests", () => {
  it.each([
    ["now, full", { at: at(0), scope: "full" }, null, "full"],
    ["60 s old", { at: at(-60_000), scope: "full" }, null, "full"],
    ["61 s old", { at: at(-61_000) }, null, null],
    ["60 s ahead, any other scope", { at: at(60_000), scope: "block" }, null, "selection"],
    ["61 s ahead", { at: at(61_000) }, null, null],
    ["the last one again", { at: at(0) }, at(0), null],
    ["no time", { scope: "full" }, null, null],
  ])("%s", (_, request, last, scope) => {
    expect(parseShotRequest(JSON.stringify(request), last, NOW)?.scope ?? null).toBe(scope);
  });
});

describe("what a screenshot shows", () => {
  // jsdom lays nothing out: boxes come from data-box="w×h".
  function layout() {
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const [w, h] = (this.getAttribute("data-box") ?? "0x0").split("x").map(Number);
      return { width: w, height: h, top: 0, left: 0, right: w, bottom: h, x: 0, y: 0, toJSON: () => ({}) } as DOMRect;
    });
  }

  it("takes the nearest block of at least 120 × 40 px around the selection, else the root", () => {
    layout();
    document.body.innerHTML = `<div id="root" data-box="800x600"><section id="block" data-box="300x80"><p data-box="300x20"><span id="s" data-box="30x20">word</span></p></section></div>`;
    const range = document.createRange();
    range.selectNodeContents(document.getElementById("s")!);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(range);
    expect(shotTarget("selection")?.id).toBe("block");
    expect(shotTarget("full")?.id).toBe("root");
    document.getSelection()!.removeAllRanges();
    expect(shotTarget("selection")?.id).toBe("root");
  });
});

describe("the screenshot poll", () => {
  function folder(request: unknown, overrides: Partial<ShotDeps> = {}) {
    const files = new Map([[SHOT_REQUEST_FILE, JSON.stringify(request)]]);
    const rendered: HTMLElement[] = [];
    const deps: ShotDeps = {
      readAppData: async (n) => files.get(n) ?? "",
      writeAppData: async (n, c) => void files.set(n, c),
      now: () => NOW,
      currentPath: () => "/d/a.md",
      viewer: () => null,
      target: () => document.body,
      render: async (t) => (rendered.push(t), "data:image/jpeg;base64,JPEG"),
      ...overrides,
    };
    return { files, rendered, poll: new ShotPoll(deps) };
  }

  it("answers each request once with the page's JPEG", async () => {
    const f = folder({ at: at(0), scope: "full" });
    await f.poll.poll();
    await f.poll.poll();
    expect(f.files.get(SHOT_LATEST_FILE)).toBe("data:image/jpeg;base64,JPEG");
    expect(f.rendered).toHaveLength(1);
  });

  it("answers with a canvas view's own picture whatever the scope", async () => {
    const f = folder({ at: at(0), scope: "selection" }, { viewer: (p) => ({ path: p, capture: () => "data:image/png;base64,VIEW" }) });
    await f.poll.poll();
    expect(f.files.get(SHOT_LATEST_FILE)).toBe("data:image/png;base64,VIEW");
    expect(f.rendered).toHaveLength(0);
  });

  it("answers a failure as ERROR text", async () => {
    const f = folder({ at: at(0) }, { render: async () => Promise.reject(new Error("tainted canvas")) });
    await f.poll.poll();
    expect(f.files.get(SHOT_LATEST_FILE)).toBe("ERROR: Error: tainted canvas");
  });
});

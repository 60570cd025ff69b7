import { afterEach, describe, expect, it, vi } from "vitest";
import { chartsEngine, chartsSettled, chartsStarted, init, resetChartsEngine } from "./chartsOnDemand";

function fakeEngine() {
  const calls: string[] = [];
  const engine = {
    init: vi.fn((el: HTMLElement, _theme?: unknown, _opts?: unknown) => ({
      setOption: (o: unknown) => calls.push(`${el.id}:set:${JSON.stringify(o)}`),
      dispose: () => calls.push(`${el.id}:dispose`),
    })),
  };
  return { engine, calls };
}

const el = (id: string) => Object.assign(document.createElement("div"), { id });
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("charts drawn through the on-demand engine", () => {
  const original = chartsEngine.load;
  afterEach(() => {
    chartsEngine.load = original;
    resetChartsEngine();
  });

  it("loads the engine once for all charts and replays each chart's options in order", async () => {
    const { engine, calls } = fakeEngine();
    const load = vi.fn(async () => engine);
    chartsEngine.load = load;
    const before = chartsStarted();
    const a = init(el("a"), null, { renderer: "svg" });
    const b = init(el("b"));
    expect(chartsStarted() - before).toBe(2);
    a.setOption({ n: 1 });
    a.setOption({ n: 2 });
    b.setOption({ n: 3 });
    expect(calls).toEqual([]);
    await chartsSettled();
    expect(load).toHaveBeenCalledTimes(1);
    expect(engine.init.mock.calls[0][2]).toEqual({ renderer: "svg" });
    expect(calls).toEqual(['a:set:{"n":1}', 'a:set:{"n":2}', 'b:set:{"n":3}']);
    a.setOption({ n: 4 });
    a.dispose();
    expect(calls.slice(3)).toEqual(['a:set:{"n":4}', "a:dispose"]);
  });

  it("never starts a chart disposed before the engine came (a slide removed while loading)", async () => {
    const { engine, calls } = fakeEngine();
    chartsEngine.load = async () => engine;
    const a = init(el("a"));
    a.setOption({ n: 1 });
    a.dispose();
    await settle();
    expect(engine.init).not.toHaveBeenCalled();
    expect(calls).toEqual([]);
  });

  it("leaves a chart empty when the engine fails to load, and tries again for the next chart", async () => {
    const { engine, calls } = fakeEngine();
    chartsEngine.load = vi.fn().mockRejectedValueOnce(new Error("offline")).mockResolvedValueOnce(engine);
    const a = init(el("a"));
    a.setOption({ n: 1 });
    await settle();
    expect(calls).toEqual([]);
    const b = init(el("b"));
    b.setOption({ n: 2 });
    await settle();
    expect(chartsEngine.load).toHaveBeenCalledTimes(2);
    expect(calls).toEqual(['b:set:{"n":2}']);
  });
});

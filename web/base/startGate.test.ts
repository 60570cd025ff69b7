import { describe, expect, it } from "vitest";
import { HOLD_CAP_MS, StartGate } from "./startGate";

// A gate whose timers and frames the test turns by hand.
function manualGate() {
  const timers = new Map<number, { run: () => void; ms: number }>();
  const frames: (() => void)[] = [];
  let next = 1;
  const gate = new StartGate({
    setTimer: (run, ms) => {
      const id = next++;
      timers.set(id, { run, ms });
      return id;
    },
    clearTimer: (id) => void timers.delete(id as number),
    afterFrame: (run) => void frames.push(run),
  });
  return {
    gate,
    timers,
    // Lets the frame drawn now go out.
    drawFrame: () => frames.splice(0).forEach((run) => run()),
    fireTimers: () => [...timers.entries()].forEach(([id, t]) => (timers.delete(id), t.run())),
  };
}

describe("StartGate", () => {
  it("runs work at once unless held: other windows and tests see no change", () => {
    const { gate } = manualGate();
    const ran: string[] = [];
    gate.whenOpen(() => ran.push("now"));
    expect(ran).toEqual(["now"]);
    expect(gate.isHeld()).toBe(false);
  });

  const releases: { how: string; settle: (g: ReturnType<typeof manualGate>) => void }[] = [
    { how: "the open settled", settle: ({ gate }) => gate.release() },
    { how: "the cap passed with no report", settle: ({ fireTimers }) => fireTimers() },
  ];
  it.each(releases)("holds work in order until $how, then runs it after the frame that shows the document", ({ settle }) => {
    const g = manualGate();
    const ran: string[] = [];
    g.gate.hold();
    g.gate.whenOpen(() => ran.push("update check"));
    g.gate.whenOpen(() => ran.push("polls"));
    expect(ran).toEqual([]);
    settle(g);
    expect(ran).toEqual([]);
    g.drawFrame();
    expect(ran).toEqual(["update check", "polls"]);
    expect(g.gate.isHeld()).toBe(false);
    g.gate.whenOpen(() => ran.push("later"));
    expect(ran).toEqual(["update check", "polls", "later"]);
  });

  it("holds for the cap at most, and a release stops the cap", () => {
    const g = manualGate();
    g.gate.hold();
    expect([...g.timers.values()].map((t) => t.ms)).toEqual([HOLD_CAP_MS]);
    g.gate.release();
    expect(g.timers.size).toBe(0);
  });

  it("drops work taken back before the gate opens, and a faulty job does not stop the others", () => {
    const g = manualGate();
    const ran: string[] = [];
    g.gate.hold();
    const drop = g.gate.whenOpen(() => ran.push("unmounted"));
    g.gate.whenOpen(() => {
      throw new Error("fault");
    });
    g.gate.whenOpen(() => ran.push("kept"));
    drop();
    g.gate.release();
    g.drawFrame();
    expect(ran).toEqual(["kept"]);
  });

  it("is held once: a second hold or release changes nothing, and a hold after the release is ignored", () => {
    const g = manualGate();
    const ran: string[] = [];
    g.gate.hold();
    g.gate.hold();
    expect(g.timers.size).toBe(1);
    g.gate.release();
    g.gate.release();
    g.gate.whenOpen(() => ran.push("queued"));
    g.drawFrame();
    expect(ran).toEqual(["queued"]);
    g.gate.hold();
    expect(g.gate.isHeld()).toBe(false);
    g.gate.whenOpen(() => ran.push("after"));
    expect(ran).toEqual(["queued", "after"]);
  });

  it("answers `opened` once the gate opens", async () => {
    const g = manualGate();
    let done = false;
    g.gate.hold();
    const p = g.gate.opened().then(() => (done = true));
    await Promise.resolve();
    expect(done).toBe(false);
    g.gate.release();
    g.drawFrame();
    await p;
    expect(done).toBe(true);
  });
});

import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../../document/language";
import { mountPoint } from "../../document/testMount";

// The native side as each test scripts it: answers by command, and the channel a conversion reports on.
const native = vi.hoisted(() => ({
  calls: [] as { name: string; args: Record<string, unknown> }[],
  answer: (_name: string, _args: Record<string, unknown>): unknown => null,
  channels: [] as { onmessage: (m: unknown) => void }[],
}));

vi.mock("../../base/ipc", () => ({
  invokeCommand: vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
    native.calls.push({ name, args });
    return native.answer(name, args);
  }),
  CommandChannel: class {
    onmessage: (m: unknown) => void = () => {};
    constructor() {
      native.channels.push(this);
    }
    close() {}
  },
}));

// The renderer is the engine's business; here it only says what it was given and that it is ready.
vi.mock("./ClassicModelView", () => ({
  ClassicModelView: (props: { path: string; stepGlbPath?: string; onReady: () => void }) => {
    queueMicrotask(props.onReady);
    return <div data-classic={props.stepGlbPath ?? "none"} />;
  },
}));

// The streaming renderer fails when the test says so.
const large = vi.hoisted(() => ({ fail: null as string | null }));
vi.mock("./LargeModelView", () => ({
  LargeModelView: (props: { url: string; onReady: () => void; onFailed: (m: string) => void }) => {
    queueMicrotask(() => (large.fail ? props.onFailed(large.fail) : props.onReady()));
    return <div data-large={props.url} />;
  },
}));

const { Model3DView } = await import("./Model3DView");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const mount = mountPoint();

async function until(check: () => boolean) {
  for (let i = 0; i < 400 && !check(); i++) await act(() => new Promise((r) => setTimeout(r, 5)));
  expect(check()).toBe(true);
}

function show(path: string) {
  const onReady = vi.fn();
  const onReadyError = vi.fn();
  act(() =>
    mount.root.render(
      <LanguageProvider lang="en">
        <Model3DView path={path} onReady={onReady} onReadyError={onReadyError} />
      </LanguageProvider>,
    ),
  );
  return { onReady, onReadyError };
}

const called = (name: string) => native.calls.filter((c) => c.name === name);
const text = () => mount.host.textContent ?? "";
const classic = () => mount.host.querySelector("[data-classic]")?.getAttribute("data-classic") ?? null;

// A conversion that waits until the test settles it.
function pendingConversion() {
  let settle: { resolve: (v: string) => void; reject: (e: string) => void } | null = null;
  const promise = () =>
    new Promise<string>((resolve, reject) => {
      settle = { resolve, reject };
    });
  return { promise, settle: () => settle! };
}

beforeEach(() => {
  native.calls = [];
  native.channels = [];
});
afterEach(() => {
  native.answer = () => null;
});

describe("Model3DView's STEP flow", () => {
  it("shows the converter's phase and percentage, numbers jobs from 1 and releases the GLB once shown", async () => {
    const conversion = pendingConversion();
    native.answer = (name, args) => {
      if (name === "step_native_available") return true;
      if (name === "step_convert") return conversion.promise();
      if (name === "stat_files") return [{ size: (args.paths as string[])[0]!.endsWith(".glb") ? 1000 : 5000 }];
      if (name === "system_memory_bytes") return 16 * 2 ** 30;
      return null;
    };
    const first = show("/m/part.STEP");
    await until(() => called("step_convert").length === 1);
    expect(called("step_convert")[0]!.args).toMatchObject({ path: "/m/part.STEP", job: 1 });
    act(() => native.channels[0]!.onmessage({ kind: "phase", phase: "mesh", progress: 0.5 }));
    expect(mount.host.querySelector("[data-step-progress]")?.textContent).toContain("Generating mesh… 50%");
    act(() => native.channels[0]!.onmessage({ kind: "phase", phase: "polish", progress: null }));
    expect(text()).toContain("stepPhase_polish"); // a phase without a text shows its key
    await act(async () => conversion.settle().resolve("/tmp/vesk-step/1-1.glb"));
    await until(() => first.onReady.mock.calls.length === 1);
    expect(classic()).toBe("/tmp/vesk-step/1-1.glb");
    expect(called("step_release").map((c) => c.args.path)).toContain("/tmp/vesk-step/1-1.glb");

    const next = pendingConversion();
    native.answer = (name) => (name === "step_native_available" ? true : name === "step_convert" ? next.promise() : null);
    show("/m/other.stp");
    await until(() => called("step_convert").length === 2);
    expect(called("step_convert")[1]!.args.job).toBe(2);
  });

  it("cancel stops the job, shows the cancellation and never the later error", async () => {
    const conversion = pendingConversion();
    native.answer = (name) => (name === "step_native_available" ? true : name === "step_convert" ? conversion.promise() : null);
    const { onReadyError } = show("/m/part.step");
    await until(() => called("step_convert").length === 1);
    const job = called("step_convert")[0]!.args.job;
    const button = [...mount.host.querySelectorAll("button")].find((b) => b.textContent === "Cancel")!;
    act(() => button.click());
    expect(called("step_cancel").map((c) => c.args.job)).toEqual([job]);
    expect(text()).toBe("Opening was cancelled.");
    await act(async () => conversion.settle().reject("stepCancelled"));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(text()).toBe("Opening was cancelled.");
    expect(onReadyError).not.toHaveBeenCalled();
  });

  it.each([
    ["stepEmpty", 1000, "Failed to open 3D model：No displayable solids in this file", null],
    ["stepOutOfMemory", 1000, "Failed to open 3D model：Not enough memory for a model this large — close other apps or use a computer with more memory", null],
    ["Permission denied", 1000, "Failed to open 3D model：Permission denied", null],
    ["stepNativeCrashed", 80_000_000, null, "none"], // small enough: the worker tries
    ["stepNativeCrashed", 300_000_000, "Failed to open 3D model：Conversion stopped unexpectedly, most likely out of memory — this file needs about 3 GB. Close other apps and try again", null],
  ])("the converter's %s on %s bytes", async (code, size, shown, route) => {
    native.answer = (name) => {
      if (name === "step_native_available") return true;
      if (name === "step_convert") return Promise.reject(code);
      if (name === "stat_files") return [{ size }];
      return null;
    };
    const { onReadyError } = show("/m/part.step");
    await until(() => classic() !== null || onReadyError.mock.calls.length > 0);
    if (shown) {
      expect(text()).toBe(shown);
      expect(onReadyError).toHaveBeenCalledWith(shown.slice("Failed to open 3D model：".length));
    } else {
      expect(classic()).toBe(route);
    }
  });

  it.each([
    [null, "large"],
    ["model3dReadFailed", "classic"],
  ])("a model over the classic size streams, and falls back to classic when streaming fails (%s)", async (failure, shown) => {
    large.fail = failure;
    native.answer = (name) => (name === "stat_files" ? [{ size: 150_000_000 }] : null);
    const { onReady, onReadyError } = show("/m/big.ply");
    await until(() => onReady.mock.calls.length === 1);
    const where = mount.host.querySelector("[data-large]") ? "large" : classic() ? "classic" : null;
    expect(where).toBe(shown);
    expect(onReadyError).not.toHaveBeenCalled();
    large.fail = null;
  });

  it("without the converter the classic view converts in its worker", async () => {
    native.answer = (name) => (name === "step_native_available" ? false : null);
    show("/m/part.step");
    await until(() => classic() !== null);
    expect(classic()).toBe("none");
    expect(called("step_convert")).toEqual([]);
  });

  it("warns when the conversion needs most of the memory", async () => {
    native.answer = (name) => {
      if (name === "step_native_available") return true;
      if (name === "step_convert") return new Promise(() => {});
      if (name === "stat_files") return [{ size: 1_000_000_000 }];
      if (name === "system_memory_bytes") return 8 * 2 ** 30;
      return null;
    };
    show("/m/huge.step");
    await until(() => text().includes("needs about 7 GB of memory and this computer has 8 GB"));
  });

  it("closing during the conversion cancels the job, and a GLB that arrives later is released", async () => {
    const conversion = pendingConversion();
    native.answer = (name) => (name === "step_native_available" ? true : name === "step_convert" ? conversion.promise() : null);
    show("/m/part.step");
    await until(() => called("step_convert").length === 1);
    const job = called("step_convert")[0]!.args.job;
    act(() => mount.root.render(<div />));
    expect(called("step_cancel").map((c) => c.args.job)).toEqual([job]);
    await act(async () => conversion.settle().resolve("/tmp/vesk-step/1-9.glb"));
    await until(() => called("step_release").some((c) => c.args.path === "/tmp/vesk-step/1-9.glb"));
  });
});

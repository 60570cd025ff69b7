import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  hideHomeFolder,
  reportConvert,
  reportCrash,
  reportOpen,
  reportOpenFail,
  reportQuit,
  sendTelemetry,
  setTelemetryDeps,
  telemetryExtension,
  TELEMETRY_DEVICE_KEY,
  TELEMETRY_ENABLED_KEY,
  type TelemetryDeps,
} from "./telemetry";

// A page inside the app, with its own storage and native answers; what it posts is kept.
function makeDeps(answers: Record<string, () => Promise<unknown>> = {}) {
  const store = new Map<string, string>();
  const posted: Record<string, unknown>[] = [];
  const warnings: unknown[][] = [];
  const calls: string[] = [];
  const deps: TelemetryDeps = {
    inApp: () => true,
    storage: () => ({
      getItem: (k) => store.get(k) ?? null,
      setItem: (k, v) => void store.set(k, v),
    }),
    invoke: async <T,>(command: string, args?: Record<string, unknown>) => {
      calls.push(command);
      if (answers[command]) return (await answers[command]()) as T;
      if (command === "host_telemetry_platform") return "linux" as T;
      if (command === "plugin:app|version") return "0.9.26" as T;
      if (command === "is_internal_device") return false as T;
      if (command === "net_request") {
        expect(args?.method).toBe("POST");
        expect(args?.url).toBe("http://127.0.0.1:4318/api/telemetry");
        posted.push(JSON.parse(String(args?.body)));
        return { status: 204, body: "" } as T;
      }
      throw new Error("unexpected " + command);
    },
    collectorUrl: () => "http://127.0.0.1:4318/api/telemetry",
    hour: () => 14,
    uuid: () => "11111111-2222-4333-8444-555555555555",
    warn: (...parts) => void warnings.push(parts),
  };
  return { deps, store, posted, warnings, calls };
}

let env: ReturnType<typeof makeDeps>;
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  env = makeDeps();
  setTelemetryDeps(env.deps);
});
afterEach(() => setTelemetryDeps(null));

describe("usage reports", () => {
  it("posts the record with its members in order and keeps the device id", async () => {
    reportOpen("markdown", "drag");
    await flush();
    reportConvert("md", "docx");
    await flush();
    expect(env.posted).toEqual([
      { device_id: "11111111-2222-4333-8444-555555555555", kind: "open", platform: "linux", app_version: "0.9.26", hour: 14, fmt: "markdown", via: "drag" },
      { device_id: "11111111-2222-4333-8444-555555555555", kind: "convert", platform: "linux", app_version: "0.9.26", hour: 14, fmt: "md", to_fmt: "docx" },
    ]);
    expect(Object.keys(env.posted[0])).toEqual(["device_id", "kind", "platform", "app_version", "hour", "fmt", "via"]);
    expect(env.store.get(TELEMETRY_DEVICE_KEY)).toBe("11111111-2222-4333-8444-555555555555");
  });

  it.each([
    ["a format name with a capital refuses the whole report", () => reportOpen("Markdown", "menu"), null, "[telemetry] 拒绝上报：fmt 不是纯格式名"],
    ["a bad target format refuses it too", () => reportConvert("md", "d.o.c"), null, "[telemetry] 拒绝上报：to_fmt 不是纯格式名"],
    ["an extension of thirteen letters is dropped", () => reportOpenFail("text", "unsupported", "abcdefghijklm"), { fmt: "text", err: "unsupported" }, null],
    ["a way of opening outside the list is dropped", () => reportOpen("pdf", "teleport"), { fmt: "pdf" }, null],
    ["an error class outside the list is dropped", () => reportOpenFail("pdf", "cosmic", "pdf"), { fmt: "pdf", ext: "pdf" }, null],
    ["a quit of 86,400.4 s is sent as 86,400", () => void reportQuit(86_400.4), { dur_s: 86_400 }, null],
    ["a quit of 90,000 s goes without a duration", () => void reportQuit(90_000), {}, null],
  ])("%s", async (_what, act, members, warning) => {
    act();
    await flush();
    if (members === null) {
      expect(env.posted).toEqual([]);
      expect(env.warnings).toEqual([[warning]]);
      return;
    }
    expect(env.posted).toHaveLength(1);
    const { device_id, kind, platform, app_version, hour, ...rest } = env.posted[0];
    expect([typeof device_id, typeof kind, platform, app_version, hour]).toEqual(["string", "string", "linux", "0.9.26", 14]);
    expect(rest).toEqual(members);
  });

  it("sends a crash text cut to 2,000 characters with the home folder written ~", async () => {
    const w = window as unknown as { __VESK_START__?: unknown };
    w.__VESK_START__ = { homeDir: "/home/ana" };
    try {
      reportCrash(new Error("cannot read /home/ana/secret/plan.md; /home/anabel stays; " + "x".repeat(5000)));
      await flush();
    } finally {
      delete w.__VESK_START__;
    }
    const detail = env.posted[0].detail as { stack: string };
    expect(env.posted[0].kind).toBe("crash");
    expect(detail.stack).toHaveLength(2000);
    expect(detail.stack.startsWith("cannot read ~/secret/plan.md; /home/anabel stays; xxx")).toBe(true);
  });

  it("sends nothing at all while reports are off, nor when storage fails", async () => {
    env.store.set(TELEMETRY_ENABLED_KEY, "off");
    reportOpen("pdf", "menu");
    await reportQuit(12);
    expect(env.calls).toEqual([]);
    setTelemetryDeps({ ...env.deps, storage: () => { throw new Error("no storage"); } });
    await reportQuit(12);
    expect(env.calls).toEqual([]);
  });

  it("marks an internal device and falls back to an unknown version", async () => {
    env = makeDeps({ is_internal_device: async () => true, "plugin:app|version": () => Promise.reject("no") });
    setTelemetryDeps(env.deps);
    await sendTelemetry("launch");
    expect(env.posted).toEqual([
      { device_id: "11111111-2222-4333-8444-555555555555", kind: "launch", platform: "linux", app_version: "unknown", hour: 14, internal: true },
    ]);
  });

  it.each([
    ["another platform's word", async () => "freebsd"],
    ["a failing platform question", () => Promise.reject(new Error("gone"))],
  ])("skips the report on %s", async (_what, answer) => {
    env = makeDeps({ host_telemetry_platform: answer });
    setTelemetryDeps(env.deps);
    await sendTelemetry("launch");
    expect(env.posted).toEqual([]);
    expect(env.warnings).toEqual([["[telemetry] 取不到真实平台，跳过本次统计（不影响使用）"]]);
  });

  it("writes a failed post to the console and does not throw", async () => {
    env = makeDeps({ net_request: () => Promise.reject("CONNECT:refused") });
    setTelemetryDeps(env.deps);
    await expect(sendTelemetry("launch")).resolves.toBeUndefined();
    expect(env.warnings).toEqual([["[telemetry] 上报失败（不影响使用）:", "CONNECT:refused"]]);
  });

  it("sends nothing outside the app", async () => {
    setTelemetryDeps({ ...env.deps, inApp: () => false });
    await sendTelemetry("launch");
    expect(env.calls).toEqual([]);
  });
});

describe("telemetryExtension", () => {
  it.each([
    ["/home/a/archive.tar.gz", "gz"],
    ["C:\\Docs\\Report.DOCX", "docx"],
    ["/home/a/.bashrc", undefined],
    ["/home/a/notes.", undefined],
    ["/home/a/README", undefined],
    ["/home/a.b/README", undefined],
    ["/x/file.thirteenchars", undefined],
    ["/x/file.m-d", undefined],
  ])("%s gives %s", (path, ext) => {
    expect(telemetryExtension(path)).toBe(ext);
  });
});

describe("hideHomeFolder", () => {
  it.each([
    ["open /home/ana/a.md failed", "/home/ana", "open ~/a.md failed"],
    ["file:///home/ana/x.png and /home/ana", "/home/ana/", "file://~/x.png and ~"],
    ["/home/anabel/x", "/home/ana", "/home/anabel/x"],
    ["nothing here", undefined, "nothing here"],
    ["/etc/passwd", "/", "/etc/passwd"],
    ["\"/home/ana\": denied", "/home/ana", "\"~\": denied"],
  ])("%s", (text, home, out) => {
    expect(hideHomeFolder(text, home)).toBe(out);
  });
});

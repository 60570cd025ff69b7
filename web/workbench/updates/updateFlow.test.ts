import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../base/debugLog", () => ({ debugLog: vi.fn() }));
import { debugLog } from "../../base/debugLog";
import {
  checkForUpdate,
  classifyUpdateError,
  isNetworkUpdateError,
  makeUpdateHandle,
  redactProxy,
  resetKeptUpdateHandle,
  withRetry,
  type DownloadEvent,
  type OfferedUpdate,
  type Updater,
} from "./updateFlow";

const offer: OfferedUpdate = { version: "0.9.27", currentVersion: "0.9.26" };

function fakeUpdater(over: Partial<Updater> = {}): Updater & { sleeps: number[]; checks: unknown[]; closed: number } {
  const u = {
    sleeps: [] as number[],
    checks: [] as unknown[],
    closed: 0,
    check: vi.fn(async () => offer),
    download: vi.fn(async () => {}),
    install: vi.fn(async () => {}),
    close: vi.fn(async () => {
      u.closed++;
    }),
    restart: vi.fn(async () => {}),
    systemProxies: vi.fn(async () => [] as unknown),
    sleep: vi.fn(async (ms: number) => {
      u.sleeps.push(ms);
    }),
    ...over,
  };
  return u;
}

beforeEach(() => {
  resetKeptUpdateHandle();
  vi.mocked(debugLog).mockClear();
});

describe("classifyUpdateError", () => {
  it.each([
    ["Error:   bad   Signature  here", "UPD-SIGNATURE: bad Signature here"],
    ["network error: Connection refused", "UPD-NETWORK: network error: Connection refused"],
    ["operation timed out", "UPD-NETWORK: operation timed out"],
    ["timeout", "UPD-NETWORK: timeout"],
    ["request failed with status 503", "UPD-NETWORK: request failed with status 503"],
    ["update archive format is wrong", "UPD-PACKAGE: update archive format is wrong"],
    ["the install folder /opt is not writable", "UPD-INSTALL: the install folder /opt is not writable"],
    ["", "UPD-INSTALL: unknown error"],
    // the first matching row wins: a signature failure met while reading the response
    ["signature in response body", "UPD-SIGNATURE: signature in response body"],
  ])("%j", (message, text) => {
    expect(classifyUpdateError(new Error(message))).toBe(text);
  });

  it("cuts the text to 220 characters, the class included", () => {
    expect(classifyUpdateError("x".repeat(300))).toHaveLength(220);
    expect(isNetworkUpdateError("dns lookup failed")).toBe(true);
    expect(isNetworkUpdateError("signature verification failed")).toBe(false);
  });

  it("takes user info out of proxy addresses for the log", () => {
    expect(redactProxy("http://user:secret@proxy:3128")).toBe("http://proxy:3128");
    expect(redactProxy("socks5h://[::1]:1080")).toBe("socks5h://[::1]:1080");
  });
});

describe("withRetry", () => {
  it("retries network failures twice, 900 and 2400 ms apart, and nothing else", async () => {
    const u = fakeUpdater();
    const failures: [number, boolean][] = [];
    const task = vi.fn(async () => {
      throw new Error("network error: reset");
    });
    await expect(withRetry(task, u, undefined, undefined, (_e, n, w) => failures.push([n, w]))).rejects.toThrow("reset");
    expect(task).toHaveBeenCalledTimes(3);
    expect(u.sleeps).toEqual([900, 2400]);
    expect(failures).toEqual([[1, true], [2, true], [3, false]]);

    const other = vi.fn(async () => {
      throw new Error("signature verification failed");
    });
    await expect(withRetry(other, u)).rejects.toThrow("signature");
    expect(other).toHaveBeenCalledTimes(1);
  });
});

describe("checkForUpdate", () => {
  it("falls back to each system proxy after a direct network failure", async () => {
    const calls: unknown[] = [];
    const u = fakeUpdater({
      check: vi.fn(async (opts?: { proxy: string; timeout: number }) => {
        calls.push(opts ?? "direct");
        if (!opts || opts.proxy === "http://u:pw@first:1") throw new Error("operation timed out");
        return offer;
      }),
      systemProxies: vi.fn(async () => ["http://u:pw@first:1", "", 7, "http://second:2"]),
    });
    const r = await checkForUpdate(u, true);
    expect(r.status).toBe("update");
    expect(calls).toEqual([
      "direct",
      { proxy: "http://u:pw@first:1", timeout: 20000 },
      { proxy: "http://second:2", timeout: 20000 },
    ]);
    const logged = vi.mocked(debugLog).mock.calls.map((c) => c.join(" ")).join("\n");
    expect(logged).not.toContain("pw@");
  });

  it("never sends a signature failure through a proxy, and answers error without proxies", async () => {
    const sig = fakeUpdater({
      check: vi.fn(async () => {
        throw new Error("signature verification failed");
      }),
      systemProxies: vi.fn(async () => ["http://p:1"]),
    });
    expect(await checkForUpdate(sig, true)).toEqual({ status: "error" });
    expect(sig.check).toHaveBeenCalledTimes(1);

    const offline = fakeUpdater({
      check: vi.fn(async () => {
        throw new Error("network error: Could not resolve host");
      }),
    });
    expect(await checkForUpdate(offline, true)).toEqual({ status: "error" });
    expect(await checkForUpdate(fakeUpdater(), false)).toEqual({ status: "error" });
  });

  it("answers the same handle for the same version and closes the second", async () => {
    const u = fakeUpdater();
    const a = await checkForUpdate(u, true);
    const b = await checkForUpdate(u, true);
    expect(a.status === "update" && b.status === "update" && a.handle === b.handle).toBe(true);
    expect(u.closed).toBe(1);
    const none = fakeUpdater({ check: vi.fn(async () => null) });
    expect(await checkForUpdate(none, true)).toEqual({ status: "latest" });
  });
});

describe("update handle", () => {
  it("shares one download and reports progress, or none without a size", async () => {
    let events: DownloadEvent[] = [
      { event: "Started", contentLength: 200 },
      { event: "Progress", chunkLength: 100 },
      { event: "Progress", chunkLength: 100 },
      { event: "Finished" },
    ];
    const u = fakeUpdater({
      download: vi.fn(async (_o: OfferedUpdate, on: (e: DownloadEvent) => void) => {
        await Promise.resolve();
        events.forEach(on);
      }),
    });
    const h = makeUpdateHandle(offer, u);
    const seen: (number | null)[] = [];
    await Promise.all([h.download((p) => seen.push(p)), h.download()]);
    expect(u.download).toHaveBeenCalledTimes(1);
    expect(seen).toEqual([null, 50, 99, 100]);
    expect(h.isDownloaded).toBe(true);

    events = [{ event: "Started" }, { event: "Progress", chunkLength: 10 }, { event: "Finished" }];
    const h2 = makeUpdateHandle(offer, u);
    const seen2: (number | null)[] = [];
    await h2.download((p) => seen2.push(p));
    expect(seen2).toEqual([null, null, 100]);
  });

  it("starts afresh after three failed attempts, and install fails with the classified text", async () => {
    const u = fakeUpdater({
      download: vi.fn(async () => {
        throw new Error("network error: Connection reset");
      }),
    });
    const h = makeUpdateHandle(offer, u);
    await expect(h.download()).rejects.toThrow("reset");
    expect(u.download).toHaveBeenCalledTimes(3);
    await expect(h.install()).rejects.toThrow("UPD-NETWORK: network error: Connection reset");
    expect(u.download).toHaveBeenCalledTimes(6);
    expect(u.install).not.toHaveBeenCalled();

    const ok = fakeUpdater();
    await makeUpdateHandle(offer, ok).install();
    expect(ok.install).toHaveBeenCalledTimes(1);
    expect(ok.restart).toHaveBeenCalledTimes(1);
  });
});

import { describe, expect, it } from "vitest";
import { makeOpenResult, openRequestFileName, openResultFileName, parseOpenRequest, parseOpenResult, type OpenResultFields } from "./openRequests";

const NOW = Date.parse("2026-03-01T12:00:00.000Z");
const ID = "cli-abcdefghijklmnop";
const iso = (offsetMs: number) => new Date(NOW + offsetMs).toISOString();
const req = (fields: Record<string, unknown>) => JSON.stringify({ version: 1, requestId: ID, path: "/tmp/a.md", at: iso(0), ...fields });

describe("parseOpenRequest", () => {
  it.each([
    ["a request of now", req({}), 60_000, true],
    ["60 s old, default window", req({ at: iso(-60_000) }), 60_000, true],
    ["61 s old, default window", req({ at: iso(-61_000) }), 60_000, false],
    ["61 s ahead, default window", req({ at: iso(61_000) }), 60_000, false],
    ["119 s old, the poller's window", req({ at: iso(-119_000) }), 120_000, true],
    ["121 s ahead, the poller's window", req({ at: iso(121_000) }), 120_000, false],
    ["version 2", req({ version: 2 }), 60_000, false],
    ["version as text", req({ version: "1" }), 60_000, false],
    ["short id", req({ requestId: "short" }), 60_000, false],
    ["id with a dot", req({ requestId: "abcdefghijklmnop.q" }), 60_000, false],
    ["empty path", req({ path: "" }), 60_000, false],
    ["path not text", req({ path: 3 }), 60_000, false],
    ["unparsable time", req({ at: "yesterday" }), 60_000, false],
    ["not JSON", "{", 60_000, false],
    ["a list", "[]", 60_000, false],
  ])("%s", (_name, text, window, ok) => {
    expect(parseOpenRequest(text, null, NOW, window) !== null).toBe(ok);
  });

  it("reads the legacy form once per time", () => {
    const text = JSON.stringify({ path: "/tmp/a.md", at: iso(-1000) });
    const first = parseOpenRequest(text, null, NOW);
    expect(first).toEqual({ version: 1, requestId: "legacy:" + iso(-1000), path: "/tmp/a.md", at: iso(-1000), legacy: true });
    expect(parseOpenRequest(text, first!.requestId, NOW)).toBeNull();
    expect(parseOpenRequest(JSON.stringify({ path: "/tmp/a.md", at: iso(0), version: null, requestId: null }), null, NOW)?.legacy).toBe(true);
    // A legacy file that carries one of the two is an ordinary request and must be valid as one.
    expect(parseOpenRequest(JSON.stringify({ path: "/tmp/a.md", at: iso(0), version: 1 }), null, NOW)).toBeNull();
  });
});

describe("open result files", () => {
  const base: OpenResultFields = {
    requestId: ID,
    path: "/tmp/a.md",
    requestAt: iso(0),
    status: "applied",
    completedAt: iso(10),
    documentId: "file:/tmp/a.md",
    fingerprint: "fnv1a32:00000000:0",
    generation: 1,
  };

  it.each<[string, Partial<OpenResultFields>, string]>([
    ["bad id", { requestId: "x" }, "invalid open requestId"],
    ["no path", { path: "" }, "open result path is required"],
    ["bad request time", { requestAt: "soon" }, "open result requestAt is invalid"],
    ["bad completion time", { completedAt: "" }, "open result completedAt is invalid"],
    ["answered before asked", { completedAt: iso(-1) }, "open result predates its request"],
    ["applied without fingerprint", { fingerprint: undefined }, "applied open result requires documentId, generation and fingerprint"],
    ["applied with generation 0", { generation: 0 }, "applied open result requires documentId, generation and fingerprint"],
    ["applied with generation 1.5", { generation: 1.5 }, "applied open result requires documentId, generation and fingerprint"],
    ["failed without code", { status: "failed", reason: "x" }, "failed open result requires code and reason"],
    ["conflict without reason", { status: "conflict", code: "local-draft-active" }, "conflict open result requires code and reason"],
  ])("makeOpenResult refuses: %s", (_name, patch, message) => {
    expect(() => makeOpenResult({ ...base, ...patch })).toThrow(message);
  });

  it("puts version first and leaves out what has no value", () => {
    const r = makeOpenResult({ ...base, status: "failed", code: "superseded", reason: "r", retryable: true, documentId: undefined, fingerprint: undefined, generation: undefined });
    expect(Object.keys(r)).toEqual(["version", "requestId", "path", "requestAt", "status", "completedAt", "code", "reason", "retryable"]);
  });

  it("parseOpenResult matches its request", () => {
    const text = JSON.stringify(makeOpenResult(base));
    expect(parseOpenResult(text, ID)).not.toBeNull();
    expect(parseOpenResult(text, { requestId: ID, path: "/tmp/a.md", at: iso(0) })).not.toBeNull();
    expect(parseOpenResult(text, { requestId: ID, path: "/tmp/b.md", at: iso(0) })).toBeNull();
    expect(parseOpenResult(text, { requestId: ID, path: "/tmp/a.md", at: iso(1) })).toBeNull();
    expect(parseOpenResult(text, "cli-otherotherother")).toBeNull();
    expect(parseOpenResult(JSON.stringify({ ...makeOpenResult(base), generation: 0 }), ID)).toBeNull();
    expect(parseOpenResult("nope", ID)).toBeNull();
  });

  it("names files only for valid ids", () => {
    expect(openRequestFileName(ID)).toBe(`open-request-${ID}.json`);
    expect(openResultFileName(ID)).toBe(`open-result-${ID}.json`);
    expect(() => openResultFileName("../../etc")).toThrow("invalid open requestId");
  });
});

import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  autosaveDecision,
  autosaveOnAfterFirstSave,
  fileAutosaveKey,
  readAutosaveDefault,
  readFileAutosave,
  writeAutosaveDefault,
  writeFileAutosave,
} from "./autosave";

beforeEach(() => localStorage.clear());

describe("autosave preferences", () => {
  it("reads on, off and falls back for anything else", () => {
    expect(readFileAutosave("/a.md", true)).toBe(true);
    expect(writeFileAutosave("/a.md", false)).toBe(true);
    expect(readFileAutosave("/a.md", true)).toBe(false);
    localStorage.setItem(fileAutosaveKey("/a.md"), "ON");
    expect(readFileAutosave("/a.md", false)).toBe(false);
    expect(readAutosaveDefault("external", false)).toBe(false);
    writeAutosaveDefault("external", true);
    expect(readAutosaveDefault("external", false)).toBe(true);
    expect(localStorage.getItem("vesk.source-autosave-global.v1:external")).toBe("on");
  });

  it("keys a path by its NFC form", () => {
    writeFileAutosave("/Cafe\u0301.md", true);
    expect(localStorage.getItem("vesk.source-autosave.v1:" + encodeURIComponent("/Caf\u00e9.md"))).toBe("on");
  });

  it("answers false and falls back when storage throws", () => {
    const set = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const get = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(writeFileAutosave("/a.md", true)).toBe(false);
    expect(readFileAutosave("/a.md", true)).toBe(true);
    set.mockRestore();
    get.mockRestore();
  });

  it("turns on after the first save only for documents made here", () => {
    expect(autosaveOnAfterFirstSave({ origin: "vesk-created", hasCompletedFirstExplicitSave: true })).toBe(true);
    expect(autosaveOnAfterFirstSave({ origin: "vesk-created", hasCompletedFirstExplicitSave: false })).toBe(false);
    expect(autosaveOnAfterFirstSave({ origin: "external", hasCompletedFirstExplicitSave: true })).toBe(false);
  });
});

describe("autosaveDecision", () => {
  const base = { debounceMs: 280, maxIntervalMs: 2000 };
  it.each([
    ["a lifecycle event flushes at once", { event: "blur", nowMs: 5, lastInputAtMs: 5, pendingSinceMs: 5 }, { shouldFlush: true, reason: "lifecycle", dueInMs: 0 }],
    ["typing waits for the pause", { event: "timer", nowMs: 1100, lastInputAtMs: 1000, pendingSinceMs: 1000 }, { shouldFlush: false, reason: "none", dueInMs: 180 }],
    ["a pause of 280 ms flushes", { event: "timer", nowMs: 1280, lastInputAtMs: 1000, pendingSinceMs: 1000 }, { shouldFlush: true, reason: "debounce", dueInMs: 0 }],
    ["continuous typing flushes after 2 s", { event: "timer", nowMs: 3000, lastInputAtMs: 2900, pendingSinceMs: 1000 }, { shouldFlush: true, reason: "max-interval", dueInMs: 0 }],
    ["never later than the maximum", { event: "timer", nowMs: 2900, lastInputAtMs: 2850, pendingSinceMs: 1000 }, { shouldFlush: false, reason: "none", dueInMs: 100 }],
    ["without an event it is a timer", { nowMs: 0, lastInputAtMs: 0, pendingSinceMs: 0 }, { shouldFlush: false, reason: "none", dueInMs: 280 }],
  ])("%s", (_n, input, expected) => {
    expect(autosaveDecision({ ...base, ...input })).toEqual(expected);
  });
});

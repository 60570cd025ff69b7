import { afterEach, describe, expect, it, vi } from "vitest";
import { DocumentShell } from "./documentShell";
import { learnPlatform } from "../base/platform";

afterEach(async () => {
  await learnPlatform(undefined, false);
  vi.restoreAllMocks();
});

// The platform decides whether a HEIC goes through the native decoder (fingerprinted by its bytes) or is shown by
// the web view (fingerprinted by its status); an open that starts before the native side answered follows the answer.
describe("a document opened before the native side named the platform", () => {
  it.each([
    ["Linux x86_64", "mac-arm", "stat_files /d/a.heic"],
    ["MacIntel", "linux", "binary_source_fingerprint /d/a.heic"],
  ])("the web view says %s, the native side %s: %s", async (navPlatform, word, call) => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue(navPlatform);
    let answer!: (word: string) => void;
    void learnPlatform(() => new Promise((r) => (answer = r)), true);
    const calls: string[] = [];
    const invoke = vi.fn(async (name: string, args?: { path?: string; paths?: string[] }) => {
      calls.push(`${name} ${args?.path ?? (args?.paths ?? []).join(",")}`);
      return name === "stat_files" ? [{ path: "/d/a.heic", name: "a.heic", size: 3, mtime: 1 }] : "fnv1a32:bytes:x";
    }) as unknown as typeof import("../base/ipc").invokeCommand;
    const shell = new DocumentShell({ invoke, readTextDocument: async () => ({ content: "", encoding: "UTF-8" }) });

    const opening = shell.openDocument("/d/a.heic");
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toEqual([]);
    answer(word);
    await opening;
    expect(calls).toEqual([call]);
    expect(shell.getState().doc).toMatchObject({ path: "/d/a.heic", kind: "heic" });
  });
});

import { readFileSync } from "node:fs";
import path from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { openArchiveSource } from "./archive";
import { readArchiveSource, readWholeArchive } from "./archiveSource";

// Fixtures from tests/fixtures/make_archives.sh, served by a stand-in for the asset scheme that answers
// ranges as the shell does (206 with Content-Range, suffix ranges included).
// A gzip file under a ZIP's name.
const ALIASES: Record<string, string> = { "gzip-named.zip": "tree.tgz" };
const fixture = (name: string) => new Uint8Array(readFileSync(path.join(process.cwd(), "tests/fixtures/archives", ALIASES[name] ?? name)));

const wholeReads: string[] = [];
vi.mock("../../base/ipc", () => ({
  invokeCommand: vi.fn(async (name: string, args: { path: string }) => {
    if (name !== "read_file_bytes") return null;
    wholeReads.push(args.path);
    return fixture(path.basename(args.path));
  }),
}));

interface Served {
  ranges: string[];
  // What the file holds at each request, by its count (a file that changes between reads).
  bytesAt?: (request: number) => Uint8Array;
  ignoreRange?: boolean;
}

function serve(served: Served) {
  vi.stubGlobal("fetch", async (url: string, init?: { headers?: Record<string, string> }) => {
    const file = decodeURIComponent(new URL(url).pathname);
    const range = init?.headers?.Range ?? "";
    served.ranges.push(range);
    const bytes = served.bytesAt?.(served.ranges.length) ?? fixture(path.basename(file));
    const m = /^bytes=(\d*)-(\d*)$/.exec(range);
    if (!m || served.ignoreRange) return new Response(bytes as Uint8Array<ArrayBuffer>, { status: 200 });
    const first = m[1] === "" ? Math.max(0, bytes.length - Number(m[2])) : Number(m[1]);
    const last = m[1] === "" || m[2] === "" ? bytes.length - 1 : Math.min(Number(m[2]), bytes.length - 1);
    return new Response(bytes.slice(first, last + 1) as Uint8Array<ArrayBuffer>, { status: 206, headers: { "Content-Range": `bytes ${first}-${last}/${bytes.length}` } });
  });
}

const files = (entries: { path: string; dir: boolean }[]) => entries.filter((e) => !e.dir).map((e) => e.path).sort();

describe("readArchiveSource", () => {
  beforeEach(() => {
    wholeReads.length = 0;
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it.each([
    // The end and the directory's last records in the tail: the rest of the directory is a read of its own.
    ["tree.zip", 200, 3],
    // The end alone in the tail.
    ["tree.zip", 22, 3],
    // The ZIP64 end records point to the directory.
    ["zip64.zip", 120, 3],
    // The directory within the tail: no further read.
    ["tree.zip", 3000, 2],
  ])("%s with a tail of %d bytes lists from the directory in %d ranged reads", async (name, tail, requests) => {
    const served: Served = { ranges: [] };
    serve(served);
    const source = await readArchiveSource(`/data/${name}`, tail);
    expect(source.kind).toBe("zip-directory");
    expect(served.ranges).toHaveLength(requests);
    const whole = fixture(name);
    const archive = await openArchiveSource(source, `/data/${name}`, () => readWholeArchive(`/data/${name}`));
    expect(files(archive.entries)).toEqual(files((await openArchiveSource({ kind: "whole", bytes: whole }, name, async () => whole)).entries));
    expect(wholeReads).toEqual([]);
    expect(await archive.readText("docs/main.c")).toBe("int main() { return 0; }\n");
    expect(wholeReads).toEqual([`/data/${name}`]);
  });

  it.each<[string, string, Partial<Served>]>([
    ["a file that fits the tail comes whole with it", "tree.zip", {}],
    ["a TAR is read whole", "gnu.tar", {}],
    ["a gzip file is read whole", "tree.tgz", {}],
    ["a gzip file named as a ZIP is read whole", "gzip-named.zip", {}],
    ["a ZIP cut short (no end record) is read whole, and fails there", "truncated.zip", {}],
    ["an answer without ranges falls back to the whole read", "tree.zip", { ignoreRange: true }],
  ])("%s", async (_what, name, extra) => {
    const served: Served = { ranges: [], ...extra };
    serve(served);
    const source = await readArchiveSource(`/data/${name}`, name === "tree.zip" && !extra.ignoreRange ? 1 << 16 : 100);
    expect(source.kind).toBe("whole");
    if (source.kind === "whole") expect(source.bytes).toEqual(fixture(name));
  });

  it("a file that changes between its end and its directory is read again whole", async () => {
    const served: Served = { ranges: [], bytesAt: (n) => (n <= 2 ? fixture("tree.zip") : fixture("big-entry.zip")) };
    serve(served);
    const source = await readArchiveSource("/data/tree.zip", 200);
    expect(source.kind).toBe("whole");
    expect(wholeReads).toEqual(["/data/tree.zip"]);
  });

  it("without the asset scheme the file is read whole", async () => {
    vi.stubGlobal("fetch", async () => {
      throw new TypeError("unknown scheme");
    });
    const source = await readArchiveSource("/data/tree.zip", 200);
    expect(source).toEqual({ kind: "whole", bytes: fixture("tree.zip") });
  });
});

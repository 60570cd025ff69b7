import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The native side as the page sees it: a file of some size whose fingerprints and ranges the test controls.
interface NativeFile {
  size: number | null;
  fingerprints: string[];
  index: Uint8Array;
  failRangeAt?: number;
  shortRangeAt?: number;
  indexError?: string;
  // The fingerprint answers only once this settles, or fails with this text.
  fingerprintHeld?: Promise<void>;
  fingerprintError?: string;
}
let native: NativeFile;
let inApp = true;
const calls: { name: string; args: Record<string, unknown> }[] = [];
let inFlightRanges = 0;
let mostRangesInFlight = 0;

async function invokeCommand(name: string, args: Record<string, unknown>): Promise<unknown> {
  calls.push({ name, args });
  switch (name) {
    case "stat_files":
      return native.size === null ? [] : [{ path: (args.paths as string[])[0], name: "x", size: native.size, mtime: 1 }];
    case "binary_source_fingerprint":
      await native.fingerprintHeld;
      if (native.fingerprintError) throw native.fingerprintError;
      return native.fingerprints.length > 1 ? native.fingerprints.shift() : native.fingerprints[0];
    case "read_office_index":
      if (native.indexError) throw native.indexError;
      return native.index.slice().buffer;
    case "read_office_range": {
      const offset = args.offset as number;
      const length = args.length as number;
      inFlightRanges += 1;
      mostRangesInFlight = Math.max(mostRangesInFlight, inFlightRanges);
      await Promise.resolve();
      inFlightRanges -= 1;
      if (offset === native.failRangeAt) throw "failed to fill whole buffer";
      // Every range is filled with its number, so a range placed at the wrong offset shows.
      const range = new Uint8Array(offset === native.shortRangeAt ? length - 1 : length).fill((offset / RANGE + 1) & 0xff);
      return range.buffer;
    }
  }
  throw `Command ${name} not found`;
}

vi.mock("../base/ipc", () => ({
  invokeCommand: (name: string, args: Record<string, unknown>) => invokeCommand(name, args),
  insideApp: () => inApp,
}));

const { loadOfficeSource, officeMediaUrl, readOfficeEarly, LARGE_PACKAGE_BYTES, RANGE_BYTES } = await import("./source");
const RANGE = RANGE_BYTES;
const LARGE = LARGE_PACKAGE_BYTES + 1;
const fetchMock = vi.fn<(url: string, init?: RequestInit) => Promise<Response>>();

beforeEach(() => {
  inApp = true;
  calls.length = 0;
  inFlightRanges = 0;
  mostRangesInFlight = 0;
  native = { size: 1000, fingerprints: [`fnv1a32:0badf00d:${LARGE}`], index: new Uint8Array([0x50, 0x4b, 5, 6]) };
  fetchMock.mockReset();
  fetchMock.mockImplementation(async () => new Response(new Uint8Array([1, 2, 3]), { status: 200 }));
  vi.stubGlobal("fetch", fetchMock);
});
afterEach(() => vi.unstubAllGlobals());

const names = () => calls.map((c) => c.name);

describe("officeMediaUrl", () => {
  it.each([
    ["/d/a.docx", "word/media/image1.png", 3, "2f642f612e646f6378.776f72642f6d656469612f696d616765312e706e67?revision=3"],
    ["/d/a.docx", "/word/media/x.png", 0, "2f642f612e646f6378.776f72642f6d656469612f782e706e67?revision=0"],
    ["/d/a.docx", "//x", 1, "2f642f612e646f6378.2f78?revision=1"],
    ["/文/é.xlsx", "xl/media/ä.PNG", 7, "2fe696872fc3a92e786c7378.786c2f6d656469612fc3a42e504e47?revision=7"],
  ])("%s %s @%i", (path, part, revision, tail) => {
    expect(officeMediaUrl(path, part, revision)).toBe(`office://localhost/${tail}`);
  });
});

describe("loadOfficeSource: bytes the view holds", () => {
  it("uses a copy as bytes and original and asks nothing of the native side", async () => {
    const held = new Uint8Array([9, 8, 7]);
    const source = await loadOfficeSource({ path: "/d/big.docx", revision: 2, sourceBytes: held });
    held[0] = 0;
    expect([...source.bytes]).toEqual([9, 8, 7]);
    expect(source.original).toBe(source.bytes);
    expect(await source.readOriginal()).toBe(source.bytes);
    expect(source.mediaUrl).toBeUndefined();
    expect(calls).toEqual([]);
    expect(fetchMock).not.toHaveBeenCalled();
  });
});

describe("loadOfficeSource: which path a package takes", () => {
  it.each([
    ["exactly 256 MiB is read whole", "/d/a.docx", LARGE_PACKAGE_BYTES, true, false],
    ["one byte more takes the part index", "/d/a.docx", LARGE, true, true],
    ["capitals in the extension", "/d/A.DOCX", LARGE, true, true],
    [".xlsx", "/d/a.xlsx", LARGE, true, true],
    [".xlsm", "/d/a.xlsm", LARGE, true, true],
    ["never a presentation", "/d/a.pptx", LARGE, true, false],
    ["never a legacy workbook", "/d/a.xls", LARGE, true, false],
    ["a path without a stat entry counts as small", "/d/a.docx", null, true, false],
    ["outside the application", "/d/a.docx", LARGE, false, false],
  ])("%s", async (_, path, size, app, large) => {
    native.size = size;
    inApp = app;
    const source = await loadOfficeSource({ path, revision: 1 });
    expect(source.original === null).toBe(large);
    expect(names().includes("read_office_index")).toBe(large);
    expect(fetchMock.mock.calls.length).toBe(large ? 0 : 1);
    // Only a .docx, .xlsx or .xlsm in the application is worth a stat.
    expect(names().includes("stat_files")).toBe(app && /\.(docx|xlsx|xlsm)$/i.test(path));
  });
});

describe("loadOfficeSource: a package read whole", () => {
  it.each([
    [3, "vesk-asset://localhost/d/a%20b.docx?vesk-revision=3"],
    [0, "vesk-asset://localhost/d/a%20b.docx"],
  ])("fetches with the revision tag of generation %i, bypassing the cache", async (revision, url) => {
    const source = await loadOfficeSource({ path: "/d/a b.docx", revision });
    expect(fetchMock).toHaveBeenCalledWith(url, { cache: "no-store" });
    expect([...source.bytes]).toEqual([1, 2, 3]);
    expect(source.original).toBe(source.bytes);
    expect(await source.readOriginal()).toBe(source.bytes);
    expect(source.mediaUrl).toBeUndefined();
  });

  it("fails with the status of a response that is not successful", async () => {
    fetchMock.mockImplementation(async () => new Response("missing", { status: 404 }));
    await expect(loadOfficeSource({ path: "/d/a.docx", revision: 1 })).rejects.toThrow(/^Office read failed: 404$/);
  });
});

describe("readOfficeEarly and the load that takes it", () => {
  it.each([
    ["a small package is fetched whole", "/d/a.docx", 1000, [1, 2, 3]],
    ["a large one is left to the load's index", "/d/a.docx", LARGE, null],
    ["a large legacy document is still read whole", "/d/a.doc", LARGE, [1, 2, 3]],
  ])("%s", async (_, path, size, expected) => {
    native.size = size;
    const early = await readOfficeEarly(path);
    expect(early === null ? null : [...early]).toEqual(expected);
    expect(fetchMock.mock.calls.length).toBe(expected ? 1 : 0);
    expect(names()).not.toContain("read_office_index");
  });

  it("takes the early bytes without asking the native side again", async () => {
    const early = readOfficeEarly("/d/a.docx");
    await early;
    calls.length = 0;
    fetchMock.mockClear();
    const source = await loadOfficeSource({ path: "/d/a.docx", revision: 4, early });
    expect([...source.bytes]).toEqual([1, 2, 3]);
    expect(source.original).toBe(source.bytes);
    expect(calls).toEqual([]);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("loads a large package from its index after an early read that left it", async () => {
    native.size = LARGE;
    const source = await loadOfficeSource({ path: "/d/a.docx", revision: 2, early: readOfficeEarly("/d/a.docx") });
    expect(source.original).toBeNull();
    expect([...source.bytes]).toEqual([0x50, 0x4b, 5, 6]);
    expect(source.mediaUrl?.("word/media/a.png")).toBe(officeMediaUrl("/d/a.docx", "word/media/a.png", 2));
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("a restored draft's bytes win over the early read", async () => {
    const source = await loadOfficeSource({ path: "/d/a.docx", revision: 1, sourceBytes: new Uint8Array([7]), early: Promise.resolve(new Uint8Array([1])) });
    expect([...source.bytes]).toEqual([7]);
  });

  it("an early read that failed fails the load with its text", async () => {
    fetchMock.mockImplementation(async () => new Response("gone", { status: 404 }));
    const early = readOfficeEarly("/d/a.docx");
    await expect(loadOfficeSource({ path: "/d/a.docx", revision: 1, early })).rejects.toThrow(/^Office read failed: 404$/);
  });
});

describe("loadOfficeSource: a large package", () => {
  beforeEach(() => {
    native.size = LARGE;
  });

  it("holds the part index, serves media through the office scheme and reads the whole package in 8 MiB steps", async () => {
    const source = await loadOfficeSource({ path: "/d/a.docx", revision: 4 });
    expect([...source.bytes]).toEqual([0x50, 0x4b, 5, 6]);
    expect(source.mediaUrl?.("/word/media/image1.png")).toBe(officeMediaUrl("/d/a.docx", "word/media/image1.png", 4));

    calls.length = 0;
    const whole = await source.readOriginal();
    expect(whole.length).toBe(LARGE);
    const ranges = calls.filter((c) => c.name === "read_office_range").map((c) => [c.args.offset, c.args.length]);
    const steps = Math.ceil(LARGE / RANGE);
    expect(ranges).toEqual(Array.from({ length: steps }, (_, i) => [i * RANGE, i === steps - 1 ? LARGE - i * RANGE : RANGE]));
    expect(mostRangesInFlight).toBe(1);
    for (let i = 0; i < steps; i++) {
      expect(whole[i * RANGE]).toBe((i + 1) & 0xff);
      expect(whole[Math.min(LARGE, (i + 1) * RANGE) - 1]).toBe((i + 1) & 0xff);
    }
    // The fingerprint is compared before the first range and after the last.
    expect(names()[0]).toBe("binary_source_fingerprint");
    expect(names().at(-1)).toBe("binary_source_fingerprint");
  }, 120_000);

  const changed = "文件已在外部更改";
  it.each([
    ["before the ranges are read", (fp: string) => [fp, "fnv1a32:00000001:" + LARGE], 0],
    ["after the ranges are read", (fp: string) => [fp, fp, "fnv1a32:00000001:" + LARGE], Math.ceil(LARGE / RANGE)],
    ["when the fingerprint names another length than the stat", () => [`fnv1a32:0badf00d:${LARGE + 5}`], 0],
  ])("fails with the changed message when the file changed %s", async (_, fingerprints, rangesRead) => {
    native.fingerprints = fingerprints(`fnv1a32:0badf00d:${LARGE}`);
    const source = await loadOfficeSource({ path: "/d/a.docx", revision: 1, changedMessage: changed });
    calls.length = 0;
    await expect(source.readOriginal()).rejects.toThrow(new Error(changed));
    expect(names().filter((n) => n === "read_office_range")).toHaveLength(rangesRead);
  }, 120_000);

  it("says \"Source changed\" unless the view names its own message", async () => {
    native.fingerprints = [`fnv1a32:0badf00d:${LARGE}`, "fnv1a32:00000001:1"];
    const source = await loadOfficeSource({ path: "/d/a.docx", revision: 1 });
    await expect(source.readOriginal()).rejects.toThrow(/^Source changed$/);
  });

  it.each([
    ["a range read that fails rejects the whole read with its text", { failRangeAt: RANGE }, /^failed to fill whole buffer$/],
    ["a range answered short is not taken for the package", { shortRangeAt: 2 * RANGE }, /answered 8388607 bytes instead of 8388608/],
  ])("%s", async (_, fault, message) => {
    Object.assign(native, fault);
    const source = await loadOfficeSource({ path: "/d/a.docx", revision: 1 });
    await expect(source.readOriginal()).rejects.toThrow(message);
  }, 120_000);

  it("shows the index before the fingerprint answers; the save's read still waits for it and compares it", async () => {
    let answer!: () => void;
    native.fingerprintHeld = new Promise((r) => (answer = r));
    native.fingerprints = [`fnv1a32:0badf00d:${LARGE}`, "fnv1a32:00000001:1"];
    const source = await loadOfficeSource({ path: "/d/a.docx", revision: 1, changedMessage: "changed" });
    expect([...source.bytes]).toEqual([0x50, 0x4b, 5, 6]);
    const reading = source.readOriginal();
    answer();
    await expect(reading).rejects.toThrow(new Error("changed"));
    expect(names().filter((n) => n === "read_office_range")).toHaveLength(0);
  });

  it("a fingerprint that fails at load fails the save's read with its text, not the load", async () => {
    native.fingerprintError = "No such file or directory (os error 2)";
    const source = await loadOfficeSource({ path: "/d/a.docx", revision: 1 });
    await expect(source.readOriginal()).rejects.toThrow(new Error("No such file or directory (os error 2)"));
  });

  it("passes the native side's error text on as an Error", async () => {
    native.indexError = "too many Office parts";
    await expect(loadOfficeSource({ path: "/d/a.docx", revision: 1 })).rejects.toThrow(new Error("too many Office parts"));
  });
});

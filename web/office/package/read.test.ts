import { resolve } from "node:path";
import { deflateSync } from "fflate";
import { describe, expect, it } from "vitest";
import { crc32 } from "./crc32";
import { isZip, OfficePackageError, readPackage, readPackageInflated, readPackageWithParts } from "./read";
import { rewritePackage } from "./rewrite";
import { fixture, FIXTURES, makeZip, pythonEntries } from "./zipTestSupport";

const MiB = 1024 * 1024;
const text = (s: string) => new TextEncoder().encode(s);

function failure(run: () => unknown): string {
  try {
    run();
  } catch (err) {
    expect(err).toBeInstanceOf(OfficePackageError);
    return (err as Error).message;
  }
  throw new Error("expected a failure");
}

describe("readPackage on packages real tools wrote", () => {
  // Python's zipfile is the independent reader: every part must come out as it reads it.
  it.each([
    ["plain.docx", "python-docx"],
    ["libreoffice.docx", "LibreOffice, data descriptors"],
    ["descriptors.zip", "Python writing to a pipe, data descriptors"],
    ["zip-stdin.zip", "zip from standard input to a pipe"],
    ["zip64-python.zip", "Python with ZIP64 forced"],
    ["zip64-fz.zip", "zip -fz"],
    ["zip64-central.zip", "sizes and offsets in ZIP64 central fields"],
  ])("%s (%s) reads as Python reads it", (file) => {
    const pkg = readPackage(fixture(file));
    const expected = pythonEntries(resolve(FIXTURES, file)).entries.filter((e) => !e.name.endsWith("/"));
    expect(pkg.names).toEqual(expected.map((e) => e.name));
    for (const e of expected) {
      expect(pkg.has(e.name)).toBe(true);
      expect(Buffer.from(pkg.read(e.name)).toString("base64")).toBe(e.content);
    }
  });

  it("decodes part texts as UTF-8, and UTF-16 behind a byte order mark", () => {
    const pkg = readPackage(fixture("plain.docx"));
    expect(pkg.text("word/document.xml")).toContain("这是一个中文段落。");
    const utf16 = new Uint8Array([0xff, 0xfe, ...Array.from("<x>é</x>").flatMap((c) => [c.charCodeAt(0), 0])]);
    expect(readPackage(makeZip([{ name: "a.xml", content: utf16 }])).text("a.xml")).toBe("<x>é</x>");
  });

  it("leaves folder entries out of the names", () => {
    const pkg = readPackage(makeZip([{ name: "word/", method: 0 }, { name: "word/document.xml", content: text("<w/>") }]));
    expect(pkg.names).toEqual(["word/document.xml"]);
    expect(pkg.has("word/")).toBe(false);
  });
});

describe("readPackage refuses hostile and broken packages", () => {
  // Refused when the package is opened: the central directory alone shows it.
  it.each([
    ["encrypted.zip", /encrypted: \[Content_Types\]\.xml/],
    ["duplicate.zip", /duplicate entry: word\/document\.xml/],
    ["name-dotdot.zip", /unsafe name: word\/\.\.\/\.\.\/evil\.xml/],
    ["name-absolute.zip", /unsafe name: \/word\/document\.xml/],
    ["name-backslash.zip", /unsafe name: word\\document\.xml/],
    ["cut-in-half.docx", /^damaged Office package/],
    ["garbage.docx", /^damaged Office package/],
  ])("%s: %s", (file, message) => {
    expect(failure(() => readPackage(fixture(file)))).toMatch(message);
  });

  it("refuses an entry compressed other than stored or deflated when it is read", () => {
    const pkg = readPackage(fixture("bzip2.zip"));
    expect(failure(() => pkg.read("word/bzip2.xml"))).toMatch(/unsupported compression method \(12\)/);
  });

  const content = text("<w:document>" + "lorem ipsum ".repeat(500) + "</w:document>");
  const deflated = deflateSync(content);
  // Refused when the part is read: only inflating it shows it.
  it.each([
    ["a declared size above the inflated one", { size: content.length + 1 }, /shorter than its declared size/],
    ["a declared size below the inflated one", { size: content.length - 1 }, /^Office metadata expands beyond the per-part limit$/],
    ["a wrong CRC-32", { crc: crc32(content) ^ 1 }, /CRC-32 does not match/],
    ["compressed data cut short", { compressed: deflated.subarray(0, deflated.length - 20) }, /^damaged Office package: a\.xml/],
    ["deflate garbage", { compressed: new Uint8Array(64).fill(0xff) }, /^damaged Office package: a\.xml/],
    ["stored sizes that differ", { method: 0 as const, compressed: content.subarray(1) }, /stored sizes differ/],
  ])("%s", async (_, lie, message) => {
    const pkg = readPackage(makeZip([{ name: "a.xml", content, ...lie }]));
    expect(failure(() => pkg.read("a.xml"))).toMatch(message);
    // The platform's decoder gives the same verdict.
    const native = await pkg.readNative("a.xml").then(
      () => "read",
      (err) => (err instanceof OfficePackageError ? err.message : `not a package error: ${err}`),
    );
    expect(native).toMatch(message);
  });

  it("reads through the platform's decoder what the script inflater reads", async () => {
    expect(typeof DecompressionStream).toBe("function");
    const pkg = readPackage(fixture("libreoffice.docx"));
    for (const name of pkg.names) expect(await pkg.readNative(name), name).toEqual(pkg.read(name));
  });

  it("names a part that is not there", () => {
    expect(failure(() => readPackage(fixture("plain.docx")).read("word/missing.xml"))).toBe("Office package part missing: word/missing.xml");
  });
});

describe("readPackageInflated: the engine's inflater ahead of the reads", () => {
  it.each(["plain.docx", "libreoffice.docx", "descriptors.zip", "zip64-fz.zip"])("%s gives the parts the synchronous reader gives", async (file) => {
    const plain = readPackage(fixture(file));
    const ahead = await readPackageInflated(fixture(file));
    expect(ahead.names).toEqual(plain.names);
    for (const name of plain.names) expect(Buffer.from(ahead.read(name)).equals(Buffer.from(plain.read(name))), name).toBe(true);
  });

  it("hands an inflated part out once: a second read is a separate copy", async () => {
    const ahead = await readPackageInflated(fixture("plain.docx"));
    const a = ahead.read("word/document.xml");
    const b = ahead.read("word/document.xml");
    expect(a).not.toBe(b);
    a.fill(0);
    expect(ahead.text("word/document.xml")).toContain("这是一个中文段落。");
  });

  const content = text("<w:document>" + "lorem ipsum ".repeat(5000) + "</w:document>");
  const deflated = deflateSync(content);
  // Whatever the engine's inflater makes of a lying part, the read refuses it with the synchronous reader's message.
  it.each([
    ["a declared size above the inflated one", { size: content.length + 1 }, /shorter than its declared size/],
    ["a declared size below the inflated one", { size: content.length - 1 }, /^Office metadata expands beyond the per-part limit$/],
    ["a declared size far below the inflated one", { size: 10 }, /^Office metadata expands beyond the per-part limit$/],
    ["a wrong CRC-32", { crc: crc32(content) ^ 1 }, /CRC-32 does not match/],
    ["compressed data cut short", { compressed: deflated.subarray(0, deflated.length - 20) }, /^damaged Office package: a\.xml/],
    ["deflate garbage", { compressed: new Uint8Array(64).fill(0xff) }, /^damaged Office package: a\.xml/],
  ])("%s", async (_, lie, message) => {
    const pkg = await readPackageInflated(makeZip([{ name: "a.xml", content, ...lie }]));
    expect(failure(() => pkg.read("a.xml"))).toMatch(message);
  });

  it("keeps the limits: the sum and the caller's messages", async () => {
    const part = new Uint8Array(60).fill(7);
    const pkg = await readPackageInflated(makeZip([{ name: "a", content: part }, { name: "b", content: part }]), {
      maxTotalBytes: 100,
      totalExpands: "workbook package expands beyond the safe limit",
    });
    expect(pkg.read("a")).toEqual(part);
    expect(failure(() => pkg.read("b"))).toBe("workbook package expands beyond the safe limit");
    await expect(readPackageInflated(fixture("duplicate.zip"))).rejects.toThrow(/duplicate entry/);
  });
});

describe("readPackage limits", () => {
  const entries = (n: number) => Array.from({ length: n }, (_, i) => ({ name: `p/${i}.xml`, method: 0 as const }));

  it("reads 10,000 entries and refuses 10,001 with the index's message", () => {
    expect(readPackage(makeZip(entries(10_000))).names).toHaveLength(10_000);
    expect(failure(() => readPackage(makeZip(entries(10_001))))).toBe("too many Office parts");
  }, 60_000);

  it("takes the caller's limits and messages", () => {
    const limits = { maxEntries: 2, tooManyEntries: "workbook package has too many entries" };
    expect(failure(() => readPackage(makeZip(entries(3)), limits))).toBe("workbook package has too many entries");
  });

  it("stops a part declared small that inflates past 64 MiB, and a part declared over 64 MiB before inflating", async () => {
    const zeros = new Uint8Array(64 * MiB + 1);
    const bomb = deflateSync(zeros);
    const pkg = readPackage(
      makeZip([
        { name: "xl/bomb.xml", compressed: bomb, size: 1000, crc: 0 },
        { name: "xl/declared.xml", compressed: bomb, size: 64 * MiB + 1, crc: crc32(zeros) },
      ]),
    );
    expect(failure(() => pkg.read("xl/bomb.xml"))).toBe("Office metadata expands beyond the per-part limit");
    expect(failure(() => pkg.read("xl/declared.xml"))).toBe("Office metadata part too large: xl/declared.xml");
    await expect(pkg.readNative("xl/bomb.xml")).rejects.toThrow(/^Office metadata expands beyond the per-part limit$/);
    await expect(pkg.readNative("xl/declared.xml")).rejects.toThrow(/^Office metadata part too large: xl\/declared\.xml$/);
  }, 120_000);

  it("reads a part of exactly 64 MiB", () => {
    const zeros = new Uint8Array(64 * MiB);
    const pkg = readPackage(makeZip([{ name: "word/media/big.bin", compressed: deflateSync(zeros), size: zeros.length, crc: crc32(zeros) }]));
    expect(pkg.read("word/media/big.bin")).toHaveLength(64 * MiB);
  }, 120_000);

  it("counts each part once towards the sum", () => {
    const part = new Uint8Array(60).fill(7);
    const pkg = readPackage(makeZip([{ name: "a", content: part }, { name: "b", content: part }]), {
      maxTotalBytes: 100,
      totalExpands: "workbook package expands beyond the safe limit",
    });
    pkg.read("a");
    pkg.read("a");
    expect(failure(() => pkg.read("b"))).toBe("workbook package expands beyond the safe limit");
  });
});

describe("isZip", () => {
  it.each([
    [[0x50, 0x4b, 0x03, 0x04, 0], true],
    [[0x50, 0x4b, 0x05, 0x06], true],
    [[0x50, 0x4b, 0x03], false],
    [[0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, 0], false],
    [[], false],
  ])("%j: %s", (bytes, expected) => {
    expect(isZip(new Uint8Array(bytes))).toBe(expected);
  });
});

describe("readPackage on damaged copies of a real package", () => {
  // Seeded byte damage all over a real package: every outcome is either the right parts or an
  // OfficePackageError, never another exception; the same holds for a rewrite of each copy read back.
  const original = fixture("libreoffice.docx");
  let seed = 19;
  const random = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32);
  const cases = Array.from({ length: 300 }, (_, i) => {
    const bytes = original.slice();
    const hits = 1 + Math.floor(random() * 4);
    for (let h = 0; h < hits; h++) {
      // Half of the damage lands in the last 400 bytes, where the central directory lives.
      const at = random() < 0.5 ? bytes.length - 1 - Math.floor(random() * 400) : Math.floor(random() * bytes.length);
      bytes[at] = Math.floor(random() * 256);
    }
    return [i, bytes] as const;
  });

  it("refuses or reads each of 300 copies, and never fails otherwise", () => {
    const refusal = (run: () => unknown) => {
      try {
        run();
        return null;
      } catch (err) {
        return err instanceof OfficePackageError ? null : err;
      }
    };
    for (const [i, bytes] of cases) {
      let pkg: ReturnType<typeof readPackage> | null = null;
      expect(refusal(() => (pkg = readPackage(bytes))), `copy ${i}`).toBeNull();
      if (!pkg) continue;
      const opened: ReturnType<typeof readPackage> = pkg;
      for (const name of opened.names) expect(refusal(() => opened.read(name)), `copy ${i}: ${name}`).toBeNull();
      const change = new Map([["word/document.xml", new TextEncoder().encode("<w:document/>")]]);
      expect(refusal(() => readPackage(rewritePackage(bytes, change))), `copy ${i} rewritten`).toBeNull();
    }
  });
});

describe("readPackageWithParts: parts inflated elsewhere", () => {
  const part = new Uint8Array(60).fill(7);
  const zip = makeZip([{ name: "a", content: part }, { name: "b", content: part }]);
  const limits = { maxTotalBytes: 100, totalExpands: "workbook package expands beyond the safe limit" };

  // A part handed in is read as if the reader had inflated it: its CRC-32 is checked and it counts towards the sum.
  it.each([
    ["the part as inflated", part, null],
    ["a part whose bytes are not the declared ones", new Uint8Array(60).fill(8), /CRC-32 does not match/],
    ["a part cut short", part.subarray(0, 30), /CRC-32 does not match/],
  ])("%s", (_, given, message) => {
    const pkg = readPackageWithParts(zip, limits, new Map([["a", given]]));
    if (message) expect(failure(() => pkg.read("a"))).toMatch(message);
    else expect(pkg.read("a")).toBe(given);
    expect(failure(() => pkg.read("b"))).toBe("workbook package expands beyond the safe limit");
  });
});

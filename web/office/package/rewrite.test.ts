import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { OfficePackageError, readPackage } from "./read";
import { rewritePackage } from "./rewrite";
import { fixture, FIXTURES, python, pythonEntries, type PythonEntry } from "./zipTestSupport";

const scratch = mkdtempSync(join(tmpdir(), "vesk-rewrite-"));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

const text = (s: string) => new TextEncoder().encode(s);
let written = 0;
function save(bytes: Uint8Array): string {
  const path = join(scratch, `out-${written++}.zip`);
  writeFileSync(path, bytes);
  return path;
}

// Each entry's raw bytes as Python finds them: from its local header to the next entry's (or to the central
// directory), which takes in the compressed data and any data descriptor.
function rawEntries(path: string): Map<string, Buffer> {
  const bytes = readFileSync(path);
  const { entries, startDir } = pythonEntries(path, false);
  const byOffset = [...entries].sort((a, b) => a.headerOffset - b.headerOffset);
  const out = new Map<string, Buffer>();
  byOffset.forEach((e: PythonEntry, i) => out.set(e.name, bytes.subarray(e.headerOffset, byOffset[i + 1]?.headerOffset ?? startDir)));
  return out;
}

// An entry's local extra fields without the ZIP64 one, as hex.
function localExtra(path: string, name: string): string {
  const bytes = readFileSync(path);
  const entry = pythonEntries(path, false).entries.find((e) => e.name === name);
  if (!entry) throw new Error(`no ${name} in ${path}`);
  const at = entry.headerOffset;
  const extra = bytes.subarray(at + 30 + bytes.readUInt16LE(at + 26), at + 30 + bytes.readUInt16LE(at + 26) + bytes.readUInt16LE(at + 28));
  let kept = "";
  for (let p = 0; p + 4 <= extra.length; p += 4 + extra.readUInt16LE(p + 2)) {
    if (extra.readUInt16LE(p) !== 1) kept += extra.subarray(p, p + 4 + extra.readUInt16LE(p + 2)).toString("hex");
  }
  return kept;
}

function unzipTest(path: string): void {
  // Throws (non-zero exit) on any damage Info-ZIP finds.
  execFileSync("unzip", ["-tqq", path]);
}

// Central directory facts beyond the bytes: what a rewrite must keep for a changed entry too. The ZIP64 field
// is left out of the extra fields: the rewriter writes it anew where sizes or offsets need it.
function centralFacts(path: string): Record<string, unknown>[] {
  return JSON.parse(
    python(
      `import json, struct, sys, zipfile
def extra(b):
    out, at = b"", 0
    while at + 4 <= len(b):
        kind, size = struct.unpack("<HH", b[at:at + 4])
        if kind != 1:
            out += b[at:at + 4 + size]
        at += 4 + size
    return out.hex()
print(json.dumps([{"name": i.filename, "date": i.date_time, "external": i.external_attr, "internal": i.internal_attr,
  "madeBy": i.create_system, "comment": i.comment.hex(), "extra": extra(i.extra)} for i in zipfile.ZipFile(sys.argv[1]).infolist()]))`,
      [path],
    ),
  ) as Record<string, unknown>[];
}

describe("rewritePackage copies what did not change", () => {
  it.each([
    ["plain.docx", "word/document.xml"],
    ["libreoffice.docx", "word/document.xml"],
    ["descriptors.zip", "word/document.xml"],
    ["zip64-python.zip", "word/document.xml"],
    ["zip64-fz.zip", "word/document.xml"],
    ["zip-stdin.zip", "-"],
    ["zip-extras.zip", "word/document.xml"],
    ["zip64-central.zip", "[Content_Types].xml"],
  ])("%s: every other entry's raw bytes are identical, the changed part reads back", (file, changed) => {
    const original = fixture(file);
    const replacement = text("<w:document>changed</w:document>");
    const path = save(rewritePackage(original, new Map([[changed, replacement]])));
    unzipTest(path);

    const before = rawEntries(resolve(FIXTURES, file));
    const after = rawEntries(path);
    expect([...after.keys()]).toEqual([...before.keys()]);
    for (const [name, raw] of before) {
      if (name !== changed) expect(after.get(name)?.equals(raw), name).toBe(true);
    }
    const content = new Map(pythonEntries(path).entries.map((e) => [e.name, e.content]));
    expect(content.get(changed)).toBe(Buffer.from(replacement).toString("base64"));
    expect(centralFacts(path)).toEqual(centralFacts(resolve(FIXTURES, file)));
    expect(localExtra(path, changed)).toBe(localExtra(resolve(FIXTURES, file), changed));
  });

  // zip -fz's end records differ in form only (its own "version made by", a saturated offset), so it is not here.
  it.each(["plain.docx", "libreoffice.docx", "descriptors.zip", "zip64-python.zip", "zip64-central.zip", "zip-stdin.zip", "zip-extras.zip"])(
    "%s without changes comes out byte for byte",
    (file) => {
      const original = fixture(file);
      expect(Buffer.from(rewritePackage(original, new Map())).equals(Buffer.from(original))).toBe(true);
    },
  );

  it("removes entries named with null and appends names the package lacks, in the changes' order", () => {
    const original = fixture("plain.docx");
    const names = readPackage(original).names;
    const out = rewritePackage(
      original,
      new Map<string, Uint8Array | null>([
        ["docProps/thumbnail.jpeg", null],
        ["word/absent.xml", null],
        ["customXml/item9.xml", text("<b/>")],
        ["customXml/item8.xml", text("<a/>")],
      ]),
    );
    const path = save(out);
    unzipTest(path);
    const pkg = readPackage(out);
    expect(pkg.names).toEqual([...names.filter((n) => n !== "docProps/thumbnail.jpeg"), "customXml/item9.xml", "customXml/item8.xml"]);
    expect(pkg.text("customXml/item8.xml")).toBe("<a/>");
  });

  it("writes a part that LibreOffice then reads", () => {
    const original = fixture("plain.docx");
    const document = readPackage(original).text("word/document.xml");
    expect(document).toContain("quick brown fox");
    const path = join(scratch, "edited.docx");
    writeFileSync(path, rewritePackage(original, new Map([["word/document.xml", text(document.replace("quick brown fox", "slow green turtle"))]])));
    const profile = join(scratch, "lo-home");
    execFileSync("soffice", ["--headless", "--convert-to", "txt:Text", "--outdir", scratch, path], {
      env: { ...process.env, HOME: profile },
      stdio: "ignore",
    });
    const converted = readFileSync(join(scratch, "edited.txt"), "utf8");
    expect(converted).toContain("The slow green turtle jumps over the lazy dog.");
    expect(converted).toContain("这是一个中文段落。");
  }, 180_000);
});

describe("rewritePackage and ZIP64", () => {
  it("writes ZIP64 end records for more than 65,535 entries, which unzip and Python read", () => {
    const big = join(scratch, "many.zip");
    python(
      `import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    for i in range(70000):
        z.writestr(f"p/{i}.xml", b"")
    z.writestr("word/document.xml", b"<w:document>many</w:document>", zipfile.ZIP_DEFLATED)`,
      [big],
    );
    const out = rewritePackage(new Uint8Array(readFileSync(big)), new Map([["word/document.xml", text("<w:document>changed</w:document>")], ["p/0.xml", null]]));
    const path = save(out);
    unzipTest(path);
    const counted = python(
      `import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(len(z.namelist()), z.read("word/document.xml").decode())`,
      [path],
    );
    expect(counted.trim()).toBe("70000 <w:document>changed</w:document>");
  }, 180_000);
});

describe("rewritePackage refuses what the reader refuses", () => {
  it.each([
    ["duplicate.zip", /duplicate entry/],
    ["encrypted.zip", /encrypted/],
    ["name-dotdot.zip", /unsafe name/],
    ["cut-in-half.docx", /^damaged Office package/],
  ])("%s", (file, message) => {
    expect(() => rewritePackage(fixture(file), new Map())).toThrow(message);
  });

  it.each(["../evil.xml", "/word/x.xml", "word\\x.xml", "word/../../x.xml"])("an added part named %s", (name) => {
    expect(() => rewritePackage(fixture("plain.docx"), new Map([[name, text("<x/>")]]))).toThrow(OfficePackageError);
  });
});

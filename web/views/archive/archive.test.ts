import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { ArchiveLimitError, archivePreviewKind, archiveTree, formatSize, openArchive, sortByName, type ArchiveFolder } from "./archive";

// Fixtures from tests/fixtures/make_archives.sh.
const fixture = (name: string) => new Uint8Array(readFileSync(path.join(process.cwd(), "tests/fixtures/archives", name)));

const files = (paths: { path: string; dir: boolean }[]) => paths.filter((e) => !e.dir).map((e) => e.path);

const LONG = `long/${Array.from({ length: 10 }, (_, i) => `segment-${String(i + 1).padStart(2, "0")}`).join("/")}/deep.txt`;
const TREE_FILES = ["data.bin", "docs/main.c", "docs/readme.md", "docs/笔记.txt", "empty.txt", "img/dot.png", "k1536.txt", LONG];

describe("openArchive on real archives", () => {
  it.each([
    ["gnu.tar", "tar", TREE_FILES],
    ["pax.tar", "tar", ["docs/main.c", "docs/readme.md", "docs/笔记.txt", "img/dot.png", LONG]],
    ["tree.tgz", "tar", ["docs/main.c", "docs/readme.md", "docs/笔记.txt", "img/dot.png"]],
    ["tree.zip", "zip", TREE_FILES],
    ["nodirs.zip", "zip", ["a/b/c.txt"]],
    ["no-trailer.tar", "tar", ["docs/readme.md", "docs/main.c"]],
    ["notes.txt.gz", "gzip", ["notes.txt"]],
    ["climbing.zip", "zip", ["../../evil.txt", "/abs/evil.txt", "ok.txt"]],
    ["zip64.zip", "zip", ["docs/readme.md", "docs/main.c"]],
    ["names.zip", "zip", ["café.txt", "笔记.txt"]],
    ["flagged.zip", "zip", ["Ã©.txt"]],
  ] as const)("%s lists its files", async (name, format, expected) => {
    const archive = await openArchive(fixture(name), `/data/${name}`);
    expect(archive.format).toBe(format);
    expect(files(archive.entries).sort()).toEqual([...expected].sort());
  });

  it.each([
    ["gnu.tar", "docs/readme.md", "# Hello archive\n\nA line of text.\n"],
    ["pax.tar", "docs/笔记.txt", "中文\n"],
    ["tree.tgz", "docs/main.c", "int main() { return 0; }\n"],
    ["tree.zip", LONG, "deep file\n"],
    ["gnu.tar", LONG, "deep file\n"],
    ["pax.tar", LONG, "deep file\n"],
    ["notes.txt.gz", "notes.txt", "notes in a gzip file\n"],
    ["no-trailer.tar", "docs/main.c", "int main() { return 0; }\n"],
    ["climbing.zip", "../../evil.txt", "evil\n"],
    ["zip64.zip", "docs/main.c", "int main() { return 0; }\n"],
    ["names.zip", "café.txt", "latin\n"],
    ["names.zip", "笔记.txt", "utf\n"],
    ["flagged.zip", "Ã©.txt", "flagged\n"],
  ])("%s reads %s", async (name, path, text) => {
    const archive = await openArchive(fixture(name), `/data/${name}`);
    expect(await archive.readText(path)).toBe(text);
  });

  it("records sizes, and an image's bytes are the PNG itself", async () => {
    for (const name of ["gnu.tar", "tree.zip"]) {
      const archive = await openArchive(fixture(name), name);
      const size = (p: string) => archive.entries.find((e) => e.path === p)?.size;
      expect([size("k1536.txt"), size("empty.txt"), size("docs/main.c")]).toEqual([1536, 0, 25]);
      const png = await archive.readBytes("img/dot.png");
      expect(Array.from(png.subarray(0, 4))).toEqual([0x89, 0x50, 0x4e, 0x47]);
    }
  });

  it("a .gz archive's single entry is named after the file without .gz, whatever the case", async () => {
    for (const [path, name] of [["/x/notes.txt.GZ", "notes.txt"], ["C:\\x\\log.gz", "log"], ["/x/.gz", "file"]]) {
      const archive = await openArchive(fixture("notes.txt.gz"), path!);
      expect(archive.entries).toEqual([{ path: name, name, size: 21, dir: false }]);
    }
  });

  it("fails on a path that is not in the archive", async () => {
    const archive = await openArchive(fixture("gnu.tar"), "gnu.tar");
    await expect(archive.readBytes("docs/none.md")).rejects.toThrow("包内找不到：docs/none.md");
  });
});

describe("openArchive on bad input", () => {
  it("a password-protected ZIP fails with a message naming encryption", async () => {
    await expect(openArchive(fixture("locked.zip"), "locked.zip")).rejects.toThrow(/encrypted/i);
  });

  it("a ZIP without its central directory fails", async () => {
    await expect(openArchive(fixture("truncated.zip"), "truncated.zip")).rejects.toThrow();
  });

  it("a tar cut inside an entry lists what survived and refuses the cut entry's data", async () => {
    const archive = await openArchive(fixture("truncated.tar"), "truncated.tar");
    expect(files(archive.entries)).toEqual(["docs/readme.md", "docs/main.c"]);
    expect(await archive.readText("docs/readme.md")).toBe("# Hello archive\n\nA line of text.\n");
    await expect(archive.readBytes("docs/main.c")).rejects.toThrow("docs/main.c");
  });

  const MiB = 1024 * 1024;
  const errorOf = (p: Promise<unknown>) => p.then(() => null, (e: unknown) => e);

  it("a gzip bomb stops at the inflation limit", async () => {
    const err = await errorOf(openArchive(fixture("bomb.gz"), "bomb.gz", { inflated: 2 * MiB, entry: 64 * MiB }));
    expect(err).toBeInstanceOf(ArchiveLimitError);
    expect((err as ArchiveLimitError).key).toBe("archiveTooLarge");
    // Under the limit the same bytes open as one file, which is then too big to preview.
    const whole = await openArchive(fixture("bomb.gz"), "bomb.gz", { inflated: 32 * MiB, entry: 8 * MiB });
    expect(whole.entries).toEqual([{ path: "bomb", name: "bomb", size: 16 * MiB, dir: false }]);
    expect(((await errorOf(whole.readBytes("bomb"))) as ArchiveLimitError).key).toBe("archiveEntryTooLarge");
  });

  it("a ZIP entry over the preview limit fails alone, whether its size is declared or found while inflating", async () => {
    const archive = await openArchive(fixture("big-entry.zip"), "big-entry.zip", { inflated: 512 * MiB, entry: 4 * MiB });
    expect(archive.entries.map((e) => [e.path, e.size])).toEqual([["zeros.bin", 16 * MiB], ["small.txt", 6]]);
    expect(((await errorOf(archive.readBytes("zeros.bin"))) as ArchiveLimitError).key).toBe("archiveEntryTooLarge");
    expect(await archive.readText("small.txt")).toBe("small\n");
    // The directory's size ignored (as a forged one would be): the stream stops at the cap.
    const file = (await import("jszip")).default;
    const zip = await file.loadAsync(fixture("big-entry.zip"));
    (zip.file("zeros.bin") as unknown as { _data: { uncompressedSize: number } })._data.uncompressedSize = 10;
    const lied = await openArchive(await zip.generateAsync({ type: "uint8array", compression: "DEFLATE" }), "x.zip", {
      inflated: 512 * MiB,
      entry: 4 * MiB,
    });
    expect(lied.entries.find((e) => e.path === "zeros.bin")?.size).toBe(10);
    expect(((await errorOf(lied.readBytes("zeros.bin"))) as ArchiveLimitError).key).toBe("archiveEntryTooLarge");
  });

  it("garbage is tried as ZIP and fails", async () => {
    await expect(openArchive(new TextEncoder().encode("not an archive at all"), "x.bin")).rejects.toThrow();
  });
});

function describeTree(folder: ArchiveFolder, depth = 0): string[] {
  return [
    ...folder.folders.flatMap((f) => [`${"  ".repeat(depth)}[${f.name}]`, ...describeTree(f, depth + 1)]),
    ...folder.files.map((f) => `${"  ".repeat(depth)}${f.name}`),
  ];
}

describe("archiveTree", () => {
  it("makes folders for file paths without folder entries, folders before files", async () => {
    const archive = await openArchive(fixture("nodirs.zip"), "nodirs.zip");
    const extra = [{ path: "z.txt", name: "z.txt", size: 1, dir: false }, { path: "b", name: "b", size: 0, dir: true }];
    expect(describeTree(archiveTree([...archive.entries, ...extra]))).toEqual(["[a]", "  [b]", "    c.txt", "[b]", "z.txt"]);
  });

  it("shows climbing and absolute names as written", async () => {
    const archive = await openArchive(fixture("climbing.zip"), "climbing.zip");
    expect(describeTree(archiveTree(archive.entries))).toEqual(["[..]", "  [..]", "    evil.txt", "[/]", "  [abs]", "    evil.txt", "ok.txt"]);
  });
});

describe("sortByName", () => {
  // The collator's own stable sort is the reference: the shortcut through code-point order must give the same.
  const collator = new Intl.Collator();
  it.each([
    ["already in both orders", ["file-1.txt", "file-10.txt", "file-2.txt", "file-9.txt"]],
    ["case and code points disagree", ["b.txt", "B.txt", "a.txt", "A.txt", "Zebra", "apple"]],
    ["punctuation, digits and letters", ["_x", "10", "9", "x", "-y", "é", "e", "f"]],
    ["names that collate alike keep their first order", ["e\u0301", "é", "a", "e\u0301x", "éx"]],
    ["duplicates", ["b", "a", "b", "a"]],
  ])("%s", (_what, names) => {
    const items = names.map((name, i) => ({ name, i }));
    const expected = [...items].sort((a, b) => collator.compare(a.name, b.name));
    sortByName(items);
    expect(items).toEqual(expected);
  });
});

describe("labels and preview kinds", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
  ])("formatSize(%d) = %s", (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it.each([
    ["a/pic.PNG", "image"],
    ["icon.ico", "image"],
    ["readme.md", "text"],
    ["page.htm", "text"],
    ["main.c", "text"],
    ["data.bin", "binary"],
    ["photo.tiff", "binary"],
  ])("%s previews as %s", (name, kind) => expect(archivePreviewKind(name)).toBe(kind));
});

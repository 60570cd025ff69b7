import { describe, expect, it } from "vitest";
import { withRevisionTag, toAssetUrl, toMediaUrl } from "./assetUrl";
import { normalizeColor } from "./colors";
import { fingerprintText } from "./fingerprint";
import { decodePreviewEnvelope } from "./previewEnvelope";
import { baseName, dirName, displayName, fileExtension, joinPath, parentFolderName } from "./paths";
import { activeViewerControl, registerViewerControl } from "./viewerControl";

describe("withRevisionTag", () => {
  it.each([
    ["vesk-asset://localhost/a.html", 3, "vesk-asset://localhost/a.html?vesk-revision=3"],
    ["vesk-asset://localhost/a.html?x=1", 2, "vesk-asset://localhost/a.html?x=1&vesk-revision=2"],
    ["u", 2.9, "u?vesk-revision=2"],
    ["u", 0, "u"],
    ["u", -1, "u"],
    ["u", Number.NaN, "u"],
    ["u", Infinity, "u"],
    ["u", undefined, "u"],
  ])("%s with %s", (url, gen, want) => {
    expect(withRevisionTag(url, gen as number)).toBe(want);
  });

  it("asset URLs percent-encode each path component", () => {
    expect(toAssetUrl("/home/a b/#1?.txt")).toBe("vesk-asset://localhost/home/a%20b/%231%3F.txt");
    expect(toAssetUrl("/x/y.docx", "office")).toBe("office://localhost/x/y.docx");
  });

  it("media URLs carry the page's media key, when the app gave one", () => {
    const w = window as unknown as { __VESK_START__?: unknown };
    try {
      expect(toMediaUrl("/m/a b.mp4")).toBe("vesk-asset://localhost/m/a%20b.mp4");
      w.__VESK_START__ = { mediaKey: "0f1e" };
      expect(toMediaUrl("/m/a b.mp4")).toBe("vesk-asset://localhost/m/a%20b.mp4?vesk-media-key=0f1e");
      expect(toMediaUrl("/m/#1?.ogg")).toBe("vesk-asset://localhost/m/%231%3F.ogg?vesk-media-key=0f1e");
      // The media source knows only "localhost"; the page's load host is for the scheme's own loads.
      w.__VESK_START__ = { mediaKey: "0f1e", assetHost: "page-9a" };
      expect(toAssetUrl("/m/a b.mp4")).toBe("vesk-asset://page-9a/m/a%20b.mp4");
      expect(toMediaUrl("/m/a b.mp4")).toBe("vesk-asset://localhost/m/a%20b.mp4?vesk-media-key=0f1e");
    } finally {
      delete w.__VESK_START__;
    }
  });
});

describe("normalizeColor", () => {
  it.each([
    ["#ABC", "#aabbcc"],
    ["  #A1b2C3 ", "#a1b2c3"],
    ["rgb(300, 2, 10.6)", "#ff020b"],
    ["rgb(1 2 3)", "#010203"],
    ["rgba(10,20,30,0.5)", "#0a141e"],
    ["rgb(10 20 30 / 50%)", "#0a141e"],
    ["rgba(0,0,0,0)", null],
    ["rgba(0,0,0,0%)", null],
    ["rgb(-2, 0, 0)", null],
    ["#abcd", null],
    ["red", null],
    ["", null],
  ])("%s gives %s", (input, want) => {
    expect(normalizeColor(input)).toBe(want);
  });
});

describe("decodePreviewEnvelope", () => {
  const png = [137, 80, 78, 71, 13, 10, 26, 10];
  const envelope = (magic: string, pages: number, body: number[]) => {
    const out = new Uint8Array(8 + body.length);
    for (let i = 0; i < 4; i++) out[i] = magic.charCodeAt(i);
    new DataView(out.buffer).setUint32(4, pages, true);
    out.set(body, 8);
    return out;
  };

  it("gives the PNG from byte 8 and the page count", async () => {
    const body = [...png, 1, 2, 3];
    const decoded = decodePreviewEnvelope(envelope("VSKP", 3, body).buffer);
    expect(decoded.pages).toBe(3);
    expect(decoded.blob.type).toBe("image/png");
    expect(decoded.blob.size).toBe(body.length);
    const read = await new Promise<ArrayBuffer>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.readAsArrayBuffer(decoded.blob);
    });
    expect([...new Uint8Array(read)]).toEqual(body);
  });

  it.each([
    ["15 bytes", envelope("VSKP", 1, png).slice(0, 15)],
    ["a wrong magic", envelope("VSKQ", 1, [...png, 0])],
    ["a zero page count", envelope("VSKP", 0, [...png, 0])],
    ["no PNG signature", envelope("VSKP", 1, [1, 2, 3, 4, 5, 6, 7, 8])],
  ])("refuses %s", (_name, bytes) => {
    expect(() => decodePreviewEnvelope(bytes)).toThrow("decode-failed");
  });
});

describe("paths", () => {
  it.each([
    ["archive.tar.gz", "gz"],
    [".env", ""],
    ["C:\\docs.d\\README", ""],
    ["/a/b/Photo.JPG", "jpg"],
  ])("fileExtension(%s) = %s", (p, ext) => expect(fileExtension(p)).toBe(ext));

  it.each([
    ["https://example.com/page/", "example.com/page"],
    ["HTTP://example.com/a", "example.com/a"],
    ["", "未命名.md"],
    ["/home/u/notes.md", "notes.md"],
    ["C:\\Users\\A\\Doc.MD", "Doc.MD"],
  ])("displayName(%s) = %s", (p, want) => expect(displayName(p)).toBe(want));

  it("splits Windows paths on both slashes and others on the forward slash", () => {
    expect(baseName("C:\\a/b\\c.txt")).toBe("c.txt");
    expect(baseName("/a/b\\c.txt")).toBe("b\\c.txt");
    expect(baseName("/")).toBe("/");
    expect(dirName("/a/b/")).toBe("/a");
    expect(dirName("/a")).toBe("/");
    expect(dirName("a")).toBe("");
    expect(dirName("C:\\a\\b")).toBe("C:\\a");
    expect(parentFolderName("/a/b/c.txt")).toBe("b");
    expect(parentFolderName("c.txt")).toBe("");
    expect(joinPath("", "x")).toBe("x");
    expect(joinPath("/a/", "x")).toBe("/a/x");
    expect(joinPath("C:\\a\\", "x")).toBe("C:\\a\\x");
  });
});

describe("fingerprintText", () => {
  it.each([
    ["", "fnv1a32:811c9dc5:0"],
    ["abc", "fnv1a32:1a47e90b:3"],
  ])("%j", (text, want) => expect(fingerprintText(text)).toBe(want));

  it("hashes the UTF-8 bytes, also across slice boundaries inside surrogate pairs", () => {
    const text = "a".repeat((1 << 20) - 1) + "😀" + "你好";
    const bytes = new TextEncoder().encode(text);
    let h = 0x811c9dc5;
    for (const b of bytes) h = Math.imul(h ^ b, 16777619);
    expect(fingerprintText(text)).toBe(`fnv1a32:${(h >>> 0).toString(16).padStart(8, "0")}:${bytes.length}`);
  });
});

describe("viewer-control registry", () => {
  it("keeps one control; a late unregister of an old one leaves the newer in place", () => {
    const a = { path: "/a.glb", capture: () => "a" };
    const b = { path: "/b.glb", capture: () => "b" };
    const offA = registerViewerControl(a);
    const offB = registerViewerControl(b);
    offA();
    expect(activeViewerControl()).toBe(b);
    expect(activeViewerControl("/a.glb")).toBeNull();
    expect(activeViewerControl("/b.glb")).toBe(b);
    offB();
    expect(activeViewerControl()).toBeNull();
  });
});

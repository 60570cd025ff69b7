import { afterEach, describe, expect, it, vi } from "vitest";
import * as ipc from "../base/ipc";
import { fingerprintText } from "../base/fingerprint";
import { displayEncodingName, hexDump, isUtf8Encoding, looksBinary, readTextDocument } from "./textDocument";

afterEach(() => vi.restoreAllMocks());

describe("looksBinary", () => {
  it.each([
    ["", false],
    ["plain text\n\ttab\x1b[0m", false],
    ["a\u0000b", true],
    ["\u0001\u0002\u0003abcd", true],
    ["\u0001\u0002abcdef", false],
  ])("%j -> %s", (text, want) => expect(looksBinary(text)).toBe(want));
});

describe("hexDump", () => {
  it("formats 16 bytes a line with offsets and printable characters", () => {
    const bytes = new Uint8Array([...Array(16).keys()].map((i) => 0x41 + i).concat([0, 0x7f, 0x20]));
    expect(hexDump(bytes).split("\n")).toEqual([
      "00000000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  |ABCDEFGHIJKLMNOP|",
      "00000010  00 7f 20                                          |.. |",
    ]);
  });

  it("dumps the first 64 KiB and then tells the length", () => {
    const lines = hexDump(new Uint8Array(100000)).split("\n");
    expect(lines).toHaveLength(4097);
    expect(lines[4096]).toBe("…（只显示前 64 KB，共 100000 字节）");
  });

  it("names GB18030 as GBK and treats only UTF-8 or nothing as editable", () => {
    expect(displayEncodingName("GB18030")).toBe("GBK");
    expect(displayEncodingName("UTF-16LE")).toBe("UTF-16LE");
    expect(isUtf8Encoding(undefined)).toBe(true);
    expect(isUtf8Encoding("UTF-8")).toBe(true);
    expect(isUtf8Encoding("binary")).toBe(false);
  });
});

describe("readTextDocument", () => {
  const mockCommands = (answers: Record<string, unknown>) =>
    vi.spyOn(ipc, "invokeCommand").mockImplementation(async (name: string) => {
      const a = answers[name];
      if (a instanceof Error) throw a.message;
      return a as never;
    });
  // The asset scheme: a whole-file read streams `whole`; a ranged read of the head answers `head`.
  const assetScheme = (whole: Uint8Array | number, head?: { bytes: Uint8Array; total: number } | number) =>
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init: RequestInit) => {
        expect(url).toBe("vesk-asset://localhost/d/x.txt");
        const range = (init.headers as Record<string, string> | undefined)?.Range;
        if (!range) return typeof whole === "number" ? new Response("", { status: whole }) : new Response(whole as BodyInit);
        expect(range).toBe("bytes=0-65535");
        if (head === undefined || typeof head === "number") return new Response("", { status: head ?? 404 });
        return new Response(head.bytes as BodyInit, { status: 206, headers: { "Content-Range": `bytes 0-${head.bytes.length - 1}/${head.total}` } });
      }),
    );
  afterEach(() => vi.unstubAllGlobals());

  it("streams UTF-8 through the asset scheme and fingerprints the bytes, keeping a byte-order mark", async () => {
    const commands = mockCommands({});
    const text = "\ufeff你好, world\n";
    assetScheme(new TextEncoder().encode(text));
    const doc = await readTextDocument("/d/x.txt");
    expect(doc).toEqual({ content: text, encoding: "UTF-8", fingerprint: fingerprintText(text) });
    expect(commands).not.toHaveBeenCalled();
  });

  it("decodes other encodings natively when the bytes are not UTF-8", async () => {
    mockCommands({ read_text_file_decoded: { content: "你好", encoding: "GB18030" } });
    assetScheme(new Uint8Array([0xc4, 0xe3, 0xba, 0xc3]));
    await expect(readTextDocument("/d/x.txt")).resolves.toEqual({ content: "你好", encoding: "GB18030" });
  });

  it("answers the UTF-8 error when neither decoding works", async () => {
    mockCommands({ read_text_file_decoded: new Error("stream did not contain valid UTF-8: invalid utf-8 sequence of 1 bytes from index 1") });
    assetScheme(new Uint8Array([0x61, 0xff, 0x62, 0x00]));
    await expect(readTextDocument("/d/x.txt")).rejects.toBe("stream did not contain valid UTF-8");
  });

  it("uses the commands' own errors when the asset scheme cannot serve the file", async () => {
    mockCommands({ read_text_file: new Error("Permission denied (os error 13)"), read_text_file_decoded: new Error("Permission denied (os error 13)") });
    assetScheme(403);
    await expect(readTextDocument("/d/x.txt")).rejects.toBe("Permission denied (os error 13)");
  });

  it("falls back to the decoded read and keeps its encoding", async () => {
    mockCommands({ read_text_file: new Error("stream did not contain valid UTF-8"), read_text_file_decoded: { content: "你好", encoding: "GB18030" } });
    assetScheme(404);
    await expect(readTextDocument("/d/x.txt")).resolves.toEqual({ content: "你好", encoding: "GB18030" });
  });

  it("dumps UTF-16 text without a mark, from a ranged read of the head", async () => {
    mockCommands({});
    const utf16 = new Uint8Array([0x68, 0, 0x69, 0]);
    assetScheme(utf16, { bytes: utf16, total: 100000 });
    const doc = await readTextDocument("/d/x.txt");
    expect(doc.encoding).toBe("binary");
    expect(doc.content.split("\n")).toEqual([
      "00000000  68 00 69 00                                       |h.i.|",
      "…（只显示前 64 KB，共 100000 字节）",
    ]);
  });

  it("dumps the text's own bytes when the head cannot be fetched", async () => {
    mockCommands({ read_text_file: "\u0000A" });
    assetScheme(404, 404);
    const doc = await readTextDocument("/d/x.txt");
    expect(doc.content).toBe("00000000  00 41                                             |.A|");
  });
});

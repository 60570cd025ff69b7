import { afterEach, describe, expect, it, vi } from "vitest";
import * as ipc from "../../shell/ipc";
import { displayEncodingName, hexDump, isUtf8Encoding, looksBinary, readTextDocument } from "../../shell/textDocument";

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

  it("falls back to the decoded read and keeps its encoding", async () => {
    mockCommands({ read_text_file: new Error("stream did not contain valid UTF-8"), read_text_file_decoded: { content: "你好", encoding: "GB18030" } });
    await expect(readTextDocument("/x.csv")).resolves.toEqual({ content: "你好", encoding: "GB18030" });
  });

  it("fails with the first error when both reads fail", async () => {
    mockCommands({ read_text_file: new Error("No such file (os error 2)"), read_text_file_decoded: new Error("other") });
    await expect(readTextDocument("/x.csv")).rejects.toBe("No such file (os error 2)");
  });

  it("dumps UTF-16 text without a mark, fetched as a ranged read of the head", async () => {
    const utf16 = "h\u0000i\u0000";
    mockCommands({ read_text_file: utf16 });
    const fetchMock = vi.fn(async (_url: string, init: RequestInit) => {
      expect((init.headers as Record<string, string>).Range).toBe("bytes=0-65535");
      return new Response(new Uint8Array([0x68, 0, 0x69, 0]), { status: 206, headers: { "Content-Range": "bytes 0-3/100000" } });
    });
    vi.stubGlobal("fetch", fetchMock);
    const doc = await readTextDocument("/x.txt");
    expect(doc.encoding).toBe("binary");
    expect(doc.content.split("\n")).toEqual([
      "00000000  68 00 69 00                                       |h.i.|",
      "…（只显示前 64 KB，共 100000 字节）",
    ]);
    expect(fetchMock.mock.calls[0][0]).toBe("vesk-asset://localhost/x.txt");
    vi.unstubAllGlobals();
  });

  it("dumps the text's own bytes when the file cannot be fetched", async () => {
    mockCommands({ read_text_file: "\u0000A" });
    vi.stubGlobal("fetch", vi.fn(async () => new Response("", { status: 404 })));
    const doc = await readTextDocument("/x.txt");
    expect(doc.content).toBe("00000000  00 41                                             |.A|");
    vi.unstubAllGlobals();
  });
});

import { describe, expect, it, vi } from "vitest";
import { inlineLocalImages, relocateMarkdownAssets, type AssetIo } from "./assetReferences";
import { relocationNotice, saveMarkdownDocument } from "./saveMarkdown";

function fakeIo(fail: (source: string) => boolean = () => false) {
  const copies: [string, string][] = [];
  const stores: [string, string, string][] = [];
  const io: AssetIo = {
    copyFile: vi.fn(async (doc: string, source: string) => {
      copies.push([doc, source]);
      if (fail(source)) throw "NOT_A_FILE";
      const stem = doc.replace(/^.*\//, "").replace(/\.[^.]*$/, "");
      return `${stem}.assets/${source.replace(/^.*\//, "")}`;
    }),
    saveData: vi.fn(async (doc: string, name: string, data: string) => {
      stores.push([doc, name, data]);
      if (fail(name)) throw "NO_FREE_NAME";
      return "n.assets/" + name;
    }),
  };
  return { io, copies, stores };
}

describe("relocateMarkdownAssets with a source path", () => {
  const doc = [
    "![x](a.assets/x.png) and again ![x2](a.assets/x.png \"t\")",
    "![web](https://e.com/w.png) ![data](data:image/png;base64,AAAA) ![abs](/pics/p.png)",
    "![space](<a.assets/my pic.png>) ![q](img/q.png?v=2#f) ![enc](img/a%23b.png)",
    '<img alt="h" src="a.assets/h.png"> <img data-src="a.assets/no.png" src="https://e.com/y.png">',
    "`![code](a.assets/c.png)`",
    "```",
    "![fenced](a.assets/f.png)",
    "```",
    "![notimage](a.assets/file.pdf)",
  ].join("\n");

  it("copies every relative image once and rewrites its reference", async () => {
    const { io, copies } = fakeIo();
    const r = await relocateMarkdownAssets(doc, { sourcePath: "/docs/a.md", targetPath: "/other/b.md", io });
    expect(copies.map((c) => c[1])).toEqual([
      "/docs/a.assets/x.png",
      "/docs/a.assets/my pic.png",
      "/docs/img/q.png",
      "/docs/img/a#b.png",
      "/docs/a.assets/h.png",
    ]);
    expect(copies.every((c) => c[0] === "/other/b.md")).toBe(true);
    expect(r.moved).toBe(5);
    expect(r.failed).toBe(0);
    const lines = r.markdown.split("\n");
    expect(lines[0]).toBe('![x](b.assets/x.png) and again ![x2](b.assets/x.png "t")');
    expect(lines[1]).toBe("![web](https://e.com/w.png) ![data](data:image/png;base64,AAAA) ![abs](/pics/p.png)");
    expect(lines[2]).toBe("![space](<b.assets/my pic.png>) ![q](b.assets/q.png) ![enc](b.assets/a#b.png)");
    expect(lines[3]).toBe('<img alt="h" src="b.assets/h.png"> <img data-src="a.assets/no.png" src="https://e.com/y.png">');
    expect(lines.slice(4).join("\n")).toBe(doc.split("\n").slice(4).join("\n"));
  });

  it.each([
    ["/docs/a.md", "/docs/a.md"],
    ["/docs/a.md", "/docs/a.markdown"],
    ["C:\\docs\\a.md", "C:/docs/a.MD"],
  ])("changes nothing when saving %s as %s", async (sourcePath, targetPath) => {
    const { io, copies } = fakeIo();
    const r = await relocateMarkdownAssets(doc, { sourcePath, targetPath, io });
    expect(r).toEqual({ markdown: doc, moved: 0, failed: 0, brokenReferences: 0 });
    expect(copies).toEqual([]);
  });

  it("leaves failed copies as they were and counts them as broken references", async () => {
    const { io } = fakeIo((s) => s.endsWith("x.png"));
    const r = await relocateMarkdownAssets("![x](a.assets/x.png) ![y](a.assets/y.png) ![x](a.assets/x.png)", {
      sourcePath: "/docs/a.md",
      targetPath: "/docs/sub/b.md",
      io,
    });
    expect(r).toEqual({
      markdown: "![x](a.assets/x.png) ![y](b.assets/y.png) ![x](a.assets/x.png)",
      moved: 1,
      failed: 1,
      brokenReferences: 1,
    });
    expect(relocationNotice(r, "en")).toContain("may be broken");
    expect(relocationNotice(r, "zh")).toContain("可能已经失效");
    expect(relocationNotice({ ...r, failed: 0 }, "en")).toBeNull();
  });

  it("writes new references with blanks or parentheses in angle brackets", async () => {
    const io: AssetIo = { saveData: async () => "", copyFile: async () => "b.assets/a (1)>.png" };
    const r = await relocateMarkdownAssets('![a](x.png) <img src="x.png">', { sourcePath: "/d/a.md", targetPath: "/e/b.md", io });
    expect(r.markdown).toBe('![a](<b.assets/a (1)%3E.png>) <img src="b.assets/a (1)>.png">');
  });
});

describe("relocateMarkdownAssets for a new document", () => {
  it("stores each distinct embedded image once and copies absolute local images", async () => {
    const { io, stores, copies } = fakeIo();
    const text = [
      "![a](data:image/png;base64,AAAA) ![b](<data:image/jpeg;base64,BBBB>) ![a2](data:image/PNG;base64,AAAA)",
      '<img src="data:image/svg+xml;base64,CC\n CC"> ![abs](/pics/p.png) ![abs2](/pics/p.png) ![rel](r.png)',
    ].join("\n");
    const r = await relocateMarkdownAssets(text, { targetPath: "/n/n.md", io, now: new Date(2024, 0, 5, 7, 8, 9) });
    expect(stores.map((s) => s.slice(1))).toEqual([
      ["image-20240105-070809-1.png", "AAAA"],
      ["image-20240105-070809-2.jpg", "BBBB"],
      ["image-20240105-070809-3.svg", "CCCC"],
    ]);
    expect(copies).toEqual([["/n/n.md", "/pics/p.png"]]);
    expect(r.moved).toBe(4);
    expect(r.markdown).toBe(
      [
        "![a](n.assets/image-20240105-070809-1.png) ![b](n.assets/image-20240105-070809-2.jpg) ![a2](n.assets/image-20240105-070809-1.png)",
        '<img src="n.assets/image-20240105-070809-3.svg"> ![abs](n.assets/p.png) ![abs2](n.assets/p.png) ![rel](r.png)',
      ].join("\n"),
    );
  });
});

describe("inlineLocalImages", () => {
  it("replaces local images by the loader's result, once per file, outside code", async () => {
    const loader = vi.fn(async (p: string) => {
      if (p.includes("missing")) throw new Error("no");
      return "data:image/png;base64,X" + p.length;
    });
    const text = '![a](pics/a%20b.png) ![a](<pics/a b.png>) ![w](https://e.com/w.png) ![m](missing.png) ![abs](/x/y.gif?v=1)\n<img src="pics/c.png">\n```\n![code](pics/a%20b.png)\n```';
    const out = await inlineLocalImages(text, "/docs/note.md", loader);
    expect(loader.mock.calls.map((c) => c[0])).toEqual(["/docs/pics/a b.png", "/docs/missing.png", "/x/y.gif", "/docs/pics/c.png"]);
    expect(out).toBe(
      '![a](<data:image/png;base64,X18>) ![a](<data:image/png;base64,X18>) ![w](https://e.com/w.png) ![m](missing.png) ![abs](<data:image/png;base64,X8>)\n<img src="data:image/png;base64,X16">\n```\n![code](pics/a%20b.png)\n```',
    );
    expect(await inlineLocalImages(text, null, loader)).toBe(text);
  });
});

describe("saveMarkdownDocument", () => {
  it("relocates only for a Markdown target of a document that had a path", async () => {
    const { io } = fakeIo();
    const writes: [string, string][] = [];
    const write = async (p: string, c: string) => void writes.push([p, c]);
    const r = await saveMarkdownDocument("![x](a.assets/x.png)", "/e/b.md", "/d/a.md", io, write);
    expect(r.written).toBe("![x](b.assets/x.png)");
    await saveMarkdownDocument("![x](a.assets/x.png)", "/e/b.txt", "/d/a.md", io, write);
    await saveMarkdownDocument("![x](data:image/png;base64,AA)", "/e/new.md", null, io, write);
    expect(writes).toEqual([
      ["/e/b.md", "![x](b.assets/x.png)"],
      ["/e/b.txt", "![x](a.assets/x.png)"],
      ["/e/new.md", "![x](data:image/png;base64,AA)"],
    ]);
  });
});

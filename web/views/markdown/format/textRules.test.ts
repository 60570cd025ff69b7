import { describe, expect, it } from "vitest";
import { parseAlignedParagraphOpen, alignedParagraphOpenTag, stripAlignedParagraphs } from "./alignedParagraphs";
import { isSafeMarkdownUrl } from "./safeUrl";
import { parseFenceInfo } from "./fenceInfo";
import { normalizeLines, splitFrontMatter } from "./frontMatter";
import { localResourceResolver } from "./localResources";

describe("aligned paragraphs", () => {
  it("reads only the two exact opening lines", () => {
    expect(parseAlignedParagraphOpen('<div data-vesk-align="center">')).toBe("center");
    expect(parseAlignedParagraphOpen('<div data-vesk-align="right">')).toBe("right");
    expect(parseAlignedParagraphOpen('<div data-vesk-align="left">')).toBeNull();
    expect(parseAlignedParagraphOpen("<div data-vesk-align='center'>")).toBeNull();
    expect(parseAlignedParagraphOpen('<div  data-vesk-align="center">')).toBeNull();
    expect(alignedParagraphOpenTag("right")).toBe('<div data-vesk-align="right">');
  });

  it.each([
    ["a centred paragraph", 'x\n\n<div data-vesk-align="center">\n\nHello *there*\nsecond line\n\n</div>\n\ny', true, "x\n\nHello *there*\nsecond line\n\ny"],
    ["two in a row", '<div data-vesk-align="right">\n\na\n\n</div>\n\n<div data-vesk-align="center">\n\nb\n\n</div>', true, "a\n\nb"],
    ["a paragraph holding a blank line", '<div data-vesk-align="center">\n\na\n\nb\n\n</div>', false, null],
    ["a stray closing div", "text\n\n</div>", false, null],
    ["single quotes", "<div data-vesk-align='center'>\n\na\n\n</div>", false, null],
  ])("strips %s", (_name, text, ok, source) => {
    const r = stripAlignedParagraphs(text);
    expect(r.ok).toBe(ok);
    if (source !== null) expect(r.source).toBe(source);
  });
});

describe("isSafeMarkdownUrl", () => {
  it.each([
    ["  https://example.com/a  ", false, true],
    ["mailto:a@b.c", false, true],
    ["FILE:///tmp/a.png", false, true],
    ["vesk-asset://localhost/tmp/a.png", false, true],
    ["images/a.png", false, true],
    ["../a.png", false, true],
    ["/abs/a.png", false, true],
    ["//host/x.png", false, true],
    ["#top", false, true],
    ["a.png?x=1:2", false, true],
    ["", false, false],
    ["https://a\tb", false, false],
    ["a\nb.png", false, false],
    ["C:\\a.png", false, false],
    ["?x=1", false, false],
    ["note:a", false, false],
    ["javascript:alert(1)", false, false],
    ["JaVaScRiPt:alert(1)", false, false],
    ["data:image/png;base64,iVBORw0KGgo=", false, false],
    ["data:image/png;base64,iVBORw0KGgo=", true, true],
    ["DATA:IMAGE/WEBP;BASE64,UklGRg==", true, true],
    ["data:image/svg+xml;base64,PHN2Zz4=", true, false],
    ["data:image/png;base64,", true, false],
    ["data:text/html;base64,PHNjcmlwdD4=", true, false],
  ])("%j (data images %s) is safe: %s", (url, data, safe) => {
    expect(isSafeMarkdownUrl(url, data)).toBe(safe);
  });
});

describe("parseFenceInfo", () => {
  const lines = (info: string) => [...parseFenceInfo(info).highlightedLines].sort((a, b) => a - b);
  it("reads language, title, lines and numbers", () => {
    const a = parseFenceInfo("js title='app.js' {1,3-5}");
    expect(a).toMatchObject({ language: "js", title: "app.js", showLineNumbers: true, hasMetadata: true });
    expect(lines("js title='app.js' {1,3-5}")).toEqual([1, 3, 4, 5]);
    expect(parseFenceInfo("py [main.py] linenos")).toMatchObject({ title: "main.py", showLineNumbers: true });
    expect(parseFenceInfo("ts filename=\"a b.ts\"").title).toBe("a b.ts");
    expect(parseFenceInfo("ts FILE=x.ts{2}").title).toBe("x.ts");
    expect(parseFenceInfo("js")).toMatchObject({ language: "js", hasMetadata: false, showLineNumbers: false });
    expect(parseFenceInfo("")).toMatchObject({ language: "", hasMetadata: false });
    expect(parseFenceInfo("js :line-numbers").showLineNumbers).toBe(true);
    expect(parseFenceInfo("js linenosx").showLineNumbers).toBe(false);
  });

  it.each([
    ["js {1-1000}", 501, 1, 501, true],
    ["js {0-3}", 0, undefined, undefined, false],
    ["js {5-2}", 0, undefined, undefined, false],
    ["js {1, 3-5}", 4, 1, 5, true],
    ["js highlight=\"2,4\"", 2, 2, 4, true],
    ["js hl_lines=7-8", 2, 7, 8, true],
  ])("%s highlights %i lines", (info, count, first, last, numbers) => {
    const l = lines(info);
    expect(l.length).toBe(count);
    expect(l[0]).toBe(first);
    expect(l[l.length - 1]).toBe(last);
    expect(parseFenceInfo(info).showLineNumbers).toBe(numbers);
    expect(parseFenceInfo(info).hasMetadata).toBe(true);
  });
});

describe("front matter", () => {
  it("normalises lines", () => {
    expect(normalizeLines("\uFEFFa\r\nb\rc\n")).toEqual(["a", "b", "c", ""]);
  });

  it.each([
    ["yaml", "---\ntitle: x\n---\n\nbody", { frontMatter: { format: "yaml", raw: "title: x" }, body: "body" }],
    ["yaml ending with dots", "---\na: 1\n...\nbody", { frontMatter: { format: "yaml", raw: "a: 1" }, body: "body" }],
    ["toml", "+++\na = 1\n+++\nbody", { frontMatter: { format: "toml", raw: "a = 1" }, body: "body" }],
    ["toml does not end with dots", "+++\na = 1\n...\nbody", { body: "+++\na = 1\n...\nbody" }],
    ["unclosed", "---\ntitle: x\nbody", { body: "---\ntitle: x\nbody" }],
    ["two blank lines after", "---\na: 1\n---\n\n\nbody", { frontMatter: { format: "yaml", raw: "a: 1" }, body: "\nbody" }],
    ["CRLF and BOM", "\uFEFF---\r\na: 1\r\n---\r\nx\r\ny", { frontMatter: { format: "yaml", raw: "a: 1" }, body: "x\ny" }],
    ["not at the top", "x\n---\na\n---", { body: "x\n---\na\n---" }],
  ])("%s", (_name, text, expected) => {
    expect(splitFrontMatter(text)).toEqual(expected);
  });
});

describe("localResourceResolver", () => {
  const asset = (p: string) => "asset://localhost/" + encodeURIComponent(p);
  const win = localResourceResolver("C:\\docs\\a.md", asset);
  it.each([
    ["img/x.png", asset("C:/docs/img/x.png")],
    ["../x.png", asset("C:/x.png")],
    ["../../../x.png", asset("C:/x.png")],
    ["img/a%20b.png", asset("C:/docs/img/a b.png")],
    ["img/x.png?v=2#f", asset("C:/docs/img/x.png") + "?v=2#f"],
    ["img/bad%zz.png", asset("C:/docs/img/bad%zz.png")],
    ["./img/./y.png", asset("C:/docs/img/y.png")],
    ["D:\\pics\\y.png", asset("D:/pics/y.png")],
    ["https://example.com/a.png", "https://example.com/a.png"],
    ["#top", "#top"],
    ["//host/x.png", "//host/x.png"],
    ["", ""],
  ])("%s", (ref, url) => {
    expect(win(ref)).toBe(url);
  });

  it("appends a query behind a URL that has one of its own", () => {
    const r = localResourceResolver("/home/u/a.md", (p) => "x://h/?path=" + p);
    expect(r("img/x.png?v=2&w=1#f")).toBe("x://h/?path=/home/u/img/x.png&__vesk_query=v%3D2%26w%3D1#f");
    expect(r("/etc/../tmp/a.png")).toBe("x://h/?path=/tmp/a.png");
  });

  it("leaves references alone without a document folder", () => {
    expect(localResourceResolver("", (p) => "z" + p)("a.png")).toBe("a.png");
    expect(localResourceResolver("a.md", (p) => "z" + p)("a.png")).toBe("a.png");
  });
});

import { describe, expect, it } from "vitest";
import { faceFamily, faceSource, faceWithSource, familiesOf, fitPicture, mayLoad, pagePortable, splitStyles } from "./pagePicture";

function page(html: string): Element {
  const div = document.createElement("div");
  div.innerHTML = html;
  return div;
}

describe("pagePortable", () => {
  it.each([
    ["text, pictures and inline SVG", '<p>a <b>b</b></p><img src="vesk-asset://localhost/x.png"><svg><use href="#g"/><image href="data:image/png;base64,AA"/></svg>', true],
    ["a task list's checkbox", '<input type="checkbox" checked>', true],
    ["a canvas", "<canvas></canvas>", false],
    ["a video", "<video></video>", false],
    ["a frame", "<iframe></iframe>", false],
    ["a text field", "<input>", false],
    ["a text area", "<textarea>x</textarea>", false],
    ["a picture element", "<picture><img></picture>", false],
    ["a picture behind an inline style", '<div style="background: url(vesk-asset://localhost/b.png)"></div>', false],
    ["an SVG image of another file", '<svg><image href="vesk-asset://localhost/b.png"/></svg>', false],
    ["an SVG reference to another file", '<svg><use href="sprite.svg#a"/></svg>', false],
  ])("%s: %s", (_name, html, portable) => {
    expect(pagePortable(page(html))).toBe(portable);
  });
});

describe("splitStyles", () => {
  it("takes the faces apart and keeps rules that refer to nothing outside", () => {
    const css =
      '@font-face{font-family:KaTeX_Main;src:url(/assets/KaTeX_Main.woff2) format("woff2"),url(/assets/KaTeX_Main.woff) format("woff")}' +
      ".a{color:red;background:url(data:image/png;base64,AA)} .b{filter:url(#f)}";
    const split = splitStyles(css)!;
    expect(split.faces).toHaveLength(1);
    expect(split.rules).toBe(".a{color:red;background:url(data:image/png;base64,AA)} .b{filter:url(#f)}");
  });

  it.each([["url(/assets/bg.png)"], ['url("vesk-asset://localhost/bg.png")'], ["url( 'https://example.com/x.png' )"]])(
    "refuses a rule that fetches %s",
    (ref) => {
      expect(splitStyles(`.a{background:${ref}}`)).toBeNull();
    },
  );
});

describe("font faces", () => {
  const face = '@font-face{font-display:block;font-family:"KaTeX Main";src:url(/assets/KaTeX_Main.woff2) format("woff2"),url(/assets/KaTeX_Main.ttf) format("truetype");font-weight:400}';

  it("reads the family and the first source", () => {
    expect(faceFamily(face)).toBe("katex main");
    expect(faceSource(face)).toBe("/assets/KaTeX_Main.woff2");
    expect(faceSource("@font-face{font-family:x;src:local(Arial)}")).toBeNull();
  });

  it("keeps one source, inlined, and the rest of the rule", () => {
    expect(faceWithSource(face, "data:font/woff2;base64,AAAA")).toBe(
      '@font-face{font-display:block;font-family:"KaTeX Main";src:url("data:font/woff2;base64,AAAA") format("woff2");font-weight:400}',
    );
  });

  it("splits a computed family list", () => {
    expect(familiesOf('KaTeX_Main, "Times New Roman", serif')).toEqual(["katex_main", "times new roman", "serif"]);
  });
});

describe("fitPicture", () => {
  const box = { x: 10, y: 20, w: 200, h: 100 };
  it.each([
    ["fill", { w: 50, h: 50 }, box],
    ["contain", { w: 400, h: 400 }, { x: 60, y: 20, w: 100, h: 100 }],
    ["cover", { w: 400, h: 400 }, { x: 10, y: -30, w: 200, h: 200 }],
    ["scale-down", { w: 50, h: 20 }, { x: 85, y: 60, w: 50, h: 20 }],
    ["contain", { w: 0, h: 0 }, box],
  ])("%s of a %o picture", (fit, natural, expected) => {
    expect(fitPicture(fit, box, natural)).toEqual(expected);
  });
});

describe("mayLoad", () => {
  // Only what the rendering's frame itself may load: nothing of the network, nothing of the command scheme.
  it.each([
    ["vesk-asset://localhost/home/u/p.png", "picture", true],
    ["data:image/png;base64,AA", "picture", true],
    ["blob:vesk://localhost/1234", "picture", true],
    ["vesk://localhost/assets/x.png", "picture", true],
    ["https://example.com/p.png", "picture", false],
    ["vesk-ipc://localhost/read_file_bytes", "picture", false],
    ["file:///etc/passwd", "picture", false],
    ["vesk://localhost/assets/KaTeX_Main.woff2", "face", true],
    ["vesk-asset://localhost/home/u/f.woff2", "face", false],
    ["http://127.0.0.1:8080/f.woff2", "face", false],
  ] as const)("%s as a %s: %s", (url, kind, allowed) => {
    expect(mayLoad(url, kind)).toBe(allowed);
  });
});

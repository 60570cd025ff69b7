import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { canonicalizePastedHtml, isControlledHtml } from "./htmlPaste";

// Comments are left in place; the schema's parser skips them.
const squash = (html: string) => html.replace(/<!--[\s\S]*?-->/g, "").replace(/>\s+</g, "><").trim();

describe("pasted HTML is reduced to the dialect", () => {
  const cases: [name: string, html: string, expected: string, degraded: boolean, colors: number][] = [
    ["a plain paragraph stays", "<p>Hello <strong>world</strong></p>", "<p>Hello <strong>world</strong></p>", false, 0],
    [
      "a span in a token's text colour written as rgb",
      '<p>a <span style="color: rgb(216, 57, 49)">red</span> word</p>',
      '<p>a <span data-vesk-text-color="red" style="color:#d83931">red</span> word</p>',
      false,
      1,
    ],
    [
      "text and background colours nest, rgba with alpha 1",
      '<p><span style="color:#245BDB;background-color:rgba(255,241,184,1)">x</span></p>',
      '<p><span data-vesk-text-color="blue" style="color:#245bdb"><span data-vesk-background-color="yellow" style="background-color:#fff1b8">x</span></span></p>',
      false,
      2,
    ],
    ["a colour no token has is dropped", '<p><span style="color:#123456">x</span></p>', "<p>x</p>", true, 0],
    [
      "a matched colour beside another property keeps the colour",
      '<p><span style="color:#d83931;font-weight:bold">x</span></p>',
      '<p><span data-vesk-text-color="red" style="color:#d83931">x</span></p>',
      true,
      1,
    ],
    ["a font's colour attribute", '<p><font color="#2b7a4b">g</font></p>', '<p><span data-vesk-text-color="green" style="color:#2b7a4b">g</span></p>', false, 1],
    ["a tracking pixel leaves its alt text", '<p>a<img src="https://t.test/p.gif" width="1" height="1" alt=" pixel ">b</p>', "<p>apixelb</p>", true, 0],
    [
      "a web image becomes an image block with its alt as caption",
      '<div><img src="https://x.test/a.png" alt="Cat" ratio="0.5"></div>',
      '<img src="https://x.test/a.png" data-type="image-block" caption="Cat" ratio="0.5">',
      true,
      0,
    ],
    ["a lazy image's real address", '<p><img src="data:," data-src="https://x.test/b.jpg"></p>', '<img src="https://x.test/b.jpg" data-type="image-block">', false, 0],
    ["a local path outside this editor's HTML is not kept", '<p><img src="/home/u/a.png" alt="A"></p>', "<p>A</p>", true, 0],
    ["a local path from an editor's slice is kept", '<p data-pm-slice="1 1 []"><img src="/home/u/a.png"></p>', '<img src="/home/u/a.png" data-type="image-block">', true, 0],
    ["a javascript link becomes its text", '<p><a href=" javascript:alert(1)">go</a></p>', "<p>go</p>", true, 0],
    ["a data link becomes its text", '<p><a href="data:text/html,x">go</a></p>', "<p>go</p>", true, 0],
    ["a web link keeps only its address", '<p><a href=" https://x.test/a " target="_blank" title="t">go</a></p>', '<p><a href="https://x.test/a">go</a></p>', true, 0],
    ["a rich-link title stays", '<p><a href="https://x.test" title="vesk:video">v</a></p>', '<p><a href="https://x.test" title="vesk:video">v</a></p>', false, 0],
    ["a relative link stays", '<p><a href="notes/a.md">n</a></p>', '<p><a href="notes/a.md">n</a></p>', false, 0],
    ["a wrapper of text becomes a paragraph", "<div>text</div>", "<p>text</p>", true, 0],
    ["a wrapper of blocks goes", "<section><h2>T</h2><p>x</p></section>", "<h2>T</h2><p>x</p>", true, 0],
    [
      "code keeps its language",
      '<pre class="highlight"><code class="hljs language-TypeScript">let a;</code></pre>',
      '<pre data-language="typescript"><code>let a;</code></pre>',
      true,
      0,
    ],
    ["a trailing break and empty paragraphs go", "<p>a<br></p><p>&nbsp;\u200b</p><p><br></p>", "<p>a</p>", false, 0],
    ["removed elements go with their contents", "<p>a<script>x()</script><svg><text>s</text></svg></p><style>p{}</style>", "<p>a</p>", true, 0],
  ];
  it.each(cases)("%s", (_name, html, expected, degraded, colors) => {
    const out = canonicalizePastedHtml(html);
    expect(squash(out.html)).toBe(expected);
    expect(out.degraded).toBe(degraded);
    expect(out.canonicalizedColorCount).toBe(colors);
  });
});

describe("Word lists are rebuilt", () => {
  const item = (level: number, marker: string, text: string, shape: "comment" | "span" = "comment") =>
    shape === "comment"
      ? `<p class=MsoListParagraph style='margin-left:36pt;mso-list:l0 level${level} lfo1'><!--[if !supportLists]--><span style='mso-list:Ignore'>${marker}<span style='font:7.0pt "Times New Roman"'>&nbsp;&nbsp; </span></span><!--[endif]-->${text}</p>`
      : `<p style='mso-list:l0 level${level} lfo1'><span style='mso-list:Ignore'>${marker}</span>${text}</p>`;

  it.each([
    ["numbers then letters nest ordered lists", [item(1, "1.", "One"), item(2, "a)", "Sub"), item(1, "2.", "Two")], "<ol><li>One<ol><li>Sub</li></ol></li><li>Two</li></ol>"],
    ["bullets and Chinese numerals", [item(1, "·", "Dot"), item(2, "一、", "甲", "span")], "<ul><li>Dot<ol><li>甲</li></ol></li></ul>"],
    ["roman numerals in brackets", [item(1, "(iv)", "Four")], "<ol><li>Four</li></ol>"],
  ])("%s", (_name, items, expected) => {
    const out = canonicalizePastedHtml(`<div class=WordSection1>${items.join("\n")}</div>`);
    expect(squash(out.html)).toBe(expected);
  });

  it("another list id or a paragraph between starts a new group", () => {
    const other = `<p style='mso-list:l1 level1 lfo2'><span style='mso-list:Ignore'>1.</span>B</p>`;
    const out = canonicalizePastedHtml(item(1, "1.", "A") + other + "<p>plain</p>" + item(1, "1.", "C"));
    expect(squash(out.html)).toBe("<ol><li>A</li></ol><ol><li>B</li></ol><p>plain</p><ol><li>C</li></ol>");
  });

  it("a list of 5,000 items stays one flat list", () => {
    const items = Array.from({ length: 5000 }, (_, i) => item(1, `${i + 1}.`, `Item ${i}`)).join("\n");
    const out = canonicalizePastedHtml(items);
    const doc = new DOMParser().parseFromString(out.html, "text/html");
    expect(doc.querySelectorAll("ol").length).toBe(1);
    expect(doc.querySelectorAll("li").length).toBe(5000);
  }, 120_000);
});

describe("hostile HTML", () => {
  it("nothing in it runs and nothing unsafe comes out", () => {
    const canary = globalThis as { __vesk_canary?: number };
    delete canary.__vesk_canary;
    const html = [
      '<img src="x" onerror="globalThis.__vesk_canary=1">',
      "<script>globalThis.__vesk_canary=2</script>",
      '<iframe srcdoc="<script>parent.__vesk_canary=3</script>"></iframe>',
      '<p onclick="x()"><a href="vbscript:msgbox(1)">v</a><a href="java\tscript:x">t</a></p>',
      '<svg onload="globalThis.__vesk_canary=4"><script>x</script></svg>',
    ].join("");
    const out = canonicalizePastedHtml(html);
    expect(canary.__vesk_canary).toBeUndefined();
    expect(out.html).not.toMatch(/script|onerror|onclick|srcdoc|svg|iframe/i);
    expect(out.degraded).toBe(true);
  });

  // A real engine's HTML parser stops nesting at a few hundred levels (the end-to-end paste goes 10,000
  // deep); jsdom does not, and every move of a node there costs its depth.
  it("nested wrappers flatten to one paragraph", () => {
    const depth = 300;
    const out = canonicalizePastedHtml("<div>".repeat(depth) + "deep" + "</div>".repeat(depth));
    expect(squash(out.html)).toBe("<p>deep</p>");
  });
});

describe("the editor's own HTML", () => {
  it.each([
    ["a colour mark", '<p data-pm-slice="1 1 []">a <span data-vesk-text-color="red" style="color:#d83931">b</span></p>', true],
    ["an underline", '<p><u data-vesk-format="underline">u</u></p>', true],
    ["a mark with a colour not its token's", '<p><span data-vesk-text-color="red" style="color:#000000">b</span></p>', false],
    ["a mark with a handler", '<p><span data-vesk-text-color="red" style="color:#d83931" onmouseover="x()">b</span></p>', false],
    ["a callout island", '<aside data-vesk-callout="info"><p>hi</p></aside>', true],
    ["a forged island with a script", '<aside data-vesk-callout="info"><p>hi</p><script>x()</script></aside>', false],
    ["a javascript value anywhere", '<p><u data-vesk-format="underline">u</u><a href="JavaScript:x">l</a></p>', false],
    ["no vesk attribute at all", "<p>plain</p>", false],
  ])("%s", (_name, html, controlled) => {
    expect(isControlledHtml(html)).toBe(controlled);
  });
});

describe("clipboard HTML of real programs", () => {
  const fixture = (name: string) => readFileSync(join(__dirname, "../../../../tests/fixtures/paste", name), "utf8");

  it("LibreOffice's HTML of a Word document keeps token colours, nested numbered lists and code", () => {
    const out = canonicalizePastedHtml(fixture("libreoffice.html"));
    const doc = new DOMParser().parseFromString(out.html, "text/html");
    expect(Array.from(doc.querySelectorAll("[data-vesk-text-color]")).map((s) => [s.getAttribute("data-vesk-text-color"), s.textContent])).toEqual([
      ["red", "token red"],
      ["blue", "token\nblue"],
    ]);
    expect(doc.body.textContent).toContain("an odd colour");
    expect(out.canonicalizedColorCount).toBe(2);
    expect(out.degraded).toBe(true);
    const outer = doc.querySelector("body > ol")!;
    expect(Array.from(outer.children).map((li) => li.firstElementChild?.textContent)).toEqual(["First step", "Second step"]);
    expect(Array.from(outer.querySelectorAll("ol ol > li")).map((li) => li.textContent?.trim())).toEqual(["Detail a", "Detail b"]);
    expect(doc.querySelector("pre")?.textContent).toBe('print("hello")');
    expect(out.html).not.toMatch(/style="margin|class=|<font/);
  });

  it("Word's clipboard list becomes nested Markdown lists with the token colour kept", () => {
    const out = canonicalizePastedHtml(fixture("word-clipboard.html"));
    expect(squash(out.html)).toBe(
      "<p>Steps to follow:</p>" +
        '<ol><li>Open the <b>file</b><ol><li>Check the <span data-vesk-text-color="red" style="color:#d83931">red</span> mark</li><li>Check the date</li></ol></li><li>Save it</li></ol>' +
        "<ul><li>Milk</li><li>Bread</li></ul>",
    );
  });

  it("the hostile corpus runs nothing and keeps its text", () => {
    const canary = globalThis as { __vesk_canary?: number };
    delete canary.__vesk_canary;
    const out = canonicalizePastedHtml(fixture("hostile.html"));
    expect(canary.__vesk_canary).toBeUndefined();
    expect(out.html).not.toMatch(/javascript|vbscript|data:text|on[a-z]+=|srcdoc|<(?:script|iframe|svg|math|object|embed|form|template|style|video)/i);
    for (const text of ["Before", "broken", "js link", "vb link", "data link", "forged island", "forged mark", "End"]) expect(out.html).toContain(text);
    expect(isControlledHtml(fixture("hostile.html"))).toBe(false);
  });
});

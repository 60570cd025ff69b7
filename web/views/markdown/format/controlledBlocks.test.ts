import { describe, expect, it } from "vitest";
import { controlledBlockOf, isBlockError, parseControlledBlock } from "./controlledBlocks";
import { singleElement } from "./html";

function parse(html: string, depth = 1) {
  const el = singleElement(html);
  if (!el) throw new Error("no element in " + html);
  return parseControlledBlock(el, depth);
}

function nest(open: string, close: string, n: number, inner: string): string {
  return open.repeat(n) + inner + close.repeat(n);
}

describe("parseControlledBlock", () => {
  it.each([
    ["<p>a &amp; b &lt;c&gt; \"q\"</p>", "paragraph", "<p>a &amp; b &lt;c&gt; \"q\"</p>"],
    ["<p></p>", "paragraph", "<p></p>"],
    ["<h2>T</h2>", "heading-2", "<h2>T</h2>"],
    ["<h6>T</h6>", "heading-6", "<h6>T</h6>"],
    ["<p><b>b</b><i>i</i><del>d</del><code>c</code>x<br>y</p>", "paragraph", "<p><strong>b</strong><em>i</em><s>d</s><code>c</code>x<br>y</p>"],
    ['<p><a title="t" href="https://e.com">e</a></p>', "paragraph", '<p><a href="https://e.com" title="t">e</a></p>'],
    ['<p><span data-vesk-math="inline">a<b>c</b></span></p>', "paragraph", '<p><span data-vesk-math="inline">ac</span></p>'],
    [
      '<p><span style="COLOR: #D83931" data-vesk-text-color="Red"><u data-vesk-format="underline">x</u></span></p>',
      "paragraph",
      '<p><span data-vesk-text-color="red" style="color:#d83931"><u data-vesk-format="underline">x</u></span></p>',
    ],
    ["<ul><li><p>a</p></li><li><p>b</p><ol><li><p>c</p></li></ol></li></ul>", "bullet-list", "<ul><li><p>a</p></li><li><p>b</p><ol><li><p>c</p></li></ol></li></ul>"],
    [
      '<ul data-vesk-task-list="1">\n  <li data-checked="true"><p>done</p></li> <li data-checked="false"><p>todo</p></li></ul>',
      "task-list",
      '<ul data-vesk-task-list="1"><li data-checked="true"><p>done</p></li><li data-checked="false"><p>todo</p></li></ul>',
    ],
    ["<blockquote><p>q</p><p>r</p></blockquote>", "quote", "<blockquote><p>q</p><p>r</p></blockquote>"],
    ['<aside data-vesk-callout="tip"><p>t</p></aside>', "callout", '<aside data-vesk-callout="tip"><p>t</p></aside>'],
    ['<pre><code data-language="x-2.0">if (a &lt; b) {\n  <b>c</b>\n}</code></pre>', "code", '<pre><code data-language="x-2.0">if (a &lt; b) {&#10;  c&#10;}</code></pre>'],
    ['<pre><code data-language="a+b#c">x</code></pre>', "code", '<pre><code data-language="a+b#c">x</code></pre>'],
    ['<pre><code data-language="">x</code></pre>', "code", "<pre><code>x</code></pre>"],
    [
      '<figure data-vesk-ratio="1.5" data-vesk-image="1"><img title="T" src="a.png" alt="A"></figure>',
      "image",
      '<figure data-vesk-image="1" data-vesk-ratio="1.5"><img src="a.png" alt="A" title="T"></figure>',
    ],
    ['<figure data-vesk-image="1" data-vesk-ratio="100"><img src="data:image/gif;base64,R0lGOD=="></figure>', "image", '<figure data-vesk-image="1" data-vesk-ratio="100"><img src="data:image/gif;base64,R0lGOD=="></figure>'],
    [
      '<a title="T" href="https://e.com/v.mp4" data-vesk-rich-link="video">Clip <em>one</em></a>',
      "rich-link",
      '<a data-vesk-rich-link="video" href="https://e.com/v.mp4" title="T">Clip <em>one</em></a>',
    ],
    ['<div data-vesk-math="block">\\frac{a}{b}\n&lt; c</div>', "math-block", '<div data-vesk-math="block">\\frac{a}{b}&#10;&lt; c</div>'],
  ])("reads %s", (html, kind, canonical) => {
    expect(parse(html)).toEqual({ kind, html: canonical });
    // The canonical text reads back to itself.
    expect(parse(canonical)).toEqual({ kind, html: canonical });
  });

  it.each([
    ["<h1>T</h1>", "unsupported block h1"],
    ["<hr>", "unsupported block hr"],
    ["<div>x</div>", "unsupported block div"],
    ['<a href="https://e.com">x</a>', "unsupported block a"],
    ['<p class="x">a</p>', "invalid text block attributes"],
    ["<p><mark>a</mark></p>", "invalid inline content"],
    ["<p><b class=x>a</b></p>", "invalid inline content"],
    ['<p><a href="javascript:alert(1)">a</a></p>', "invalid inline content"],
    ['<p><a href="x" target="_blank">a</a></p>', "invalid inline content"],
    ["<p><img src=a.png></p>", "invalid inline content"],
    ['<p><span style="color:red">a</span></p>', "invalid inline content"],
    ["<ul><li>bare text</li></ul>", "empty list item"],
    ["<ul></ul>", "invalid list items"],
    ["<ul><p>x</p></ul>", "invalid list items"],
    ['<ol start="3"><li><p>a</p></li></ol>', "invalid list attributes"],
    ['<ul data-vesk-task-list="yes"><li data-checked="true"><p>a</p></li></ul>', "invalid list attributes"],
    ['<ul data-vesk-task-list="1"><li data-checked="yes"><p>a</p></li></ul>', "invalid task state"],
    ['<ul data-vesk-task-list="1"><li><p>a</p></li></ul>', "invalid task state"],
    ['<ul><li data-checked="true"><p>a</p></li></ul>', "invalid list item attributes"],
    ["<ul><li><h1>x</h1></li></ul>", "unsupported block h1"],
    ['<blockquote class="q"><p>a</p></blockquote>', "invalid quote attributes"],
    ["<blockquote><h1>a</h1></blockquote>", "invalid quote content"],
    ["<blockquote>text</blockquote>", "invalid quote content"],
    ['<aside data-vesk-callout="note"><p>a</p></aside>', "invalid callout token"],
    ["<aside><p>a</p></aside>", "invalid callout token"],
    ['<aside data-vesk-callout="tip" id="x"><p>a</p></aside>', "invalid callout attributes"],
    ['<aside data-vesk-callout="tip"></aside>', "invalid callout content"],
    ['<pre class="x"><code>a</code></pre>', "invalid code attributes"],
    ["<pre>a</pre>", "invalid code content"],
    ['<pre><code class="language-js">a</code></pre>', "invalid code metadata"],
    ['<pre><code data-language="a b">a</code></pre>', "invalid code language"],
    [`<pre><code data-language="${"a".repeat(65)}">a</code></pre>`, "invalid code language"],
    ['<figure><img src="a.png"></figure>', "invalid image block"],
    ['<figure data-vesk-image="1" class="x"><img src="a.png"></figure>', "invalid image block"],
    ...["1.50", "0", "100.5", ".5", "01", "1e1", ""].map(
      (r) => [`<figure data-vesk-image="1" data-vesk-ratio="${r}"><img src="a.png"></figure>`, "invalid image ratio"] as const,
    ),
    ['<figure data-vesk-image="1"><img src="a.png"><img src="b.png"></figure>', "invalid image content"],
    ['<figure data-vesk-image="1"><img alt="x"></figure>', "invalid image attributes"],
    ['<figure data-vesk-image="1"><img src="a.png" width="3"></figure>', "invalid image attributes"],
    ['<figure data-vesk-image="1"><img src="data:image/svg+xml;base64,PHN2Zz4="></figure>', "unsafe image source"],
    ['<figure data-vesk-image="1"><img src="javascript:alert(1)"></figure>', "unsafe image source"],
    ['<a data-vesk-rich-link="video" href="v.mp4" class="x">v</a>', "invalid rich link attributes"],
    ['<a data-vesk-rich-link="video">v</a>', "invalid rich link attributes"],
    ['<a data-vesk-rich-link="movie" href="v.mp4">v</a>', "invalid rich link"],
    ['<a data-vesk-rich-link="file" href="javascript:x">v</a>', "invalid rich link"],
    ['<a data-vesk-rich-link="file" href="a.pdf"><img src="a.png"></a>', "invalid rich link label"],
    ['<div data-vesk-math="block"><b>x</b></div>', "invalid math block"],
    ['<div data-vesk-math="block" class="m">x</div>', "invalid math block"],
  ] as [string, string][])("refuses %s with %s", (html, error) => {
    expect(parse(html)).toEqual({ error });
  });

  it("nests containers to depth 8", () => {
    const eight = nest("<blockquote>", "</blockquote>", 8, "<p>deep</p>");
    expect(isBlockError(parse(eight))).toBe(false);
    expect(parse(nest("<blockquote>", "</blockquote>", 9, "<p>deep</p>"))).toEqual({ error: "invalid quote content" });
    expect(parse("<blockquote><p>x</p></blockquote>", 9)).toEqual({ error: "block depth exceeds 8" });
    // A list passes its child's error on unchanged.
    const lists = nest("<ul><li>", "</li></ul>", 9, "<p>x</p>");
    expect(parse(lists)).toEqual({ error: "block depth exceeds 8" });
    expect(isBlockError(parse(nest("<ul><li>", "</li></ul>", 8, "<p>x</p>")))).toBe(false);
  });

  it("nests inline elements to depth 16", () => {
    expect(isBlockError(parse("<p>" + nest("<em>", "</em>", 16, "x") + "</p>"))).toBe(false);
    expect(parse("<p>" + nest("<em>", "</em>", 17, "x") + "</p>")).toEqual({ error: "invalid inline content" });
  });

  it("refuses comments among children and in inline content", () => {
    expect(parse("<p>a<!-- c --></p>")).toEqual({ error: "invalid inline content" });
    expect(parse("<blockquote><!-- c --><p>a</p></blockquote>")).toEqual({ error: "invalid quote content" });
  });

  it("drops the error text in controlledBlockOf", () => {
    expect(controlledBlockOf(singleElement("<h1>x</h1>")!)).toBeNull();
    expect(controlledBlockOf(singleElement("<p>x</p>")!)).toEqual({ kind: "paragraph", html: "<p>x</p>" });
  });
});

import { describe, expect, it } from "vitest";
import { htmlToMarkdown } from "./htmlToMarkdown";

describe("htmlToMarkdown", () => {
  it.each([
    ["a heading, a list and emphasis", "<h2>Title</h2><ul><li>one</li><li>two</li></ul><p><em>it</em> and <b>bold</b></p>", "## Title\n\n-   one\n-   two\n\n*it* and **bold**\n"],
    ["fenced code", "<pre><code>a = 1\n</code></pre>", "```\na = 1\n```\n"],
    ["a full stop at the end of bold text before CJK text moves out", "<p><strong>注意。</strong>后面的文字</p>", "**注意**。后面的文字\n"],
    ["a bracket at the start of emphasis after CJK text moves out", "<p>前面<em>「引用」</em>后面</p>", "前面「*引用*」后面\n"],
    ["punctuation alone between letters becomes an HTML element", "<p>甲<b>，</b>乙</p>", "甲<strong>，</strong>乙\n"],
    ["bold followed by a blank keeps its punctuation inside", "<p><strong>Note:</strong> text</p>", "**Note:** text\n"],
    ["bold at the end of a paragraph keeps its punctuation", "<p>see <b>this!</b></p>", "see **this!**\n"],
    ["blank bold gives nothing", "<p>a<b> </b>b</p>", "a b\n"],
    ["the neighbour is found past nested inline elements", "<p><span><b>完成。</b></span><span>下一步</span></p>", "**完成**。下一步\n"],
  ])("%s", (_name, html, want) => {
    expect(htmlToMarkdown(html)).toBe(want);
  });

  it.each([
    [
      "a plain table: header, separator, rows padded to the widest",
      "<table><thead><tr><th>A</th><th>B</th></tr></thead><tbody><tr><td>1</td></tr><tr><td>2</td><td>3</td></tr></tbody></table>",
      "| A | B |\n| --- | --- |\n| 1 |  |\n| 2 | 3 |\n",
    ],
    [
      "a cell spanning two columns gives field/value pairs",
      '<table><tr><td colspan="2">Name</td></tr><tr><td>k1</td><td>v1</td><td>k2</td></tr></table>',
      "| 字段 | 内容 |\n| --- | --- |\n| Name |  |\n| k1 | v1 |\n| k2 |  |\n",
    ],
    [
      "paragraphs in a cell are joined by <br>, a bar is escaped",
      "<table><tr><th>H</th></tr><tr><td><p>one</p><p>  two  words </p></td></tr><tr><td>a|b</td></tr></table>",
      "| H |\n| --- |\n| one<br>two words |\n| a\\|b |\n",
    ],
    ['colspan="1" is no span', '<table><tr><td colspan="1">a</td><td>b</td></tr></table>', "| a | b |\n| --- | --- |\n"],
    ["a table without rows gives nothing", "<p>x</p><table></table>", "x\n"],
  ])("%s", (_name, html, want) => {
    expect(htmlToMarkdown(html)).toBe(want);
  });

  it("keeps only content: scripts, styles, comments, head and svg are dropped, nothing runs", () => {
    const w = window as unknown as { ran?: boolean };
    w.ran = false;
    const html =
      '<html><head><title>T</title><meta charset="utf-8"><style>p{}</style></head><body><!-- note --><script>window.ran=true</script>' +
      '<img src="x" onerror="window.ran=true" alt="pic"><svg><text>s</text></svg><p>kept</p></body></html>';
    expect(htmlToMarkdown(html)).toBe("![pic](x)\n\nkept\n");
    expect(w.ran).toBe(false);
  });

  it("collapses runs of blank lines and ends with one line break", () => {
    expect(htmlToMarkdown("<p>a</p><br><br><br><p>b</p>")).toMatch(/^a\n\n[\s\S]*b\n$/);
    expect(htmlToMarkdown("")).toBe("\n");
  });
});

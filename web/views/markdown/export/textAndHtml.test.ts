import { afterEach, describe, expect, it } from "vitest";
import { htmlToText } from "../../../document/convert/htmlText";
import { markdownToText } from "./markdownToText";
import { standaloneHtml } from "./standaloneHtml";

afterEach(() => {
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.style.cssText = "";
});

describe("markdownToText", () => {
  it.each([
    ["headings and emphasis lose their marks", "# Title\n\n**bold** and *it*\n", "Title\n\nbold and it\n"],
    ["a link keeps its text, not its address", "see [docs](https://example.com)\n", "see docs\n"],
    ["a table becomes tab-separated rows", "| a | b |\n|---|---|\n| 1 | 2 |\n", "a\tb\n1\t2\n"],
    ["runs of blank lines collapse to one", "a\n\n\n\n\nb\n", "a\n\nb\n"],
    ["an empty document is one line break", "", "\n"],
  ])("%s", (_name, markdown, want) => {
    expect(markdownToText(markdown)).toBe(want);
  });
});

describe("htmlToText", () => {
  it("never runs what the HTML carries", () => {
    const w = window as unknown as { hit?: number };
    w.hit = 0;
    const text = htmlToText('<img src=x onerror="window.hit=1"><script>window.hit=2</script><p>kept</p><style>p{}</style>');
    expect(text).toBe("kept\n");
    expect(w.hit).toBe(0);
  });
});

describe("standaloneHtml", () => {
  it("is one page: doctype, lang zh, charset, viewport, one style element, the themed rendering", () => {
    const page = standaloneHtml("# Hi\n\n> [!NOTE]\n> body\n");
    const lines = page.split("\n");
    expect(lines[0]).toBe("<!doctype html>");
    expect(lines[1]).toBe('<html lang="zh">');
    expect(page).toContain('<meta charset="utf-8">');
    expect(page).toContain('<meta name="viewport" content="width=device-width, initial-scale=1">');
    expect(page.match(/<style>/g)).toHaveLength(1);
    expect(page).toContain("html,body{margin:0;background:var(--c-bg-3)}");
    expect(page).toContain('<div class="md-theme-minimal">');
    expect(page).not.toContain("lang-en");
    expect(page).toMatch(/<blockquote class="callout callout-note">/);
    expect(page.endsWith("</html>\n")).toBe(true);
  });

  it("drops the scripts and handlers a document carries", () => {
    const page = standaloneHtml('<script>alert(1)</script>\n\n<img src="a.png" onerror="alert(2)">\n\n[x](javascript:alert(3))\n');
    const body = /<body>[\s\S]*<\/body>/.exec(page)![0];
    expect(body).not.toMatch(/<script|\sonerror=|href="javascript:/i);
  });

  it.each([
    ["the light theme's own values when the page sets none", null, "--accent:#7bc043", "--c-bg-3:#f3f2ee", "--ink:#1d1d1f"],
    ["the dark theme's own values when the page sets none", "dark", "--accent:#b5d39d", "--c-bg-3:#1b1b19", "--ink:#d3d3d5"],
  ])("theme variables: %s", (_name, theme, ...want) => {
    if (theme) document.documentElement.setAttribute("data-theme", theme);
    const vars = /:root\{[^}]*\}/.exec(standaloneHtml("x"))![0];
    for (const w of want) expect(vars).toContain(w);
  });

  it("theme variables follow what the application shows", () => {
    document.documentElement.style.setProperty("--accent", "rgb(1, 2, 3)");
    expect(standaloneHtml("x")).toContain("--accent:#010203");
  });
});

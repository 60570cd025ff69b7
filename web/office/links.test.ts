import { afterEach, describe, expect, it, vi } from "vitest";

const opened: string[] = [];
vi.mock("../base/opener", () => ({
  openExternalUrl: async (url: string) => {
    opened.push(url);
  },
}));

const { openDocumentLink, safeDocumentHref } = await import("./links");

afterEach(() => {
  opened.length = 0;
  document.body.innerHTML = "";
});

describe("safeDocumentHref", () => {
  it.each([
    ["https://example.com/a?b=c#d", "https://example.com/a?b=c#d"],
    ["  http://example.com  ", "http://example.com/"],
    ["HTTPS://EXAMPLE.COM/", "https://example.com/"],
    ["mailto:someone@example.com", "mailto:someone@example.com"],
    ["#_Toc123", "#_Toc123"],
    ["javascript:alert(1)", null],
    [" JaVaScRiPt:alert(1)", null],
    ["java\tscript:alert(1)", null],
    ["vbscript:msgbox", null],
    ["data:text/html,<script>alert(1)</script>", null],
    ["file:///etc/passwd", null],
    ["vesk-ipc://localhost/write_text_file", null],
    ["vesk-asset://localhost/home/u/a.docx", null],
    ["tel:+123", null],
    ["relative/page.html", null],
    ["//example.com/x", null],
    ["", null],
  ])("%j -> %j", (href, expected) => {
    expect(safeDocumentHref(href)).toBe(expected);
  });
});

describe("openDocumentLink", () => {
  it("hands external links to the opener and follows nothing unsafe", () => {
    expect(openDocumentLink("https://example.com/")).toBe(true);
    expect(openDocumentLink("mailto:a@example.com")).toBe(true);
    expect(openDocumentLink("javascript:alert(1)")).toBe(false);
    expect(opened).toEqual(["https://example.com/", "mailto:a@example.com"]);
  });

  it("scrolls to an in-document target by id or name, and opens nothing", () => {
    document.body.innerHTML = `<p id="Kapitel_1">a</p><a name="_Toc%1">b</a>`;
    const scrolled: string[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.outerHTML);
    };
    expect(openDocumentLink("#Kapitel_1")).toBe(true);
    expect(openDocumentLink("#_Toc%1")).toBe(true);
    expect(openDocumentLink("#missing")).toBe(false);
    expect(openDocumentLink("#")).toBe(false);
    expect(scrolled).toEqual([`<p id="Kapitel_1">a</p>`, `<a name="_Toc%1">b</a>`]);
    expect(opened).toEqual([]);
  });
});

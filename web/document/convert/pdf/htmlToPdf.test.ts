import { describe, expect, it } from "vitest";
import { inertHtml } from "./htmlToPdf";

describe("inertHtml", () => {
  it("keeps nothing that runs, navigates or embeds another document", () => {
    const doc = inertHtml(
      '<html><head><meta http-equiv="refresh" content="0;url=https://example.com"><base href="https://example.com/"><script>x()</script></head>' +
        '<body onload="x()"><a href="javascript:x()">a</a><img src="p.png" onerror="x()"><iframe srcdoc="<script>x()</script>"></iframe>' +
        '<object data="y"></object><embed src="z"><div srcdoc="q" onclick="x()">kept</div><noscript>n</noscript></body></html>',
    );
    const html = doc.documentElement.outerHTML;
    expect(html).not.toMatch(/<script|<iframe|<object|<embed|<base|<noscript|http-equiv|javascript:|srcdoc|\son[a-z]+=/i);
    expect(doc.body.textContent).toContain("kept");
    expect(doc.querySelector("img")?.getAttribute("src")).toBe("p.png");
  });

  it("wraps a fragment into a document", () => {
    expect(inertHtml("<p>x</p>").body.innerHTML).toBe("<p>x</p>");
  });
});

import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { checkAgentMessage } from "./agentMessages";
import { frameAgent } from "./frameAgent";
import { hydrateLinkedStylesheets, prepareHtmlForFrame, resolveLocalReference, samePageFragment, type UrlMaker } from "./prepare";
import { mergeSavedHtml, serializeEditedHtml } from "./serialize";

const FIXTURES = path.resolve(__dirname, "../../../tests/fixtures/html");
const makeUrl: UrlMaker = (p) => "vesk-asset://dir-1-x" + p.split("/").map(encodeURIComponent).join("/") + "?vesk-revision=2";

function parse(html: string): Document {
  return new DOMParser().parseFromString(html, "text/html");
}

// What saving gives for a page that the user did not touch: the view's baseline against the frame's own
// serialisation, merged into the file as written.
function roundTrip(source: string, docPath: string, edit?: (doc: Document) => void): string {
  const prepared = prepareHtmlForFrame(source, docPath, makeUrl);
  const baseline = serializeEditedHtml(parse(prepared.html))!;
  const frame = parse(prepared.html);
  edit?.(frame);
  return mergeSavedHtml(source, baseline, serializeEditedHtml(frame)!);
}

describe("prepared pages come back as written", () => {
  const libreOffice = fs.readFileSync(path.join(FIXTURES, "libreoffice/report.html"), "utf8");
  it.each([
    ["LibreOffice HTML with pictures", libreOffice],
    ["no doctype", "<html><head><title>t</title></head><body><p>a</p></body></html>"],
    ["self-closing tags, odd case and quotes", "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\">\n<HTML><HEAD><META CHARSET=utf-8/></HEAD>\n<BODY><IMG SRC='a.png'/><br/>\n<p class=x>t &amp; &quot;q&quot;</p></BODY></HTML>\n"],
    ["fragment without html or body", "<p>just a paragraph</p>\n"],
    ["base, srcset, styles and refresh", '<!doctype html><html><head><base href="assets/"><meta http-equiv="refresh" content="3;url=x.html"><style>body{background:url(bg.png)}</style></head><body style="background-image:url(\'b.png\')"><img srcset="a.png 1x, b.png 2x"><img srcset="data:image/png;base64,AA 1x, c.png 2x"><video poster="p.jpg"><source src="v.mp4"></video></body></html>'],
    ["author contenteditable and BOM", "\uFEFF<!doctype html><html><body><div contenteditable=\"true\">x</div></body></html>"],
  ])("%s", (_name, source) => {
    expect(roundTrip(source, "/home/ann/site/page.html")).toBe(source);
  });

  it("changes one word of the LibreOffice page and nothing else", () => {
    const saved = roundTrip(libreOffice, "/home/ann/site/report.html", (doc) => {
      const p = Array.from(doc.querySelectorAll("p")).find((el) => el.textContent!.includes("ferry"))!;
      p.firstChild!.textContent = p.firstChild!.textContent!.replace("ferry", "barge");
    });
    expect(saved).toBe(libreOffice.replace("ferry", "barge"));
  });

  it("takes the edited stretch whole where the file was written differently", () => {
    const source = "<!doctype html>\n<html><head></head><body><p>one<br/>two</p>\n<p>three</p>\n</body></html>";
    const saved = roundTrip(source, "/s/a.html", (doc) => {
      doc.querySelector("p")!.lastChild!.textContent = "TWO";
    });
    expect(saved).toBe(source.replace("one<br/>two", "one<br>TWO"));
  });
});

describe("prepareHtmlForFrame", () => {
  it("rewrites local references and keeps them as written in markers", () => {
    const doc = parse(prepareHtmlForFrame('<img src="img/a.png?x=1"><a href="#top">t</a><img src="https://e.com/x.png">', "/home/ann/site/p.html", makeUrl).html);
    const [local, remote] = Array.from(doc.querySelectorAll("img"));
    expect(local.getAttribute("src")).toBe("vesk-asset://dir-1-x/home/ann/site/img/a.png?vesk-revision=2?x=1");
    expect(local.getAttribute("data-vesk-runtime-original-src")).toBe("img/a.png?x=1");
    expect(local.getAttribute("data-vesk-runtime-resource-path")).toBe("/home/ann/site/img/a.png");
    expect(remote.getAttribute("src")).toBe("https://e.com/x.png");
    expect(doc.querySelector("a")!.getAttribute("href")).toBe("#top");
    expect(doc.querySelector("base")!.getAttribute("href")).toBe("vesk-asset://dir-1-x/home/ann/site/?vesk-revision=2");
  });

  it("leaves a reference the URL maker refuses (outside the page's folder) as written", () => {
    const inside: UrlMaker = (p) => (p.startsWith("/home/ann/site/") ? "u:" + p : null);
    const doc = parse(prepareHtmlForFrame('<img src="../secret.png"><img src="/etc/passwd"><img src="ok.png">', "/home/ann/site/p.html", inside).html);
    expect(Array.from(doc.querySelectorAll("img"), (i) => i.getAttribute("src"))).toEqual(["../secret.png", "/etc/passwd", "u:/home/ann/site/ok.png"]);
  });

  it("stamps every parsed element and puts the agent first in head", () => {
    const doc = parse(prepareHtmlForFrame("<html><head><title>t</title></head><body><p>a</p></body></html>", "/s/p.html", makeUrl, { agentSource: "1" }).html);
    expect(doc.head.firstElementChild!.hasAttribute("data-vesk-runtime-agent")).toBe(true);
    for (const el of ["html", "head", "title", "body", "p"]) expect(doc.querySelector(el)!.hasAttribute("data-vesk-runtime-id")).toBe(true);
  });

  it("disarms a meta refresh", () => {
    const doc = parse(prepareHtmlForFrame('<meta http-equiv="Refresh" content="0;url=http://e.com">', "/s/p.html", makeUrl).html);
    const meta = doc.querySelector("meta[data-vesk-runtime-meta-refresh]")!;
    expect(meta.getAttribute("http-equiv")).toBe("x-vesk-disabled-refresh");
    expect(meta.hasAttribute("content")).toBe(false);
  });

  it("gives an empty text back unchanged", () => {
    expect(prepareHtmlForFrame("", "/s/p.html", makeUrl)).toEqual({ html: "", report: {} });
  });
});

describe("resolveLocalReference", () => {
  const id: UrlMaker = (p) => "u:" + p;
  it.each([
    ["relative with query", "img/a.png?x=1", "C:/site/", { path: "C:/site/img/a.png", url: "u:C:/site/img/a.png?x=1" }],
    ["parent folder", "../b.png", "/home/ann/site/", { path: "/home/ann/b.png", url: "u:/home/ann/b.png" }],
    ["percent-decoded segments", "my%20pic.png", "/s/", { path: "/s/my pic.png", url: "u:/s/my pic.png" }],
    ["file URL with a drive", "file:///C:/My%20Site/a.png", null, { path: "C:/My Site/a.png", url: "u:C:/My Site/a.png" }],
    ["drive path with backslashes", "D:\\pics\\a.png", null, { path: "D:/pics/a.png", url: "u:D:/pics/a.png" }],
    ["absolute path", "/etc/x.css", null, { path: "/etc/x.css", url: "u:/etc/x.css" }],
    ["fragment only", "#top", "/s/", null],
    ["protocol-relative", "//cdn.example/x.js", "/s/", null],
    ["tel", "tel:123", "/s/", null],
    ["javascript in capitals", "JavaScript:alert(1)", "/s/", null],
    ["data", "data:image/png;base64,AA", "/s/", null],
    ["remote scheme", "https://e.com/a.png", "/s/", null],
    ["relative without a base folder", "a.png", null, null],
    ["empty", "  ", "/s/", null],
  ])("%s", (_name, ref, base, expected) => {
    expect(resolveLocalReference(ref, base, id)).toEqual(expected);
  });
});

describe("samePageFragment", () => {
  it.each([
    ["bare fragment", "#intro", "/s/page.html", "#intro"],
    ["own file name", "page.html#intro", "/s/page.html", "#intro"],
    ["own file name with ./", "./page.html#a", "/s/page.html", "#a"],
    ["whole path", "/s/page.html#a", "/s/page.html", "#a"],
    ["drive path ignores case", "PAGE.HTML#a", "C:/s/page.html", "#a"],
    ["other file", "other.html#a", "/s/page.html", null],
    ["case matters off drives", "Page.html#a", "/s/page.html", null],
    ["remote", "https://e.com/page.html#a", "/s/page.html", null],
    ["no fragment", "page.html", "/s/page.html", null],
  ])("%s", (_name, href, docPath, expected) => {
    expect(samePageFragment(href, docPath)).toBe(expected);
  });
});

describe("hydrateLinkedStylesheets", () => {
  const files: Record<string, string> = {
    "/s/main.css": '@import "parts/a.css";\n@import url(main.css);\nbody{background:url(bg.png)}',
    "/s/parts/a.css": "p{color:red}",
    "/s/fonts.css": '@font-face{font-family:F;src:url("f.woff2")}',
  };
  const read = async (p: string) => {
    if (!(p in files)) throw new Error("missing");
    return files[p];
  };
  it("inlines linked sheets and their imports once, and keeps the link as written for saving", async () => {
    const source = '<!doctype html>\n<html><head><link rel="stylesheet" href="main.css" media="print"><link rel="stylesheet" href="gone.css"></head><body></body></html>';
    const prepared = prepareHtmlForFrame(source, "/s/p.html", makeUrl);
    const out = await hydrateLinkedStylesheets(prepared, "/s/p.html", makeUrl, read);
    const doc = parse(out.html);
    const style = doc.querySelector("style[data-vesk-runtime-hydrated-stylesheet]")!;
    expect(style.textContent).toContain("@media print");
    expect(style.textContent).toContain("p{color:red}");
    expect(style.textContent).toContain('@import url("vesk-asset://dir-1-x/s/main.css?vesk-revision=2");');
    expect(style.textContent).toContain('url("vesk-asset://dir-1-x/s/bg.png?vesk-revision=2")');
    expect(doc.querySelectorAll('link[rel="x-vesk-stylesheet"]').length).toBe(1);
    expect(out.report.linkedStylesheetsInlined).toBe(1);
    expect(mergeSavedHtml(source, serializeEditedHtml(parse(out.html))!, serializeEditedHtml(doc)!)).toBe(source);
    expect(serializeEditedHtml(doc)).toBe(serializeEditedHtml(parse(prepared.html)));
  });

  it("inlines font sources as data: URIs", async () => {
    const prepared = prepareHtmlForFrame('<link rel="stylesheet" href="fonts.css">', "/s/p.html", makeUrl);
    const out = await hydrateLinkedStylesheets(prepared, "/s/p.html", makeUrl, read, { readDataUri: async (p) => `data:font/woff2;base64,${btoa(p)}` });
    expect(parse(out.html).querySelector("style")!.textContent).toContain(`url("data:font/woff2;base64,${btoa("/s/f.woff2")}")`);
  });
});

describe("the frame agent", () => {
  // Runs the agent over a prepared page in this test's own window, as the frame would.
  async function agentOver(source: string) {
    const prepared = prepareHtmlForFrame(source, "/s/p.html", makeUrl);
    const parsed = parse(prepared.html);
    document.documentElement.replaceWith(document.adoptNode(parsed.documentElement));
    const win = document.defaultView!;
    frameAgent(win, serializeEditedHtml);
    const channel = new MessageChannel();
    win.dispatchEvent(new win.MessageEvent("message", { data: { type: "vesk-agent-port" }, source: win.parent, ports: [channel.port2] }));
    const messages: unknown[] = [];
    channel.port1.onmessage = (e) => messages.push(e.data);
    const ask = async () => {
      channel.port1.postMessage({ type: "serialize", id: 7 });
      for (let i = 0; i < 50 && !messages.some((m: any) => m.type === "html"); i++) await new Promise((r) => setTimeout(r, 0));
      const m = messages.find((x: any) => x.type === "html") as { html: string };
      messages.length = 0;
      return m.html;
    };
    return { baseline: serializeEditedHtml(parse(prepared.html))!, ask, channel };
  }

  it("leaves out what the page's scripts added and puts back attributes they changed", async () => {
    const source = '<!doctype html>\n<html><head></head><body><p id="a" class="x">text</p></body></html>';
    const { baseline, ask } = await agentOver(source);
    const p = document.getElementById("a")!;
    p.className = "changed-by-script";
    p.setAttribute("data-added", "1");
    const injected = document.createElement("div");
    injected.textContent = "tracker";
    document.body.appendChild(injected);
    const wrapper = document.createElement("section");
    p.replaceWith(wrapper);
    wrapper.appendChild(p);
    await new Promise((r) => setTimeout(r, 0));
    expect(mergeSavedHtml(source, baseline, await ask())).toBe(source);
  });

  it.each([
    ["ready", { type: "ready", deck: false }, true],
    ["ready with a stray key", { type: "ready", deck: false, run: "x" }, false],
    ["dirty", { type: "dirty" }, true],
    ["slide index", { type: "state", slideIndex: 3 }, true],
    ["negative slide", { type: "state", slideIndex: -1 }, false],
    ["scroll ratio above 1", { type: "state", scrollRatio: 2 }, false],
    ["html", { type: "html", id: 1, html: "<p>" }, true],
    ["html of another type", { type: "html", id: 1, html: 5 }, false],
    ["selection rectangle", { type: "selection", rect: { top: 1, left: 2, width: 3, height: 4 } }, true],
    ["selection gone", { type: "selection", rect: null }, true],
    ["image rectangle with a stray key", { type: "image", rect: { top: 1, left: 2, width: 3, height: 4, x: 1 } }, false],
    ["image rectangle of text values", { type: "image", rect: { top: "1", left: 2, width: 3, height: 4 } }, false],
    ["negative width", { type: "image", rect: { top: 1, left: 2, width: -3, height: 4 } }, false],
    ["brush", { type: "brush", holding: true }, true],
    ["audit", { type: "audit", brokenImages: 1, styleSheets: 2, scripts: 0 }, true],
    ["audit with a fractional count", { type: "audit", brokenImages: 1.5, styleSheets: 2, scripts: 0 }, false],
    ["a command", { type: "invoke", name: "write_text_file" }, false],
    ["a dialog", { type: "open-dialog" }, false],
    ["not an object", "dirty", false],
    ["an array", [{ type: "dirty" }], false],
  ])("checks the agent's message: %s", (_name, data, accepted) => {
    expect(checkAgentMessage(data) !== null).toBe(accepted);
  });
});

// @vitest-environment node
// The title fetch against real pages served on 127.0.0.1: what a link's label becomes for each kind of
// answer. Node's fetch stands in for the page's (it follows the same redirect and body-stream rules); the
// HTML is read with jsdom's parser, as the page reads it with its own.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createServer, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { createRequire } from "node:module";
import { cleanTitle, fetchLinkTitle, pageTitleFetcher, TITLE_BODY_CHARS } from "./linkTitle";

// jsdom ships no type declarations here; only its parser is taken.
const { JSDOM } = createRequire(import.meta.url)("jsdom") as { JSDOM: new (html: string) => { window: { DOMParser: typeof DOMParser } } };
Object.assign(globalThis, { DOMParser: new JSDOM("").window.DOMParser });

const LONG = "Word ".repeat(58).trim() + " " + "x".repeat(10);
const FIFTY_MB = 50 * 1024 * 1024;
let streamed = 0;
let streamClosed: Promise<void> = Promise.resolve();
const timers = new Set<ReturnType<typeof setTimeout>>();

function html(res: ServerResponse, body: string, type = "text/html; charset=utf-8"): void {
  res.writeHead(200, { "content-type": type });
  res.end(body);
}

// Writes 50 MB of filler after a title, as fast as the reader takes it, and notes how much went out.
function stream(res: ServerResponse, head: string): void {
  streamed = 0;
  res.writeHead(200, { "content-type": "text/html" });
  res.write(head);
  const chunk = Buffer.alloc(64 * 1024, "a");
  streamClosed = new Promise((resolve) => res.on("close", () => resolve()));
  const pump = () => {
    while (streamed < FIFTY_MB) {
      streamed += chunk.length;
      if (!res.write(chunk)) return void res.once("drain", pump);
    }
    res.end();
  };
  pump();
}

const routes: Record<string, (res: ServerResponse) => void> = {
  "/plain": (res) => html(res, "<!doctype html><html><head><title>  Hello\n   <b>world</b>  </title></head><body>x</body></html>"),
  "/long": (res) => html(res, `<title>${LONG}</title>`),
  "/blank": (res) => html(res, "<title> \n\t </title><p>body</p>"),
  "/none": (res) => html(res, "<p>no title here</p>"),
  "/json": (res) => html(res, '{"title":"<title>Nope</title>"}', "application/json"),
  "/xhtml": (res) => html(res, '<html xmlns="http://www.w3.org/1999/xhtml"><head><title>X page</title></head></html>', "application/xhtml+xml"),
  "/untyped": (res) => {
    res.writeHead(200);
    res.end("<title>No type given</title>");
  },
  "/missing": (res) => {
    res.writeHead(404, { "content-type": "text/html" });
    res.end("<title>Not found page</title>");
  },
  "/slow": (res) => {
    const t = setTimeout(() => html(res, "<title>Too late</title>"), 5000);
    timers.add(t);
  },
  "/redirect": (res) => {
    res.writeHead(302, { location: "/plain" });
    res.end();
  },
  "/loop": (res) => {
    res.writeHead(302, { location: "/loop" });
    res.end();
  },
  "/big": (res) => stream(res, "<html><head><title>Big page</title></head><body>"),
  "/big-late": (res) => stream(res, ""),
  "/entities": (res) => html(res, "<title>Tom &amp; Jerry &lt;3</title>"),
  "/control": (res) => html(res, "<title>bad\u0001title</title>"),
};

let server: Server;
let base = "";
beforeAll(async () => {
  server = createServer((req, res) => (routes[req.url ?? ""] ?? ((r: ServerResponse) => html(r, "", "text/plain")))(res));
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(async () => {
  timers.forEach(clearTimeout);
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
});

describe("the title of a linked page", () => {
  const FALLBACK = { label: "127.0.0.1", source: "fallback" };
  it.each([
    ["a title with runs of white space and markup inside", "/plain", { label: "Hello <b>world</b>", source: "title" }],
    ["a 300-character title, cut to 160", "/long", { label: LONG.slice(0, 160).trim(), source: "title" }],
    ["a title made of blanks", "/blank", FALLBACK],
    ["no title element", "/none", FALLBACK],
    ["a JSON answer", "/json", FALLBACK],
    ["an XHTML answer", "/xhtml", { label: "X page", source: "title" }],
    ["an answer without a content type", "/untyped", { label: "No type given", source: "title" }],
    ["a 404 page with a title", "/missing", FALLBACK],
    ["a redirect, followed", "/redirect", { label: "Hello <b>world</b>", source: "title" }],
    ["a redirect loop", "/loop", FALLBACK],
    ["character references decoded", "/entities", { label: "Tom & Jerry <3", source: "title" }],
    ["a control character in the title", "/control", FALLBACK],
    ["a plain-text answer", "/", FALLBACK],
  ])("%s", async (_name, path, expected) => {
    expect(await fetchLinkTitle(base + path)).toEqual(expected);
  });

  it("a page that answers after 5 seconds gives the domain once the 3.5-second limit is up", async () => {
    expect(await fetchLinkTitle(base + "/slow")).toEqual(FALLBACK);
  }, 20_000);

  it("a 50 MB page: its title is read from the head and the rest is not downloaded", async () => {
    expect(await fetchLinkTitle(base + "/big")).toEqual({ label: "Big page", source: "title" });
    await streamClosed;
    expect(streamed).toBeLessThan(FIFTY_MB);
  }, 20_000);

  it("a 50 MB page without a title ends at the cut, with the domain", async () => {
    expect(await fetchLinkTitle(base + "/big-late")).toEqual(FALLBACK);
    await streamClosed;
    expect(streamed).toBeLessThan(FIFTY_MB);
  }, 20_000);

  it("the body is cut at 512,000 characters: a title after them is not seen", async () => {
    const body = "a".repeat(TITLE_BODY_CHARS) + "<title>After the cut</title>";
    routes["/after-cut"] = (res) => html(res, body);
    routes["/before-cut"] = (res) => html(res, "a".repeat(TITLE_BODY_CHARS - 40) + "<title>In time</title>");
    expect(await fetchLinkTitle(base + "/after-cut")).toEqual(FALLBACK);
    expect(await fetchLinkTitle(base + "/before-cut")).toEqual({ label: "In time", source: "title" });
  });

  it.each([
    ["javascript:fetch('/plain')", "javascript:fetch('/plain')"],
    ["data:text/html,<title>x</title>", "data:text/html,<title>x</title>"],
    ["http://user:pw@127.0.0.1/plain", "127.0.0.1"],
    ["ftp://127.0.0.1/plain", "127.0.0.1"],
  ])("an unsafe address %s is never fetched", async (address, label) => {
    let called = false;
    const fetcher = async () => {
      called = true;
      return "Fetched";
    };
    expect(await fetchLinkTitle(address, fetcher)).toEqual({ label, source: "fallback" });
    expect(called).toBe(false);
  });

  it("a cancel ends the request with the fallback at once, and the fetcher sees its signal aborted", async () => {
    const cancel = new AbortController();
    let seen: AbortSignal | null = null;
    const fetcher = (_href: string, signal: AbortSignal) => {
      seen = signal;
      return new Promise<string>(() => {});
    };
    const pending = fetchLinkTitle("https://www.example.test/a", fetcher, cancel.signal);
    cancel.abort();
    expect(await pending).toEqual({ label: "example.test", source: "fallback" });
    expect(seen!.aborted).toBe(true);
  });

  it("the page fetcher asks without credentials and follows redirects", async () => {
    const seen: RequestInit[] = [];
    const real = globalThis.fetch;
    globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
      seen.push(init ?? {});
      return real(input, init);
    }) as typeof fetch;
    try {
      expect(await pageTitleFetcher(base + "/plain", new AbortController().signal)).toContain("Hello");
    } finally {
      globalThis.fetch = real;
    }
    expect(seen[0]).toMatchObject({ credentials: "omit", redirect: "follow" });
  });
});

describe("cleanTitle", () => {
  it.each([
    [null, null],
    ["", null],
    [" \n ", null],
    ["  a \t b  ", "a b"],
    ["x".repeat(161), "x".repeat(160)],
    ["tab\u0007bell", null],
  ])("%j gives %j", (raw, expected) => {
    expect(cleanTitle(raw)).toBe(expected);
  });
});

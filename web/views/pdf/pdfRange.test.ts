// @vitest-environment node
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { openPdfDocument } from "./pdfjs";
import { createRangedPdfSource, fetchPdfRange, PDF_RANGE_CHUNK } from "./pdfRange";
import { fixture, usePdfjsInNode } from "./pdfTestSupport";

// A loopback file server whose answers a test can bend.
type Answer = (req: IncomingMessage, res: ServerResponse, body: Uint8Array, n: number) => boolean;
let server: Server;
let base = "";
let served: Uint8Array = new Uint8Array();
let bend: Answer | null = null;
let requests: { range: string }[] = [];
let inFlight = 0;
let mostInFlight = 0;

function answerRange(req: IncomingMessage, res: ServerResponse, body: Uint8Array, total = body.length) {
  const m = /^bytes=(\d+)-(\d+)$/.exec(req.headers.range ?? "");
  if (!m) {
    res.writeHead(200, { "Content-Length": body.length }).end(body);
    return;
  }
  const first = Number(m[1]);
  const last = Math.min(Number(m[2]), body.length - 1);
  const part = body.subarray(first, last + 1);
  res.writeHead(206, { "Content-Range": `bytes ${first}-${last}/${total}`, "Content-Length": part.length }).end(part);
}

beforeAll(async () => {
  await usePdfjsInNode();
  server = createServer((req, res) => {
    requests.push({ range: req.headers.range ?? "" });
    inFlight++;
    mostInFlight = Math.max(mostInFlight, inFlight);
    res.on("close", () => inFlight--);
    if (bend?.(req, res, served, requests.length)) return;
    answerRange(req, res, served);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/file.pdf`;
});
afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));
afterEach(() => {
  bend = null;
  requests = [];
  mostInFlight = 0;
});

const bytes100 = Uint8Array.from({ length: 100 }, (_, i) => i);
const live = () => new AbortController().signal;

describe("fetchPdfRange", () => {
  it("takes an exact 206 answer, and the end of a file shorter than the range", async () => {
    served = bytes100;
    const mid = await fetchPdfRange(base, 10, 20, live());
    expect([...mid.bytes]).toEqual([10, 11, 12, 13, 14, 15, 16, 17, 18, 19]);
    expect(mid.total).toBe(100);
    const all = await fetchPdfRange(base, 0, PDF_RANGE_CHUNK, live(), 100);
    expect(all.bytes.length).toBe(100);
    expect(requests.map((r) => r.range)).toEqual(["bytes=10-19", `bytes=0-${PDF_RANGE_CHUNK - 1}`]);
  });

  const bent: [string, Answer, string, number?][] = [
    ["a 200 answer with the whole file", (_q, res, body) => (res.writeHead(200).end(body), true), "PDF range response unavailable"],
    ["a 206 without Content-Range", (_q, res, body) => (res.writeHead(206).end(body.subarray(10, 20)), true), "PDF range response unavailable"],
    ["a Content-Range of another unit", (_q, res, b) => (res.writeHead(206, { "Content-Range": "items 10-19/100" }).end(b.subarray(10, 20)), true), "PDF range response unavailable"],
    ["a Content-Range with an unknown total", (_q, res, b) => (res.writeHead(206, { "Content-Range": "bytes 10-19/*" }).end(b.subarray(10, 20)), true), "PDF range response unavailable"],
    ["a 404", (_q, res) => (res.writeHead(404).end("gone"), true), "PDF range response unavailable"],
    ["a 416", (_q, res) => (res.writeHead(416, { "Content-Range": "bytes */100" }).end(), true), "PDF range response unavailable"],
    ["another start", (_q, res, b) => (res.writeHead(206, { "Content-Range": "bytes 11-19/100" }).end(b.subarray(11, 20)), true), "PDF range response mismatch"],
    ["another end", (_q, res, b) => (res.writeHead(206, { "Content-Range": "bytes 10-18/100" }).end(b.subarray(10, 19)), true), "PDF range response mismatch"],
    ["a total of 0", (_q, res) => (res.writeHead(206, { "Content-Range": "bytes 10-19/0" }).end(), true), "PDF range response mismatch"],
    ["a total beyond safe integers", (_q, res, b) => (res.writeHead(206, { "Content-Range": "bytes 10-19/99999999999999999999" }).end(b.subarray(10, 20)), true), "PDF range response mismatch"],
    ["a total other than the one expected", (_q, res, b) => (res.writeHead(206, { "Content-Range": "bytes 10-19/101" }).end(b.subarray(10, 20)), true), "PDF range response mismatch", 100],
    ["a short body", (_q, res, b) => (res.writeHead(206, { "Content-Range": "bytes 10-19/100" }).end(b.subarray(10, 15)), true), "PDF range response truncated"],
  ];
  it.each(bent)("fails on %s", async (_name, answer, message, expected) => {
    served = bytes100;
    bend = answer;
    await expect(fetchPdfRange(base, 10, 20, live(), expected)).rejects.toThrow(message);
  });

  it("asks nothing once cancelled", async () => {
    const stop = new AbortController();
    stop.abort();
    await expect(fetchPdfRange(base, 0, 10, stop.signal)).rejects.toThrow();
    expect(requests).toEqual([]);
  });
});

// A copy of a PDF made longer than `extra` bytes by an update that adds nothing: pdf.js must fetch its
// beginning and its end in separate ranges.
function lengthened(pdf: Uint8Array, extra: number): Uint8Array {
  const text = new TextDecoder("latin1").decode(pdf);
  const prev = Number(/startxref\s+(\d+)\s+%%EOF\s*$/.exec(text)![1]);
  const trailer = text.slice(text.lastIndexOf("trailer"));
  const size = /\/Size (\d+)/.exec(trailer)![1];
  const root = /\/Root (\d+ \d+ R)/.exec(trailer)![1];
  const padded = text + "%" + "x".repeat(extra) + "\n";
  const update = `xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size ${size} /Root ${root} /Prev ${prev} >>\nstartxref\n${padded.length}\n%%EOF\n`;
  return Uint8Array.from(padded + update, (c) => c.charCodeAt(0));
}

describe("createRangedPdfSource", () => {
  it("reads a small file with the first request alone", async () => {
    served = fixture("long-500.pdf");
    expect(served.length).toBeLessThan(PDF_RANGE_CHUNK);
    const errors: Error[] = [];
    const source = await createRangedPdfSource(base, live(), (e) => errors.push(e));
    const doc = await openPdfDocument(source);
    const page = await doc.getPage(500);
    const text = (await page.getTextContent()).items.map((i) => ("str" in i ? i.str : "")).join("");
    expect(text).toBe("Page 500");
    await doc.loadingTask.destroy();
    expect(requests).toHaveLength(1);
    expect(errors).toEqual([]);
  });

  it("reads a large file one range at a time, in pieces of at most 512 KiB", async () => {
    served = lengthened(fixture("text.pdf"), 3 * PDF_RANGE_CHUNK);
    const errors: Error[] = [];
    const source = await createRangedPdfSource(base, live(), (e) => errors.push(e));
    expect(source).toMatchObject({ rangeChunkSize: PDF_RANGE_CHUNK, disableStream: true, disableAutoFetch: true });
    const doc = await openPdfDocument(source);
    const page = await doc.getPage(2);
    const text = (await page.getTextContent()).items.map((i) => ("str" in i ? i.str : "")).join("");
    expect(text).toBe("Second page of text");
    await doc.loadingTask.destroy();
    expect(errors).toEqual([]);
    expect(requests.length).toBeGreaterThan(1);
    expect(mostInFlight).toBe(1);
    for (const { range } of requests) {
      const [first, last] = range.slice(6).split("-").map(Number);
      expect(last - first + 1).toBeLessThanOrEqual(PDF_RANGE_CHUNK);
    }
  });

  it("fails the first read of a server that answers 200", async () => {
    served = fixture("text.pdf");
    bend = (_q, res, body) => (res.writeHead(200).end(body), true);
    await expect(createRangedPdfSource(base, live(), () => {})).rejects.toThrow("PDF range response unavailable");
  });

  it("reports a total that changes between two requests once, and the load ends", async () => {
    served = lengthened(fixture("text.pdf"), 3 * PDF_RANGE_CHUNK);
    bend = (req, res, body, n) => {
      if (n === 1) return false;
      answerRange(req, res, body, body.length + 1);
      return true;
    };
    const errors: Error[] = [];
    const stop = new AbortController();
    // As the view does: the error ends the load, which ends the opening.
    const source = await createRangedPdfSource(base, stop.signal, (e) => {
      errors.push(e);
      stop.abort(e);
    });
    await expect(openPdfDocument(source, { signal: stop.signal }).then((doc) => doc.getPage(2))).rejects.toThrow(
      "PDF range response mismatch",
    );
    expect(errors.map((e) => e.message)).toEqual(["PDF range response mismatch"]);
    expect(requests.length).toBe(2);
  });

  it("refuses a range outside the file", async () => {
    served = bytes100;
    const errors: Error[] = [];
    const source = await createRangedPdfSource(base, live(), (e) => errors.push(e));
    source.range.requestDataRange(50, 200);
    source.range.requestDataRange(0, 10); // after a failure nothing more is asked
    await new Promise<void>((resolve) => {
      const wait = () => (errors.length ? resolve() : setTimeout(wait, 5));
      wait();
    });
    expect(errors.map((e) => e.message)).toEqual(["PDF range request invalid"]);
    expect(requests).toHaveLength(1);
  });

  it("stops asking once the caller cancels", async () => {
    served = bytes100;
    const stop = new AbortController();
    const errors: Error[] = [];
    const source = await createRangedPdfSource(base, stop.signal, (e) => errors.push(e));
    stop.abort();
    source.range.requestDataRange(0, 10);
    await new Promise((resolve) => setImmediate(resolve));
    expect(requests).toHaveLength(1);
    expect(errors).toEqual([]);
  });
});

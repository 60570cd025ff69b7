// @vitest-environment node
import { beforeAll, describe, expect, it, vi } from "vitest";
import { openPdfDocument, PDF_RESOURCE_ASSETS, PDF_WORKER_URL, PdfPasswordCancelled, PdfResourceFactory, pdfjs } from "./pdfjs";
import { fixture, usePdfjsInNode } from "./pdfTestSupport";
import { pdfRenderScale } from "./renderScale";

beforeAll(usePdfjsInNode);

async function pageText(doc: Awaited<ReturnType<typeof openPdfDocument>>, n: number): Promise<string> {
  const content = await (await doc.getPage(n)).getTextContent();
  return content.items.map((i) => ("str" in i ? i.str : "")).join("");
}

describe("the embedded resources", () => {
  it("lists every CMap, the 14 standard fonts and the wasm decoders by their place in the package", () => {
    const keys = Object.keys(PDF_RESOURCE_ASSETS);
    expect(keys.filter((k) => k.startsWith("/node_modules/pdfjs-dist/cmaps/") && k.endsWith(".bcmap"))).toHaveLength(168);
    expect(keys.filter((k) => k.startsWith("/node_modules/pdfjs-dist/standard_fonts/")).sort()).toEqual(
      [
        ...["FoxitDingbats", "FoxitFixed", "FoxitFixedBold", "FoxitFixedBoldItalic", "FoxitFixedItalic", "FoxitSerif"],
        ...["FoxitSerifBold", "FoxitSerifBoldItalic", "FoxitSerifItalic", "FoxitSymbol"],
      ]
        .map((n) => `/node_modules/pdfjs-dist/standard_fonts/${n}.pfb`)
        .concat(["Bold", "BoldItalic", "Italic", "Regular"].map((n) => `/node_modules/pdfjs-dist/standard_fonts/LiberationSans-${n}.ttf`))
        .sort(),
    );
    for (const wasm of ["openjpeg.wasm", "jbig2.wasm", "qcms_bg.wasm"]) expect(keys).toContain(`/node_modules/pdfjs-dist/wasm/${wasm}`);
    expect(PDF_WORKER_URL).toMatch(/pdf\.worker\.min.*\.mjs$/);
  });

  it("gives the bytes of a CMap, a standard font and a wasm file", async () => {
    const factory = new PdfResourceFactory();
    const cmap = await factory.fetch({ kind: "cMapUrl", filename: "UniGB-UCS2-H.bcmap" });
    expect(cmap.length).toBeGreaterThan(0);
    const font = await factory.fetch({ kind: "standardFontDataUrl", filename: "LiberationSans-Regular.ttf" });
    expect([...font.subarray(0, 4)]).toEqual([0, 1, 0, 0]);
    const wasm = await factory.fetch({ kind: "wasmUrl", filename: "openjpeg.wasm" });
    expect([...wasm.subarray(0, 4)]).toEqual([0, 0x61, 0x73, 0x6d]);
  });

  it.each([
    ["cMapUrl", "Nothing-H.bcmap"],
    ["cMapUrl", "../standard_fonts/FoxitSerif.pfb"],
    ["standardFontDataUrl", "LICENSE_FOXIT"],
    ["iccUrl", "CGATS001Compat-v2-micro.icc"],
    ["toString", "x"],
  ])("refuses %s %s, which is not in the table", async (kind, filename) => {
    await expect(new PdfResourceFactory().fetch({ kind, filename })).rejects.toThrow(`PDF resource unavailable: ${kind}/${filename}`);
  });

  it("names the file and the status when the asset cannot be read", async () => {
    const fetchMock = vi.spyOn(globalThis, "fetch").mockResolvedValueOnce(new Response("", { status: 404 }));
    await expect(new PdfResourceFactory().fetch({ kind: "cMapUrl", filename: "GBK-EUC-H.bcmap" })).rejects.toThrow(
      "PDF resource load failed: GBK-EUC-H.bcmap (404)",
    );
    fetchMock.mockRestore();
  });
});

describe("openPdfDocument", () => {
  it("opens bytes and leaves the caller's copy intact", async () => {
    const bytes = fixture("text.pdf");
    const doc = await openPdfDocument(bytes);
    expect(doc.numPages).toBe(2);
    expect(await pageText(doc, 1)).toBe("First page of text");
    expect(bytes.length).toBeGreaterThan(0);
    await doc.loadingTask.destroy();
  });

  it("restores the worker setting it borrowed", async () => {
    pdfjs.GlobalWorkerOptions.workerSrc = "before";
    const doc = await openPdfDocument(fixture("text.pdf"));
    expect(pdfjs.GlobalWorkerOptions.workerSrc).toBe("before");
    await doc.loadingTask.destroy();
    pdfjs.GlobalWorkerOptions.workerSrc = "";
  });

  it.each(["encrypted-aes256.pdf", "encrypted-rc4.pdf"])("asks again after a wrong password, then gives up when cancelled: %s", async (name) => {
    const asked: boolean[] = [];
    const answers = ["wrong", null];
    const opening = openPdfDocument(fixture(name), {
      password: async (wrong) => {
        asked.push(wrong);
        return answers.shift() ?? null;
      },
    });
    await expect(opening).rejects.toBeInstanceOf(PdfPasswordCancelled);
    expect(asked).toEqual([false, true]);
  });

  it.each(["encrypted-aes256.pdf", "encrypted-rc4.pdf"])("opens with the right password: %s", async (name) => {
    const doc = await openPdfDocument(fixture(name), { password: async () => "secret" });
    expect(await pageText(doc, 2)).toBe("Second page of text");
    await doc.loadingTask.destroy();
  });

  it("fails a locked document when nobody can be asked", async () => {
    await expect(openPdfDocument(fixture("encrypted-aes256.pdf"))).rejects.toMatchObject({ name: "PasswordException" });
  });

  it("rebuilds a broken cross-reference table", async () => {
    const doc = await openPdfDocument(fixture("broken-xref.pdf"));
    expect(await pageText(doc, 2)).toBe("Second page of text");
    await doc.loadingTask.destroy();
  });

  it("settles on a file cut in half", async () => {
    // pdf.js may keep what survives or refuse the file; either way the opening ends.
    const outcome = await openPdfDocument(fixture("cut-in-half.pdf")).then(
      async (doc) => {
        await Promise.allSettled(Array.from({ length: doc.numPages }, (_, i) => pageText(doc, i + 1)));
        await doc.loadingTask.destroy();
        return "opened";
      },
      (error: unknown) => (error instanceof Error ? "failed" : "?"),
    );
    expect(["opened", "failed"]).toContain(outcome);
  });

  it("fails on bytes that are not a PDF", async () => {
    await expect(openPdfDocument(new TextEncoder().encode("not a pdf at all"))).rejects.toMatchObject({ name: "InvalidPDFException" });
  });

  it("runs none of a document's scripts or launch actions", async () => {
    const g = globalThis as { veskPdfScriptRan?: boolean };
    const doc = await openPdfDocument(fixture("actions.pdf"));
    const page = await doc.getPage(1);
    await page.getTextContent();
    const annotations = await page.getAnnotations();
    expect(annotations).toHaveLength(1);
    expect(await doc.getJSActions()).not.toBeNull(); // the script is there, and stays unrun
    expect(g.veskPdfScriptRan).toBeUndefined();
    await doc.loadingTask.destroy();
  });

  it("ends the opening when its signal aborts", async () => {
    const stop = new AbortController();
    const opening = openPdfDocument(fixture("encrypted-aes256.pdf"), {
      signal: stop.signal,
      password: () => {
        stop.abort(new Error("closed"));
        return new Promise(() => {});
      },
    });
    await expect(opening).rejects.toThrow("closed");
  });

  it("sizes a 200 x 200 inch page's canvas within the pixel budget", async () => {
    const doc = await openPdfDocument(fixture("huge-page.pdf"));
    const { width, height } = (await doc.getPage(1)).getViewport({ scale: 1 });
    expect([width, height]).toEqual([14400, 14400]);
    const scale = pdfRenderScale(width, height, 1200, 2, doc.numPages);
    expect(Math.floor(width * scale) * Math.floor(height * scale)).toBeLessThanOrEqual(2 ** 24);
    await doc.loadingTask.destroy();
  });

  it("decodes a JPEG 2000 image with the embedded wasm decoder", async () => {
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    const doc = await openPdfDocument(fixture("jpeg2000.pdf"));
    const page = await doc.getPage(1);
    const viewport = page.getViewport({ scale: 1 });
    const { createCanvas } = await import("@napi-rs/canvas");
    const canvas = createCanvas(Math.ceil(viewport.width), Math.ceil(viewport.height));
    await page.render({ canvas: canvas as unknown as HTMLCanvasElement, viewport }).promise;
    const ctx = canvas.getContext("2d");
    const at = (x: number, y: number) => [...ctx.getImageData(Math.floor(viewport.width * x), Math.floor(viewport.height * y), 1, 1).data];
    const [r1, g1, b1] = at(0.5, 0.5); // the red square
    expect(r1).toBeGreaterThan(200);
    expect(g1 + b1).toBeLessThan(80);
    const [r2, g2, b2] = at(0.1, 0.1); // the blue ground
    expect(b2).toBeGreaterThan(200);
    expect(r2 + g2).toBeLessThan(80);
    expect(fetchSpy.mock.calls.map(([url]) => String(url))).toContain(PDF_RESOURCE_ASSETS["/node_modules/pdfjs-dist/wasm/openjpeg.wasm"]);
    fetchSpy.mockRestore();
    await doc.loadingTask.destroy();
  });
});

// pdf.js as the PDF view uses it: the legacy build (it carries its own fallbacks for the newest language
// functions, which the web view may lack), its worker, and the CMaps, standard fonts and wasm decoders it asks
// for, all page assets. Nothing is fetched from the network: pdf.js gets every binary file through
// `PdfResourceFactory`, and document scripting stays off.
import * as pdfjs from "pdfjs-dist/legacy/build/pdf.mjs";
import type { DocumentInitParameters, PDFDocumentProxy } from "pdfjs-dist/types/src/display/api";
import workerUrl from "pdfjs-dist/legacy/build/pdf.worker.min.mjs?url";
import { toAssetUrl } from "../../base/assetUrl";

export { pdfjs };
export type { PDFDocumentProxy };

export const PDF_WORKER_URL: string = workerUrl;

const CMAP_DIR = "/node_modules/pdfjs-dist/cmaps/";
const FONT_DIR = "/node_modules/pdfjs-dist/standard_fonts/";
const WASM_DIR = "/node_modules/pdfjs-dist/wasm/";

// Keyed by the file's path in the distribution; each value is the URL of the emitted asset.
export const PDF_RESOURCE_ASSETS: Readonly<Record<string, string>> = {
  ...import.meta.glob<string>("/node_modules/pdfjs-dist/cmaps/*.bcmap", { query: "?url", import: "default", eager: true }),
  ...import.meta.glob<string>(["/node_modules/pdfjs-dist/standard_fonts/*.pfb", "/node_modules/pdfjs-dist/standard_fonts/*.ttf"], {
    query: "?url",
    import: "default",
    eager: true,
  }),
  ...import.meta.glob<string>(["/node_modules/pdfjs-dist/wasm/*.wasm", "/node_modules/pdfjs-dist/wasm/*.js"], {
    query: "?url",
    import: "default",
    eager: true,
  }),
};

const RESOURCE_DIRS: Readonly<Record<string, string>> = {
  cMapUrl: CMAP_DIR,
  standardFontDataUrl: FONT_DIR,
  wasmUrl: WASM_DIR,
};

// pdf.js's binary-data factory: it constructs one per document and asks it for files by kind and name.
export class PdfResourceFactory {
  async fetch({ kind, filename }: { kind: string; filename: string }): Promise<Uint8Array> {
    const dir = Object.hasOwn(RESOURCE_DIRS, kind) ? RESOURCE_DIRS[kind] : undefined;
    // A name is looked up as it is: a "/" or ".." in it finds nothing in the table.
    const key = dir !== undefined ? dir + filename : undefined;
    const url = key !== undefined && Object.hasOwn(PDF_RESOURCE_ASSETS, key) ? PDF_RESOURCE_ASSETS[key] : undefined;
    if (url === undefined) throw new Error(`PDF resource unavailable: ${kind}/${filename}`);
    const response = await fetch(url);
    if (!response.ok) throw new Error(`PDF resource load failed: ${filename} (${response.status})`);
    return new Uint8Array(await response.arrayBuffer());
  }
}

export const PDF_DOCUMENT_OPTIONS = {
  BinaryDataFactory: PdfResourceFactory,
  cMapPacked: true,
  useWorkerFetch: false,
  enableScripting: false,
} as const;

let workerSet = false;

// Each module that renders sets the worker once when it loads; `openPdfDocument` borrows the setting.
export function installPdfWorker(): void {
  if (workerSet) return;
  pdfjs.GlobalWorkerOptions.workerSrc = PDF_WORKER_URL;
  workerSet = true;
}

// A ranged source (`createRangedPdfSource`) is passed through as pdf.js's source parameters.
export type PdfSource = string | Uint8Array | ArrayBuffer | RangedPdfParams;

export interface RangedPdfParams {
  range: InstanceType<typeof pdfjs.PDFDataRangeTransport>;
  rangeChunkSize: number;
  disableStream: boolean;
  disableAutoFetch: boolean;
}

// Asked when the document needs a password: `wrong` after a refused one. Null cancels the opening.
export type PdfPasswordPrompt = (wrong: boolean) => Promise<string | null>;

export class PdfPasswordCancelled extends Error {
  constructor() {
    super("PDF password cancelled");
    this.name = "PdfPasswordCancelled";
  }
}

// Opens a PDF from an http(s) URL, a local path (through the asset scheme), bytes or a ranged source. Without
// `password`, a locked document fails with pdf.js's PasswordException. Aborting `signal` ends the loading task
// (and the document, once opened, is the caller's to destroy).
export type PdfWorker = InstanceType<typeof pdfjs.PDFWorker>;

// `worker`, when given, is the caller's: pdf.js leaves it running when the document is destroyed.
export async function openPdfDocument(
  source: PdfSource,
  options: { password?: PdfPasswordPrompt; signal?: AbortSignal; worker?: PdfWorker } = {},
): Promise<PDFDocumentProxy> {
  const params: DocumentInitParameters = { ...PDF_DOCUMENT_OPTIONS };
  if (options.worker) params.worker = options.worker;
  if (typeof source === "string") params.url = source.startsWith("http") ? source : toAssetUrl(source);
  // pdf.js takes over (detaches) the buffer it is given; the caller's bytes stay theirs.
  else if (source instanceof Uint8Array) params.data = source.slice();
  else if (source instanceof ArrayBuffer) params.data = new Uint8Array(source.slice(0));
  else Object.assign(params, source);
  const { signal, password } = options;
  signal?.throwIfAborted();
  const previous = pdfjs.GlobalWorkerOptions.workerSrc;
  pdfjs.GlobalWorkerOptions.workerSrc = PDF_WORKER_URL;
  const task = pdfjs.getDocument(params);
  // Destroying a task that is still opening does not always settle its promise; the race does.
  let cancelled: Error | null = null;
  let rejectCancelled: (reason: Error) => void = () => {};
  const cancellation = new Promise<never>((_, reject) => (rejectCancelled = reject));
  cancellation.catch(() => {});
  const stop = (reason: Error) => {
    if (cancelled) return;
    cancelled = reason;
    rejectCancelled(reason);
    task.destroy().catch(() => {});
  };
  const onAbort = () => stop(signal?.reason instanceof Error ? signal.reason : new Error("PDF loading aborted"));
  signal?.addEventListener("abort", onAbort, { once: true });
  if (password) {
    task.onPassword = (answer: (password: string) => void, reason: number) => {
      password(reason === pdfjs.PasswordResponses.INCORRECT_PASSWORD).then(
        (given) => (given === null ? stop(new PdfPasswordCancelled()) : answer(given)),
        (error: unknown) => stop(error instanceof Error ? error : new Error(String(error))),
      );
    };
  }
  try {
    return await Promise.race([task.promise, cancellation]);
  } catch (error) {
    throw cancelled ?? error;
  } finally {
    signal?.removeEventListener("abort", onAbort);
    pdfjs.GlobalWorkerOptions.workerSrc = previous;
  }
}

// pdf.js's worker module ships without types; the Node tests load it into their own thread.
declare module "pdfjs-dist/legacy/build/pdf.worker.mjs" {
  export const WorkerMessageHandler: unknown;
}

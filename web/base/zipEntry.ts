import type JSZip from "jszip";

// Reading one ZIP entry with a bound on what it may unpack to: a hostile archive's directory may claim a
// small size for an entry that inflates without end, so the bound holds while inflating too.

// The size the archive's directory records for an entry (0 when unknown); JSZip keeps it on a field it
// does not type.
export function declaredZipSize(file: JSZip.JSZipObject): number {
  const size = (file as unknown as { _data?: { uncompressedSize?: number } })._data?.uncompressedSize;
  return typeof size === "number" && size > 0 ? size : 0;
}

interface ZipStream {
  on(event: "data", f: (chunk: Uint8Array) => void): ZipStream;
  on(event: "error", f: (err: Error) => void): ZipStream;
  on(event: "end", f: () => void): ZipStream;
  pause(): ZipStream;
  resume(): ZipStream;
}

// Streams the entry out and rejects with `over()` once it passes `cap` bytes, whatever its directory claims.
export function readZipEntryCapped(file: JSZip.JSZipObject, cap: number, over: () => Error): Promise<Uint8Array> {
  if (declaredZipSize(file) > cap) return Promise.reject(over());
  return new Promise((resolve, reject) => {
    const chunks: Uint8Array[] = [];
    let total = 0;
    let done = false;
    // JSZip's own chunked stream (what its async readers use), left out of its typings.
    const stream = (file as unknown as { internalStream(type: "uint8array"): ZipStream }).internalStream("uint8array");
    stream
      .on("data", (chunk) => {
        if (done) return;
        total += chunk.length;
        if (total > cap) {
          done = true;
          stream.pause();
          reject(over());
          return;
        }
        chunks.push(chunk);
      })
      .on("error", (err) => {
        if (done) return;
        done = true;
        reject(err);
      })
      .on("end", () => {
        if (done) return;
        done = true;
        const out = new Uint8Array(total);
        let at = 0;
        for (const c of chunks) {
          out.set(c, at);
          at += c.length;
        }
        resolve(out);
      })
      .resume();
  });
}

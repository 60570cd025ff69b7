// Standard functions the page's libraries use, installed only where the web view lacks them.

/* eslint-disable @typescript-eslint/no-explicit-any */
export function installRuntimeFallbacks(): void {
  const P = Promise as any;
  if (typeof P.try !== "function") {
    P.try = (fn: (...a: unknown[]) => unknown, ...args: unknown[]) => new Promise((resolve) => resolve(fn(...args)));
  }
  if (typeof P.withResolvers !== "function") {
    P.withResolvers = () => {
      let resolve!: (v: unknown) => void;
      let reject!: (e: unknown) => void;
      const promise = new Promise((res, rej) => {
        resolve = res;
        reject = rej;
      });
      return { promise, resolve, reject };
    };
  }
  const A = Array as any;
  if (typeof A.fromAsync !== "function") {
    A.fromAsync = async (source: any, map?: (v: unknown, i: number) => unknown, thisArg?: unknown) => {
      const out: unknown[] = [];
      let i = 0;
      if (source && typeof source[Symbol.asyncIterator] === "function") {
        for await (const v of source) out.push(map ? await map.call(thisArg, v, i++) : v);
      } else {
        for (const v of Array.from(source as ArrayLike<unknown>)) out.push(map ? await map.call(thisArg, await v, i++) : await v);
      }
      return out;
    };
  }
  if (typeof ReadableStream !== "undefined") {
    const RS = ReadableStream.prototype as any;
    if (typeof RS[Symbol.asyncIterator] !== "function") {
      RS.values = function values(options?: { preventCancel?: boolean }) {
        const reader = (this as ReadableStream).getReader();
        return {
          async next() {
            const r = await reader.read();
            if (r.done) reader.releaseLock();
            return r;
          },
          async return(value?: unknown) {
            if (!options?.preventCancel) await reader.cancel(value);
            reader.releaseLock();
            return { done: true, value };
          },
          [Symbol.asyncIterator]() {
            return this;
          },
        };
      };
      RS[Symbol.asyncIterator] = RS.values;
    }
  }
  const AB = ArrayBuffer.prototype as any;
  const copyTo = function (this: ArrayBuffer, length?: number) {
    const n = length === undefined ? this.byteLength : length;
    const out = new ArrayBuffer(n);
    new Uint8Array(out).set(new Uint8Array(this, 0, Math.min(n, this.byteLength)));
    return out;
  };
  if (typeof AB.transfer !== "function") AB.transfer = copyTo;
  if (typeof AB.transferToFixedLength !== "function") AB.transferToFixedLength = copyTo;
  const U8 = Uint8Array as any;
  if (typeof U8.prototype.toHex !== "function") {
    U8.prototype.toHex = function toHex(this: Uint8Array) {
      let s = "";
      for (let i = 0; i < this.length; i++) s += this[i].toString(16).padStart(2, "0");
      return s;
    };
  }
  const parseHex = (hex: string): Uint8Array => {
    if (hex.length % 2 !== 0 || /[^0-9a-fA-F]/.test(hex)) throw new SyntaxError("Invalid hex string");
    const out = new Uint8Array(hex.length / 2);
    for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.slice(i * 2, i * 2 + 2), 16);
    return out;
  };
  if (typeof U8.fromHex !== "function") U8.fromHex = parseHex;
  if (typeof U8.prototype.setFromHex !== "function") {
    U8.prototype.setFromHex = function setFromHex(this: Uint8Array, hex: string) {
      const bytes = parseHex(hex).subarray(0, this.length);
      this.set(bytes);
      return { read: bytes.length * 2, written: bytes.length };
    };
  }
}
installRuntimeFallbacks();

import { afterEach, describe, expect, it, vi } from "vitest";
import { RANGE_CHUNK_BYTES, readRanges, readWhole } from "./readRanges";

const SIZE = RANGE_CHUNK_BYTES * 5 + 123;
const file = Uint8Array.from({ length: SIZE }, (_, i) => (i * 7) & 0xff);

// A server over `file`; `answer` may change what one range gets. Later ranges answer first, so that the
// delivery order is the reader's doing.
function server(answer?: (first: number, last: number) => Response | null) {
  const ranges: string[] = [];
  const fetchMock = vi.fn(async (_url: string, init: RequestInit) => {
    const range = (init.headers as Record<string, string>).Range!;
    ranges.push(range);
    const [first, last] = range.slice(6).split("-").map(Number) as [number, number];
    await new Promise((r) => setTimeout(r, Math.max(0, 20 - first / RANGE_CHUNK_BYTES * 4)));
    return answer?.(first, last) ?? new Response(file.slice(first, last + 1), { status: 206 });
  });
  vi.stubGlobal("fetch", fetchMock);
  return ranges;
}

async function read() {
  const chunks: Uint8Array[] = [];
  const progress: number[] = [];
  await readRanges("vesk-asset://localhost/m/big.ply", SIZE, (c) => chunks.push(c), (p) => progress.push(p));
  const joined = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    joined.set(c, at);
    at += c.length;
  }
  return { joined, progress };
}

afterEach(() => vi.unstubAllGlobals());

describe("readRanges", () => {
  it("delivers the file in order from parallel ranges", async () => {
    const ranges = server();
    const { joined, progress } = await read();
    expect(Buffer.compare(joined, file)).toBe(0);
    expect(ranges[0]).toBe(`bytes=0-${RANGE_CHUNK_BYTES - 1}`);
    expect(ranges.at(-1)).toBe(`bytes=${RANGE_CHUNK_BYTES * 5}-${SIZE - 1}`);
    expect(ranges).toHaveLength(6);
    expect(progress.at(-1)).toBe(1);
    expect([...progress].sort((a, b) => a - b)).toEqual(progress);
  });

  it("a whole file answered to the first range is taken as it is, with no further request", async () => {
    const ranges = server((first) => (first === 0 ? new Response(file, { status: 200 }) : null));
    const { joined } = await read();
    expect(Buffer.compare(joined, file)).toBe(0);
    expect(ranges).toHaveLength(1);
  });

  it.each([
    ["a short range", (first: number, last: number) => (first === RANGE_CHUNK_BYTES * 2 ? new Response(file.slice(first, last), { status: 206 }) : null)],
    ["a later range answered whole", (first: number) => (first === RANGE_CHUNK_BYTES ? new Response(file, { status: 200 }) : null)],
    ["a missing file", () => new Response("", { status: 404 })],
  ])("%s fails the read", async (_what, answer) => {
    server(answer);
    await expect(read()).rejects.toBe("model3dReadFailed");
  });

  it("readWhole gives the file in one buffer of its own", async () => {
    server();
    const whole = await readWhole("vesk-asset://localhost/m/big.glb", SIZE);
    expect(Buffer.compare(whole, file)).toBe(0);
    expect(whole.byteOffset).toBe(0);
    expect(whole.buffer.byteLength).toBe(SIZE);
  });

  it("a receiver's failure is the one reported", async () => {
    server();
    await expect(
      readRanges("u", SIZE, () => {
        throw new Error("model3dInvalid");
      }, () => {}),
    ).rejects.toThrow("model3dInvalid");
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import { Color } from "three";
import { linearColor } from "./linearColor";
import { readBounded } from "./readBounded";

const TEXTS = { read: "readFailed", size: "sizeLimit" };

// A response whose body comes in the given chunks; records whether the reader cancelled it.
function chunked(chunks: number[], ok = true) {
  const state = { cancelled: false, pulled: 0 };
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      const n = chunks[state.pulled++];
      if (n === undefined) controller.close();
      else controller.enqueue(new Uint8Array(n).fill(state.pulled));
    },
    cancel() {
      state.cancelled = true;
    },
  });
  return { response: new Response(body, { status: ok ? 200 : 404 }), state };
}

afterEach(() => vi.unstubAllGlobals());

describe("readBounded", () => {
  it.each([
    [[4, 4, 2], 10, 10],
    [[], 10, 0],
    [[10], 10, 10],
  ])("chunks %j under a cap of %i give %i bytes", async (chunks, cap, length) => {
    const { response } = chunked(chunks);
    vi.stubGlobal("fetch", vi.fn(async () => response));
    const bytes = await readBounded("/m/a.blend", cap, undefined, TEXTS);
    expect(bytes.byteLength).toBe(length);
    if (length) expect(bytes[length - 1]).toBe(chunks.length);
  });

  it("stops at the chunk that passes the cap and cancels the rest", async () => {
    const { response, state } = chunked([4, 4, 4, 4, 4]);
    vi.stubGlobal("fetch", vi.fn(async () => response));
    await expect(readBounded("/m/a.blend", 10, undefined, TEXTS)).rejects.toBe("sizeLimit");
    expect(state.pulled).toBeLessThan(5);
    expect(state.cancelled).toBe(true);
  });

  it("fetches the asset URL and fails with the read text", async () => {
    const fetchMock = vi.fn(async () => chunked([1], false).response);
    vi.stubGlobal("fetch", fetchMock);
    await expect(readBounded("/m/a b.3dm", 10, undefined, TEXTS)).rejects.toBe("readFailed");
    expect((fetchMock.mock.calls[0] as unknown[])[0]).toBe("vesk-asset://localhost/m/a%20b.3dm");
    vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("Load failed"))));
    await expect(readBounded("/m/a.3dm", 10, undefined, TEXTS)).rejects.toBe("readFailed");
  });
});

describe("linearColor", () => {
  it.each([
    [0xffffff, [1, 1, 1]],
    [0x000000, [0, 0, 0]],
    [0x808080, [0.2158605, 0.2158605, 0.2158605]],
    [0xb0b5bf, [0.4341537, 0.4620770, 0.5209956]],
  ])("%s", (hex, want) => {
    const c = linearColor(hex);
    expect(c).toBeInstanceOf(Color);
    [c.r, c.g, c.b].forEach((v, i) => expect(v).toBeCloseTo(want[i]!, 5));
  });
});

import { describe, expect, it, vi } from "vitest";
import { withEarlyRead } from "./earlyRead";

const FACE = "vesk://localhost/cad/face.ttf";

// A fetch that answers each URL from a table of {status, body} (bodies as text), counting the calls.
function fakeFetch(table: Record<string, { status: number; body: string }[]>) {
  return vi.fn(async (input: RequestInfo | URL) => {
    const url = String(input);
    const next = table[url]?.shift();
    if (!next) throw new TypeError(`no answer for ${url}`);
    return new Response(next.body, { status: next.status });
  });
}

describe("the scene worker's early read of the text face", () => {
  it.each([
    { name: "the early bytes serve the first fetch", answers: [{ status: 200, body: "face" }], want: { status: 200, body: "face" }, calls: 1 },
    { name: "a failed early read leaves the fetch to the network", answers: [{ status: 500, body: "" }, { status: 200, body: "late" }], want: { status: 200, body: "late" }, calls: 2 },
    { name: "a face that cannot be read fails as the library's own fetch would", answers: [{ status: 404, body: "" }, { status: 404, body: "" }], want: { status: 404, body: "" }, calls: 2 },
  ])("$name", async ({ answers, want, calls }) => {
    const fetchImpl = fakeFetch({ [FACE]: answers });
    const fetch = withEarlyRead(fetchImpl, FACE);
    const response = await fetch(FACE);
    expect({ status: response.status, body: await response.text() }).toEqual(want);
    expect(fetchImpl).toHaveBeenCalledTimes(calls);
  });

  it("starts reading before it is asked", () => {
    const fetchImpl = fakeFetch({ [FACE]: [{ status: 200, body: "face" }] });
    withEarlyRead(fetchImpl, FACE);
    expect(fetchImpl).toHaveBeenCalledWith(FACE);
  });

  it("serves the early bytes once and reads again afterwards", async () => {
    const fetchImpl = fakeFetch({ [FACE]: [{ status: 200, body: "first" }, { status: 200, body: "second" }] });
    const fetch = withEarlyRead(fetchImpl, FACE);
    expect(await (await fetch(new URL(FACE))).text()).toBe("first");
    expect(await (await fetch(FACE)).text()).toBe("second");
  });

  it("passes every other request through untouched", async () => {
    const other = "blob:vesk://localhost/drawing";
    const fetchImpl = fakeFetch({ [FACE]: [{ status: 200, body: "face" }], [other]: [{ status: 200, body: "0\nSECTION" }] });
    const fetch = withEarlyRead(fetchImpl, FACE);
    expect(await (await fetch(other)).text()).toBe("0\nSECTION");
    expect(await (await fetch(FACE)).text()).toBe("face");
  });
});

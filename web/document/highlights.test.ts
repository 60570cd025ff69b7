import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  HIGHLIGHTS_PER_DOCUMENT,
  HIGHLIGHT_RECT_LIMIT,
  USER_HIGHLIGHT,
  paintHighlights,
  addHighlight,
  highlightDeps,
  highlightsFor,
  loadHighlights,
  onHighlightsChange,
  parseHighlights,
  removeHighlights,
  resetHighlightsForTest,
  toggleHighlight,
  touchingHighlights,
} from "./highlights";

const PATH = "/docs/a.md";

// A fake app-data folder: what was read, and every write in order.
function fakeAppData(initial: string | null | Error) {
  const writes: { name: string; content: string }[] = [];
  let release: () => void = () => {};
  const gate = new Promise<void>((r) => (release = r));
  highlightDeps.invoke = vi.fn(async (name: string, args?: Record<string, unknown>) => {
    if (name === "read_app_data") {
      await gate;
      if (initial instanceof Error) throw initial;
      return initial as never;
    }
    if (name === "write_app_data") writes.push(args as { name: string; content: string });
    return null as never;
  }) as typeof highlightDeps.invoke;
  return { writes, release };
}

function rangeOver(text: string, occurrence = 0): Range {
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  let seen = 0;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const data = (n as Text).data;
    let at = data.indexOf(text);
    while (at >= 0) {
      if (seen++ === occurrence) {
        const r = document.createRange();
        r.setStart(n, at);
        r.setEnd(n, at + text.length);
        return r;
      }
      at = data.indexOf(text, at + 1);
    }
  }
  throw new Error(`no ${text}`);
}

function stored(writes: { name: string; content: string }[]) {
  return JSON.parse(writes.filter((w) => w.name === "highlights.json").at(-1)!.content);
}

beforeEach(() => {
  resetHighlightsForTest();
  document.body.innerHTML =
    "<p>The quick brown fox jumps over the lazy dog.</p><p>Another fox runs through the quiet forest today.</p>";
});
afterEach(() => {
  document.body.innerHTML = "";
});

describe("reading highlights.json", () => {
  it.each([
    ["missing file", null, {}],
    ["not JSON", "{", {}],
    ["files not an object", '{"version":1,"files":[]}', {}],
    [
      "bad items dropped, fields defaulted",
      JSON.stringify({
        version: 1,
        files: {
          "/a": [
            { id: "h1", quote: "ok" },
            { id: 2, quote: "no id" },
            { id: "h3", quote: "   " },
            "text",
            { id: "h4", quote: "q", prefix: 5, page: 3, at: "t" },
          ],
          "/b": "not a list",
        },
      }),
      {
        "/a": [
          { id: "h1", quote: "ok", prefix: "", suffix: "", page: null, at: "" },
          { id: "h4", quote: "q", prefix: "", suffix: "", page: 3, at: "t" },
        ],
      },
    ],
  ])("%s", (_, text, want) => {
    expect(Object.fromEntries(parseHighlights(text ?? ""))).toEqual(want);
  });

  it("keeps the first 500 items of a path", () => {
    const items = Array.from({ length: 600 }, (_, i) => ({ id: `h${i}`, quote: `q${i}` }));
    const list = parseHighlights(JSON.stringify({ version: 1, files: { "/a": items } })).get("/a")!;
    expect(list).toHaveLength(HIGHLIGHTS_PER_DOCUMENT);
    expect(list.at(-1)!.id).toBe("h499");
  });
});

describe("loading and saving", () => {
  it("loads once, and highlights added before loading finished survive the merge and are written", async () => {
    const file = JSON.stringify({ version: 1, files: { [PATH]: [{ id: "hold", quote: "lazy dog" }] } });
    const { writes, release } = fakeAppData(file);
    const first = loadHighlights();
    expect(loadHighlights()).toBe(first);
    const early = addHighlight(PATH, rangeOver("quick brown"), null)!;
    expect(writes).toEqual([]); // nothing is written before the file was read
    release();
    await first;
    expect(highlightsFor(PATH).map((h) => h.id)).toEqual(["hold", early.id]);
    expect(stored(writes).files[PATH].map((h: { id: string }) => h.id)).toEqual(["hold", early.id]);
    addHighlight(PATH, rangeOver("quiet forest"), 2);
    const saved = stored(writes);
    expect(saved.version).toBe(1);
    expect(saved.files[PATH].map((h: { quote: string }) => h.quote)).toEqual(["lazy dog", "quick brown", "quiet forest"]);
    expect(vi.mocked(highlightDeps.invoke).mock.calls.filter(([n]) => n === "read_app_data")).toHaveLength(1);
  });

  it("copies a corrupt file aside and starts empty; the next change writes a valid file", async () => {
    const { writes, release } = fakeAppData("{");
    release();
    await loadHighlights();
    expect(writes).toEqual([{ name: "highlights.bad.json", content: "{" }]);
    expect(highlightsFor(PATH)).toEqual([]);
    addHighlight(PATH, rangeOver("lazy dog"), null);
    expect(stored(writes).files[PATH]).toHaveLength(1);
  });

  it("never writes the file after it could not be read, but works in memory", async () => {
    const { writes, release } = fakeAppData(new Error("EACCES"));
    release();
    await loadHighlights();
    expect(addHighlight(PATH, rangeOver("lazy dog"), null)).not.toBeNull();
    expect(highlightsFor(PATH)).toHaveLength(1);
    expect(writes).toEqual([]);
  });

  it("removing the last highlight of a path drops the path and notifies", async () => {
    const { writes, release } = fakeAppData(null);
    release();
    await loadHighlights();
    const seen = vi.fn();
    onHighlightsChange(seen);
    const h = addHighlight(PATH, rangeOver("lazy dog"), null)!;
    removeHighlights(PATH, [h.id]);
    expect(seen).toHaveBeenCalledTimes(2);
    expect(stored(writes)).toEqual({ version: 1, files: {} });
  });
});

describe("adding", () => {
  beforeEach(() => {
    fakeAppData(null);
  });

  it("records the trimmed quote, its context and page, with an h-id", () => {
    const h = addHighlight(PATH, rangeOver("brown fox "), 4)!;
    expect(h).toMatchObject({ quote: "brown fox", prefix: "Thequick", suffix: "jumpsoverthelazydog.Anotherfox", page: 4 });
    expect(h.id).toMatch(/^h[0-9a-z]+$/);
    expect(Number.isNaN(Date.parse(h.at))).toBe(false);
  });

  it("refuses white space alone and the 501st highlight", () => {
    document.body.innerHTML = "<p>word  word</p>";
    const space = document.createRange();
    space.setStart(document.body.firstChild!.firstChild!, 4);
    space.setEnd(document.body.firstChild!.firstChild!, 6);
    expect(addHighlight(PATH, space, null)).toBeNull();
    for (let i = 0; i < HIGHLIGHTS_PER_DOCUMENT; i++) addHighlight(PATH, rangeOver("word"), null);
    expect(addHighlight(PATH, rangeOver("word"), null)).toBeNull();
    expect(highlightsFor(PATH)).toHaveLength(HIGHLIGHTS_PER_DOCUMENT);
  });

  it("stores the first 2,000 characters of a long selection", () => {
    document.body.innerHTML = `<p>${"x".repeat(3000)}</p>`;
    const r = document.createRange();
    r.selectNodeContents(document.body.firstChild!);
    expect(addHighlight(PATH, r, null)!.quote).toHaveLength(2000);
  });
});

describe("touching and toggling", () => {
  beforeEach(() => {
    fakeAppData(null);
  });

  it("overlap counts, a shared boundary point does not", () => {
    const h = addHighlight(PATH, rangeOver("brown fox"), null)!;
    expect(touchingHighlights(PATH, rangeOver("fox jumps"))).toEqual([h.id]);
    expect(touchingHighlights(PATH, rangeOver(" jumps"))).toEqual([]);
    expect(touchingHighlights(PATH, rangeOver("quick "))).toEqual([]);
  });

  it("finds the highlighted occurrence, not another with the same words", () => {
    addHighlight(PATH, rangeOver("fox", 1), null);
    expect(touchingHighlights(PATH, rangeOver("fox", 0))).toEqual([]);
    expect(touchingHighlights(PATH, rangeOver("fox", 1))).toHaveLength(1);
  });

  it("toggling over an existing highlight removes it instead of adding", () => {
    expect(toggleHighlight(PATH, rangeOver("brown fox"), null)).toBe("added");
    expect(toggleHighlight(PATH, rangeOver("fox jumps"), null)).toBe("removed");
    expect(highlightsFor(PATH)).toEqual([]);
    const blank = document.createRange();
    blank.setStart(document.body.firstChild!.firstChild!, 3);
    blank.setEnd(document.body.firstChild!.firstChild!, 4);
    expect(toggleHighlight(PATH, blank, null)).toBe("none");
  });

  it("a highlight whose text is gone is not found but stays stored", () => {
    addHighlight(PATH, rangeOver("lazy dog"), null);
    document.body.innerHTML = "<p>Entirely different text now.</p>";
    const r = document.createRange();
    r.selectNodeContents(document.body);
    expect(touchingHighlights(PATH, r)).toEqual([]);
    expect(highlightsFor(PATH)).toHaveLength(1);
  });
});

describe("painting", () => {
  beforeEach(() => {
    fakeAppData(null);
  });

  it("sets the custom highlight to the found ranges in the page and in highlightable frames", () => {
    const registries: Map<string, { ranges: Range[] }>[] = [];
    const install = (win: Window) => {
      const registry = new Map<string, { ranges: Range[] }>();
      registries.push(registry);
      Object.assign(win, {
        CSS: { highlights: registry },
        Highlight: class {
          ranges: Range[];
          constructor(...ranges: Range[]) {
            this.ranges = ranges;
          }
        },
      });
    };
    const saved = { CSS: (window as { CSS?: unknown }).CSS, Highlight: (window as { Highlight?: unknown }).Highlight };
    install(window);
    const frame = document.createElement("iframe");
    frame.setAttribute("data-vesk-highlightable", "");
    document.body.appendChild(frame);
    frame.contentDocument!.body.innerHTML = document.body.innerHTML.replace(/<iframe.*<\/iframe>/, "");
    install(frame.contentWindow!);
    try {
      addHighlight(PATH, rangeOver("lazy dog"), null);
      expect(paintHighlights(PATH)).toEqual([]);
      expect(registries[0].get(USER_HIGHLIGHT)!.ranges.map(String)).toEqual(["lazy dog"]);
      expect(registries[1].get(USER_HIGHLIGHT)!.ranges.map(String)).toEqual(["lazy dog"]);
      expect(frame.contentDocument!.querySelectorAll("style[data-vesk-user-highlight]")).toHaveLength(1);
      paintHighlights(PATH);
      expect(frame.contentDocument!.querySelectorAll("style[data-vesk-user-highlight]")).toHaveLength(1);
      paintHighlights("/other.md");
      expect(registries[0].has(USER_HIGHLIGHT)).toBe(false);
    } finally {
      Object.assign(window, saved);
    }
  });

  it("without custom highlights gives rectangles, skipping slivers and stopping at 600", () => {
    const rect = (left: number, width: number) => ({ left, top: 10, width, height: 12 }) as DOMRect;
    // jsdom lays nothing out: every range gets a sliver and 700 rectangles.
    Object.defineProperty(Range.prototype, "getClientRects", {
      configurable: true,
      value: () => [rect(0, 0.5), ...Array.from({ length: 700 }, (_, i) => rect(i % 100, 5))],
    });
    try {
      addHighlight(PATH, rangeOver("lazy dog"), null);
      const rects = paintHighlights(PATH);
      expect(rects).toHaveLength(HIGHLIGHT_RECT_LIMIT);
      expect(rects[0].key).toMatch(/^h[0-9a-z]+:1$/);
    } finally {
      delete (Range.prototype as { getClientRects?: unknown }).getClientRects;
    }
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  addAnnotation,
  annotationsFor,
  annotationsForAgent,
  clearAnnotations,
  setAnnotations,
  currentSelectionRange,
  isAnnotated,
  onAnnotationsChange,
  removeAnnotation,
  resetAnnotationsForTest,
} from "./annotations";
import { anchorQuote, selectionContext, textIndexOf } from "../base/textAnchor";

function rangeOver(text: string, occurrence = 0): Range {
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  let seen = 0;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const data = (n as Text).data;
    for (let at = data.indexOf(text); at >= 0; at = data.indexOf(text, at + 1)) {
      if (seen++ === occurrence) {
        const r = document.createRange();
        r.setStart(n, at);
        r.setEnd(n, at + text.length);
        return r;
      }
    }
  }
  throw new Error(`no ${text}`);
}

function select(range: Range) {
  const s = document.getSelection()!;
  s.removeAllRanges();
  s.addRange(range);
}

beforeEach(() => resetAnnotationsForTest());
afterEach(() => {
  document.body.innerHTML = "";
  document.getSelection()?.removeAllRanges();
});

describe("text index and anchoring", () => {
  it("leaves out white space, the application's own controls, scripts and styles", () => {
    document.body.innerHTML =
      '<p>a b</p><div class="vesk-agent-panel">agent</div><input value="x"><textarea>typed</textarea>' +
      '<span data-vesk-annot-ui>1</span><script>code</script><style>p{}</style><p>c\nd</p>';
    expect(textIndexOf().text).toBe("abcd");
  });

  it.each([
    ["best prefix and suffix wins", { quote: "fox", prefix: "Another", suffix: "runs" }, 1],
    ["no context: first occurrence", { quote: "fox", prefix: "", suffix: "" }, 0],
    ["suffix alone decides", { quote: "fox", prefix: "", suffix: "jumps" }, 0],
  ])("%s", (_, anchor, occurrence) => {
    document.body.innerHTML = "<p>The quick brown fox jumps.</p><p>Another fox runs.</p>";
    const found = anchorQuote(anchor)!;
    expect(found.compareBoundaryPoints(Range.START_TO_START, rangeOver("fox", occurrence))).toBe(0);
  });

  // One passage three times: what surrounds the quote picks the occurrence, even a partial match of it.
  it.each([
    ["no context", { quote: "the same words", prefix: "", suffix: "" }, 0],
    ["prefix of the second", { quote: "the same words", prefix: "Middle:", suffix: "" }, 1],
    ["suffix of the third", { quote: "the same words", prefix: "", suffix: "at last." }, 2],
    ["tail of a longer prefix", { quote: "the same words", prefix: "zzz Last: ", suffix: "" }, 2],
    ["re-flowed context", { quote: "the same\nwords", prefix: "Mid dle :", suffix: "in the mid" }, 1],
  ])("a passage occurring three times: %s", (_, anchor, occurrence) => {
    document.body.innerHTML =
      "<p>First: the same words open it.</p><p>Middle: the same words in the middle.</p><p>Last: the same words at last.</p>";
    const found = anchorQuote(anchor)!;
    expect(found.compareBoundaryPoints(Range.START_TO_START, rangeOver("the same words", occurrence))).toBe(0);
    expect(found.toString()).toBe("the same words");
  });

  it("finds a quote re-flowed across elements and line breaks", () => {
    document.body.innerHTML = "<table><tr><td>alpha be</td><td>ta\n gamma</td></tr></table>";
    const found = anchorQuote({ quote: "alpha beta gamma", prefix: "", suffix: "" })!;
    expect(found.toString().replace(/\s/g, "")).toBe("alphabetagamma");
  });

  it("gives nothing below the minimum score or for an absent quote", () => {
    document.body.innerHTML = "<p>one two three</p>";
    expect(anchorQuote({ quote: "two", prefix: "zzz", suffix: "yyy" }, undefined, 1)).toBeNull();
    expect(anchorQuote({ quote: "four", prefix: "", suffix: "" })).toBeNull();
    expect(anchorQuote({ quote: "  ", prefix: "", suffix: "" })).toBeNull();
  });

  it("context is up to 30 indexed characters either side", () => {
    document.body.innerHTML = `<p>${"a".repeat(40)} mid ${"b".repeat(40)}</p>`;
    const ctx = selectionContext(rangeOver("mid"));
    expect(ctx).toEqual({ prefix: "a".repeat(30), suffix: "b".repeat(30), position: 40 });
  });
});

describe("annotation store", () => {
  it("lists annotations in document order, whatever order they were added in", () => {
    document.body.innerHTML = "<p>first line</p><p>second line</p><p>third line</p>";
    const seen = vi.fn();
    const stop = onAnnotationsChange(seen);
    addAnnotation("/p", rangeOver("third"), " later ", 2);
    addAnnotation("/p", rangeOver("first"), "", null);
    addAnnotation("/p", rangeOver("second"), "", null);
    expect(annotationsFor("/p").map((a) => a.quote)).toEqual(["first", "second", "third"]);
    expect(annotationsFor("/p")[2]).toMatchObject({ note: "later", page: 2 });
    expect(annotationsFor("/p")[0].id).toMatch(/^a[0-9a-z]+$/);
    expect(seen).toHaveBeenCalledTimes(3);
    stop();
    removeAnnotation("/p", annotationsFor("/p")[0].id);
    expect(seen).toHaveBeenCalledTimes(3);
    expect(annotationsFor("/p")).toHaveLength(2);
    expect(annotationsFor(null)).toEqual([]);
  });

  it("cuts a long quote to 2,000 characters and marks it", () => {
    document.body.innerHTML = `<p>${"x".repeat(2500)}</p>`;
    const r = document.createRange();
    r.selectNodeContents(document.body.firstChild!);
    expect(addAnnotation("/p", r, "", null).quote).toBe("x".repeat(2000) + "…（已截断）");
  });

  it("the same passage is a duplicate, the same words elsewhere are not", () => {
    document.body.innerHTML = "<p>red apple here</p><p>green apple there</p>";
    addAnnotation("/p", rangeOver("apple", 0), "", null);
    expect(isAnnotated("/p", rangeOver("apple", 0))).toBe(true);
    expect(isAnnotated("/p", rangeOver("apple", 1))).toBe(false);
    expect(isAnnotated("/other", rangeOver("apple", 0))).toBe(false);
  });

  it("a mirrored list replaces the file's list, clearing empties it, and the agent gets the short form", () => {
    document.body.innerHTML = "<p>one two three</p>";
    const a = addAnnotation("/p", rangeOver("two"), "why?", 3);
    const seen = vi.fn();
    onAnnotationsChange(seen);
    setAnnotations("/q", [a]);
    expect(annotationsFor("/q")).toEqual([a]);
    expect(annotationsForAgent(annotationsFor("/q"))).toEqual([
      { quote: "two", note: "why?", prefix: "one", suffix: "three", page: 3 },
    ]);
    setAnnotations("/q", []);
    clearAnnotations("/p");
    expect([annotationsFor("/p"), annotationsFor("/q")]).toEqual([[], []]);
    expect(seen).toHaveBeenCalledTimes(3);
    clearAnnotations("/p");
    expect(seen).toHaveBeenCalledTimes(3);
  });

  it("a selection in the agent panel or a field is no selection", () => {
    document.body.innerHTML = '<p>page text</p><div class="vesk-agent-panel"><p>chat text</p></div>';
    select(rangeOver("page"));
    expect(currentSelectionRange()?.toString()).toBe("page");
    select(rangeOver("chat"));
    expect(currentSelectionRange()).toBeNull();
  });
});

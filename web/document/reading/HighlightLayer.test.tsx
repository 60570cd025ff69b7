import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, Profiler } from "react";
import { mountPoint } from "../testMount";
import { LanguageProvider } from "../language";
import { HighlightLayer } from "./HighlightLayer";
import { addAnnotation, annotationsFor, resetAnnotationsForTest } from "../annotations";
import { highlightDeps, highlightsFor, resetHighlightsForTest } from "../highlights";
import { readingCopyDeps } from "../readingCopy";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const dom = mountPoint();
const PATH = "/d/a.md";
const saved = { ...readingCopyDeps };
let clipboard: string[];

function show(props: { currentFile: string | null; auto?: boolean; onAdd?: () => void }) {
  act(() =>
    dom.root.render(
      <LanguageProvider lang="en">
        <HighlightLayer {...props} />
      </LanguageProvider>,
    ),
  );
}

function selectText(text: string) {
  const walker = document.createTreeWalker(document.querySelector("article")!, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const at = (n as Text).data.indexOf(text);
    if (at < 0) continue;
    const r = document.createRange();
    r.setStart(n, at);
    r.setEnd(n, at + text.length);
    act(() => {
      document.getSelection()!.removeAllRanges();
      document.getSelection()!.addRange(r);
      document.dispatchEvent(new Event("selectionchange"));
    });
    return;
  }
  throw new Error(`no ${text}`);
}

function button(label: string): HTMLButtonElement {
  const found = Array.from(document.querySelectorAll<HTMLButtonElement>(".vesk-annot-pill button")).find((b) =>
    b.textContent!.includes(label),
  );
  if (!found) throw new Error(`no button ${label}`);
  return found;
}

function press(el: Element) {
  act(() => {
    el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true }));
  });
}

beforeEach(() => {
  resetAnnotationsForTest();
  resetHighlightsForTest();
  clipboard = [];
  highlightDeps.invoke = vi.fn(async () => null) as typeof highlightDeps.invoke;
  readingCopyDeps.clipboard = () => ({ writeText: async (t: string) => void clipboard.push(t) }) as unknown as Clipboard;
  const article = document.createElement("article");
  article.innerHTML = "<p>The quick brown fox jumps over the lazy dog.</p>";
  document.body.appendChild(article);
});
afterEach(() => {
  document.getSelection()?.removeAllRanges();
  document.querySelector("article")?.remove();
  Object.assign(readingCopyDeps, saved);
});

describe("HighlightLayer", () => {
  it("a selection shows the pill; highlighting, then highlighting over it again, removes it", () => {
    show({ currentFile: PATH });
    expect(document.querySelector(".vesk-annot-pill")).toBeNull();
    selectText("brown fox");
    expect(button("Highlight").textContent).toBe("🖍 Highlight");
    press(button("Highlight"));
    expect(highlightsFor(PATH).map((h) => h.quote)).toEqual(["brown fox"]);
    expect(document.querySelector(".vesk-annot-pill")).toBeNull();
    selectText("fox jumps");
    press(button("Remove highlight"));
    expect(highlightsFor(PATH)).toEqual([]);
  });

  it("annotating adds a passage once and tells the shell each time", () => {
    const onAdd = vi.fn();
    show({ currentFile: PATH, onAdd });
    selectText("lazy dog");
    press(button("Annotate"));
    selectText("lazy dog");
    press(button("Annotate"));
    expect(annotationsFor(PATH).map((a) => a.quote)).toEqual(["lazy dog"]);
    expect(onAdd).toHaveBeenCalledTimes(2);
  });

  it("copy puts the text on the clipboard and announces it as consumed", async () => {
    const consumed = vi.fn();
    window.addEventListener("vesk:selection-consumed", consumed);
    show({ currentFile: PATH });
    selectText(" quick ");
    press(button("Copy"));
    await act(async () => {});
    expect(clipboard).toEqual([" quick "]);
    expect((consumed.mock.calls[0][0] as CustomEvent).detail).toBe("quick");
    expect(document.querySelector(".vesk-annot-toast")!.textContent).toBe("✓ Copied");
    window.removeEventListener("vesk:selection-consumed", consumed);
  });

  it("while the agent panel is open, a selection becomes an annotation at once, not twice", async () => {
    show({ currentFile: PATH, auto: true });
    selectText("brown");
    expect(document.querySelector(".vesk-annot-pill")).toBeNull();
    act(() => {
      document.querySelector("article")!.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
    });
    expect(annotationsFor(PATH).map((a) => a.quote)).toEqual(["brown"]);
    expect(document.getSelection()!.isCollapsed).toBe(true);
    selectText("brown");
    act(() => {
      document.querySelector("article")!.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
    });
    expect(annotationsFor(PATH)).toHaveLength(1);
    // The pill's copy takes the annotation back and copies its quote instead.
    press(button("Copy"));
    await act(async () => {});
    expect(annotationsFor(PATH)).toEqual([]);
    expect(clipboard).toEqual(["brown"]);
  });

  it("no pill without an open document", () => {
    show({ currentFile: null });
    selectText("brown");
    expect(document.querySelector(".vesk-annot-pill")).toBeNull();
  });

  it("a selection inside a highlightable frame gets its own pill, which highlights in the frame", () => {
    const frame = document.createElement("iframe");
    frame.setAttribute("data-vesk-highlightable", "");
    document.body.appendChild(frame);
    const doc = frame.contentDocument!;
    doc.body.innerHTML = "<p>Chapter one begins on a cold morning.</p>";
    try {
      show({ currentFile: PATH });
      const text = doc.body.querySelector("p")!.firstChild!;
      const r = doc.createRange();
      r.setStart(text, 8);
      r.setEnd(text, 18);
      act(() => {
        doc.getSelection()!.addRange(r);
        doc.dispatchEvent(new Event("selectionchange"));
      });
      press(button("Highlight"));
      expect(highlightsFor(PATH).map((h) => h.quote)).toEqual(["one begins"]);
      expect(document.querySelector(".vesk-annot-pill")).toBeNull();
    } finally {
      frame.remove();
    }
  });

  it("a scroll renders nothing again while there is no annotation, and moves the badge of one there is", () => {
    let left = 40;
    const hadRects = Object.getOwnPropertyDescriptor(Range.prototype, "getClientRects");
    Range.prototype.getClientRects = () => [{ left, top: 30 }] as unknown as DOMRectList;
    try {
      const commits = vi.fn();
      act(() =>
        dom.root.render(
          <Profiler id="layer" onRender={commits}>
            <LanguageProvider lang="en">
              <HighlightLayer currentFile={PATH} />
            </LanguageProvider>
          </Profiler>,
        ),
      );
      const scroll = () => act(() => void document.querySelector("article")!.dispatchEvent(new Event("scroll")));
      // React may render once more for a state set to what it already was, then bails out.
      scroll();
      const settled = commits.mock.calls.length;
      for (let i = 0; i < 5; i++) scroll();
      expect(commits.mock.calls.length).toBe(settled);

      const text = document.querySelector("article p")!.firstChild!;
      const r = document.createRange();
      r.setStart(text, 4);
      r.setEnd(text, 9);
      act(() => void addAnnotation(PATH, r, "", null));
      const badge = () => document.querySelector<HTMLElement>(".vesk-annot-badge");
      expect(badge()?.style.left).toBe("31px");
      left = 140;
      scroll();
      expect(badge()?.style.left).toBe("131px");
    } finally {
      if (hadRects) Object.defineProperty(Range.prototype, "getClientRects", hadRects);
      else delete (Range.prototype as { getClientRects?: unknown }).getClientRects;
    }
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { quietTextWhileScrolling } from "./scrollQuiet";

describe("quietTextWhileScrolling", () => {
  let scroller: HTMLDivElement;
  let detach: () => void;
  const scroll = () => scroller.dispatchEvent(new Event("scroll"));
  const quiet = () => scroller.hasAttribute("data-scrolling");

  beforeEach(() => {
    vi.useFakeTimers();
    scroller = document.createElement("div");
    scroller.innerHTML = `<div class="textLayer"><span>Page 1</span></div>`;
    document.body.append(scroller);
    detach = quietTextWhileScrolling(scroller, 150);
  });
  afterEach(() => {
    detach();
    scroller.remove();
    document.getSelection()?.removeAllRanges();
    vi.useRealTimers();
  });

  it("hides while scrolling and shows again once the scroll has been still for the settle time and a frame", () => {
    scroll();
    expect(quiet()).toBe(true);
    vi.advanceTimersByTime(100);
    scroll(); // within the wait: the check at its end sees it and waits again
    vi.advanceTimersByTime(200);
    expect(quiet()).toBe(true);
    vi.advanceTimersByTime(200);
    expect(quiet()).toBe(false);
  });

  it("stays hidden while each frame of a slow machine scrolls, the frames longer than the settle time", () => {
    // Frames by hand, as the web view runs them: a frame's scroll event comes before its animation callbacks.
    const callbacks: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => callbacks.push(cb));
    vi.stubGlobal("cancelAnimationFrame", () => {});
    const frame = (scrolled: boolean) => {
      if (scrolled) scroll();
      for (const cb of callbacks.splice(0)) cb(0);
    };
    try {
      frame(true);
      for (let i = 0; i < 5; i++) {
        vi.advanceTimersByTime(200); // a frame of 200 ms: the settle time ends inside it
        expect(quiet()).toBe(true);
        frame(true);
        expect(quiet()).toBe(true);
      }
      vi.advanceTimersByTime(200);
      frame(false);
      expect(quiet()).toBe(false);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it.each([
    ["a button held in the column", () => scroller.dispatchEvent(new Event("pointerdown"))],
    [
      "a selection in the column",
      () => {
        const range = document.createRange();
        range.selectNodeContents(scroller.querySelector("span")!);
        document.getSelection()!.addRange(range);
      },
    ],
    ["a highlight painted", () => vi.stubGlobal("CSS", { highlights: new Map([["vesk-user-highlight", {}]]) })],
  ])("keeps the text while there is %s", (_name, start) => {
    start();
    scroll();
    expect(quiet()).toBe(false);
    vi.unstubAllGlobals();
  });

  it("shows at once when a button goes down mid-scroll, and hides again on scrolls after it is let go", () => {
    scroll();
    scroller.dispatchEvent(new Event("pointerdown"));
    expect(quiet()).toBe(false);
    window.dispatchEvent(new Event("pointerup"));
    scroll();
    expect(quiet()).toBe(true);
  });

  it("leaves the text shown and stops listening when detached", () => {
    scroll();
    detach();
    expect(quiet()).toBe(false);
    scroll();
    expect(quiet()).toBe(false);
  });
});

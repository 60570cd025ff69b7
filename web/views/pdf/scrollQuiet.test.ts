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

  it("hides while scrolling and shows again once the scroll has been still for the settle time", () => {
    scroll();
    expect(quiet()).toBe(true);
    vi.advanceTimersByTime(100);
    scroll(); // a later scroll event starts the wait again
    vi.advanceTimersByTime(100);
    expect(quiet()).toBe(true);
    vi.advanceTimersByTime(50);
    expect(quiet()).toBe(false);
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
  ])("keeps the text while there is %s", (_name, start) => {
    start();
    scroll();
    expect(quiet()).toBe(false);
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

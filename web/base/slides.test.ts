import { afterEach, describe, expect, it, vi } from "vitest";
import { currentSlideIndex, frameSlideIndex, goToSlide, slideElements } from "./slides";

function frame(markup: string, hash = ""): Window {
  const iframe = document.createElement("iframe");
  document.body.appendChild(iframe);
  const win = iframe.contentWindow!;
  win.document.body.innerHTML = markup;
  if (hash) win.location.hash = hash;
  return win;
}

function deck(count: number, shown: number, cls = "active") {
  return Array.from({ length: count }, (_, i) => `<section class="${i === shown ? cls : ""}">s${i}</section>`).join("");
}

afterEach(() => {
  document.body.innerHTML = "";
});

describe("slides", () => {
  it.each([
    ["sections", "<section>a</section><section>b</section>", 2],
    ["class containing slide", '<div class="my-slide">a</div><div class="slideX">b</div><div>c</div>', 2],
    ["data-slide", "<div data-slide>a</div><div data-slide>b</div>", 2],
    ["containers of slides are not slides", '<div class="slides"><section>a</section><section>b</section></div>', 2],
    ["reveal's nested sections: the innermost", '<div class="reveal"><section><section>a</section><section>b</section></section></div>', 2],
  ])("%s", (_, markup, count) => {
    document.body.innerHTML = markup;
    expect(slideElements(document)).toHaveLength(count);
  });

  it.each([
    ["the active slide", deck(4, 2), 2],
    ["any of the shown words", deck(4, 3, "is-current"), 3],
    ["none marked", deck(4, -1), -1],
    ["a single slide cannot be told", deck(1, 0), -1],
  ])("current slide: %s", (_, markup, want) => {
    document.body.innerHTML = markup;
    expect(currentSlideIndex(document)).toBe(want);
  });

  it.each([
    ["one slide and #/7", deck(1, 0), "#/7", 7],
    ["a leading zero does not count", deck(1, 0), "#07", -1],
    ["plain number", "<p>x</p>", "#3", 3],
    ["not a number", "<p>x</p>", "#intro", -1],
    ["the shown slide wins over the fragment", deck(4, 1), "#3", 1],
  ])("frame slide index: %s", (_, markup, hash, want) => {
    expect(frameSlideIndex(frame(markup, hash))).toBe(want);
  });

  it("steps a deck that ignores the fragment, forward as many times as needed", () => {
    const win = frame(deck(8, 2));
    const sections = () => Array.from(win.document.querySelectorAll("section"));
    const step = vi.fn((d: 1 | -1) => {
      const now = sections().findIndex((s) => s.classList.contains("active"));
      sections()[now].classList.remove("active");
      sections()[now + d].classList.add("active");
    });
    expect(goToSlide(win, 5, step)).toBe(true);
    expect(step.mock.calls).toEqual([[1], [1], [1]]);
  });

  it("stops after 200 steps and reports failure", () => {
    const win = frame(deck(3, 0));
    const step = vi.fn();
    expect(goToSlide(win, 260, step)).toBe(false);
    expect(step).toHaveBeenCalledTimes(200);
  });

  it("index 0 or below succeeds at once; a deck that follows the fragment needs no steps", () => {
    const step = vi.fn();
    const win = frame(deck(3, 0));
    expect(goToSlide(win, 0, step)).toBe(true);
    expect(win.location.hash).toBe("");
    expect(goToSlide(frame("<p>no marked slides</p>"), 2, step)).toBe(true);
    expect(step).not.toHaveBeenCalled();
  });
});

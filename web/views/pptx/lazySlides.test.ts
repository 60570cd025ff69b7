import { afterEach, describe, expect, it, vi } from "vitest";
import { lazySlides, type LazySlideOptions } from "./lazySlides";

// A renderer as pptx-preview draws in list mode: each slide appended at the wrapper's end.
// `bad` makes one slide's drawing throw or give nothing.
function deck(count: number, over: Partial<LazySlideOptions> = {}, bad?: { index: number; how: "throw" | "nothing" }) {
  const wrapper = document.createElement("div");
  document.body.appendChild(wrapper);
  const drawnAt: [number, number][] = [];
  const slides = lazySlides({
    count,
    wrapper,
    size: { width: 640, height: 360 },
    draw: (i) => {
      if (i === bad?.index && bad.how === "throw") throw new Error("bad slide");
      if (i === bad?.index) return null;
      const el = document.createElement("div");
      el.className = `pptx-preview-slide-wrapper pptx-preview-slide-wrapper-${i}`;
      el.textContent = `slide ${i}`;
      wrapper.appendChild(el);
      return el;
    },
    // Where each slide is when the passes see it.
    drawn: (i, slide) => drawnAt.push([i, Array.from(wrapper.children).indexOf(slide)]),
    ...over,
  });
  const order = () => Array.from(wrapper.children).map((c) => (c.classList.contains("vesk-pptx-slide-pending") ? `box ${(c as HTMLElement).dataset.pptxSlidePending}` : c.textContent));
  return { wrapper, slides, drawnAt, order };
}

// An IntersectionObserver the test drives: `show(el, on)` reports the element near the view or away from it.
function fakeObserver() {
  const observed = new Set<Element>();
  let callback: IntersectionObserverCallback | null = null;
  vi.stubGlobal(
    "IntersectionObserver",
    class {
      constructor(cb: IntersectionObserverCallback) {
        callback = cb;
      }
      observe(el: Element) {
        observed.add(el);
      }
      unobserve(el: Element) {
        observed.delete(el);
      }
      disconnect() {
        observed.clear();
      }
    },
  );
  return {
    observed,
    show: (el: Element, on: boolean) => {
      if (observed.has(el)) callback!([{ target: el, isIntersecting: on } as IntersectionObserverEntry], {} as IntersectionObserver);
    },
  };
}

describe("slides drawn when needed", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("draws the first slide at once and the others, in order and in their places, in the background", async () => {
    const { slides, order, drawnAt, wrapper } = deck(4, { sliceMs: 0 });
    expect(order()).toEqual(["slide 0", "box 1", "box 2", "box 3"]);
    const box = wrapper.children[1] as HTMLElement;
    expect([box.style.width, box.style.height, box.hasAttribute("data-reading-copy-ignore")]).toEqual(["640px", "360px", true]);
    expect(slides.pending).toBe(3);
    await slides.drawRest();
    expect(order()).toEqual(["slide 0", "slide 1", "slide 2", "slide 3"]);
    expect(drawnAt).toEqual([[0, 0], [1, 1], [2, 2], [3, 3]]);
    expect(slides.pending).toBe(0);
  });

  it("draws a box that comes near the view at once, hides drawn slides far from it and shows them again", () => {
    const io = fakeObserver();
    const { slides, order, wrapper } = deck(5);
    io.show(wrapper.children[3], true);
    expect(order()).toEqual(["slide 0", "box 1", "box 2", "slide 3", "box 4"]);
    const third = wrapper.children[3] as HTMLElement;
    expect(io.observed.has(third)).toBe(true);
    io.show(third, false);
    expect(third.style.visibility).toBe("hidden");
    io.show(third, true);
    expect(third.style.visibility).toBe("");
    expect(slides.drawNow(3)).toBe(true);
    slides.drawAll();
    expect(order()).toEqual(["slide 0", "slide 1", "slide 2", "slide 3", "slide 4"]);
    // The slides not yet seen by the observer stay hidden until it reports them; dispose shows them all.
    slides.dispose();
    expect(Array.from(wrapper.children).map((c) => (c as HTMLElement).style.visibility)).toEqual(["", "", "", "", ""]);
  });

  it.each([
    ["the first slide throws", 0, "throw", [], 0],
    ["the first slide gives nothing", 0, "nothing", [], 0],
    ["a later slide throws", 2, "throw", ["slide 0", "slide 1", "box 2", "box 3"], 2],
  ] as const)("%s: reported once, nothing more drawn", async (_label, bad, how, after, pending) => {
    const failed = vi.fn();
    const { slides, order } = deck(4, { sliceMs: 0, failed }, { index: bad, how });
    await slides.drawRest();
    slides.drawAll();
    expect(failed).toHaveBeenCalledTimes(1);
    expect(failed.mock.calls[0][0]).toBe(bad);
    expect(order()).toEqual(after);
    expect(slides.pending).toBe(pending);
    expect(slides.drawNow(bad)).toBe(false);
  });

  it("keeps the other slides as boxes until they can be drawn, then draws those near the view, or all when asked", async () => {
    const io = fakeObserver();
    let release!: () => void;
    const rest = new Promise<void>((resolve) => (release = resolve));
    const near = deck(4, { rest });
    io.show(near.wrapper.children[2], true);
    io.show(near.wrapper.children[3], true);
    io.show(near.wrapper.children[3], false);
    expect(near.slides.drawNow(1)).toBe(false);
    expect(near.order()).toEqual(["slide 0", "box 1", "box 2", "box 3"]);
    const all = deck(3, { rest });
    all.slides.drawAll();
    expect(all.order()).toEqual(["slide 0", "box 1", "box 2"]);
    release();
    await rest;
    await Promise.resolve();
    expect(near.order()).toEqual(["slide 0", "box 1", "slide 2", "box 3"]);
    expect(all.order()).toEqual(["slide 0", "slide 1", "slide 2"]);
    await near.slides.drawRest();
    expect(near.slides.pending).toBe(0);
  });

  it("reports the other slides failing to be read once, as the second slide's failure", async () => {
    const failed = vi.fn();
    const { slides, order } = deck(3, { failed, rest: Promise.reject(new Error("unread")) });
    await slides.drawRest();
    expect(failed.mock.calls.map((c) => [c[0], (c[1] as Error).message])).toEqual([[1, "unread"]]);
    expect(order()).toEqual(["slide 0", "box 1", "box 2"]);
    expect(slides.drawNow(1)).toBe(false);
  });

  it("stops drawing in the background once disposed", async () => {
    const { slides, order } = deck(4, { sliceMs: 0 });
    const rest = slides.drawRest();
    slides.dispose();
    await rest;
    expect(order()).toEqual(["slide 0", "slide 1", "box 2", "box 3"]);
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import { attachPptxVideos } from "./videos";

function deck() {
  const host = document.createElement("div");
  host.innerHTML = `<div class="pptx-preview-slide-wrapper"><div class="frame"><div><img src="poster.png"><video width="160" height="120" src="blob:x"></video></div></div></div><div data-pptx-reflection-layer><video></video></div>`;
  document.body.appendChild(host);
  const video = host.querySelector("video")!;
  let paused = true;
  Object.defineProperty(video, "paused", { get: () => paused });
  video.play = vi.fn(async () => {
    paused = false;
    video.dispatchEvent(new Event("playing"));
  });
  video.pause = vi.fn(() => {
    if (!paused) (paused = true), video.dispatchEvent(new Event("pause"));
  });
  video.load = vi.fn();
  return { host, video };
}
const labels = { play: "Play video", failed: "Cannot play" };

describe("attachPptxVideos", () => {
  it("shows a play button while viewing, pauses and hides it in edit mode", async () => {
    const { host, video } = deck();
    const c = attachPptxVideos(host, labels);
    const frame = video.parentElement!;
    const button = host.querySelector<HTMLButtonElement>("[data-pptx-video-play]")!;
    expect(host.querySelectorAll("[data-pptx-video-play]")).toHaveLength(1);
    expect([frame.getAttribute("data-pptx-video-frame"), frame.getAttribute("contenteditable"), frame.hasAttribute("data-reading-copy-ignore")]).toEqual(["1", "false", true]);
    expect([button.textContent, button.hidden, video.controls, video.poster.endsWith("poster.png")]).toEqual(["▶ Play video", false, true, true]);
    button.click();
    await Promise.resolve();
    expect(frame.getAttribute("data-pptx-video-state")).toBe("playing");
    expect(button.hidden).toBe(true);
    c.update(true);
    expect(video.pause).toHaveBeenCalled();
    expect([button.hidden, button.disabled, video.controls, video.style.pointerEvents]).toEqual([true, true, false, "none"]);
    button.click();
    expect(video.play).toHaveBeenCalledTimes(1);
    c.update(false);
    expect([button.hidden, button.disabled]).toEqual([false, false]);
  });

  it("disposes once: the button goes, the frame is as it was, the blob source is released", () => {
    const revoke = vi.fn();
    URL.revokeObjectURL = revoke;
    const { host, video } = deck();
    const frame = video.parentElement!;
    const c = attachPptxVideos(host, labels);
    c.dispose();
    c.dispose();
    expect(host.querySelector("[data-pptx-video-play]")).toBeNull();
    expect([frame.hasAttribute("contenteditable"), frame.hasAttribute("data-reading-copy-ignore"), frame.hasAttribute("style")]).toEqual([false, false, false]);
    expect(video.hasAttribute("src")).toBe(false);
    expect(revoke).toHaveBeenCalledWith("blob:x");
  });
});

// An IntersectionObserver the test drives: `show(el, on)` reports the element entering or leaving the view.
function fakeObserver() {
  const observers: { cb: IntersectionObserverCallback; els: Set<Element> }[] = [];
  class Fake {
    private entry: { cb: IntersectionObserverCallback; els: Set<Element> };
    constructor(cb: IntersectionObserverCallback) {
      this.entry = { cb, els: new Set() };
      observers.push(this.entry);
    }
    observe(el: Element) {
      this.entry.els.add(el);
    }
    unobserve(el: Element) {
      this.entry.els.delete(el);
    }
    disconnect() {
      this.entry.els.clear();
    }
  }
  vi.stubGlobal("IntersectionObserver", Fake);
  const show = (el: Element, on: boolean) => {
    for (const o of observers) if (o.els.has(el)) o.cb([{ target: el, isIntersecting: on } as IntersectionObserverEntry], o as unknown as IntersectionObserver);
  };
  return { show };
}

describe("a video's source waits until the video is on screen", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["scrolled into view", (io: ReturnType<typeof fakeObserver>, video: HTMLVideoElement) => io.show(video, true)],
    ["played before it was seen", (_io: ReturnType<typeof fakeObserver>, video: HTMLVideoElement) => video.parentElement!.querySelector<HTMLButtonElement>("[data-pptx-video-play]")!.click()],
  ])("held back off screen, loaded once %s, and only once", (_label, act) => {
    const io = fakeObserver();
    const { host, video } = deck();
    attachPptxVideos(host, labels);
    io.show(video, false);
    expect([video.hasAttribute("src"), video.preload]).toEqual([false, "metadata"]);
    act(io, video);
    expect(video.getAttribute("src")).toBe("blob:x");
    video.setAttribute("src", "blob:changed");
    io.show(video, true);
    expect(video.getAttribute("src")).toBe("blob:changed");
  });

  it("attaches a video of a slide drawn later once, held back like the others", () => {
    const io = fakeObserver();
    const host = document.createElement("div");
    document.body.appendChild(host);
    const c = attachPptxVideos(host, labels);
    const { host: slide, video } = deck();
    host.appendChild(slide);
    c.add(slide);
    c.add(host);
    expect(host.querySelectorAll("[data-pptx-video-play]")).toHaveLength(1);
    expect([video.parentElement!.getAttribute("data-pptx-video-frame"), video.hasAttribute("src")]).toEqual(["1", false]);
    io.show(video, true);
    expect(video.getAttribute("src")).toBe("blob:x");
    c.update(true);
    expect(video.controls).toBe(false);
  });

  it("releases a source that was never loaded when the deck goes", () => {
    fakeObserver();
    const revoke = vi.fn();
    URL.revokeObjectURL = revoke;
    const { host, video } = deck();
    attachPptxVideos(host, labels).dispose();
    expect(video.hasAttribute("src")).toBe(false);
    expect(revoke).toHaveBeenCalledWith("blob:x");
  });
});

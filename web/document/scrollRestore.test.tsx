import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, useRef } from "react";
import { mountPoint } from "./testMount";
import { RESUME_READING_EVENT, useScrollRestore } from "./scrollRestore";
import { clearViewStates, readViewState, writeViewState } from "./viewState";
import { READING_POSITIONS_KEY } from "./readingPositions";
import { debugLogLines } from "../base/debugLog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const dom = mountPoint();

// A scroller whose geometry the test sets: scrollTop is clamped to the range as a browser does.
interface Geometry {
  height: number;
  client: number;
  top: number;
}

function makeScrollable(el: HTMLElement, g: Geometry) {
  el.style.overflowY = "auto";
  Object.defineProperty(el, "scrollHeight", { get: () => g.height, configurable: true });
  Object.defineProperty(el, "clientHeight", { get: () => g.client, configurable: true });
  Object.defineProperty(el, "scrollTop", {
    get: () => g.top,
    set: (v: number) => {
      g.top = Math.max(0, Math.min(v, g.height - g.client));
    },
    configurable: true,
  });
}

let geometry: Geometry;

function Viewer({ path, on = true }: { path: string | null; on?: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  useScrollRestore(path, ref, on);
  return (
    <div ref={ref}>
      <div className="inner" />
    </div>
  );
}

function show(path: string | null, on = true) {
  act(() => dom.root.render(<Viewer path={path} on={on} />));
  return dom.host.querySelector(".inner") as HTMLElement;
}

function advance(ms: number) {
  act(() => {
    vi.advanceTimersByTime(ms);
  });
}

function lastLog() {
  return debugLogLines().at(-1) ?? "";
}

beforeEach(() => {
  vi.useFakeTimers();
  clearViewStates();
  localStorage.clear();
  geometry = { height: 0, client: 500, top: 0 };
});
afterEach(() => {
  act(() => dom.root.render(<></>));
  vi.useRealTimers();
});

describe("useScrollRestore", () => {
  it("records the ratio after scrolling settles, into the view state and the reading position", () => {
    const inner = show("/d/a.md");
    makeScrollable(inner, geometry);
    geometry.height = 1500;
    advance(150); // found on the next search
    geometry.top = 500;
    inner.dispatchEvent(new Event("scroll"));
    advance(100);
    geometry.top = 250;
    inner.dispatchEvent(new Event("scroll"));
    advance(149);
    expect(readViewState("/d/a.md").scrollRatio).toBe(0);
    advance(1);
    expect(readViewState("/d/a.md").scrollRatio).toBe(0.25);
    expect(JSON.parse(localStorage.getItem(READING_POSITIONS_KEY)!)["/d/a.md"]).toMatchObject({ ratio: 0.25, page: null });
  });

  it("restores once the height holds still for three steps", () => {
    writeViewState("/d/a.md", { scrollRatio: 0.5 });
    const inner = show("/d/a.md");
    makeScrollable(inner, geometry);
    geometry.height = 1500;
    advance(150);
    advance(100);
    expect(geometry.top).toBe(500);
    geometry.height = 2500; // images came in: the range grew
    advance(100);
    expect(geometry.top).toBe(1000);
    advance(300);
    expect(lastLog()).toMatch(/scroll-restore done \/d\/a.md 0.500 0.500/);
    inner.dispatchEvent(new Event("scroll"));
    advance(150);
    expect(readViewState("/d/a.md").scrollRatio).toBe(0.5);
  });

  it("stops where the user scrolled during the restore", () => {
    writeViewState("/d/a.md", { scrollRatio: 0.5 });
    const inner = show("/d/a.md");
    makeScrollable(inner, geometry);
    geometry.height = 1500;
    advance(250);
    expect(geometry.top).toBe(500);
    geometry.top = 120; // the reader scrolls
    advance(100);
    expect(lastLog()).toMatch(/stop-user-scrolled/);
    advance(1000);
    expect(geometry.top).toBe(120);
  });

  it("gives up without jumping when the content is rebuilt four times", () => {
    writeViewState("/d/a.md", { scrollRatio: 0.5 });
    const inner = show("/d/a.md");
    makeScrollable(inner, geometry);
    geometry.height = 1500;
    advance(150);
    for (let i = 0; i < 4; i++) {
      advance(100); // sets the scroll top
      geometry.height = 400; // the preview re-renders: no range, back at the top
      geometry.top = 0;
      advance(100); // rebuilt: starts over, or gives up the fourth time
      geometry.height = 1500;
    }
    expect(lastLog()).toMatch(/gave-up-content-rebuilt/);
    advance(1000);
    expect(geometry.top).toBe(0);
  });

  it("a container that never becomes scrollable is left alone, with a log line", () => {
    const inner = show("/d/a.md");
    makeScrollable(inner, geometry);
    geometry.height = 400;
    advance(8200);
    expect(lastLog()).toMatch(/no-scroller/);
    expect(geometry.top).toBe(0);
  });

  it("a resume event for this path scrolls to its ratio; another path's does nothing", () => {
    const inner = show("/d/a.md");
    makeScrollable(inner, geometry);
    geometry.height = 1500;
    advance(150);
    act(() => {
      window.dispatchEvent(new CustomEvent(RESUME_READING_EVENT, { detail: { path: "/d/b.md", ratio: 0.9 } }));
    });
    advance(500);
    expect(geometry.top).toBe(0);
    act(() => {
      window.dispatchEvent(new CustomEvent(RESUME_READING_EVENT, { detail: { path: "/d/a.md", ratio: 0.4 } }));
    });
    advance(500);
    expect(geometry.top).toBe(400);
    expect(readViewState("/d/a.md").scrollRatio).toBe(0.4);
  });

  it("a resume event that comes before the content can scroll is followed once it can", () => {
    const inner = show("/d/a.md");
    makeScrollable(inner, geometry);
    geometry.height = 400;
    advance(300);
    act(() => {
      window.dispatchEvent(new CustomEvent(RESUME_READING_EVENT, { detail: { path: "/d/a.md", ratio: 0.4 } }));
    });
    geometry.height = 1500;
    advance(800);
    expect(geometry.top).toBe(400);
  });

  it("turned off or unmounted, nothing runs", () => {
    writeViewState("/d/a.md", { scrollRatio: 0.5 });
    const inner = show("/d/a.md", false);
    makeScrollable(inner, geometry);
    geometry.height = 1500;
    advance(1000);
    expect(geometry.top).toBe(0);
    show(null);
    advance(1000);
    expect(geometry.top).toBe(0);
  });
});

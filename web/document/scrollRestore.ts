// Keeps how far a view was scrolled, per document path: recorded as the reader scrolls, restored when the
// document is shown again. Content that lays out late (images, fonts, a re-render) keeps moving the scroll
// range, so the restore steps until the height holds still, and gives way as soon as the reader scrolls.

import { useEffect, type RefObject } from "react";
import { debugLog } from "../base/debugLog";
import { currentPageIndex } from "../base/pageIndex";
import { recordReadingPosition } from "./readingPositions";
import { readViewState, scrollRatioOf, writeViewState } from "./viewState";

export const RESUME_READING_EVENT = "vesk:resume-reading";

const FIND_EVERY_MS = 150;
const RECORD_DELAY_MS = 150;
const STEP_MS = 100;
const GIVE_UP_MS = 8000;
const SLACK_PX = 4;
const REACHED_PX = 2;
const STABLE_STEPS = 3;
const MAX_RESTARTS = 4;

function scrolls(el: Element): boolean {
  if (el.scrollHeight - el.clientHeight <= SLACK_PX) return false;
  const overflow = (el.ownerDocument.defaultView ?? window).getComputedStyle(el).overflowY;
  return overflow === "auto" || overflow === "scroll" || overflow === "overlay";
}

export function findScroller(root: HTMLElement | null): HTMLElement | null {
  if (!root) return null;
  if (scrolls(root)) return root;
  for (const el of Array.from(root.querySelectorAll<HTMLElement>("*"))) if (scrolls(el)) return el;
  return null;
}

export function useScrollRestore(
  path: string | null | undefined,
  ref: RefObject<HTMLElement | null>,
  enabled = true,
): void {
  useEffect(() => {
    if (!enabled || !path) return;
    let cancelled = false;
    let container: HTMLElement | null = null;
    let restoring = false;
    let findTimer: ReturnType<typeof setInterval> | null = null;
    let recordTimer: ReturnType<typeof setTimeout> | null = null;
    let stepTimer: ReturnType<typeof setInterval> | null = null;
    const findStart = Date.now();
    let runStart = Date.now();

    const endRestore = (reason: string, target: number) => {
      if (stepTimer !== null) clearInterval(stepTimer);
      stepTimer = null;
      restoring = false;
      const reached = container ? scrollRatioOf(container) : 0;
      debugLog("scroll-restore", reason, path, target.toFixed(3), reached.toFixed(3), `${Date.now() - runStart}ms`);
    };

    const restore = () => {
      const el = container;
      if (!el) return;
      if (stepTimer !== null) clearInterval(stepTimer);
      stepTimer = null;
      restoring = false;
      const ratio = readViewState(path).scrollRatio;
      if (!(ratio > 0)) return;
      restoring = true;
      runStart = Date.now();
      let start = runStart;
      let lastHeight = 0;
      let lastSet: number | null = null;
      let stable = 0;
      let restarts = 0;
      const step = () => {
        if (cancelled) return;
        if (lastSet !== null && Math.abs(el.scrollTop - lastSet) > REACHED_PX) {
          const rebuilt = el.scrollHeight <= el.clientHeight + SLACK_PX || el.scrollHeight < lastHeight - SLACK_PX;
          if (!rebuilt) return endRestore("stop-user-scrolled", ratio);
          if (++restarts >= MAX_RESTARTS) return endRestore("gave-up-content-rebuilt", ratio);
          start = Date.now();
          lastHeight = 0;
          lastSet = null;
          stable = 0;
        }
        const wanted = Math.round((el.scrollHeight - el.clientHeight) * ratio);
        if (wanted <= 0) {
          lastHeight = el.scrollHeight;
          if (Date.now() - start >= GIVE_UP_MS) endRestore("timeout-no-content", ratio);
          return;
        }
        if (el.scrollHeight === lastHeight) stable++;
        else {
          stable = 0;
          lastHeight = el.scrollHeight;
        }
        el.scrollTop = wanted;
        lastSet = el.scrollTop;
        if (stable >= STABLE_STEPS) endRestore("done", ratio);
        else if (Date.now() - start >= GIVE_UP_MS) endRestore("timeout", ratio);
      };
      stepTimer = setInterval(step, STEP_MS);
    };

    const record = () => {
      recordTimer = null;
      if (cancelled || !container) return;
      const ratio = scrollRatioOf(container);
      writeViewState(path, { scrollRatio: ratio });
      recordReadingPosition(path, ratio, currentPageIndex(container.ownerDocument));
    };
    const onScroll = () => {
      if (restoring) return;
      if (recordTimer !== null) clearTimeout(recordTimer);
      recordTimer = setTimeout(record, RECORD_DELAY_MS);
    };
    const onResume = (e: Event) => {
      const detail = (e as CustomEvent<{ path?: unknown; ratio?: unknown }>).detail;
      if (!detail || detail.path !== path) return;
      if (typeof detail.ratio === "number" && Number.isFinite(detail.ratio)) {
        writeViewState(path, { scrollRatio: Math.min(1, Math.max(0, detail.ratio)) });
      }
      // Asked before the content could scroll (a long file still laying out its pages): the ratio is kept,
      // and the restore that runs once the container is found goes there.
      if (container) restore();
    };

    const find = () => {
      if (cancelled) return;
      const found = findScroller(ref.current);
      if (found) {
        if (findTimer !== null) clearInterval(findTimer);
        findTimer = null;
        container = found;
        found.addEventListener("scroll", onScroll, { passive: true });
        restore();
      } else if (Date.now() - findStart >= GIVE_UP_MS) {
        if (findTimer !== null) clearInterval(findTimer);
        findTimer = null;
        debugLog("scroll-restore", "no-scroller", path);
      }
    };
    window.addEventListener(RESUME_READING_EVENT, onResume);
    findTimer = setInterval(find, FIND_EVERY_MS);
    find();

    return () => {
      cancelled = true;
      if (findTimer !== null) clearInterval(findTimer);
      if (recordTimer !== null) clearTimeout(recordTimer);
      if (stepTimer !== null) clearInterval(stepTimer);
      container?.removeEventListener("scroll", onScroll);
      window.removeEventListener(RESUME_READING_EVENT, onResume);
    };
  }, [path, ref, enabled]);
}

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { mountPoint } from "../testMount";
import { LanguageProvider } from "../language";
import { ResumeReadingToast } from "./ResumeReadingToast";
import { recordReadingPosition } from "../readingPositions";
import { clearViewStates, writeViewState } from "../viewState";
import { RESUME_READING_EVENT } from "../scrollRestore";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const dom = mountPoint();

function show(path: string | null) {
  act(() =>
    dom.root.render(
      <LanguageProvider lang="en">
        <ResumeReadingToast path={path} />
      </LanguageProvider>,
    ),
  );
}

function advance(ms: number) {
  act(() => {
    vi.advanceTimersByTime(ms);
  });
}

const toast = () => dom.host.querySelector(".vesk-resume");

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  clearViewStates();
});
afterEach(() => vi.useRealTimers());

describe("ResumeReadingToast", () => {
  it.each([
    ["a PDF left at 40 % on page 1", 0.4, 1, "📖 You were about 40% in"],
    ["a PDF left on page 7", 0.4, 7, "📖 You were on page 7"],
    ["no page known", 0.456, null, "📖 You were about 46% in"],
  ])("%s", (_, ratio, page, text) => {
    recordReadingPosition("/r/a.pdf", ratio, page);
    show("/r/a.pdf");
    advance(699);
    expect(toast()).toBeNull();
    advance(1);
    expect(dom.host.querySelector(".vesk-resume-where")!.textContent).toBe(text);
    expect(toast()!.getAttribute("role")).toBe("status");
    advance(20000);
    expect(toast()).toBeNull();
  });

  it.each([
    ["no path", null, () => {}],
    ["a position under 3 %", "/r/a.pdf", () => recordReadingPosition("/r/a.pdf", 0.02, null)],
    [
      "a document already read in this run",
      "/r/a.pdf",
      () => {
        recordReadingPosition("/r/a.pdf", 0.5, null);
        writeViewState("/r/a.pdf", { scrollRatio: 0.3 });
      },
    ],
  ])("offers nothing for %s", (_, path, setUp) => {
    setUp();
    show(path);
    advance(1000);
    expect(toast()).toBeNull();
  });

  it("resuming asks the view to scroll to the ratio and hides; the close button just hides", () => {
    recordReadingPosition("/r/a.pdf", 0.4, null);
    const asked = vi.fn();
    window.addEventListener(RESUME_READING_EVENT, asked);
    show("/r/a.pdf");
    advance(700);
    act(() => (dom.host.querySelector(".vesk-resume-go") as HTMLButtonElement).click());
    expect(asked.mock.calls[0][0].detail).toEqual({ path: "/r/a.pdf", ratio: 0.4 });
    expect(toast()).toBeNull();
    show(null);
    show("/r/a.pdf");
    advance(700);
    expect(dom.host.querySelector(".vesk-resume-x")!.getAttribute("title")).toBe("Close");
    act(() => (dom.host.querySelector(".vesk-resume-x") as HTMLButtonElement).click());
    expect(toast()).toBeNull();
    expect(asked).toHaveBeenCalledTimes(1);
    window.removeEventListener(RESUME_READING_EVENT, asked);
  });
});

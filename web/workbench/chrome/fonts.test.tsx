import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { mountPoint } from "../../document/testMount";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// A canvas whose text is wider in the script face when `present`; null when there is no 2D context.
function fakeCanvas(present: boolean | null) {
  const getContext = vi.fn(() => {
    if (present === null) return null;
    const ctx = { font: "", measureText: (text: string) => ({ width: text.length * (present && ctx.font.includes("Snell") ? 40 : 30) }) };
    return ctx;
  });
  HTMLCanvasElement.prototype.getContext = getContext as unknown as HTMLCanvasElement["getContext"];
  return getContext;
}

const afterFirstFrame = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 80)));

describe("the wordmark's script face", () => {
  const dom = mountPoint();
  const original = HTMLCanvasElement.prototype.getContext;
  beforeEach(() => {
    vi.resetModules();
  });
  afterEach(() => {
    HTMLCanvasElement.prototype.getContext = original;
  });

  it.each([
    ["the face is there", true, "script"],
    ["the face is missing", false, "vector"],
    ["there is no 2D canvas", null, "vector"],
  ] as const)("is measured once, after the first frame, when %s", async (_what, present, form) => {
    const getContext = fakeCanvas(present);
    const { BrandWordmark } = await import("./BrandWordmark");
    act(() =>
      dom.root.render(
        <>
          <BrandWordmark />
          <BrandWordmark />
        </>,
      ),
    );
    // The first frame does not wait for the measurement: it draws the vector form.
    expect(getContext).not.toHaveBeenCalled();
    expect(dom.host.querySelectorAll("svg[role=img]").length).toBe(2);

    await afterFirstFrame();
    expect(getContext).toHaveBeenCalledTimes(1);
    expect(dom.host.querySelectorAll("svg[role=img]").length).toBe(form === "vector" ? 2 : 0);
    expect(dom.host.querySelectorAll(".vesk-wordmark").length).toBe(form === "script" ? 2 : 0);

    // A wordmark drawn later takes the answer at once.
    const { hasScriptFont } = await import("./fonts");
    expect(hasScriptFont()).toBe(form === "script");
    expect(getContext).toHaveBeenCalledTimes(1);
  });
});

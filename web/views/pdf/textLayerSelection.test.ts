import { afterEach, describe, expect, it } from "vitest";
import { attachTextLayerSelection, resetTextLayerSelection } from "./textLayerSelection";

afterEach(() => {
  resetTextLayerSelection();
  document.body.replaceChildren();
  document.getSelection()?.removeAllRanges();
});

function layer(...runs: string[]): HTMLElement {
  const el = document.createElement("div");
  el.className = "textLayer";
  for (const run of runs) el.append(Object.assign(document.createElement("span"), { textContent: run }));
  document.body.append(el);
  return el;
}

function copy(target: HTMLElement): { plain: string | undefined; prevented: boolean; reachedRoot: boolean } {
  const data = new Map<string, string>();
  const event = new Event("copy", { bubbles: true, cancelable: true }) as ClipboardEvent;
  Object.defineProperty(event, "clipboardData", { value: { setData: (k: string, v: string) => data.set(k, v) } });
  let reachedRoot = false;
  const seen = () => (reachedRoot = true);
  document.body.addEventListener("copy", seen);
  target.dispatchEvent(event);
  document.body.removeEventListener("copy", seen);
  return { plain: data.get("text/plain"), prevented: event.defaultPrevented, reachedRoot };
}

function select(node: Node) {
  const range = document.createRange();
  range.selectNodeContents(node);
  document.getSelection()!.removeAllRanges();
  document.getSelection()!.addRange(range);
}

describe("text-layer selection", () => {
  it.each([
    ["a ligature", "e\uFB03cient", "efficient"],
    ["full-width letters", "ＰＤＦ", "PDF"],
    ["a NUL", "a\u0000b", "ab"],
  ])("copies %s as its plain form", (_name, run, expected) => {
    const el = layer(run);
    attachTextLayerSelection(el);
    select(el.firstChild!);
    expect(copy(el.firstChild as HTMLElement)).toEqual({ plain: expected, prevented: true, reachedRoot: false });
  });

  it("marks the layer while pressing and selecting, and puts the end block back when the selection goes", () => {
    const el = layer("one", "two");
    attachTextLayerSelection(el);
    const end = el.querySelector(".endOfContent")!;
    expect(el.lastElementChild).toBe(end);
    el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    expect(el.classList.contains("selecting")).toBe(true);
    select(el.children[1]);
    document.dispatchEvent(new Event("selectionchange"));
    // The end block now sits just before where the selection starts.
    expect(Array.from(el.children, (c) => c.textContent || c.className)).toEqual(["one", "endOfContent", "two"]);
    document.getSelection()!.removeAllRanges();
    document.dispatchEvent(new Event("selectionchange"));
    expect([el.classList.contains("selecting"), el.lastElementChild]).toEqual([false, end]);
  });

  it("leaves copying alone once detached", () => {
    const el = layer("ﬁ");
    const detach = attachTextLayerSelection(el);
    detach();
    select(el.firstChild!);
    expect(copy(el.firstChild as HTMLElement)).toEqual({ plain: undefined, prevented: false, reachedRoot: true });
  });
});

import { act, createRef } from "react";
import { describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../../document/language";
import { mountPoint } from "../../document/testMount";
import { PdfFindBar } from "./PdfFindBar";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const mount = mountPoint();

function scrollerWith(pages: string[][]): HTMLDivElement {
  const scroller = document.createElement("div");
  for (const runs of pages) {
    const box = document.createElement("div");
    box.className = "pdf-page";
    if (runs.length > 0) {
      const layer = document.createElement("div");
      layer.className = "textLayer";
      for (const run of runs) layer.append(Object.assign(document.createElement("span"), { textContent: run }));
      box.append(layer);
    }
    scroller.append(box);
  }
  document.body.append(scroller);
  return scroller;
}

async function openBar(scroller: HTMLDivElement) {
  const ref = createRef<HTMLDivElement>() as { current: HTMLDivElement | null };
  ref.current = scroller;
  await act(async () =>
    mount.root.render(
      <LanguageProvider lang="en">
        <PdfFindBar scrollerRef={ref} />
      </LanguageProvider>,
    ),
  );
  act(() => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "f", ctrlKey: true, bubbles: true }));
  });
  return mount.host.querySelector<HTMLInputElement>(".pdf-find-bar input")!;
}

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function press(input: HTMLInputElement, key: string, shiftKey = false) {
  act(() => {
    input.dispatchEvent(new KeyboardEvent("keydown", { key, shiftKey, bubbles: true }));
  });
}

const counter = () => mount.host.querySelector(".pdf-find-count")?.textContent;

describe("PdfFindBar", () => {
  it.each([
    // [pages' runs, query, counter]
    [[["one two"], ["two"]], "two", "1/2"],
    [[["one two"]], "three", "No matches"],
    [[[], []], "x", "This PDF has no text layer to search"],
    [[["one"]], "  ", ""],
  ])("over %j, searching %j shows %j", async (pages, query, expected) => {
    const scroller = scrollerWith(pages);
    const input = await openBar(scroller);
    type(input, query);
    if (expected) await vi.waitFor(() => expect(counter()).toBe(expected));
    else expect(counter()).toBe("");
    scroller.remove();
  });

  it("steps through the hits both ways, round the ends, marking the current one", async () => {
    const scroller = scrollerWith([["ab ab"], ["ab"]]);
    const input = await openBar(scroller);
    type(input, "AB");
    await vi.waitFor(() => expect(counter()).toBe("1/3"));
    press(input, "Enter");
    expect(counter()).toBe("2/3");
    press(input, "Enter");
    press(input, "Enter");
    expect(counter()).toBe("1/3");
    press(input, "Enter", true);
    expect(counter()).toBe("3/3");
    expect(scroller.querySelectorAll(".pdf-find-layer")).toHaveLength(2);
    press(input, "Escape");
    expect(mount.host.querySelector(".pdf-find-bar")).toBeNull();
    expect(scroller.querySelectorAll(".pdf-find-layer")).toHaveLength(0);
    scroller.remove();
  });

  it("searches again before stepping when pages built their text since", async () => {
    const scroller = scrollerWith([["ab"], []]);
    const input = await openBar(scroller);
    type(input, "ab");
    await vi.waitFor(() => expect(counter()).toBe("1/1"));
    const late = document.createElement("div");
    late.className = "textLayer";
    late.textContent = "ab";
    scroller.children[1].append(late);
    press(input, "Enter");
    expect(counter()).toBe("2/2");
    scroller.remove();
  });
});

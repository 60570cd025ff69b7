import { describe, expect, it } from "vitest";
import { act, type ReactElement } from "react";
import { mountPoint } from "./testMount";
import { Icon, ICON_NAMES, SymbolText } from "./icons";
import { shownText } from "./shownText";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const dom = mountPoint();

function render(el: ReactElement) {
  act(() => dom.root.render(el));
  return dom.host;
}

describe("Icon", () => {
  it.each(ICON_NAMES)("%s is a hidden, text-sized drawing in the text's colour", (name) => {
    const svg = render(<Icon name={name} />).querySelector("svg")!;
    expect(svg.getAttribute("data-vesk-icon")).toBe(name);
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    expect(svg.getAttribute("height")).toBe("1em");
    // The width in em follows the drawing's own proportions, so nothing is squeezed.
    const [, , w, h] = svg.getAttribute("viewBox")!.split(" ").map(Number);
    expect(h).toBe(16);
    expect(svg.getAttribute("width")).toBe(`${w / 16}em`);
    const shapes = svg.querySelectorAll("path, rect, circle, ellipse");
    expect(shapes.length).toBeGreaterThan(0);
    // Only the text's colour inks it, so it follows hover, themes and skins like the glyph did.
    for (const el of [svg, ...svg.querySelectorAll("*")]) {
      for (const paint of ["fill", "stroke"]) {
        const v = el.getAttribute(paint);
        if (v !== null) expect(["none", "currentColor"]).toContain(v);
      }
    }
    expect(svg.textContent).toBe("");
  });
});

describe("SymbolText", () => {
  it.each([
    ["＋ New folder", "[plus] New folder"],
    ["＋ 新建文件夹", "[plus] 新建文件夹"],
    ["Rename…", "Rename…"],
    ["+{n}", "+{n}"],
    ["", ""],
  ])("shows %j as %j", (text, shown) => {
    expect(shownText(render(<SymbolText text={text} />))).toBe(shown);
  });
});

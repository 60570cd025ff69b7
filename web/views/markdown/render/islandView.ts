// The controlled islands in rendered HTML: verified before sanitising (which strips every inline style),
// then given their colours, widths and alignment from the verified markers alone.

import { advancedTableFromElement, readWidthNumber } from "../format/advancedTable";
import { isColorToken, tokenBackgroundColor, tokenTextColor } from "../format/colorTokens";
import { parseControlledMarkTag } from "../format/controlledMarks";
import { parseAlignedParagraphOpen } from "../format/alignedParagraphs";
import { openTag } from "../format/html";
import { layoutFromElement } from "../format/layout";

const VERIFIED = "data-vesk-view-verified";
const INLINE = "data-vesk-view-inline";
const BLOCK = "data-vesk-view-block";
const MARKERS = [VERIFIED, INLINE, BLOCK];

function openingTagText(el: Element): string {
  return openTag(el.localName, Array.from(el.attributes, (a) => [a.name, a.value] as const));
}

// Islands are checked on the parsed elements themselves: a well-formed tree needs no source pre-check, and
// a re-serialised element would lose the escaping of brackets inside attribute values. Called for each
// element before its own attributes and its children are sanitised.
export function markIsland(el: Element): void {
  for (const name of MARKERS) if (el.hasAttribute(name)) el.removeAttribute(name);
  const tag = el.localName;
  if (tag === "div") {
    if (el.hasAttribute("data-vesk-layout")) {
      if (typeof layoutFromElement(el) !== "string") el.setAttribute(VERIFIED, "layout");
    } else if (el.hasAttribute("data-vesk-align")) {
      const alignment = parseAlignedParagraphOpen(openingTagText(el));
      if (alignment) el.setAttribute(BLOCK, alignment);
    }
  } else if (tag === "table") {
    if (el.hasAttribute("data-vesk-table") && advancedTableFromElement(el)) el.setAttribute(VERIFIED, "table");
  } else if (
    (tag === "u" && el.hasAttribute("data-vesk-format")) ||
    (tag === "span" && (el.hasAttribute("data-vesk-text-color") || el.hasAttribute("data-vesk-background-color")))
  ) {
    const mark = parseControlledMarkTag(openingTagText(el));
    if (mark) el.setAttribute(INLINE, mark.token ? `${mark.kind}:${mark.token}` : mark.kind);
  }
}

export function markIslands(root: Element): void {
  for (const el of Array.from(root.querySelectorAll("*"))) markIsland(el);
}

function validWidths(text: string | null, min: number, max: number): number[] | null {
  if (text === null) return null;
  const widths = text.split(",").map(readWidthNumber);
  if (widths.length < min || widths.length > max || widths.some((w) => w < 1 || w > 10000)) return null;
  return widths.reduce((a, b) => a + b, 0) === 10000 ? widths : null;
}

function percent(width: number): string {
  return width / 100 + "%";
}

export function styleIslands(root: Element): void {
  for (const el of Array.from(root.querySelectorAll(`[${INLINE}]`)) as HTMLElement[]) {
    const [kind, token] = (el.getAttribute(INLINE) ?? "").split(":");
    if (isColorToken(token)) {
      if (kind === "text-color") el.style.color = tokenTextColor(token);
      else if (kind === "background-color") el.style.backgroundColor = tokenBackgroundColor(token);
    }
    el.removeAttribute(INLINE);
  }
  for (const table of Array.from(root.querySelectorAll(`table[${VERIFIED}="table"]`)) as HTMLElement[]) {
    table.classList.add("md-vesk-advanced-table");
    for (const col of Array.from(table.querySelectorAll("col")) as HTMLElement[]) {
      const w = readWidthNumber(col.getAttribute("data-vesk-width"));
      if (w >= 1 && w <= 10000) col.style.width = percent(w);
    }
    for (const cell of Array.from(table.querySelectorAll("th, td")) as HTMLElement[]) {
      const bg = cell.getAttribute("data-vesk-cell-bg");
      if (isColorToken(bg)) cell.style.backgroundColor = tokenBackgroundColor(bg);
    }
    table.removeAttribute(VERIFIED);
  }
  for (const div of Array.from(root.querySelectorAll(`div[${VERIFIED}="layout"]`)) as HTMLElement[]) {
    const widths = validWidths(div.getAttribute("data-vesk-widths"), 2, 3);
    if (widths) {
      div.classList.add("md-vesk-layout");
      // Shares of the width left after the gaps, so that the columns keep their proportions without overflow.
      div.style.gridTemplateColumns = widths.map((w) => `minmax(0, ${w}fr)`).join(" ");
    }
    div.removeAttribute(VERIFIED);
  }
  for (const div of Array.from(root.querySelectorAll(`div[${BLOCK}]`)) as HTMLElement[]) {
    const alignment = div.getAttribute(BLOCK);
    if (alignment === "center" || alignment === "right") {
      div.classList.add("md-vesk-aligned-paragraph");
      div.style.textAlign = alignment;
    }
    div.removeAttribute(BLOCK);
  }
  for (const name of MARKERS) for (const el of Array.from(root.querySelectorAll(`[${name}]`))) el.removeAttribute(name);
}

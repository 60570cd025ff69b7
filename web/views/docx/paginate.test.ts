import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { paginateDocx, startPagination } from "./paginate";

// jsdom lays nothing out: each element's box comes from its data-top and data-h (pixels from the article's
// top), and a section's page height from its inline min-height.
beforeEach(() => {
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    const top = Number(this.getAttribute("data-top") ?? 0);
    const height = Number(this.getAttribute("data-h") ?? 0);
    return { top, bottom: top + height, height, left: 0, right: 0, width: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  });
});
afterEach(() => vi.restoreAllMocks());

const block = (top: number, h: number, text = `b${top}`) => `<p data-top="${top}" data-h="${h}">${text}</p>`;
function page(articleHtml: string, extra = ""): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = `<div class="docx-wrapper"><section class="docx" style="min-height: 1000px; padding-top: 50px; padding-bottom: 50px"><header>head</header><article>${articleHtml}</article>${extra}<footer>foot</footer></section></div>`;
  return root;
}
const pages = (root: HTMLElement) =>
  Array.from(root.querySelectorAll<HTMLElement>("section.docx")).map((s) => Array.from(s.querySelectorAll("article > *")).map((b) => b.textContent));

describe("paginateDocx", () => {
  it("cuts a section taller than its page into pages, notes on the last, every page numbered", () => {
    const root = page(block(0, 400) + block(400, 400) + block(800, 400), `<ol class="docx-footnotes"><li>note</li></ol>`);
    const counts = paginateDocx(root);
    expect(counts).toMatchObject({ sectionsBefore: 1, pagesAfter: 2, measuredBreaks: 1, oversizedBlocks: 0 });
    expect(pages(root)).toEqual([["b0", "b400"], ["b800"]]);
    const sections = Array.from(root.querySelectorAll<HTMLElement>("section.docx"));
    expect(sections.map((s) => [s.dataset.veskDocxPage, s.dataset.veskDocxSourceSection, s.style.minHeight])).toEqual([
      ["1", "1", "1000px"],
      ["2", "1", "1000px"],
    ]);
    expect(sections.map((s) => !!s.querySelector(".docx-footnotes"))).toEqual([false, true]);
    expect(sections.map((s) => s.querySelector("footer")!.textContent)).toEqual(["foot", "foot"]);
  });

  it("keeps a block taller than a page whole, on a page of its own", () => {
    const root = page(block(0, 100) + block(100, 2000) + block(2100, 100));
    expect(paginateDocx(root)).toMatchObject({ pagesAfter: 3, oversizedBlocks: 1 });
    expect(pages(root)).toEqual([["b0"], ["b100"], ["b2100"]]);
  });

  it("does not paginate a document twice", () => {
    const root = page(block(0, 400) + block(400, 400) + block(800, 400));
    paginateDocx(root);
    const html = root.innerHTML;
    expect(paginateDocx(root)).toMatchObject({ sectionsBefore: 2, pagesAfter: 2, measuredBreaks: 0 });
    expect(root.innerHTML).toBe(html);
  });

  it("numbers pages and source sections across turns as one call does", () => {
    const twoSections = () => {
      const root = page(block(0, 400) + block(400, 400) + block(800, 400));
      root.querySelector(".docx-wrapper")!.append(page(block(0, 900) + block(900, 900)).querySelector("section")!);
      return root;
    };
    const numbers = (root: HTMLElement) =>
      Array.from(root.querySelectorAll<HTMLElement>("section.docx")).map((s) => [s.dataset.veskDocxPage, s.dataset.veskDocxSourceSection]);
    const whole = twoSections();
    const once = paginateDocx(whole);
    const inTurns = twoSections();
    const [first, second] = Array.from(inTurns.querySelectorAll<HTMLElement>("section.docx"));
    const pagination = startPagination();
    pagination.paginate([first]);
    pagination.paginate([second]);
    expect(pagination.counts).toEqual(once);
    expect(numbers(inTurns)).toEqual(numbers(whole));
    expect(numbers(inTurns)).toEqual([["1", "1"], ["2", "1"], ["3", "2"], ["4", "2"]]);
  });

  it("counts a section without an article as skipped and one page", () => {
    const root = document.createElement("div");
    root.innerHTML = `<section class="docx" style="min-height: 1000px"><p>x</p></section>`;
    expect(paginateDocx(root)).toMatchObject({ pagesAfter: 1, skippedSections: 1 });
  });

  const row = (top: number, h: number, text: string, cell = "td", span = "") => `<tr data-top="${top}" data-h="${h}"><${cell}${span}>${text}</${cell}></tr>`;
  it("splits a tall table into copies that repeat its head rows", () => {
    const table = `<table data-top="0" data-h="1700"><thead>${row(0, 100, "H", "th")}</thead><tbody>${row(100, 400, "r1")}${row(500, 400, "r2")}${row(900, 400, "r3")}${row(1300, 400, "r4")}</tbody></table>`;
    const root = page(table);
    expect(paginateDocx(root).tablesSplit).toBe(1);
    const copies = Array.from(root.querySelectorAll("table"));
    expect(copies.map((t) => t.getAttribute("data-vesk-docx-table-chunk"))).toEqual(["1/2", "2/2"]);
    expect(copies.map((t) => Array.from(t.rows).map((r) => r.textContent))).toEqual([
      ["H", "r1", "r2"],
      ["H", "r3", "r4"],
    ]);
    expect(copies.map((t) => t.tHead!.rows[0].getAttribute("data-vesk-repeated-header"))).toEqual([null, "true"]);
  });

  it("never splits a table with a cell spanning rows", () => {
    const table = `<table data-top="0" data-h="1600"><tbody>${row(0, 400, "r1", "td", ' rowspan="2"')}${row(400, 400, "r2")}${row(800, 400, "r3")}${row(1200, 400, "r4")}</tbody></table>`;
    const root = page(table);
    expect(paginateDocx(root)).toMatchObject({ tablesSplit: 0, oversizedBlocks: 1 });
    expect(root.querySelectorAll("table")).toHaveLength(1);
  });
});

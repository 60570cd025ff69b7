import { describe, expect, it } from "vitest";
import { applyShapeEffects } from "./effectPass";
import { restoreTextFormatting } from "./textPass";

// A one-slide model as pptx-preview parses it and the DOM it renders for it.
const o = (order: number, rest: Record<string, unknown> = {}) => ({ ...rest, attrs: { ...((rest.attrs as object) ?? {}), order: String(order) } });

function paragraph(i: number, text: string, pPr: Record<string, unknown> | null, rPr: Record<string, unknown> = {}) {
  return o(i, { ...(pPr ? { "a:pPr": o(0, pPr) } : {}), "a:r": o(1, { "a:rPr": o(0, { attrs: { lang: "en-US", ...((rPr.attrs as object) ?? {}) }, ...rPr }), "a:t": text }) });
}

function build(paragraphs: { text: string; pPr: Record<string, unknown> | null; rPr?: Record<string, unknown>; level?: number }[], spPr: Record<string, unknown> = {}, rotate = 0) {
  const node = {
    source: { "p:spPr": spPr },
    offset: { x: 10, y: 20 },
    extend: { w: 300, h: 100 },
    rotate,
    isTextBox: true,
    textBody: {
      source: { "a:bodyPr": { attrs: {} }, "a:p": paragraphs.map((p, i) => paragraph(i, p.text, p.pPr, p.rPr)) },
      paragraphs: paragraphs.map((p) => ({ props: { buAutoNum: "arabicPeriod", level: String(p.level ?? 0) }, inheritProps: {}, rows: [{ props: {}, text: p.text }] })),
    },
  };
  const pptx = { slides: [{ name: "ppt/slides/slide1.xml", theme: {}, nodes: [node], slideLayout: { nodes: [] }, slideMaster: { nodes: [] } }], defaultTextStyleSource: {} };
  const host = document.createElement("div");
  host.innerHTML = `<div class="pptx-preview-wrapper"><div class="pptx-preview-slide-wrapper pptx-preview-slide-wrapper-0"><div class="slide-wrapper"><div class="shape-wrapper shape-rect" style="position:absolute;left:10px;top:20px;width:300px;height:100px"><svg></svg><div class="text-wrapper">${paragraphs
    .map((p, i) => `<div style="margin: 3px 0 0 0"><p style="font-size: 18px"><span>${i + 1}.</span><span style="font-size: 18px">${p.text}</span></p></div>`)
    .join("")}</div></div></div><div class="slide-layout-wrapper"></div><div class="slide-master-wrapper"></div></div></div>`;
  document.body.appendChild(host);
  return { host, pptx };
}

describe("text pass", () => {
  it("numbers from startAt on, a deeper level in between counts on its own", () => {
    const num = (startAt?: string) => ({ "a:buAutoNum": o(0, { attrs: { type: "arabicPeriod", ...(startAt ? { startAt } : {}) } }) });
    const { host, pptx } = build([
      { text: "a", pPr: num("3") },
      { text: "b", pPr: num() },
      { text: "b1", pPr: { ...num(), attrs: { lvl: "1" } }, level: 1 },
      { text: "c", pPr: num() },
    ]);
    const c = restoreTextFormatting(host, pptx);
    const marks = Array.from(host.querySelectorAll("[data-pptx-auto-number]")).map((s) => s.textContent);
    expect(marks).toEqual(["3.", "4.", "1.", "5."]);
    expect(c.bulletFormatting).toBe(4);
  });

  it("turns an external http link into a link and leaves a slide jump as text", () => {
    const link = (id: string, action?: string) => ({ "a:hlinkClick": o(0, { attrs: { "r:id": id, ...(action ? { action } : {}) } }) });
    const { host, pptx } = build([
      { text: "web", pPr: null, rPr: link("rId1") },
      { text: "jump", pPr: null, rPr: link("rId2", "ppaction://hlinksldjump") },
      { text: "script", pPr: null, rPr: link("rId3") },
    ]);
    const rels = [
      { sourcePart: "ppt/slides/slide1.xml", relationshipId: "rId1", target: "https://example.org/a" },
      { sourcePart: "ppt/slides/slide1.xml", relationshipId: "rId3", target: "javascript:alert(1)" },
    ];
    const c = restoreTextFormatting(host, pptx, rels);
    const a = host.querySelector<HTMLAnchorElement>("a[data-pptx-hyperlink]")!;
    expect([a.textContent, a.href, a.rel, a.getAttribute("data-pptx-hyperlink-target")]).toEqual(["web", "https://example.org/a", "noopener noreferrer", "https://example.org/a"]);
    expect([c.hyperlinkRuns, c.unsupportedHyperlinks]).toEqual([1, 2]);
    expect(host.querySelectorAll("a")).toHaveLength(1);
  });

  it("sets the run's families with their fallbacks", () => {
    const { host, pptx } = build([{ text: "Hi", pPr: null, rPr: { "a:latin": o(1, { attrs: { typeface: "Calibri" } }) } }]);
    restoreTextFormatting(host, pptx);
    expect(host.querySelectorAll("span")[1].style.fontFamily).toBe('"Calibri", "DM Sans"');
  });
});

describe("cached fields", () => {
  it("put a run-less paragraph's field text in place of the renderer's blank, once", () => {
    const { host, pptx } = build([{ text: "x", pPr: null }]);
    const body = (pptx.slides[0].nodes[0] as any).textBody;
    body.source["a:p"] = [o(0, { "a:fld": o(0, { attrs: { type: "slidenum", id: "{1}" }, "a:t": "7" }) })];
    body.paragraphs = [{ props: {}, inheritProps: {}, rows: [] }];
    host.querySelector(".text-wrapper")!.innerHTML = `<div><p style="font-size: 18px"><span>&nbsp;</span></p></div>`;
    expect(restoreTextFormatting(host, pptx).cachedFields).toBe(1);
    expect(restoreTextFormatting(host, pptx).cachedFields).toBe(0);
    const p = host.querySelector(".text-wrapper p")!;
    expect(Array.from(p.children).map((e) => [e.textContent, e.getAttribute("data-pptx-cached-field")])).toEqual([["7", "slidenum"]]);
  });
});

describe("effect pass", () => {
  const shadow = (attrs: Record<string, string>) => ({ "a:effectLst": o(0, { "a:outerShdw": o(0, { attrs, "a:srgbClr": o(0, { attrs: { val: "404040" }, "a:alpha": o(0, { attrs: { val: "60000" } }) }) }) }) });

  it.each([
    ["an outer shadow on the shape's svg", shadow({ blurRad: "12700", dist: "127000", dir: "0" }), 0, "drop-shadow(10px 0px 1px rgba(64, 64, 64, 0.6))", 1, 0],
    ["turned back by the shape's rotation", shadow({ blurRad: "0", dist: "127000", dir: "5400000" }), 90, "drop-shadow(10px 0px 0px rgba(64, 64, 64, 0.6))", 1, 0],
    ["scaled shadow unsupported", shadow({ dist: "127000", sx: "90000" }), 0, "", 0, 1],
  ])("%s", (_n, spPr, rotate, filter, shadows, unsupported) => {
    const { host, pptx } = build([{ text: "x", pPr: null }], spPr, rotate);
    const c = applyShapeEffects(host, pptx);
    expect(host.querySelector("svg")!.style.filter).toBe(filter);
    expect([c.outerShadows, c.unsupportedEffects]).toEqual([shadows, unsupported]);
    applyShapeEffects(host, pptx);
    expect(host.querySelector("svg")!.style.filter).toBe(filter);
  });

  it("gives a rotated shape no reflection", () => {
    const spPr = { "a:effectLst": o(0, { "a:reflection": o(0, { attrs: { endPos: "50000" } }) }) };
    const rotated = build([{ text: "x", pPr: null }], spPr, 30);
    expect(applyShapeEffects(rotated.host, rotated.pptx)).toMatchObject({ reflections: 0, unsupportedEffects: 1 });
    const plain = build([{ text: "x", pPr: null }], spPr, 0);
    expect(applyShapeEffects(plain.host, plain.pptx)).toMatchObject({ reflections: 1, unsupportedEffects: 0 });
    expect(plain.host.querySelectorAll("[data-pptx-reflection-layer]")).toHaveLength(1);
  });
});

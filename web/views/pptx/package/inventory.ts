import type JSZip from "jszip";
import { extractEmfPlusBitmap } from "./emfPlus";
import { resolvePartTarget } from "../../../office/package/partPath";

// A diagnostic census of the DrawingML text, effect and picture features a deck uses, and how far this view
// reproduces each: "restored" (the fidelity passes), "native" (the renderer), "not-yet-restored", or for some
// attributes "nonvisual".

export type Support = "restored" | "native" | "not-yet-restored" | "nonvisual";

export interface Inventory {
  xmlParts: number;
  requestedFonts: string[];
  textElements: { element: string; count: number; support: Support }[];
  textAttributes: { element: string; attribute: string; count: number; support: Support }[];
  features: { id: string; count: number; support: Support }[];
}

const A = "http://schemas.openxmlformats.org/drawingml/2006/main";
const P = "http://schemas.openxmlformats.org/presentationml/2006/main";
const R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

const NATIVE_ELEMENTS = new Set(["p:txBody", "a:bodyPr", "a:p", "a:r", "a:t", "a:br", "a:buNone", "a:noAutofit", "a:normAutofit", "a:spAutoFit"]);
const RESTORED_ELEMENTS = new Set([
  "p:defaultTextStyle", "p:titleStyle", "p:bodyStyle", "p:otherStyle", "a:lstStyle", "a:pPr", "a:defPPr",
  ...Array.from({ length: 9 }, (_, i) => `a:lvl${i + 1}pPr`),
  "a:rPr", "a:defRPr", "a:endParaRPr", "a:fld", "a:lnSpc", "a:spcBef", "a:spcAft", "a:spcPts", "a:spcPct", "a:tabLst",
  "a:buChar", "a:buAutoNum", "a:buFont", "a:buFontTx", "a:buClr", "a:buClrTx", "a:buSzPct", "a:buSzPts", "a:buSzTx",
  "a:latin", "a:ea", "a:cs", "a:sym", "a:noFill", "a:solidFill", "a:highlight", "a:ln", "a:uFill", "a:uFillTx", "a:uLn", "a:uLnTx", "a:hlinkClick",
  "a:srgbClr", "a:scrgbClr", "a:hslClr", "a:prstClr", "a:schemeClr", "a:sysClr", "a:alpha", "a:lumMod", "a:lumOff", "a:shade", "a:tint",
]);
const TEXT_ROOTS = new Set(["p:txBody", "p:defaultTextStyle", "p:titleStyle", "p:bodyStyle", "p:otherStyle"]);

const PPR = ["a:pPr", "a:defPPr", ...Array.from({ length: 9 }, (_, i) => `a:lvl${i + 1}pPr`)];
const RPR = ["a:rPr", "a:defRPr", "a:endParaRPr"];
const FONT = ["a:latin", "a:ea", "a:cs", "a:sym"];
const ATTRS: [string[], Record<string, Support>][] = [
  [["a:bodyPr"], {
    anchor: "native", bIns: "native", lIns: "native", rIns: "native", tIns: "native",
    anchorCtr: "restored", numCol: "restored", rot: "restored", rtlCol: "restored", spcCol: "restored", spcFirstLastPara: "restored", upright: "restored", vert: "restored", wrap: "restored",
  }],
  [PPR, { lvl: "native", algn: "restored", defTabSz: "restored", eaLnBrk: "restored", fontAlgn: "restored", hangingPunct: "restored", indent: "restored", latinLnBrk: "restored", marL: "restored", marR: "restored", rtl: "restored" }],
  [RPR, {
    b: "native", i: "native", sz: "native", baseline: "restored", cap: "restored", kern: "restored", kumimoji: "restored", lang: "restored", spc: "restored", strike: "restored", u: "restored",
    altLang: "nonvisual", bmk: "nonvisual", dirty: "nonvisual", err: "nonvisual", noProof: "nonvisual", smtClean: "nonvisual", smtId: "nonvisual",
  }],
  [FONT, { script: "restored", typeface: "restored", charset: "nonvisual", panose: "nonvisual", pitchFamily: "nonvisual" }],
  [["a:buAutoNum"], { startAt: "restored", type: "restored" }],
  [["a:buChar"], { char: "restored" }],
  [["a:buSzPct", "a:buSzPts"], { val: "restored" }],
  [["a:fld"], { type: "restored", id: "nonvisual" }],
  [["a:t"], { "xml:space": "native" }],
];

const UNDERLINE_RESTORED = new Set(["sng", "dbl", "heavy", "dotted", "dottedHeavy", "dash", "dashHeavy", "dashLong", "dashLongHeavy", "wavy", "wavyHeavy", "none", "words"]);
const AUTONUM_RESTORED = /^(alphaLc|alphaUc|romanLc|romanUc)(ParenBoth|ParenR|Period)$|^arabic(ParenBoth|ParenR|Period|Plain)$|^circleNumDbPlain$/;
const EFFECTS: Record<string, string> = { outerShdw: "outer-shadow", innerShdw: "inner-shadow", glow: "glow", reflection: "reflection", softEdge: "soft-edge", blur: "blur" };
const IMAGE_EFFECTS: Record<string, string> = {
  alphaBiLevel: "image-alpha-bilevel", alphaCeiling: "image-alpha-ceiling", alphaFloor: "image-alpha-floor", alphaInv: "image-alpha-invert", alphaMod: "image-alpha-modulate",
  alphaRepl: "image-alpha-replace", biLevel: "image-bilevel", blur: "image-blur", clrChange: "image-color-change", clrRepl: "image-color-replace", duotone: "image-duotone",
  fillOverlay: "image-fill-overlay", grayscl: "image-grayscale", hsl: "image-hsl", lum: "image-luminance", tint: "image-tint",
};
const ANIMATION = new Set(["anim", "animClr", "animEffect", "animMotion", "animRot", "animScale", "audio", "cmd", "excl", "seq", "set", "video"]);

function qname(el: Element): string {
  if (el.namespaceURI === A) return "a:" + el.localName;
  if (el.namespaceURI === P) return "p:" + el.localName;
  return el.tagName;
}

const truthy = (v: string | null) => v === "1" || v === "true";

class Counter<K> {
  readonly map = new Map<string, { key: K; count: number }>();
  add(id: string, key: K): void {
    const e = this.map.get(id);
    if (e) e.count += 1;
    else this.map.set(id, { key, count: 1 });
  }
}

const FEATURE_SUPPORT: Record<string, Support> = {};
for (const id of "character-spacing run-language run-kumimoji run-capitalization run-kerning run-strike run-baseline run-underline-css run-solid-text-fill run-no-text-fill run-highlight run-text-outline-solid fixed-line-spacing percentage-spacing paragraph-justification paragraph-right-margin paragraph-left-margin paragraph-first-line-indent bullet-character bullet-font bullet-color bullet-size-percentage bullet-size-points bullet-auto-number paragraph-rtl paragraph-font-alignment empty-paragraph-properties edge-paragraph-spacing text-no-wrap text-body-rotation text-columns right-to-left-columns vertical-text-orientation upright-text text-anchor-center color-alpha cached-field hyperlink outer-shadow inner-shadow glow reflection soft-edge blur theme-effect-reference emf-plus-bitmap".split(" ")) FEATURE_SUPPORT[id] = "restored";
for (const id of "east-asian-vertical-text autofit text-box-no-autofit shape-autofit-saved-geometry color-luminance-modulation color-shade color-tint picture-crop gradient-fill custom-geometry image-opacity".split(" ")) FEATURE_SUPPORT[id] = "native";

function countFeatures(doc: Document, name: string, feature: (id: string) => void): void {
  const isTheme = /^ppt\/theme\//.test(name);
  const isMasterLike = /^ppt\/(slideLayouts|slideMasters|notesMasters|handoutMasters)\//.test(name);
  const hf = doc.getElementsByTagNameNS(P, "hf")[0];
  const hfOn = (a: string) => {
    const v = hf?.getAttribute(a);
    return v === null || v === undefined || v === "" || v === "1" || v === "true";
  };
  const all = doc.getElementsByTagName("*");
  for (let i = 0; i < all.length; i++) {
    const el = all[i];
    const q = qname(el);
    const inParagraph = (() => {
      for (let p = el.parentElement; p; p = p.parentElement) if (p.namespaceURI === A && p.localName === "p") return true;
      return false;
    })();
    const at = (n: string) => el.getAttribute(n);
    if (!isTheme && ["a:alpha"].includes(q) && el.parentElement && /Clr$/.test(el.parentElement.localName)) feature("color-alpha");
    if (!isTheme && q === "a:lumMod") feature("color-luminance-modulation");
    if (!isTheme && q === "a:shade") feature("color-shade");
    if (!isTheme && q === "a:tint") feature("color-tint");
    if (q === "a:rPr" && inParagraph) {
      if (at("spc") !== null) feature("character-spacing");
      if ((at("lang") ?? "").trim()) feature("run-language");
      if (["1", "true", "0", "false"].includes(at("kumimoji") ?? "")) feature("run-kumimoji");
      if (["all", "small"].includes(at("cap") ?? "")) feature("run-capitalization");
      if (Number(at("kern")) >= 0 && at("kern") !== null) feature("run-kerning");
      if (["sngStrike", "dblStrike"].includes(at("strike") ?? "")) feature("run-strike");
      if (at("baseline") !== null && Number(at("baseline")) !== 0) feature("run-baseline");
      if (at("u") !== null) feature(UNDERLINE_RESTORED.has(at("u")!) ? "run-underline-css" : "run-underline-complex");
      if (at("normalizeH") !== null && truthy(at("normalizeH"))) feature("run-normalize-height");
      for (const c of Array.from(el.children)) {
        const cq = qname(c);
        if (cq === "a:solidFill") feature("run-solid-text-fill");
        else if (cq === "a:noFill") feature("run-no-text-fill");
        else if (["a:gradFill", "a:blipFill", "a:pattFill", "a:grpFill"].includes(cq)) feature("run-complex-text-fill");
        else if (cq === "a:highlight") feature("run-highlight");
        else if (cq === "a:ln") {
          const simple = Array.from(c.children).every((x) => ["a:noFill", "a:solidFill"].includes(qname(x))) && !c.getAttribute("cmpd");
          feature(simple ? "run-text-outline-solid" : "run-text-outline-complex");
        } else if (cq === "a:hlinkClick") feature("hyperlink");
      }
    }
    if (inParagraph && PPR.includes(q)) {
      if (["just", "justLow", "thaiDist"].includes(at("algn") ?? "")) feature("paragraph-justification");
      if (at("marR") !== null) feature("paragraph-right-margin");
      if (at("marL") !== null) feature("paragraph-left-margin");
      if (at("indent") !== null) feature("paragraph-first-line-indent");
      if (truthy(at("rtl"))) feature("paragraph-rtl");
      if (at("fontAlgn") !== null) feature("paragraph-font-alignment");
    }
    if (inParagraph) {
      if (q === "a:spcPts") feature("fixed-line-spacing");
      else if (q === "a:spcPct") feature("percentage-spacing");
      else if (q === "a:buChar") feature("bullet-character");
      else if (q === "a:buFont") feature("bullet-font");
      else if (q === "a:buClr") feature("bullet-color");
      else if (q === "a:buSzPct") feature("bullet-size-percentage");
      else if (q === "a:buSzPts") feature("bullet-size-points");
      else if (q === "a:buAutoNum") feature(AUTONUM_RESTORED.test(at("type") ?? "") ? "bullet-auto-number" : "bullet-auto-number-complex");
    }
    if (q === "a:endParaRPr" && el.parentElement && qname(el.parentElement) === "a:p") {
      const p = el.parentElement;
      if (!Array.from(p.children).some((c) => ["a:r", "a:br", "a:fld"].includes(qname(c)))) feature("empty-paragraph-properties");
    }
    if (q === "a:fld") {
      const text = Array.from(el.children).find((c) => qname(c) === "a:t")?.textContent ?? "";
      let counts = true;
      if (isMasterLike) {
        const ph = el.closest("sp")?.getElementsByTagNameNS(P, "ph")[0];
        const type = ph?.getAttribute("type");
        const key = type ? ({ dt: "dt", ftr: "ftr", hdr: "hdr", sldNum: "sldNum" } as Record<string, string>)[type] : undefined;
        if (key) counts = !!hf && hfOn(key);
      }
      if (counts) feature(text ? "cached-field" : "dynamic-field");
    }
    if (q === "a:bodyPr") {
      if (truthy(at("spcFirstLastPara"))) feature("edge-paragraph-spacing");
      if (at("wrap") === "none") feature("text-no-wrap");
      if (at("rot") !== null && Number(at("rot")) !== 0) feature("text-body-rotation");
      const vert = at("vert");
      const numCol = Number(at("numCol"));
      if (numCol >= 2 && numCol <= 16 && (!vert || vert === "horz")) feature("text-columns");
      if (truthy(at("rtlCol"))) feature("right-to-left-columns");
      if (vert === "vert" || vert === "vert270" || vert === "mongolianVert") feature("vertical-text-orientation");
      else if (vert === "eaVert") feature("east-asian-vertical-text");
      else if (vert === "wordArtVert" || vert === "wordArtVertRtl") feature("wordart-vertical-text");
      if (truthy(at("upright"))) feature("upright-text");
      if (truthy(at("anchorCtr"))) feature("text-anchor-center");
    }
    if (q === "a:normAutofit") feature("autofit");
    if (q === "a:noAutofit") feature("text-box-no-autofit");
    if (q === "a:spAutoFit") feature("shape-autofit-saved-geometry");
    if (q === "a:prstTxWarp") feature("preset-text-warp");
    if (q === "a:srcRect" && Array.from(el.attributes).length) feature("picture-crop");
    if (q === "a:gradFill") feature("gradient-fill");
    if (q === "a:custGeom") feature("custom-geometry");
    if (q === "a:alphaModFix") feature("image-opacity");
    if (!isTheme && q === "a:scene3d") feature("3d-scene");
    if (!isTheme && q === "a:sp3d") feature("3d-shape");
    if (!isTheme && q === "a:effectDag") feature("effect-graph");
    if (q === "a:effectRef" && Number(at("idx")) > 0 && !isTheme) feature("theme-effect-reference");
    if (q === "a:effectLst" && !isTheme) for (const c of Array.from(el.children)) if (EFFECTS[c.localName] && c.namespaceURI === A) feature(EFFECTS[c.localName]);
    if (q === "a:blip") for (const c of Array.from(el.children)) if (IMAGE_EFFECTS[c.localName] && c.namespaceURI === A) feature(IMAGE_EFFECTS[c.localName]);
    if (q === "p:transition" && el.children.length) feature("transition");
    if (q === "p:timing" && Array.from(el.getElementsByTagName("*")).some((c) => c.namespaceURI === P && ANIMATION.has(c.localName))) feature("animation");
  }
}

function countText(doc: Document, element: (q: string) => void, attribute: (q: string, a: string) => void): void {
  const visit = (el: Element, inside: boolean) => {
    const q = qname(el);
    const here = inside || TEXT_ROOTS.has(q);
    if (here) {
      element(q);
      for (const a of Array.from(el.attributes)) {
        if (a.name.startsWith("xmlns") || a.name === "order") continue;
        attribute(q, a.name);
      }
    }
    for (const c of Array.from(el.children)) visit(c, here);
  };
  if (doc.documentElement) visit(doc.documentElement, false);
}

function elementSupport(q: string): Support {
  if (NATIVE_ELEMENTS.has(q)) return "native";
  if (RESTORED_ELEMENTS.has(q)) return "restored";
  return "not-yet-restored";
}

function attributeSupport(q: string, a: string): Support {
  for (const [elements, table] of ATTRS) if (elements.includes(q) && table[a]) return table[a];
  return "not-yet-restored";
}

const byCodeUnit = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export async function buildInventory(zip: JSZip, parse: (xml: string) => Document = defaultParse): Promise<Inventory> {
  const names = Object.keys(zip.files).filter((n) => n.startsWith("ppt/") && n.endsWith(".xml") && !zip.files[n].dir);
  const features = new Counter<string>();
  const elements = new Counter<string>();
  const attributes = new Counter<[string, string]>();
  const fonts = new Set<string>();
  const probed = { count: 0 };
  for (const name of names) {
    const doc = parse(await zip.files[name].async("string"));
    if (doc.getElementsByTagName("parsererror").length) throw new Error("invalid PPTX XML");
    countFeatures(doc, name, (id) => features.add(id, id));
    countText(doc, (q) => elements.add(q, q), (q, a) => attributes.add(q + "@" + a, [q, a]));
    for (const tag of ["latin", "ea", "cs", "sym"]) {
      const list = doc.getElementsByTagNameNS(A, tag);
      for (let i = 0; i < list.length; i++) {
        const face = list[i].getAttribute("typeface");
        if (face) fonts.add(face);
      }
    }
    await countMetafiles(zip, name, doc, probed, (id) => features.add(id, id));
  }
  const support = (id: string): Support => FEATURE_SUPPORT[id] ?? "not-yet-restored";
  return {
    xmlParts: names.length,
    requestedFonts: [...fonts].sort(byCodeUnit),
    textElements: [...elements.map.values()].map(({ key, count }) => ({ element: key, count, support: elementSupport(key) })).sort((a, b) => byCodeUnit(a.element, b.element)),
    textAttributes: [...attributes.map.values()]
      .map(({ key: [element, attribute], count }) => ({ element, attribute, count, support: attributeSupport(element, attribute) }))
      .sort((a, b) => byCodeUnit(a.element, b.element) || byCodeUnit(a.attribute, b.attribute)),
    features: [...features.map.values()].map(({ key, count }) => ({ id: key, count, support: support(key) })).sort((a, b) => byCodeUnit(a.id, b.id)),
  };
}

const emfProbes = new WeakMap<JSZip, Map<string, boolean>>();

async function countMetafiles(zip: JSZip, name: string, doc: Document, probed: { count: number }, feature: (id: string) => void): Promise<void> {
  const slash = name.lastIndexOf("/");
  const relsName = `${name.slice(0, slash)}/_rels/${name.slice(slash + 1)}.rels`;
  const rels = zip.file(relsName);
  if (!rels) return;
  const relsDoc = defaultParse(await rels.async("string"));
  const used = new Set<string>();
  const all = doc.getElementsByTagName("*");
  for (let i = 0; i < all.length; i++) for (const a of Array.from(all[i].attributes)) if (a.namespaceURI === R) used.add(a.value);
  let cache = emfProbes.get(zip);
  if (!cache) emfProbes.set(zip, (cache = new Map()));
  for (const rel of Array.from(relsDoc.getElementsByTagName("Relationship"))) {
    if (!/\/image$/.test(rel.getAttribute("Type") ?? "") || rel.getAttribute("TargetMode") === "External" || !used.has(rel.getAttribute("Id") ?? "")) continue;
    const target = resolvePartTarget(name.slice(0, slash), rel.getAttribute("Target") ?? "");
    if (!target || !target.startsWith("ppt/") || !/\.(emf|wmf)$/i.test(target)) continue;
    let ok = cache.get(target);
    if (ok === undefined) {
      ok = false;
      const entry = zip.file(target);
      if (entry && /\.emf$/i.test(target) && probed.count < 16) {
        probed.count += 1;
        const data = await entry.async("uint8array");
        ok = data.length <= 20 * 1024 * 1024 && extractEmfPlusBitmap(data) !== null;
      }
      cache.set(target, ok);
    }
    feature(ok ? "emf-plus-bitmap" : "metafile-image");
  }
}

function defaultParse(xml: string): Document {
  return new DOMParser().parseFromString(xml, "application/xml");
}

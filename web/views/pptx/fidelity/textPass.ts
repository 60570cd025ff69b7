import { autoNumberText, NumberingCounters } from "./autoNumber";
import { attr, list, percentage, resolveDrawingColor, type XmlNode } from "./colors";
import { cssFontFamily, runFamilies, themeFontsOf } from "./fontFamilies";
import { Matcher, slideLayers, type ModelNode } from "./match";

// The text pass: what pptx-preview leaves out of DrawingML text, restored on its rendered DOM with its parsed
// model as the guide. A value it cannot use leaves the element as the renderer made it.

export interface TextCounters {
  lineSpacing: number;
  characterSpacing: number;
  paragraphTopMargin: number;
  paragraphSpacing: number;
  paragraphJustification: number;
  paragraphLayout: number;
  bulletFormatting: number;
  textBodyProperties: number;
  endParagraphRuns: number;
  fontFamilyRuns: number;
  extraTypographyRuns: number;
  cachedFields: number;
  hyperlinkRuns: number;
  unsupportedHyperlinks: number;
}

export interface HyperlinkRel {
  sourcePart: string;
  relationshipId: string;
  target: string;
}

const emptyCounters = (): TextCounters => ({
  lineSpacing: 0, characterSpacing: 0, paragraphTopMargin: 0, paragraphSpacing: 0, paragraphJustification: 0, paragraphLayout: 0, bulletFormatting: 0,
  textBodyProperties: 0, endParagraphRuns: 0, fontFamilyRuns: 0, extraTypographyRuns: 0, cachedFields: 0, hyperlinkRuns: 0, unsupportedHyperlinks: 0,
});

const int = (v: string | undefined): number | null => (v !== undefined && /^[+-]?\d+$/.test(v.trim()) ? Number(v) : null);
const truthy = (v: string | undefined) => v === "1" || v === "true";
const falsy = (v: string | undefined) => v === "0" || v === "false";

export interface ChainContext {
  kind: "slide" | "layout" | "master";
  defaultTextStyle?: XmlNode;
  master?: ModelNode;
  layout?: ModelNode;
}

function levelKey(level: number): string {
  return `a:lvl${level + 1}pPr`;
}

function placeholderMatch(nodes: ModelNode[] | undefined, node: ModelNode): ModelNode | undefined {
  if (!nodes || (!node.type && node.idx === undefined)) return undefined;
  const flat: ModelNode[] = [];
  const walk = (ns: ModelNode[]) => ns.forEach((n) => (Array.isArray(n.nodes) ? walk(n.nodes) : flat.push(n)));
  walk(nodes);
  return (node.type ? flat.find((n) => n.type === node.type) : undefined) ?? (node.idx !== undefined ? flat.find((n) => n.idx === node.idx) : undefined);
}

// The paragraph property elements that apply, most general first.
export function paragraphStyleChain(node: ModelNode, textBody: XmlNode, paragraph: XmlNode, rendererParagraph: ModelNode | undefined, ctx: ChainContext): XmlNode[] {
  const rawLevel = int(attr(paragraph["a:pPr"], "lvl")) ?? int(String(rendererParagraph?.props?.level ?? "")) ?? 0;
  const level = Math.min(8, Math.max(0, rawLevel));
  const chain: XmlNode[] = [];
  const push = (style: XmlNode | undefined) => {
    if (!style) return;
    const el = style[levelKey(level)] ?? (chain.length === 0 ? style["a:defPPr"] : undefined);
    if (el) chain.push(el);
  };
  const masterSource = ctx.master?.source?.["p:sldMaster"] ?? ctx.master?.source;
  const styles = masterSource?.["p:txStyles"];
  const t = node.type;
  if (node.isTextBox || !t && node.idx === undefined) push(ctx.defaultTextStyle);
  else if (t === "title" || t === "ctrTitle" || t === "subTitle") push(styles?.["p:titleStyle"]);
  else if (t === "body" || (!t && node.idx !== undefined)) push(styles?.["p:bodyStyle"]);
  else push(styles?.["p:otherStyle"]);
  if (ctx.kind !== "master") push(placeholderMatch(ctx.master?.nodes, node)?.textBody?.source?.["a:lstStyle"]);
  if (ctx.kind === "slide") push(placeholderMatch(ctx.layout?.nodes, node)?.textBody?.source?.["a:lstStyle"]);
  push(textBody["a:lstStyle"]);
  if (paragraph["a:pPr"]) chain.push(paragraph["a:pPr"]);
  return chain;
}

function lastWith(chain: XmlNode[], names: string[]): XmlNode | undefined {
  for (let i = chain.length - 1; i >= 0; i--) if (names.some((n) => chain[i][n] !== undefined)) return chain[i];
  return undefined;
}

function lastAttr(chain: XmlNode[], name: string): string | undefined {
  for (let i = chain.length - 1; i >= 0; i--) {
    const v = attr(chain[i], name);
    if (v !== undefined) return v;
  }
  return undefined;
}

function spacing(el: XmlNode | undefined, fontSize: number): number | null {
  if (!el) return null;
  const pts = int(attr(el["a:spcPts"], "val"));
  if (pts !== null) return pts >= 0 ? pts / 100 : null;
  const pct = percentage(attr(el["a:spcPct"], "val"));
  return pct !== null && pct >= 0 ? pct * fontSize : null;
}

function mergedRunDefaults(chain: XmlNode[]): XmlNode {
  const out: XmlNode = { attrs: {} };
  for (const entry of chain) {
    const d = entry["a:defRPr"];
    if (!d) continue;
    Object.assign(out.attrs, d.attrs ?? {});
    for (const [k, v] of Object.entries(d)) if (k !== "attrs") out[k] = v;
  }
  return out;
}

interface RunItem {
  kind: "r" | "br" | "fld";
  el: XmlNode;
  order: number;
}

function paragraphItems(p: XmlNode): RunItem[] {
  const items: RunItem[] = [];
  for (const [key, kind] of [["a:r", "r"], ["a:br", "br"], ["a:fld", "fld"]] as const) for (const el of list(p[key])) items.push({ kind, el, order: Number(el.attrs?.order ?? 0) });
  return items.sort((a, b) => a.order - b.order);
}

const UNDERLINES: Record<string, string> = { sng: "solid", dbl: "double", heavy: "solid", dotted: "dotted", dottedHeavy: "dotted", dash: "dashed", dashHeavy: "dashed", dashLong: "dashed", dashLongHeavy: "dashed", wavy: "wavy", wavyHeavy: "wavy" };
const SAFE_LINK = /^(https?:|mailto:)/i;

// `only` names the slides to restore (by index), for slides drawn one by one; all drawn slides without it.
export function restoreTextFormatting(host: HTMLElement, pptx: ModelNode, hyperlinks: readonly HyperlinkRel[] = [], only?: readonly number[]): TextCounters {
  const counters = emptyCounters();
  const slides: ModelNode[] = Array.isArray(pptx?.slides) ? pptx.slides : [];
  slides.forEach((slide, index) => {
    if (only && !only.includes(index)) return;
    const theme = slide.theme;
    const fonts = themeFontsOf(theme);
    for (const { layer, nodes, kind, part } of slideLayers(host, slide, index)) {
      const matcher = new Matcher(layer);
      const ctx: ChainContext = { kind, defaultTextStyle: pptx.defaultTextStyleSource, master: slide.slideMaster, layout: slide.slideLayout };
      const visit = (ns: ModelNode[], scope: Element, rotation: number) => {
        for (const node of ns) {
          if (Array.isArray(node.nodes)) {
            const g = matcher.find(node, scope);
            visit(node.nodes, g ?? scope, rotation + (node.rotate ?? 0));
            continue;
          }
          if (!node.textBody?.source) continue;
          const el = matcher.find(node, scope);
          if (!el) continue;
          try {
            restoreShapeText(el, node, rotation + (node.rotate ?? 0), ctx, theme, fonts, hyperlinks.filter((h) => h.sourcePart === part), counters);
          } catch {
            // one shape that cannot be restored stays as rendered
          }
        }
      };
      visit(nodes, layer, 0);
    }
  });
  return counters;
}

function restoreShapeText(el: HTMLElement, node: ModelNode, rotation: number, ctx: ChainContext, theme: ModelNode, fonts: ReturnType<typeof themeFontsOf>, links: HyperlinkRel[], c: TextCounters): void {
  const wrapper = el.querySelector<HTMLElement>(":scope > .text-wrapper") ?? el.querySelector<HTMLElement>(".text-wrapper");
  if (!wrapper) return;
  const body: XmlNode = node.textBody.source;
  const bodyPr: XmlNode | undefined = body["a:bodyPr"];
  const paragraphs = list(body["a:p"]);
  const rendered: ModelNode[] = node.textBody.paragraphs ?? [];
  const blocks = Array.from(wrapper.children) as HTMLElement[];
  applyBodyProperties(wrapper, el, node, bodyPr, rotation, c);
  const fontScale = (() => {
    const s = percentage(attr(bodyPr?.["a:normAutofit"], "fontScale"));
    return s !== null && s > 0 && s <= 1 ? s : 1;
  })();
  const edgeSpacing = truthy(attr(bodyPr, "spcFirstLastPara"));
  const counters = new NumberingCounters();
  paragraphs.forEach((p, i) => {
    const block = blocks[i];
    const pEl = block?.querySelector<HTMLElement>("p");
    if (!block || !pEl) return;
    const rp = rendered[i];
    const chain = paragraphStyleChain(node, body, p, rp, ctx);
    const defaults = mergedRunDefaults(chain);
    const items = paragraphItems(p);
    const runs = items.filter((x) => x.kind === "r");
    const firstSz = int(attr(list(runs[0]?.el["a:rPr"])[0], "sz")) ?? int(attr(defaults, "sz"));
    const fontSize = parseFloat(pEl.style.fontSize) || (firstSz ? firstSz / 100 : 18);

    // Line spacing in points.
    const lnPts = int(attr(lastWith(chain, ["a:lnSpc"])?.["a:lnSpc"]?.["a:spcPts"], "val"));
    if (lnPts !== null && lnPts > 0) {
      pEl.style.lineHeight = `${lnPts / 100}px`;
      c.lineSpacing += 1;
    }
    if (attr(bodyPr, "anchor") === "t" && attr(bodyPr, "tIns") === "0" && parseFloat(block.style.marginTop) === Math.floor(0.2 * fontSize) && block.style.marginTop) {
      block.style.marginTop = "0px";
      c.paragraphTopMargin += 1;
    }

    // Space before and after.
    const before = spacing(lastWith(chain, ["a:spcBef"])?.["a:spcBef"], fontSize);
    const after = spacing(lastWith(chain, ["a:spcAft"])?.["a:spcAft"], fontSize);
    if (before !== null || after !== null) {
      if (before !== null && (i > 0 || edgeSpacing)) block.style.paddingTop = `${before}px`;
      if (after !== null && (i < paragraphs.length - 1 || edgeSpacing)) block.style.paddingBottom = `${after}px`;
      c.paragraphSpacing += 1;
    }

    const algn = lastAttr(chain, "algn") ?? rp?.props?.align;
    if (algn === "just" || algn === "justLow" || algn === "thaiDist") {
      pEl.style.textAlign = "justify";
      if (algn === "thaiDist") pEl.style.textAlignLast = "justify";
      c.paragraphJustification += 1;
    }
    if (applyParagraphLayout(pEl, chain)) c.paragraphLayout += 1;

    // Runs line up with their spans.
    const elements = Array.from(pEl.children) as HTMLElement[];
    const rows: ModelNode[] = rp?.rows ?? [];
    const flow = items.filter((x) => x.kind !== "fld");
    const tail = elements.slice(elements.length - flow.length);
    const linedUp =
      flow.length === rows.length &&
      elements.length >= flow.length &&
      flow.every((x, k) => (x.kind === "br" ? tail[k].tagName === "BR" : tail[k].tagName === "SPAN" || tail[k].tagName === "A"));
    const lead = linedUp ? elements.slice(0, elements.length - flow.length) : [];

    // Bullets and numbering.
    const hasBullet = !!(rp?.props?.buAutoNum || rp?.props?.buChar || rp?.inheritProps?.buAutoNum || rp?.inheritProps?.buChar);
    if (runs.length && hasBullet && lead.length === 1 && lead[0].tagName === "SPAN") {
      if (applyBullet(lead[0], chain, rp, counters, rawLevel(p, rp), theme, fonts, tail, fontSize)) c.bulletFormatting += 1;
    }

    if (linedUp) {
      flow.forEach((item, k) => {
        if (item.kind !== "r") return;
        const span = tail[k];
        const rPr: XmlNode = list(item.el["a:rPr"])[0] ?? { attrs: {} };
        const spc = int(attr(rPr, "spc") ?? attr(defaults, "spc"));
        if (spc !== null && spc >= -400000 && spc <= 400000 && attr(rPr, "spc") !== undefined) {
          span.style.letterSpacing = `${spc / 100}px`;
          c.characterSpacing += 1;
        }
        const text = String(list(item.el["a:t"])[0] ?? item.el["a:t"] ?? span.textContent ?? "");
        const result = applyRun(span, rPr, defaults, rows[k], text || span.textContent || "", fontScale, theme, fonts, links, c);
        if (result) tail[k] = result;
      });
    }
    const fields = items.filter((x) => x.kind === "fld" && fieldText(x.el));
    if (fields.length && (linedUp || !runs.length) && !pEl.querySelector("[data-pptx-cached-field]")) {
      if (!runs.length) for (const blank of Array.from(pEl.querySelectorAll("span"))) if (/^[\s\u00a0]*$/.test(blank.textContent ?? "")) blank.remove();
      const slots = runs.length ? tail : [];
      for (const f of fields) {
        const before = items.slice(0, items.indexOf(f)).filter((x) => x.kind !== "fld").length;
        const span = pEl.ownerDocument.createElement("span");
        span.textContent = fieldText(f.el);
        span.setAttribute("data-pptx-cached-field", attr(f.el, "type") || "field");
        const rPr: XmlNode = list(f.el["a:rPr"])[0] ?? { attrs: {} };
        const next = slots[before];
        if (next && next.parentElement === pEl) pEl.insertBefore(span, next);
        else pEl.appendChild(span);
        applyRun(span, rPr, defaults, undefined, span.textContent ?? "", 1, theme, fonts, [], c);
        c.cachedFields += 1;
      }
    }
    if (!runs.length && !fields.length) {
      const end = list(p["a:endParaRPr"])[0];
      const span = pEl.querySelector<HTMLElement>("span");
      const sz = int(attr(end, "sz"));
      if (end && span && sz !== null && sz > 0) {
        const old = fontSize;
        const next = sz / 100;
        span.style.fontSize = `${next}px`;
        pEl.style.fontSize = `${next}px`;
        if (block.style.marginTop && parseFloat(block.style.marginTop) === Math.floor(0.2 * old)) block.style.marginTop = `${Math.floor(0.2 * next)}px`;
        c.endParagraphRuns += 1;
      }
    }
  });
}

function fieldText(el: XmlNode): string {
  const t = el["a:t"];
  return typeof t === "string" ? t : typeof t?.[0] === "string" ? t[0] : "";
}

function rawLevel(p: XmlNode, rp: ModelNode | undefined): number {
  const l = int(attr(p["a:pPr"], "lvl")) ?? int(String(rp?.props?.level ?? "")) ?? 0;
  return Math.min(8, Math.max(0, l));
}

function applyBodyProperties(wrapper: HTMLElement, shape: HTMLElement, node: ModelNode, bodyPr: XmlNode | undefined, rotation: number, c: TextCounters): void {
  if (!bodyPr) return;
  let changed = false;
  if (attr(bodyPr, "wrap") === "none") {
    wrapper.style.whiteSpace = "nowrap";
    wrapper.style.wordBreak = "normal";
    changed = true;
  }
  const rot = int(attr(bodyPr, "rot"));
  const deg = rot !== null ? rot / 60000 : 0;
  if (rot !== null && deg !== 0 && Math.abs(deg) <= 360 && !wrapper.hasAttribute("data-pptx-text-rotation")) {
    wrapper.style.transformOrigin = "50% 50%";
    wrapper.style.transform = `${wrapper.style.transform} rotate(${deg}deg)`.trim();
    wrapper.setAttribute("data-pptx-text-rotation", String(deg));
    changed = true;
  }
  if (truthy(attr(bodyPr, "upright")) && !wrapper.hasAttribute("data-pptx-upright")) {
    const total = rotation + deg;
    if (total) wrapper.style.transform = `${wrapper.style.transform} rotate(${-total}deg)`.trim();
    wrapper.setAttribute("data-pptx-upright", String(total));
    changed = true;
  }
  const vert = attr(bodyPr, "vert");
  const modes: Record<string, [string, string]> = { vert: ["vertical-rl", "sideways"], vert270: ["sideways-lr", ""], mongolianVert: ["vertical-lr", "mixed"] };
  const height = node.extend?.h;
  if (vert && modes[vert]) {
    wrapper.style.writingMode = modes[vert][0];
    if (modes[vert][1]) wrapper.style.textOrientation = modes[vert][1];
    if (height) wrapper.style.height = `${height}px`;
    changed = true;
  }
  const numCol = int(attr(bodyPr, "numCol"));
  if (numCol !== null && numCol >= 2 && numCol <= 16 && (!vert || vert === "horz")) {
    wrapper.style.columnCount = String(numCol);
    wrapper.style.columnGap = `${(int(attr(bodyPr, "spcCol")) ?? 0) / 12700}px`;
    wrapper.style.columnFill = "auto";
    if (height) wrapper.style.height = `${height}px`;
    if (truthy(attr(bodyPr, "rtlCol"))) wrapper.style.direction = "rtl";
    changed = true;
  }
  if (truthy(attr(bodyPr, "anchorCtr")) && !wrapper.hasAttribute("data-pptx-anchor-center")) {
    const width = node.extend?.w ?? 0;
    wrapper.style.left = `${width / 2}px`;
    wrapper.style.width = "fit-content";
    wrapper.style.maxWidth = `${width}px`;
    wrapper.style.transform = `translateX(-50%) ${wrapper.style.transform}`.trim();
    wrapper.setAttribute("data-pptx-anchor-center", "1");
    changed = true;
  }
  void shape;
  if (changed) c.textBodyProperties += 1;
}

function applyParagraphLayout(p: HTMLElement, chain: XmlNode[]): boolean {
  let changed = false;
  const marL = int(lastAttr(chain, "marL"));
  if (marL !== null && marL >= 0) (p.style.paddingLeft = `${marL / 12700}px`), (changed = true);
  const indent = int(lastAttr(chain, "indent"));
  if (indent !== null) (p.style.textIndent = `${indent / 12700}px`), (changed = true);
  const marR = int(lastAttr(chain, "marR"));
  if (marR !== null && marR >= 0) (p.style.paddingRight = `${marR / 12700}px`), (changed = true);
  const latin = lastAttr(chain, "latinLnBrk");
  const ea = lastAttr(chain, "eaLnBrk");
  if (latin !== undefined || ea !== undefined) {
    const mode = truthy(latin) ? "break-all" : falsy(ea) ? "keep-all" : "normal";
    p.style.wordBreak = mode;
    for (const s of Array.from(p.querySelectorAll<HTMLElement>("span"))) s.style.wordBreak = mode;
    changed = true;
  }
  const tab = int(lastAttr(chain, "defTabSz"));
  if (tab !== null && tab >= 0) (p.style.tabSize = `${tab / 12700}px`), (changed = true);
  const hanging = lastAttr(chain, "hangingPunct");
  if (hanging !== undefined) {
    p.style.setProperty("hanging-punctuation", truthy(hanging) ? "allow-end" : "none");
    changed = true;
  }
  if (truthy(lastAttr(chain, "rtl"))) {
    p.style.direction = "rtl";
    if (lastAttr(chain, "algn") === undefined) p.style.textAlign = "right";
    changed = true;
  }
  const fa = lastAttr(chain, "fontAlgn");
  const va = fa ? ({ t: "top", ctr: "middle", base: "baseline", b: "bottom" } as Record<string, string>)[fa] : undefined;
  if (va) {
    for (const s of Array.from(p.querySelectorAll<HTMLElement>("span"))) s.style.verticalAlign = va;
    changed = true;
  }
  return changed;
}

function applyBullet(span: HTMLElement, chain: XmlNode[], rp: ModelNode | undefined, counters: NumberingCounters, level: number, theme: ModelNode, fonts: ReturnType<typeof themeFontsOf>, runs: HTMLElement[], fontSize: number): boolean {
  const decider = lastWith(chain, ["a:buNone", "a:buChar", "a:buAutoNum", "a:buBlip"]);
  let changed = false;
  const auto = decider?.["a:buAutoNum"];
  const scheme = attr(auto, "type") ?? (decider ? undefined : (rp?.props?.buAutoNum ?? rp?.inheritProps?.buAutoNum));
  if (auto || (!decider && scheme)) {
    const startAt = int(attr(auto, "startAt"));
    const value = counters.next(level, startAt, scheme ?? "");
    const label = scheme ? autoNumberText(scheme, value) : null;
    if (label !== null) {
      span.textContent = label;
      span.setAttribute("data-pptx-auto-number", scheme!);
      span.setAttribute("data-pptx-auto-number-value", String(value));
      changed = true;
    }
  } else {
    const ch = attr(decider?.["a:buChar"], "char") ?? (decider ? undefined : (rp?.props?.buChar ?? rp?.inheritProps?.buChar));
    if (ch) {
      span.textContent = ch;
      span.setAttribute("data-pptx-bullet-character", ch);
      changed = true;
    }
  }
  const fontHolder = lastWith(chain, ["a:buFont", "a:buFontTx"]);
  const face = attr(fontHolder?.["a:buFont"], "typeface");
  if (face) {
    const names = runFamilies(span.textContent ?? "", { latin: { attrs: { typeface: face } }, sym: { attrs: { typeface: face } } }, fonts);
    if (names.length) (span.style.fontFamily = cssFontFamily(names)), (changed = true);
  }
  const pts = int(attr(lastWith(chain, ["a:buSzPts"])?.["a:buSzPts"], "val"));
  const pct = percentage(attr(lastWith(chain, ["a:buSzPct"])?.["a:buSzPct"], "val"));
  const base = parseFloat(runs.find((r) => r.tagName !== "BR")?.style.fontSize ?? "") || fontSize;
  if (pts !== null && pts > 0) (span.style.fontSize = `${pts / 100}px`), (changed = true);
  else if (pct !== null && pct > 0) (span.style.fontSize = `${pct * base}px`), (changed = true);
  const colorHolder = lastWith(chain, ["a:buClr", "a:buClrTx"]);
  const color = colorHolder?.["a:buClr"] ? resolveDrawingColor(colorHolder["a:buClr"], theme) : null;
  if (color) (span.style.color = color), (changed = true);
  return changed;
}

function pick(rPr: XmlNode, defaults: XmlNode, names: string[]): XmlNode {
  return names.some((n) => rPr[n] !== undefined) ? rPr : defaults;
}

function applyRun(span: HTMLElement, rPr: XmlNode, defaults: XmlNode, row: ModelNode | undefined, text: string, fontScale: number, theme: ModelNode, fonts: ReturnType<typeof themeFontsOf>, links: HyperlinkRel[], c: TextCounters): HTMLElement | null {
  const a = (n: string) => attr(rPr, n) ?? attr(defaults, n);
  let typo = false;
  const sz = int(a("sz"));
  if (sz !== null && sz > 0) span.style.fontSize = `${(sz / 100) * fontScale}px`;
  const b = a("b");
  if (truthy(b)) span.style.fontWeight = "bold";
  else if (falsy(b)) span.style.fontWeight = "normal";
  const i = a("i");
  if (truthy(i)) span.style.fontStyle = "italic";
  else if (falsy(i)) span.style.fontStyle = "normal";
  const lang = (row?.props?.lang ?? a("lang") ?? "").trim();
  if (lang) (span.lang = lang), (typo = true);
  const src = pick(rPr, defaults, ["a:latin", "a:ea", "a:cs", "a:sym"]);
  const families = runFamilies(text, { latin: src["a:latin"], ea: src["a:ea"], cs: src["a:cs"], sym: src["a:sym"], rendererTypeface: row?.props?.typeface, lang }, fonts);
  if (families.length) {
    span.style.fontFamily = cssFontFamily(families);
    c.fontFamilyRuns += 1;
  }
  const kum = a("kumimoji");
  if (truthy(kum)) (span.style.textCombineUpright = "all"), (typo = true);
  else if (falsy(kum)) (span.style.textCombineUpright = "none"), (typo = true);
  const cap = a("cap");
  if (cap === "all") (span.style.textTransform = "uppercase"), (typo = true);
  else if (cap === "small") (span.style.fontVariant = "small-caps"), (typo = true);
  const kern = int(a("kern"));
  if (kern !== null && kern >= 0) {
    const size = parseFloat(span.style.fontSize) || 18;
    span.style.fontKerning = size * 100 >= kern ? "normal" : "none";
    typo = true;
  }
  const lines: string[] = [];
  const strike = a("strike");
  if (strike === "sngStrike" || strike === "dblStrike") lines.push("line-through");
  const u = a("u");
  if (u && u !== "none" && u !== "words" && UNDERLINES[u]) lines.push("underline");
  if (lines.length || strike === "noStrike" || u === "none") {
    span.style.textDecorationLine = lines.length ? lines.join(" ") : "none";
    if (strike === "dblStrike" || u === "dbl") span.style.textDecorationStyle = "double";
    else if (u && UNDERLINES[u]) span.style.textDecorationStyle = UNDERLINES[u];
    if (u && /Heavy$|^heavy$/.test(u)) span.style.textDecorationThickness = "0.12em";
    if (u && UNDERLINES[u]) span.style.textDecorationSkipInk = "none";
    const uFill = pick(rPr, defaults, ["a:uFill", "a:uFillTx"]);
    const uColor = uFill["a:uFill"] ? resolveDrawingColor(uFill["a:uFill"]["a:solidFill"] ?? uFill["a:uFill"], theme) : null;
    if (uColor) span.style.textDecorationColor = uColor;
    const uLn = pick(rPr, defaults, ["a:uLn", "a:uLnTx"])["a:uLn"];
    const w = int(attr(uLn, "w"));
    if (w !== null && w > 0) span.style.textDecorationThickness = `${w / 12700}px`;
    typo = true;
  }
  const baseline = int(a("baseline"));
  if (baseline !== null && baseline !== 0 && Math.abs(baseline) <= 100000) (span.style.verticalAlign = `${baseline / 1000}%`), (typo = true);
  const fill = pick(rPr, defaults, ["a:noFill", "a:solidFill", "a:gradFill", "a:blipFill", "a:pattFill", "a:grpFill"]);
  if (fill["a:noFill"] !== undefined) (span.style.color = "transparent"), (typo = true);
  else if (fill["a:solidFill"]) {
    const color = resolveDrawingColor(fill["a:solidFill"], theme);
    if (color) (span.style.color = color), (typo = true);
  }
  const hl = pick(rPr, defaults, ["a:highlight"])["a:highlight"];
  const hlColor = hl ? resolveDrawingColor(hl, theme) : null;
  if (hlColor) (span.style.backgroundColor = hlColor), (typo = true);
  const ln = pick(rPr, defaults, ["a:ln"])["a:ln"];
  if (ln) {
    if (ln["a:noFill"] !== undefined) (span.style.webkitTextStrokeWidth = "0"), (typo = true);
    else if (ln["a:solidFill"]) {
      const color = resolveDrawingColor(ln["a:solidFill"], theme);
      const w = int(attr(ln, "w"));
      if (color) {
        span.style.webkitTextStrokeColor = color;
        span.style.webkitTextStrokeWidth = `${w !== null && w > 0 ? w / 12700 : 1}px`;
        typo = true;
      }
    }
  }
  if (typo) c.extraTypographyRuns += 1;
  const click = rPr["a:hlinkClick"];
  if (click) return applyLink(span, click, links, c);
  return null;
}

function applyLink(span: HTMLElement, click: XmlNode, links: HyperlinkRel[], c: TextCounters): HTMLElement | null {
  const id = Object.entries(click.attrs ?? {}).find(([k]) => k === "r:id" || k.endsWith(":id"))?.[1] as string | undefined;
  const action = attr(click, "action");
  const rel = id ? links.find((l) => l.relationshipId === id) : undefined;
  let url: URL | null = null;
  try {
    url = rel ? new URL(rel.target) : null;
  } catch {
    url = null;
  }
  if (span.tagName === "A" && rel && span.getAttribute("data-pptx-hyperlink-target") === rel.target) return null;
  if (!rel || !url || !SAFE_LINK.test(url.protocol) || (action !== undefined && action !== "" && action !== "ppaction://hlinkfile")) {
    c.unsupportedHyperlinks += 1;
    return null;
  }
  const a = span.ownerDocument.createElement("a");
  for (const at of Array.from(span.attributes)) a.setAttribute(at.name, at.value);
  while (span.firstChild) a.appendChild(span.firstChild);
  a.href = url.href;
  a.target = "_blank";
  a.rel = "noopener noreferrer";
  a.setAttribute("data-pptx-hyperlink", id!);
  a.setAttribute("data-pptx-hyperlink-target", rel.target);
  span.replaceWith(a);
  c.hyperlinkRuns += 1;
  return a;
}

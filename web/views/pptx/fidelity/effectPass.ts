import { attr, childrenInOrder, list, percentage, resolveDrawingColor, type XmlNode } from "./colors";
import { isGroup, isPicture, Matcher, slideLayers, type ModelNode } from "./match";

// The effect pass: DrawingML shape effects written as CSS filters and small SVG filters on the rendered
// shapes. An entry whose values cannot be used is counted as unsupported and left out.

export interface EffectCounters {
  outerShadows: number;
  innerShadows: number;
  glows: number;
  softEdges: number;
  reflections: number;
  blurs: number;
  unsupportedEffects: number;
  unmatchedNodes: number;
}

const MAX_LENGTH = 10000;
const round = (n: number) => (Math.abs(n) < 0.00005 ? 0 : Number(n.toFixed(4)));
const int = (v: string | undefined): number | null => (v !== undefined && /^[+-]?\d+$/.test(v.trim()) ? Number(v) : null);

function length(v: string | undefined, fallback: number | null = 0): number | null {
  if (v === undefined) return fallback;
  const n = int(v);
  if (n === null) return null;
  const px = n / 12700;
  return px < 0 || px > MAX_LENGTH ? null : px;
}

function angle(v: string | undefined, fallback = 0): number | null {
  if (v === undefined) return fallback;
  const n = int(v);
  return n === null || Math.abs(n) > 21600000 ? null : n / 60000;
}

function bool(v: string | undefined, fallback: boolean): boolean | null {
  if (v === undefined) return fallback;
  if (v === "1" || v === "true") return true;
  if (v === "0" || v === "false") return false;
  return null;
}

function appendFilter(el: Element, value: string): void {
  const s = (el as HTMLElement).style;
  s.filter = s.filter && s.filter !== "none" ? `${s.filter} ${value}` : value;
}

let filterSeq = 0;

function defsFor(target: Element): Element {
  const doc = target.ownerDocument;
  const NS = "http://www.w3.org/2000/svg";
  let svg: Element;
  if (target.namespaceURI === NS) svg = target.tagName.toLowerCase() === "svg" ? target : (target as SVGElement).ownerSVGElement ?? target;
  else {
    const existing = Array.from(target.children).find((c) => c.hasAttribute("data-pptx-effect-host"));
    if (existing) svg = existing;
    else {
      svg = doc.createElementNS(NS, "svg");
      svg.setAttribute("data-pptx-effect-host", "");
      svg.setAttribute("width", "0");
      svg.setAttribute("height", "0");
      svg.setAttribute("aria-hidden", "true");
      (svg as SVGElement).style.position = "absolute";
      (svg as SVGElement).style.visibility = "hidden";
      target.appendChild(svg);
    }
  }
  let defs = Array.from(svg.children).find((c) => c.hasAttribute("data-pptx-effect-defs"));
  if (!defs) {
    defs = doc.createElementNS(NS, "defs");
    defs.setAttribute("data-pptx-effect-defs", "");
    svg.insertBefore(defs, svg.firstChild);
  }
  return defs;
}

function svgFilter(target: Element, markup: string, region = "x=\"0%\" y=\"0%\" width=\"100%\" height=\"100%\""): string {
  const id = `vesk-pptx-fx-${++filterSeq}`;
  const defs = defsFor(target);
  const holder = target.ownerDocument.createElementNS("http://www.w3.org/2000/svg", "g");
  holder.innerHTML = `<filter id="${id}" ${region} color-interpolation-filters="sRGB">${markup}</filter>`;
  defs.appendChild(holder.firstChild!);
  return `url(#${id})`;
}

function rgbaParts(css: string): [number, number, number, number] | null {
  const m = /^rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)$/.exec(css);
  return m ? [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]] : null;
}

function effectListOf(node: ModelNode, theme: ModelNode): { list: XmlNode | null; placeholder: string | null; dag: boolean } {
  const spPr: XmlNode | undefined = node.source?.["p:spPr"] ?? node.source?.["p:grpSpPr"];
  if (spPr?.["a:effectDag"]) return { list: null, placeholder: null, dag: true };
  if (spPr?.["a:effectLst"]) return { list: spPr["a:effectLst"], placeholder: null, dag: false };
  const ref = node.source?.["p:style"]?.["a:effectRef"];
  const idx = int(attr(ref, "idx"));
  if (!ref || idx === null || idx < 1) return { list: null, placeholder: null, dag: false };
  const root = theme?.source?.["a:theme"] ?? theme?.source;
  const styles = list(root?.["a:themeElements"]?.["a:fmtScheme"]?.["a:effectStyleLst"]?.["a:effectStyle"]);
  const style = styles[idx - 1];
  return { list: style?.["a:effectLst"] ?? null, placeholder: resolveDrawingColor(ref, theme), dag: false };
}

const ORDER = ["a:blur", "a:reflection", "a:softEdge", "a:innerShdw", "a:outerShdw", "a:glow"];

function mark(el: Element, name: string, value: string): boolean {
  if (el.getAttribute(name) === value) return false;
  el.setAttribute(name, value);
  return true;
}

// `only` as in restoreTextFormatting.
export function applyShapeEffects(host: HTMLElement, pptx: ModelNode, only?: readonly number[]): EffectCounters {
  const c: EffectCounters = { outerShadows: 0, innerShadows: 0, glows: 0, softEdges: 0, reflections: 0, blurs: 0, unsupportedEffects: 0, unmatchedNodes: 0 };
  const slides: ModelNode[] = Array.isArray(pptx?.slides) ? pptx.slides : [];
  slides.forEach((slide, index) => {
    if (only && !only.includes(index)) return;
    for (const { layer, nodes } of slideLayers(host, slide, index)) {
      const matcher = new Matcher(layer);
      const visit = (ns: ModelNode[], scope: Element) => {
        for (const node of ns) {
          const el = matcher.find(node, scope);
          try {
            applyNode(node, el, slide.theme, c);
          } catch {
            c.unsupportedEffects += 1;
          }
          if (isGroup(node)) visit(node.nodes, el ?? scope);
        }
      };
      visit(nodes, layer);
    }
  });
  return c;
}

function applyNode(node: ModelNode, el: HTMLElement | null, theme: ModelNode, c: EffectCounters): void {
  const { list: lst, placeholder, dag } = effectListOf(node, theme);
  if (dag) {
    c.unsupportedEffects += 1;
    return;
  }
  if (!lst) return;
  const entries = childrenInOrder(lst);
  if (!entries.length) return;
  if (!el) {
    c.unmatchedNodes += 1;
    return;
  }
  const svg = !isGroup(node) && !isPicture(node) ? el.querySelector(":scope > svg") : null;
  const picFrame = isPicture(node) ? el : null;
  const shapeTarget: Element = picFrame ?? svg ?? el;
  for (const e of entries) if (!ORDER.includes(e.name)) c.unsupportedEffects += 1;
  const rotate = Number(node.rotate) || 0;
  const w = node.extend?.w || 1;
  const h = node.extend?.h || 1;
  for (const kind of ORDER) {
    for (const { node: fx } of entries.filter((e) => e.name === kind)) {
      const ok = (() => {
        switch (kind) {
          case "a:blur": {
            const rad = length(attr(fx, "rad"));
            const grow = bool(attr(fx, "grow"), true);
            if (rad === null || grow === null) return false;
            if (!grow && el.style.clipPath && el.style.clipPath !== "none") return false;
            if (mark(el, "data-pptx-blur", `${round(rad)}|${grow}`)) {
              appendFilter(el, `blur(${round(rad)}px)`);
              if (!grow) el.style.clipPath = "inset(0px)";
              c.blurs += 1;
            }
            return true;
          }
          case "a:reflection":
            return reflection(fx, node, el, rotate, c);
          case "a:softEdge": {
            const rad = length(attr(fx, "rad"));
            if (rad === null) return false;
            if (mark(shapeTarget, "data-pptx-soft-edge", String(round(rad)))) {
              const f = svgFilter(shapeTarget, `<feMorphology in="SourceAlpha" operator="erode" radius="${round(rad)}" result="e"/><feGaussianBlur in="e" stdDeviation="${round(rad / 3)}" result="m"/><feComposite in="SourceGraphic" in2="m" operator="in"/>`);
              appendFilter(shapeTarget, f);
              c.softEdges += 1;
            }
            return true;
          }
          case "a:innerShdw": {
            const blur = length(attr(fx, "blurRad"));
            const dist = length(attr(fx, "dist"));
            const dir = angle(attr(fx, "dir"));
            const color = resolveDrawingColor(fx, theme, placeholder);
            const parts = color ? rgbaParts(color) : null;
            if (blur === null || dist === null || dir === null || !parts) return false;
            const dx = dist * Math.cos((dir * Math.PI) / 180);
            const dy = dist * Math.sin((dir * Math.PI) / 180);
            if (mark(shapeTarget, "data-pptx-inner-shadow", `${round(blur)}|${round(dx)}|${round(dy)}|${color}`)) {
              const pad = 4 * blur + Math.hypot(dx, dy);
              const px = round((pad / w) * 100);
              const py = round((pad / h) * 100);
              const f = svgFilter(
                shapeTarget,
                `<feComponentTransfer in="SourceAlpha" result="inv"><feFuncA type="table" tableValues="1 0"/></feComponentTransfer><feGaussianBlur in="inv" stdDeviation="${round(blur / 2)}" result="b"/><feOffset in="b" dx="${round(dx)}" dy="${round(dy)}" result="o"/><feComposite in="o" in2="SourceAlpha" operator="in" result="s"/><feFlood flood-color="rgb(${parts[0]}, ${parts[1]}, ${parts[2]})" flood-opacity="${parts[3]}"/><feComposite in2="s" operator="in" result="shadow"/><feMerge><feMergeNode in="SourceGraphic"/><feMergeNode in="shadow"/></feMerge>`,
                `x="-${px}%" y="-${py}%" width="${100 + 2 * px}%" height="${100 + 2 * py}%"`,
              );
              appendFilter(shapeTarget, f);
              c.innerShadows += 1;
            }
            return true;
          }
          case "a:outerShdw": {
            const sx = attr(fx, "sx");
            const sy = attr(fx, "sy");
            if ((sx !== undefined && int(sx) !== 100000) || (sy !== undefined && int(sy) !== 100000)) return false;
            if ((attr(fx, "kx") !== undefined && int(attr(fx, "kx")) !== 0) || (attr(fx, "ky") !== undefined && int(attr(fx, "ky")) !== 0)) return false;
            const blur = length(attr(fx, "blurRad"));
            const dist = length(attr(fx, "dist"));
            let dir = angle(attr(fx, "dir"));
            const color = resolveDrawingColor(fx, theme, placeholder);
            if (blur === null || dist === null || dir === null || !color) return false;
            if (attr(fx, "rotWithShape") !== "1") dir -= rotate;
            const x = round(dist * Math.cos((dir * Math.PI) / 180));
            const y = round(dist * Math.sin((dir * Math.PI) / 180));
            const value = `drop-shadow(${x}px ${y}px ${round(blur)}px ${color})`;
            if (mark(shapeTarget, "data-pptx-outer-shadow", value)) {
              appendFilter(shapeTarget, value);
              c.outerShadows += 1;
            }
            return true;
          }
          case "a:glow": {
            const rad = length(attr(fx, "rad"));
            const color = resolveDrawingColor(fx, theme, placeholder);
            if (rad === null || !color) return false;
            const value = `drop-shadow(0px 0px ${round(rad)}px ${color})`;
            if (mark(shapeTarget, "data-pptx-glow", value)) {
              appendFilter(shapeTarget, value);
              c.glows += 1;
            }
            return true;
          }
        }
        return false;
      })();
      if (!ok) c.unsupportedEffects += 1;
    }
  }
}

const ALIGN: Record<string, [string, string]> = { tl: ["0%", "0%"], t: ["50%", "0%"], tr: ["100%", "0%"], l: ["0%", "50%"], ctr: ["50%", "50%"], r: ["100%", "50%"], bl: ["0%", "100%"], b: ["50%", "100%"], br: ["100%", "100%"] };

function reflection(fx: XmlNode, node: ModelNode, el: HTMLElement, rotate: number, c: EffectCounters): boolean {
  if (Math.abs(rotate) > 0.0001 || isGroup(node)) return false;
  const frac = (n: string, d: number) => {
    const v = attr(fx, n);
    return v === undefined ? d : percentage(v);
  };
  const blur = length(attr(fx, "blurRad"));
  const dist = length(attr(fx, "dist"));
  const dir = angle(attr(fx, "dir"));
  const fadeDir = angle(attr(fx, "fadeDir"), 90);
  const [stA, stPos, endA, endPos, sx, sy] = [frac("stA", 1), frac("stPos", 0), frac("endA", 0), frac("endPos", 1), frac("sx", 1), frac("sy", 1)];
  const kx = angle(attr(fx, "kx"));
  const ky = angle(attr(fx, "ky"));
  const algn = attr(fx, "algn") ?? "b";
  const inUnit = (v: number | null) => v !== null && v >= 0 && v <= 1;
  if ([blur, dist, dir, fadeDir, kx, ky].some((v) => v === null) || !inUnit(stA) || !inUnit(stPos) || !inUnit(endA) || !inUnit(endPos) || stPos! > endPos!) return false;
  if (sx === null || sy === null || Math.abs(sx) > 100 || Math.abs(sy) > 100 || Math.abs(kx!) >= 89.9 || Math.abs(ky!) >= 89.9 || !ALIGN[algn]) return false;
  const key = [blur, dist, dir, fadeDir, stA, stPos, endA, endPos, sx, sy, kx, ky, algn].join("|");
  if (!mark(el, "data-pptx-reflection", key)) return true;
  const layer = el.ownerDocument.createElement("div");
  layer.setAttribute("data-pptx-reflection-layer", "");
  layer.setAttribute("aria-hidden", "true");
  layer.setAttribute("inert", "");
  Object.assign(layer.style, { position: "absolute", left: el.style.left, top: el.style.top, width: el.style.width, height: el.style.height, pointerEvents: "none", userSelect: "none" });
  const copy = el.cloneNode(true) as HTMLElement;
  copy.removeAttribute("id");
  for (const x of Array.from(copy.querySelectorAll("[id]"))) x.removeAttribute("id");
  copy.setAttribute("contenteditable", "false");
  Object.assign(copy.style, { left: "0px", top: "0px" });
  layer.appendChild(copy);
  const [ox, oy] = ALIGN[algn];
  const rad = (dir! * Math.PI) / 180;
  layer.style.transformOrigin = `${ox} ${oy}`;
  layer.style.transform = `translate(${round(dist! * Math.cos(rad))}px, ${round(dist! * Math.sin(rad))}px) skewX(${round(kx!)}deg) skewY(${round(ky!)}deg) scale(${round(sx)}, ${round(sy)})`;
  if (blur! > 0) layer.style.filter = `blur(${round(blur!)}px)`;
  const mask = `linear-gradient(${round(fadeDir! + 90)}deg, rgba(0, 0, 0, ${round(stA!)}) ${round(stPos! * 100)}%, rgba(0, 0, 0, ${round(endA!)}) ${round(endPos! * 100)}%)`;
  layer.style.setProperty("mask-image", mask);
  layer.style.setProperty("-webkit-mask-image", mask);
  el.parentElement?.insertBefore(layer, el);
  c.reflections += 1;
  return true;
}

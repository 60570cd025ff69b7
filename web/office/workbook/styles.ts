import { applyTint, hexColor, type ColorContext } from "./colors";
import { attr, kid, kids, numAttr, onOff } from "./xml";

// Cell styles of the styles part as CSS, split into what goes on the cell and what on its value.

export interface StyleCss {
  baseCss: string;
  contentCss: string;
}

export interface TableStyleElement {
  type: string;
  dxfId: number | null;
  size: number | null;
}

export interface StyleTables {
  cellStyles: StyleCss[];
  dxfs: StyleCss[];
  tableStyles: Map<string, TableStyleElement[]>;
}

export function resolveColor(el: Element | null | undefined, fallback: string | null, ctx: ColorContext): string | null {
  let color: string | null = null;
  if (el) {
    color = hexColor(attr(el, "rgb"));
    if (!color) {
      const theme = numAttr(el, "theme");
      const indexed = numAttr(el, "indexed");
      if (theme !== null) color = ctx.theme[theme] ?? null;
      else if (indexed !== null) color = ctx.indexed[indexed] ?? null;
      else if (attr(el, "auto") === "1") color = "#000000";
      else {
        const srgb = kid(el, "srgbClr");
        const sys = kid(el, "sysClr");
        color = hexColor(attr(srgb, "val")) ?? hexColor(attr(sys, "lastClr"));
      }
    }
  }
  color = color ?? fallback;
  const tint = numAttr(el, "tint");
  if (color && tint !== null && tint !== 0) color = applyTint(color, tint);
  return color;
}

export function cssFontFamily(name: string): string {
  // eslint-disable-next-line no-control-regex
  const clean = name.replace(/[\u0000-\u001f\u007f;{}()\\]/g, "").slice(0, 200).replace(/"/g, "");
  return `"${clean}","PingFang SC","Microsoft YaHei",sans-serif`;
}

export function fontCss(font: Element | null, ctx: ColorContext): string[] {
  if (!font) return [];
  const out: string[] = [];
  const color = resolveColor(kid(font, "color"), null, ctx);
  if (color && kid(font, "color")) out.push("color:" + color);
  if (kid(font, "b") && onOff(kid(font, "b"))) out.push("font-weight:600");
  if (kid(font, "i") && onOff(kid(font, "i"))) out.push("font-style:italic");
  const deco: string[] = [];
  const u = kid(font, "u");
  if (u && attr(u, "val") !== "none" && onOff(u) ) deco.push("underline");
  if (kid(font, "strike") && onOff(kid(font, "strike"))) deco.push("line-through");
  if (deco.length) out.push("text-decoration:" + deco.join(" "));
  const sz = numAttr(kid(font, "sz"), "val");
  if (sz !== null && sz > 0 && sz < 500) out.push(`font-size:${sz}pt`);
  let family = attr(kid(font, "name"), "val");
  if (!family) {
    const scheme = attr(kid(font, "scheme"), "val");
    if (scheme === "major") family = ctx.majorFont;
    else if (scheme === "minor") family = ctx.minorFont;
  }
  if (family) out.push("font-family:" + cssFontFamily(family));
  return out;
}

export function fillCss(fill: Element | null, ctx: ColorContext): string[] {
  if (!fill) return [];
  const pattern = kid(fill, "patternFill");
  if (pattern) {
    const type = attr(pattern, "patternType") ?? "none";
    if (type === "none") return [];
    const color = resolveColor(kid(pattern, "fgColor"), null, ctx) ?? resolveColor(kid(pattern, "bgColor"), null, ctx);
    return color ? ["background:" + color] : [];
  }
  const gradient = kid(fill, "gradientFill");
  if (gradient) {
    const stops = kids(gradient, "stop");
    if (stops.length < 2) return [];
    const deg = numAttr(gradient, "degree") ?? 0;
    const parts = stops.map((s) => `${resolveColor(kid(s, "color"), "#FFFFFF", ctx)} ${Math.round((numAttr(s, "position") ?? 0) * 100)}%`);
    return [`background:linear-gradient(${deg}deg,${parts.join(",")})`];
  }
  return [];
}

const BORDER_STYLES: Record<string, [number, string]> = {
  hair: [0.5, "dotted"],
  thin: [1, "solid"],
  medium: [2, "solid"],
  thick: [3, "solid"],
  dotted: [1, "dotted"],
  dashed: [1, "dashed"],
  dashDot: [1, "dashed"],
  dashDotDot: [1, "dashed"],
  mediumDashed: [2, "dashed"],
  mediumDashDot: [2, "dashed"],
  mediumDashDotDot: [2, "dashed"],
  slantDashDot: [2, "dashed"],
  double: [3, "double"],
};

export function borderCss(border: Element | null, ctx: ColorContext): string[] {
  if (!border) return [];
  const out: string[] = [];
  for (const side of ["top", "right", "bottom", "left"]) {
    const el = kid(border, side) ?? (side === "left" ? kid(border, "start") : side === "right" ? kid(border, "end") : null);
    const style = attr(el, "style");
    if (!el || !style || style === "none") continue;
    const [w, line] = BORDER_STYLES[style] ?? [1, "solid"];
    out.push(`border-${side}:${w}px ${line} ${resolveColor(kid(el, "color"), "#B7B7B7", ctx)}`);
  }
  return out;
}

export function alignmentCss(al: Element | null): StyleCss {
  const base: string[] = [];
  const content: string[] = [];
  if (al) {
    const h = attr(al, "horizontal");
    if (h && ["left", "right", "center", "justify"].includes(h)) base.push("text-align:" + h);
    else if (h === "centerContinuous") base.push("text-align:center");
    const v = attr(al, "vertical");
    if (v === "center") base.push("vertical-align:middle");
    else if (v === "top" || v === "bottom" || v === "middle") base.push("vertical-align:" + v);
    if (attr(al, "wrapText") === "1" || attr(al, "wrapText") === "true") base.push("white-space:pre-wrap;overflow-wrap:anywhere");
    const indent = numAttr(al, "indent");
    if (indent) base.push(`padding-left:${Math.max(0, Math.min(250, indent)) * 12}px`);
    if (attr(al, "shrinkToFit") === "1" || attr(al, "shrinkToFit") === "true") content.push("font-size:90%;max-width:100%");
    const rot = numAttr(al, "textRotation");
    if (rot === 255) content.push("writing-mode:vertical-rl;text-orientation:mixed");
    else if (rot !== null && rot >= 1 && rot <= 90) content.push(`display:inline-block;transform:rotate(${-rot}deg);transform-origin:center`);
    else if (rot !== null && rot >= 91 && rot <= 180) content.push(`display:inline-block;transform:rotate(${180 - rot}deg);transform-origin:center`);
  }
  return { baseCss: base.join(";"), contentCss: content.join(";") };
}

export function joinCss(...parts: (string | null | undefined)[]): string {
  return parts.filter((p) => p).join(";");
}

export function readStyles(doc: Document | null, ctx: ColorContext): StyleTables {
  const tables: StyleTables = { cellStyles: [], dxfs: [], tableStyles: new Map() };
  if (!doc) return tables;
  const root = doc.documentElement;
  const palette = kids(kid(kid(root, "colors"), "indexedColors"), "rgbColor");
  if (palette.length) ctx.indexed = palette.map((c, i) => hexColor(attr(c, "rgb")) ?? ctx.indexed[i] ?? "#000000");
  const fonts = kids(kid(root, "fonts"), "font");
  const fills = kids(kid(root, "fills"), "fill");
  const borders = kids(kid(root, "borders"), "border");
  const xfCss = (xf: Element): StyleCss => {
    const base: string[] = [];
    const fontId = numAttr(xf, "fontId");
    const fillId = numAttr(xf, "fillId");
    const borderId = numAttr(xf, "borderId");
    base.push(...fontCss(fontId !== null ? fonts[fontId] ?? null : null, ctx));
    base.push(...fillCss(fillId !== null ? fills[fillId] ?? null : null, ctx));
    base.push(...borderCss(borderId !== null ? borders[borderId] ?? null : null, ctx));
    const al = alignmentCss(kid(xf, "alignment"));
    return { baseCss: joinCss(...base, al.baseCss), contentCss: al.contentCss };
  };
  const styleXfs = kids(kid(root, "cellStyleXfs"), "xf").map(xfCss);
  tables.cellStyles = kids(kid(root, "cellXfs"), "xf").map((xf) => {
    const own = xfCss(xf);
    const id = numAttr(xf, "xfId");
    const parent = id !== null ? styleXfs[id] : undefined;
    return { baseCss: joinCss(parent?.baseCss, own.baseCss), contentCss: joinCss(parent?.contentCss, own.contentCss) };
  });
  tables.dxfs = kids(kid(root, "dxfs"), "dxf").map((dxf) => {
    const al = alignmentCss(kid(dxf, "alignment"));
    return { baseCss: joinCss(...fontCss(kid(dxf, "font"), ctx), ...fillCss(kid(dxf, "fill"), ctx), ...borderCss(kid(dxf, "border"), ctx), al.baseCss), contentCss: al.contentCss };
  });
  for (const ts of kids(kid(root, "tableStyles"), "tableStyle")) {
    const name = attr(ts, "name");
    if (!name) continue;
    tables.tableStyles.set(
      name,
      kids(ts, "tableStyleElement").map((e) => ({ type: attr(e, "type") ?? "wholeTable", dxfId: numAttr(e, "dxfId"), size: numAttr(e, "size") })),
    );
  }
  return tables;
}

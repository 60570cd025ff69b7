// DrawingML colours to CSS. The renderer's model holds elements as keyed objects: child elements under their
// qualified names (a single child as an object, repeated ones as a list), attributes under `attrs`, the
// document position in `attrs.order`.

export type XmlNode = Record<string, any>;

const COLOR_KINDS = ["a:srgbClr", "a:scrgbClr", "a:hslClr", "a:prstClr", "a:schemeClr", "a:sysClr"] as const;
const TRANSFORMS = new Set([
  "a:alpha", "a:alphaMod", "a:alphaOff", "a:red", "a:redMod", "a:redOff", "a:green", "a:greenMod", "a:greenOff",
  "a:blue", "a:blueMod", "a:blueOff", "a:hue", "a:hueMod", "a:hueOff", "a:sat", "a:satMod", "a:satOff", "a:lum",
  "a:lumMod", "a:lumOff", "a:comp", "a:gray", "a:inv", "a:gamma", "a:invGamma", "a:shade", "a:tint",
]);
const SCHEME_NAMES = new Set(["dk1", "lt1", "dk2", "lt2", "accent1", "accent2", "accent3", "accent4", "accent5", "accent6", "hlink", "folHlink"]);

export function attr(node: XmlNode | undefined | null, name: string): string | undefined {
  const v = node?.attrs?.[name];
  return v === undefined || v === null ? undefined : String(v);
}

export function list(value: unknown): XmlNode[] {
  if (value === undefined || value === null) return [];
  return (Array.isArray(value) ? value : [value]).filter((v) => v && typeof v === "object") as XmlNode[];
}

// The children of an element with their qualified names, in document order.
export function childrenInOrder(node: XmlNode): { name: string; node: XmlNode }[] {
  const out: { name: string; node: XmlNode; order: number; seq: number }[] = [];
  let seq = 0;
  for (const [name, value] of Object.entries(node)) {
    if (name === "attrs" || !name.includes(":")) continue;
    for (const child of list(value)) {
      const order = Number(child.attrs?.order);
      out.push({ name, node: child, order: Number.isFinite(order) ? order : Number.MAX_SAFE_INTEGER, seq: seq++ });
    }
  }
  out.sort((a, b) => a.order - b.order || a.seq - b.seq);
  return out.map(({ name, node: n }) => ({ name, node: n }));
}

// Values written "N%" are N/100; plain numbers are thousandths of a percent.
export function percentage(raw: string | undefined): number | null {
  if (raw === undefined) return null;
  const t = raw.trim();
  if (t.endsWith("%")) {
    const n = Number(t.slice(0, -1));
    return t.length > 1 && Number.isFinite(n) ? n / 100 : null;
  }
  if (!/^[+-]?\d+$/.test(t)) return null;
  return Number(t) / 100000;
}

const encode = (c: number) => (c <= 0.0031308 ? 12.92 * c : 1.055 * Math.pow(c, 1 / 2.4) - 0.055);
const decode = (c: number) => (c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4));
const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

function toHsl({ r, g, b }: Rgba): [number, number, number] {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h: number;
  if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return [h / 6, s, l];
}

function fromHsl(h: number, s: number, l: number, a: number): Rgba {
  h = ((h % 1) + 1) % 1;
  if (s === 0) return { r: l, g: l, b: l, a };
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const hue = (t: number) => {
    t = ((t % 1) + 1) % 1;
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  };
  return { r: hue(h + 1 / 3), g: hue(h), b: hue(h - 1 / 3), a };
}

// The web view's own colour names; a name it does not know gives none.
export type CssColorProbe = (name: string) => Rgba | null;

export function browserColorProbe(name: string): Rgba | null {
  if (typeof document === "undefined" || !/^[a-z]+$/i.test(name)) return null;
  const el = document.createElement("span");
  el.style.color = "";
  el.style.color = name;
  if (!el.style.color) return null;
  if (typeof getComputedStyle !== "function" || !document.body) return null;
  document.body.appendChild(el);
  const computed = getComputedStyle(el).color;
  el.remove();
  const m = /rgba?\(\s*(\d+)[ ,]+(\d+)[ ,]+(\d+)(?:[ ,/]+([\d.]+))?/.exec(computed);
  if (!m) return null;
  return { r: +m[1] / 255, g: +m[2] / 255, b: +m[3] / 255, a: m[4] === undefined ? 1 : +m[4] };
}

function parseHex(hex: string | undefined): Rgba | null {
  if (!hex || !/^[0-9a-f]{6}$/i.test(hex)) return null;
  const n = parseInt(hex, 16);
  return { r: ((n >> 16) & 255) / 255, g: ((n >> 8) & 255) / 255, b: (n & 255) / 255, a: 1 };
}

function parseCss(text: string | undefined | null): Rgba | null {
  if (!text) return null;
  const t = text.trim();
  if (/^#[0-9a-f]{6}$/i.test(t)) return parseHex(t.slice(1));
  const m = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)$/i.exec(t);
  if (!m) return null;
  return { r: +m[1] / 255, g: +m[2] / 255, b: +m[3] / 255, a: m[4] === undefined ? 1 : +m[4] };
}

interface Ctx {
  theme: XmlNode | null | undefined;
  placeholder: string | null | undefined;
  probe: CssColorProbe;
  seen: Set<string>;
}

function themeColorScheme(theme: XmlNode | null | undefined): XmlNode | undefined {
  const source = theme?.source ?? theme;
  const root = source?.["a:theme"] ?? source;
  return root?.["a:themeElements"]?.["a:clrScheme"];
}

function baseColor(kind: string, el: XmlNode, ctx: Ctx): Rgba | null {
  switch (kind) {
    case "a:srgbClr":
      return parseHex(attr(el, "val"));
    case "a:scrgbClr": {
      const ch = ["r", "g", "b"].map((k) => percentage(attr(el, k)));
      if (ch.some((v) => v === null)) return null;
      const [r, g, b] = ch.map((v) => clamp01(encode(clamp01(v!))));
      return { r, g, b, a: 1 };
    }
    case "a:hslClr": {
      const hue = Number(attr(el, "hue"));
      const sat = percentage(attr(el, "sat"));
      const lum = percentage(attr(el, "lum"));
      if (!Number.isFinite(hue) || sat === null || lum === null) return null;
      return fromHsl(hue / 21600000, clamp01(sat), clamp01(lum), 1);
    }
    case "a:prstClr": {
      const name = attr(el, "val");
      if (!name) return null;
      return ctx.probe(name.replace(/^(dk|lt|med)(?=[A-Z])/, (p) => ({ dk: "dark", lt: "light", med: "medium" })[p]!).toLowerCase());
    }
    case "a:sysClr":
      return parseHex(attr(el, "lastClr")) ?? (attr(el, "val") ? ctx.probe(attr(el, "val")!.toLowerCase()) : null);
    case "a:schemeClr": {
      const name = attr(el, "val");
      if (!name) return null;
      if (name === "phClr") return parseCss(ctx.placeholder);
      if (!SCHEME_NAMES.has(name) || ctx.seen.has(name)) return null;
      ctx.seen.add(name);
      const holder = themeColorScheme(ctx.theme)?.[`a:${name}`];
      return holder ? resolve(holder, ctx) : null;
    }
  }
  return null;
}

function applyTransforms(el: XmlNode, c: Rgba): Rgba | null {
  const children = childrenInOrder(el);
  if (children.some((ch) => !TRANSFORMS.has(ch.name))) return null;
  let { r, g, b, a } = c;
  for (const { name, node } of children) {
    const op = name.slice(2);
    const v = percentage(attr(node, "val"));
    const need = () => v ?? NaN;
    const channel = (x: number, base: string): number => {
      if (op === base) return need();
      if (op === base + "Mod") return x * need();
      if (op === base + "Off") return x + need();
      return x;
    };
    if (op === "tint") [r, g, b] = [r, g, b].map((x) => x * need() + 1 - need());
    else if (op === "shade") [r, g, b] = [r, g, b].map((x) => x * need());
    else if (op.startsWith("alpha")) a = channel(a, "alpha");
    else if (op.startsWith("red")) r = channel(r, "red");
    else if (op.startsWith("green")) g = channel(g, "green");
    else if (op.startsWith("blue")) b = channel(b, "blue");
    else if (op === "comp") {
      const [h, s, l] = toHsl({ r, g, b, a });
      ({ r, g, b } = fromHsl(h + 0.5, s, l, a));
    } else if (op === "gray") r = g = b = 0.299 * r + 0.587 * g + 0.114 * b;
    else if (op === "inv") [r, g, b] = [1 - r, 1 - g, 1 - b];
    else if (op === "gamma") [r, g, b] = [r, g, b].map(encode);
    else if (op === "invGamma") [r, g, b] = [r, g, b].map(decode);
    else {
      // hue, sat and lum through HSL.
      const raw = attr(node, "val");
      let [h, s, l] = toHsl({ r, g, b, a });
      if (op === "hue" || op === "hueOff") {
        const n = raw !== undefined && /^[+-]?\d+$/.test(raw.trim()) ? Number(raw) / 21600000 : NaN;
        if (!Number.isFinite(n)) return null;
        h = op === "hue" ? n : h + n;
      } else if (op === "hueMod") {
        if (v === null) return null;
        h = h * v;
      } else {
        if (v === null) return null;
        const apply = (x: number, base: string) => (op === base ? v : op === base + "Mod" ? x * v : x + v);
        if (op.startsWith("sat")) s = clamp01(apply(s, "sat"));
        else l = clamp01(apply(l, "lum"));
      }
      ({ r, g, b } = fromHsl(h, s, l, a));
    }
    if ([r, g, b, a].some((x) => !Number.isFinite(x))) return null;
    [r, g, b, a] = [r, g, b, a].map(clamp01);
  }
  return { r, g, b, a };
}

function resolve(holder: XmlNode, ctx: Ctx): Rgba | null {
  for (const kind of COLOR_KINDS) {
    const el = list(holder[kind])[0];
    if (!el) continue;
    const base = baseColor(kind, el, ctx);
    return base ? applyTransforms(el, base) : null;
  }
  return null;
}

export function cssOf({ r, g, b, a }: Rgba): string {
  const [R, G, B] = [r, g, b].map((x) => Math.round(clamp01(x) * 255));
  if (a >= 1) return `rgb(${R}, ${G}, ${B})`;
  return `rgba(${R}, ${G}, ${B}, ${Number(a.toFixed(4))})`;
}

// The CSS text of the colour held by `holder` (an element with a colour child), or null when it cannot be
// resolved without guessing.
export function resolveDrawingColor(
  holder: XmlNode | null | undefined,
  theme: XmlNode | null | undefined,
  placeholderColor?: string | null,
  probe: CssColorProbe = browserColorProbe,
): string | null {
  if (!holder) return null;
  const c = resolve(holder, { theme, placeholder: placeholderColor, probe, seen: new Set() });
  return c ? cssOf(c) : null;
}

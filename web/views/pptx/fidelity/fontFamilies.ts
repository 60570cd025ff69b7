import { attr, list, type XmlNode } from "./colors";

// Which typefaces a run asks for, by the scripts its text holds, with theme references resolved and the
// page's own fallbacks after them.

const LATIN = /[A-Za-z0-9\u00C0-\u024F\u0370-\u03FF\u0400-\u04FF]/;
const CJK = /[\u3000-\u30FF\u3400-\u9FFF\uAC00-\uD7AF\uF900-\uFAFF]/;
const COMPLEX = /[\u0590-\u08FF\u0900-\u0DFF\u0E00-\u0E7F]/;

export function scriptOf(lang: string | undefined, text: string): string | null {
  const l = (lang ?? "").trim().toLowerCase();
  if (l) {
    if (/^zh-(tw|hk|mo)\b/.test(l)) return "Hant";
    const base = l.split("-")[0];
    const byLang: Record<string, string> = { zh: "Hans", ja: "Jpan", ko: "Hang", ar: "Arab", he: "Hebr", iw: "Hebr", th: "Thai", ru: "Cyrl", uk: "Cyrl", bg: "Cyrl", sr: "Cyrl", el: "Grek" };
    if (byLang[base]) return byLang[base];
  }
  if (/[\u3040-\u30FF]/.test(text)) return "Jpan";
  if (/[\uAC00-\uD7AF]/.test(text)) return "Hang";
  if (/[\u3400-\u9FFF\uF900-\uFAFF]/.test(text)) return "Hans";
  if (/[\u0590-\u05FF]/.test(text)) return "Hebr";
  if (/[\u0600-\u06FF]/.test(text)) return "Arab";
  return null;
}

export interface ThemeFonts {
  major?: XmlNode;
  minor?: XmlNode;
}

export function themeFontsOf(theme: XmlNode | null | undefined): ThemeFonts {
  const source = theme?.source ?? theme;
  const root = source?.["a:theme"] ?? source;
  const scheme = root?.["a:themeElements"]?.["a:fontScheme"];
  return { major: scheme?.["a:majorFont"], minor: scheme?.["a:minorFont"] };
}

function typeface(node: XmlNode | undefined): string {
  return (attr(node, "typeface") ?? "").trim();
}

export function resolveThemeTypeface(name: string, fonts: ThemeFonts, script: string | null): string | null {
  const m = /^\+(mj|mn)-(lt|ea|cs)$/i.exec(name.trim());
  if (!m) return name;
  const font = m[1].toLowerCase() === "mj" ? fonts.major : fonts.minor;
  if (!font) return null;
  const latin = typeface(list(font["a:latin"])[0]);
  const kind = m[2].toLowerCase();
  let out = latin;
  if (kind === "cs") out = typeface(list(font["a:cs"])[0]) || latin;
  else if (kind === "ea") {
    const supplemental = script ? list(font["a:font"]).find((f) => attr(f, "script") === script) : undefined;
    out = typeface(list(font["a:ea"])[0]) || typeface(supplemental) || latin;
  }
  return out || null;
}

// Names that map to the page's embedded look-alikes; the requested name stays first.
export function fallbackFamilies(family: string): string[] {
  const f = family.trim();
  if (/^(阿里巴巴普惠体|Alibaba PuHuiTi)(\s.*)?$/.test(f) || ["TencentSans W3", "TencentSans W7", "腾讯体 W3", "腾讯体 W7"].includes(f)) return ["Vesk PPTX Sans Fallback"];
  if (f === "Humane ExtBd") return ["Bebas Neue Cyrillic"];
  if (f === "Saturday Sans Regular") return ["DM Sans"];
  if (f === "方正清仿宋 简 Bold") return ["思源宋体 CN Medium"];
  if (f === "Calibri" || f === "Calibri Light" || f === "Arial") return ["DM Sans"];
  return [];
}

export interface RunFontSources {
  // Font elements (a:latin, a:ea, a:cs, a:sym) from the run's a:rPr, else from the run defaults.
  latin?: XmlNode;
  ea?: XmlNode;
  cs?: XmlNode;
  sym?: XmlNode;
  // The renderer's own typeface for the run, used when no a:ea applies.
  rendererTypeface?: string;
  lang?: string;
}

export function runFamilies(text: string, src: RunFontSources, fonts: ThemeFonts): string[] {
  const script = scriptOf(src.lang, text);
  const names: string[] = [];
  const add = (raw: string | undefined) => {
    if (!raw || !raw.trim()) return;
    const name = resolveThemeTypeface(raw, fonts, script);
    if (name && !names.includes(name)) names.push(name);
  };
  const face = (n: XmlNode | undefined) => (n ? attr(n, "typeface") : undefined);
  if (LATIN.test(text)) add(face(src.latin));
  if (CJK.test(text)) add(face(src.ea) ?? src.rendererTypeface);
  if (COMPLEX.test(text)) add(face(src.cs));
  if (!names.length) add(face(src.sym));
  if (!names.length) for (const n of [src.latin, src.ea, src.cs, src.sym]) add(face(n));
  for (const n of [...names]) for (const f of fallbackFamilies(n)) if (!names.includes(f)) names.push(f);
  return names;
}

export function cssFontFamily(names: readonly string[]): string {
  return names.map((n) => `"${n.replace(/[\\"]/g, (c) => "\\" + c)}"`).join(", ");
}

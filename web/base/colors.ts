const HEX = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;
const RGB = /^rgba?\(\s*(\d+(?:\.\d*)?|\.\d+)\s*[,\s]\s*(\d+(?:\.\d*)?|\.\d+)\s*[,\s]\s*(\d+(?:\.\d*)?|\.\d+)\s*(?:[,/]\s*([^\s,/)]+)\s*)?\)$/i;

export function normalizeColor(input: string | null | undefined): string | null {
  if (typeof input !== "string") return null;
  const text = input.trim();
  const hex = HEX.exec(text);
  if (hex) {
    const d = hex[1].toLowerCase();
    return "#" + (d.length === 3 ? [...d].map((c) => c + c).join("") : d);
  }
  const m = RGB.exec(text);
  if (!m) return null;
  const alpha = m[4];
  if (alpha !== undefined) {
    if (!/^(\d+(\.\d*)?|\.\d+)%?$/.test(alpha)) return null;
    if (alpha === "0" || alpha === "0%") return null;
  }
  const channel = (s: string) => Math.min(255, Math.max(0, Math.round(parseFloat(s))));
  return "#" + [m[1], m[2], m[3]].map((s) => channel(s).toString(16).padStart(2, "0")).join("");
}

export function cssColorVar(name: string, fallback: string, doc: Document | undefined = globalThis.document): string {
  try {
    if (!doc?.documentElement) return fallback;
    const view = doc.defaultView ?? window;
    const value = view.getComputedStyle(doc.documentElement).getPropertyValue(name);
    return normalizeColor(value) ?? fallback;
  } catch {
    return fallback;
  }
}

export function themeColor<T>(light: T, dark: T, doc: Document | undefined = globalThis.document): T {
  return doc?.documentElement?.getAttribute("data-theme") === "dark" ? dark : light;
}

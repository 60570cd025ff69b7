// DOM helpers over parsed package XML, matching elements and attributes by local name.

export class WorkbookXmlError extends Error {}

// OOXML parts never declare a document type; one that does (entity definitions, nested or not) is refused
// before the parser sees it.
export function parseXml(text: string): Document {
  if (/<!DOCTYPE|<!ENTITY/i.test(text)) throw new WorkbookXmlError("invalid workbook XML");
  const doc = new DOMParser().parseFromString(text, "application/xml");
  if (doc.getElementsByTagName("parsererror").length || !doc.documentElement) throw new WorkbookXmlError("invalid workbook XML");
  return doc;
}

export function kids(el: Element | null | undefined, name: string): Element[] {
  if (!el) return [];
  const out: Element[] = [];
  for (let c = el.firstElementChild; c; c = c.nextElementSibling) if (c.localName === name) out.push(c);
  return out;
}

export function kid(el: Element | null | undefined, name: string): Element | null {
  if (!el) return null;
  for (let c = el.firstElementChild; c; c = c.nextElementSibling) if (c.localName === name) return c;
  return null;
}

// The first descendant of that local name, or all of them up to a limit.
export function find(el: Element | Document | null | undefined, name: string): Element | null {
  if (!el) return null;
  const list = el.getElementsByTagNameNS("*", name);
  return list.length ? list[0] : null;
}

export function findAll(el: Element | Document | null | undefined, name: string, limit = Infinity): Element[] {
  if (!el) return [];
  const list = el.getElementsByTagNameNS("*", name);
  const n = Math.min(list.length, limit);
  const out: Element[] = new Array(n);
  for (let i = 0; i < n; i++) out[i] = list[i];
  return out;
}

export function attr(el: Element | null | undefined, name: string): string | null {
  if (!el) return null;
  const direct = el.getAttribute(name);
  if (direct !== null) return direct;
  for (const a of Array.from(el.attributes)) if (a.localName === name || a.name.endsWith(":" + name)) return a.value;
  return null;
}

export function numAttr(el: Element | null | undefined, name: string): number | null {
  const v = attr(el, name);
  if (v === null || v.trim() === "") return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
}

export function onOff(el: Element | null | undefined): boolean {
  if (!el) return false;
  const v = attr(el, "val");
  return v === null || !["0", "false", "off", "no"].includes(v.toLowerCase());
}

export function boolAttr(el: Element | null | undefined, name: string, fallback: boolean): boolean {
  const v = attr(el, name);
  if (v === null) return fallback;
  return v === "1" || v.toLowerCase() === "true";
}

export function texts(el: Element | null | undefined, name = "t"): string[] {
  return findAll(el, name).map((t) => t.textContent ?? "");
}

import JSZip from "jszip";

// Reading XMind mind maps: the current format's content.json, else the legacy content.xml.

export interface XmindTopic {
  title: string;
  note: string | null;
  children: XmindTopic[];
}

export interface XmindSheet {
  title: string;
  root: XmindTopic;
}

export const UNTITLED_TOPIC = "(无标题)";
export const EMPTY_ROOT = "(空)";
export const NOT_XMIND = "不是有效的 XMind 文件（缺 content.json / content.xml）";

const sheetPlaceholder = (index: number) => `画布 ${index + 1}`;
const emptyRoot = (): XmindTopic => ({ title: EMPTY_ROOT, note: null, children: [] });

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);

function jsonTopic(value: unknown): XmindTopic {
  const topic = isObject(value) ? value : {};
  const title = typeof topic.title === "string" && /\S/.test(topic.title) ? topic.title : UNTITLED_TOPIC;
  const notes = isObject(topic.notes) && isObject(topic.notes.plain) ? topic.notes.plain.content : undefined;
  const attached = isObject(topic.children) ? topic.children.attached : undefined;
  return {
    title,
    note: typeof notes === "string" ? notes : null,
    children: Array.isArray(attached) ? attached.map(jsonTopic) : [],
  };
}

function jsonSheets(text: string): XmindSheet[] {
  const parsed: unknown = JSON.parse(text);
  const list = Array.isArray(parsed) ? parsed : [parsed];
  return list.map((value, i) => {
    const sheet = isObject(value) ? value : {};
    return {
      title: typeof sheet.title === "string" && sheet.title !== "" ? sheet.title : sheetPlaceholder(i),
      root: sheet.rootTopic === undefined || sheet.rootTopic === null ? emptyRoot() : jsonTopic(sheet.rootTopic),
    };
  });
}

const childElements = (el: Element, name: string) => Array.from(el.children).filter((c) => c.localName === name);

function xmlTitle(el: Element): string | null {
  const title = childElements(el, "title")[0]?.textContent?.trim();
  return title ? title : null;
}

function xmlTopic(el: Element): XmindTopic {
  const attached = childElements(el, "children")
    .flatMap((c) => childElements(c, "topics"))
    .find((t) => t.getAttribute("type") === "attached");
  return {
    title: xmlTitle(el) ?? UNTITLED_TOPIC,
    note: null,
    children: attached ? childElements(attached, "topic").map(xmlTopic) : [],
  };
}

function xmlSheets(text: string): XmindSheet[] {
  const doc = new DOMParser().parseFromString(text, "application/xml");
  if (doc.getElementsByTagName("parsererror").length > 0) throw new Error("content.xml is not well-formed XML");
  return Array.from(doc.getElementsByTagNameNS("*", "sheet")).map((sheet, i) => {
    const root = childElements(sheet, "topic")[0];
    return { title: xmlTitle(sheet) ?? sheetPlaceholder(i), root: root ? xmlTopic(root) : emptyRoot() };
  });
}

export async function readXmindSheets(bytes: Uint8Array): Promise<XmindSheet[]> {
  const zip = await JSZip.loadAsync(bytes);
  // A map with no sheet at all has nothing to show, whichever file says so.
  const json = zip.file("content.json");
  if (json) {
    const sheets = jsonSheets(await json.async("string"));
    if (sheets.length > 0) return sheets;
    throw new Error(NOT_XMIND);
  }
  const xml = zip.file("content.xml");
  if (xml) {
    const sheets = xmlSheets(await xml.async("string"));
    if (sheets.length > 0) return sheets;
  }
  throw new Error(NOT_XMIND);
}

export function countTopics(topic: XmindTopic): number {
  return topic.children.reduce((n, child) => n + countTopics(child), 1);
}

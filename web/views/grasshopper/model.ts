// The canvas of a Grasshopper definition as the view draws it: nodes with ports, groups and wires.
import { child, children, readArchive, value, values, type GhChunk, type GhValue } from "./archive";

export const GH_MAX_BYTES = 33_554_432;
export const GH_MAX_OBJECTS = 20_000;

export type GhRect = [number, number, number, number];
export type GhKind = "component" | "param" | "slider" | "panel" | "scribble" | "group";

export interface GhPort {
  id: string;
  name: string;
  nick: string;
  description: string;
  rect: GhRect | null;
  sources: string[];
}

export interface GhNode {
  id: string;
  name: string;
  nick: string;
  description: string;
  hidden: boolean;
  kind: GhKind;
  rect: GhRect;
  inputs: GhPort[];
  outputs: GhPort[];
  label: string;
  color: string | null;
}

export interface GhWire {
  from: [number, number];
  to: [number, number];
}

export interface GhModel {
  nodes: GhNode[];
  wires: GhWire[];
  bounds: GhRect;
  thumbnail: Uint8Array | null;
}

const text = (v: GhValue | undefined): string => (typeof v === "string" ? v : "");
const textsOf = (list: GhValue[]): string[] => list.filter((v): v is string => typeof v === "string");

function rectOf(v: GhValue | undefined): GhRect | null {
  if (!Array.isArray(v) || v.length !== 4 || !v.every(Number.isFinite)) return null;
  return [v[0], v[1], v[2], v[3]];
}

export function argbColor(argb: number): string {
  const a = (argb >>> 24) & 0xff;
  const r = (argb >>> 16) & 0xff;
  const g = (argb >>> 8) & 0xff;
  const b = argb & 0xff;
  return `rgba(${r},${g},${b},${(a / 255).toFixed(3)})`;
}

const colorOf = (v: GhValue | undefined): string | null => (typeof v === "number" ? argbColor(v) : null);

function portOf(c: GhChunk): GhPort {
  return {
    id: text(value(c, "InstanceGuid")),
    name: text(value(c, "Name")),
    nick: text(value(c, "NickName")),
    description: text(value(c, "Description")),
    rect: rectOf(value(child(c, "Attributes"), "Bounds")),
    sources: textsOf(values(c, "Source")),
  };
}

// A slider's value rounded to its digits, without trailing zeros.
export function sliderText(raw: GhValue | undefined, digitsRaw: GhValue | undefined): string {
  if (typeof raw !== "number" || Number.isNaN(raw)) return "";
  const digits = typeof digitsRaw === "number" && Number.isInteger(digitsRaw) && digitsRaw >= 0 && digitsRaw <= 12 ? digitsRaw : 3;
  const fixed = raw.toFixed(digits);
  return fixed.includes(".") ? fixed.replace(/0+$/, "").replace(/\.$/, "") : fixed;
}

interface Group {
  label: string;
  color: string | null;
  members: string[];
  base: Omit<GhNode, "kind" | "rect" | "inputs" | "outputs" | "label" | "color">;
}

export function buildModel(root: GhChunk): GhModel {
  const objects = children(child(child(root, "Definition"), "DefinitionObjects"), "Object");
  if (objects.length > GH_MAX_OBJECTS) throw new Error("ghComplexityLimit");
  const nodes: GhNode[] = [];
  const groups: Group[] = [];
  for (const object of objects) {
    const container = child(object, "Container");
    if (!container) continue;
    const base = {
      id: text(value(container, "InstanceGuid")),
      name: text(value(container, "Name")) || text(value(object, "Name")),
      nick: text(value(container, "NickName")),
      description: text(value(container, "Description")),
      hidden: value(container, "Hidden") === true,
    };
    const parameterData = child(container, "ParameterData");
    const inputs = [...children(container, "param_input"), ...children(parameterData, "InputParam")].map(portOf);
    const outputs = [...children(container, "param_output"), ...children(parameterData, "OutputParam")].map(portOf);
    const attributes = child(container, "Attributes");
    const rect = rectOf(value(attributes, "Bounds"));
    const idItem = container.items.find((i) => i.name === "ID");
    if (base.name === "Group" || (idItem?.index === 0 && !inputs.length && !outputs.length && !rect)) {
      groups.push({ label: base.nick, color: colorOf(value(container, "Colour")), members: textsOf(values(container, "ID")), base });
      continue;
    }
    if (!rect) continue;
    const node: GhNode = { ...base, kind: inputs.length || outputs.length ? "component" : "param", rect, inputs, outputs, label: base.nick || base.name, color: null };
    const slider = child(container, "Slider");
    const userText = value(container, "UserText");
    const scribbleText = value(container, "Text");
    const containerSources = textsOf(values(container, "Source"));
    if (slider) {
      node.kind = "slider";
      const shown = sliderText(value(slider, "Value"), value(slider, "Digits"));
      node.label = base.nick ? `${base.nick}  ${shown}` : shown;
    } else if (typeof userText === "string") {
      node.kind = "panel";
      node.label = userText;
      node.color = colorOf(value(attributes, "Colour")) ?? colorOf(value(container, "Colour"));
    } else if (typeof scribbleText === "string" && node.kind === "param" && !containerSources.length) {
      node.kind = "scribble";
      node.label = scribbleText;
    }
    const self: GhPort = { id: base.id, name: base.name, nick: base.nick, description: base.description, rect, sources: containerSources };
    if (node.kind === "param") {
      node.inputs = [self];
      node.outputs = [self];
    } else if (node.kind !== "component") {
      node.inputs = [...node.inputs, self];
      node.outputs = [...node.outputs, self];
    }
    nodes.push(node);
  }

  const byId = new Map(nodes.map((n) => [n.id, n]));
  for (const g of groups) {
    const members = g.members.map((id) => byId.get(id)).filter((n): n is GhNode => !!n);
    if (!members.length) continue;
    const x0 = Math.min(...members.map((n) => n.rect[0])) - 8;
    const y0 = Math.min(...members.map((n) => n.rect[1])) - 8 - (g.label ? 14 : 0);
    const x1 = Math.max(...members.map((n) => n.rect[0] + n.rect[2])) + 8;
    const y1 = Math.max(...members.map((n) => n.rect[1] + n.rect[3])) + 8;
    nodes.unshift({ ...g.base, kind: "group", rect: [x0, y0, x1 - x0, y1 - y0], inputs: [], outputs: [], label: g.label, color: g.color });
  }

  const anchors = new Map<string, [number, number]>();
  const centreY = (port: GhPort, node: GhNode) => {
    const r = port.rect ?? node.rect;
    return r[1] + r[3] / 2;
  };
  for (const node of nodes) for (const port of node.outputs) if (port.id) anchors.set(port.id, [node.rect[0] + node.rect[2], centreY(port, node)]);
  const wires: GhWire[] = [];
  for (const node of nodes) {
    for (const port of node.inputs) {
      for (const source of port.sources) {
        const from = anchors.get(source);
        if (from) wires.push({ from, to: [node.rect[0], centreY(port, node)] });
      }
    }
  }

  const counted = nodes.filter((n) => n.rect[2] > 0);
  if (!counted.length) throw new Error("ghEmpty");
  const x0 = Math.min(...counted.map((n) => n.rect[0]));
  const y0 = Math.min(...counted.map((n) => n.rect[1]));
  const x1 = Math.max(...counted.map((n) => n.rect[0] + n.rect[2]));
  const y1 = Math.max(...counted.map((n) => n.rect[1] + n.rect[3]));
  const thumb = value(child(root, "Thumbnail"), "Thumbnail");
  return { nodes, wires, bounds: [x0, y0, x1 - x0, y1 - y0], thumbnail: thumb instanceof Uint8Array && thumb.byteLength ? thumb : null };
}

// The first checks before inflating: size and an XML definition under the same extension.
export function checkArchiveBytes(bytes: Uint8Array): void {
  if (bytes.byteLength > GH_MAX_BYTES) throw new Error("ghSizeLimit");
  if (bytes[0] === 0x3c) throw new Error("ghInvalid");
}

export function modelFromInflated(inflated: Uint8Array): GhModel {
  return buildModel(readArchive(inflated));
}

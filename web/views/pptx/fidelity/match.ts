// Finding the rendered element of each node of the renderer's model, by geometry: inline left, top, width and
// height within half a pixel of the node's offset and extent.

export type ModelNode = Record<string, any>;

const TOLERANCE = 0.51;

function near(style: string, value: number | undefined): boolean {
  const n = parseFloat(style);
  return Number.isFinite(n) && typeof value === "number" && Math.abs(n - value) <= TOLERANCE;
}

export function isGroup(node: ModelNode): boolean {
  return Array.isArray(node.nodes);
}

export function isPicture(node: ModelNode): boolean {
  return !!node.source?.["p:blipFill"] || node.source?.["p:nvPicPr"] !== undefined;
}

export class Matcher {
  private used = new Set<Element>();

  constructor(private readonly root: Element) {}

  private candidates(scope: Element): HTMLElement[] {
    return Array.from(scope.querySelectorAll<HTMLElement>("*")).filter((e) => !this.used.has(e) && e.style && e.style.left !== "");
  }

  find(node: ModelNode, scope: Element = this.root): HTMLElement | null {
    const off = node.offset ?? {};
    const ext = node.extend ?? {};
    for (const el of this.candidates(scope)) {
      if (!near(el.style.left, off.x) || !near(el.style.top, off.y)) continue;
      if (isPicture(node)) {
        const inner = Array.from(el.children).find((c) => {
          const s = (c as HTMLElement).style;
          return s && near(s.width, ext.w) && near(s.height, ext.h) && c.querySelector("img, video");
        });
        if (!inner && !(near(el.style.width, ext.w) && near(el.style.height, ext.h) && el.querySelector("img, video"))) continue;
      } else {
        if (!near(el.style.width, ext.w) || !near(el.style.height, ext.h)) continue;
        if (isGroup(node) && !el.classList.contains("group")) continue;
        if (!isGroup(node) && node.textBody && !el.classList.contains("shape-wrapper")) continue;
      }
      this.used.add(el);
      return el;
    }
    return null;
  }
}

// The slide's three layers with the nodes each shows.
export function slideLayers(host: Element, slide: ModelNode, index: number): { layer: Element; nodes: ModelNode[]; kind: "slide" | "layout" | "master"; part: string }[] {
  const wrapper = host.querySelector(`.pptx-preview-slide-wrapper-${index}`);
  if (!wrapper) return [];
  const out: { layer: Element; nodes: ModelNode[]; kind: "slide" | "layout" | "master"; part: string }[] = [];
  const add = (cls: string, nodes: ModelNode[] | undefined, kind: "slide" | "layout" | "master", part: string | undefined) => {
    const layer = Array.from(wrapper.children).find((c) => c.classList.contains(cls));
    if (layer && Array.isArray(nodes)) out.push({ layer, nodes, kind, part: (part ?? "").replace(/^\//, "") });
  };
  add("slide-wrapper", slide.nodes, "slide", slide.name);
  add("slide-layout-wrapper", slide.slideLayout?.nodes, "layout", slide.slideLayout?.name);
  add("slide-master-wrapper", slide.slideMaster?.nodes, "master", slide.slideMaster?.name);
  return out;
}

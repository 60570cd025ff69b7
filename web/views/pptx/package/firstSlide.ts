import { checkedPackageBytes } from "../../../office/package/checked";
import type { OfficePackage } from "../../../office/package/read";

// The renderer reads every slide of a deck before it can draw any. Given content types that list only the
// first slide, it reads the masters, layouts and that one slide, so the first slide is drawn without waiting
// for the others; the others are read afterwards from content types that list only them (and none of the
// masters, layouts, themes or table styles, which the renderer would otherwise read and keep a second time).

const TYPE = "application/vnd.openxmlformats-officedocument";
const SLIDE = `${TYPE}.presentationml.slide+xml`;
// What the renderer reads from the content types besides slides: read once, with the first slide.
const LAYOUT = `${TYPE}.presentationml.slideLayout+xml`;
const LAYOUT_RELATIONSHIP = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideLayout";
const SHARED = new Set([`${TYPE}.theme+xml`, `${TYPE}.presentationml.tableStyles+xml`, `${TYPE}.presentationml.slideMaster+xml`]);

export interface ContentTypesSplit {
  // Everything but the slides after the first.
  first: string;
  // Only the slides after the first, and the overrides the renderer does not read.
  rest: string;
  // How many slides the content types list: as many as the renderer has once both are read.
  slides: number;
}

const attribute = (tag: string, name: string) => new RegExp(`\\b${name}\\s*=\\s*(["'])([^"']*)\\1`).exec(tag)?.[2];

// The renderer's order of slides: by the first number in the part name (1 when there is none), ties in the
// order of the content types.
function slideOrder(part: string): number {
  const name = part.slice(1);
  if (!name) return 0;
  const digits = /(\d+)/.exec(name);
  return digits ? parseInt(digits[0], 10) : 1;
}

// Null when there is nothing to split (one slide or none) or either half would hold a single override, which
// the renderer's XML reader would not give it as a list. `layoutOf` names the layout a slide uses (a part name
// like the content types'), or null when that is not known: then every layout goes with the first slide.
export function splitContentTypes(types: string, layoutOf: (slidePart: string) => string | null = () => null): ContentTypesSplit | null {
  const overrides = [...types.matchAll(/<Override\b[^>]*?\/>/g)].map((m) => ({ type: attribute(m[0], "ContentType"), part: attribute(m[0], "PartName") ?? "" }));
  const slides = overrides.filter((o) => o.type === SLIDE);
  if (slides.length < 2) return null;
  let first = slides[0];
  for (const s of slides) if (slideOrder(s.part) < slideOrder(first.part)) first = s;
  // The same pattern meets the overrides in the same order as above.
  const drop = (keep: (o: (typeof overrides)[number]) => boolean) => {
    let at = 0;
    let kept = 0;
    const text = types.replace(/<Override\b[^>]*?\/>/g, (tag) => {
      if (!keep(overrides[at++])) return "";
      kept += 1;
      return tag;
    });
    return { text, kept };
  };
  // The layouts the first slide needs: its own when it is listed, else all of them.
  const layout = layoutOf(first.part);
  const layouts = overrides.filter((o) => o.type === LAYOUT);
  const firstNeeds = layouts.some((o) => o.part === layout) ? (o: (typeof overrides)[number]) => o.part === layout : () => true;
  const head = drop((o) => (o.type === SLIDE ? o === first : o.type === LAYOUT ? firstNeeds(o) : true));
  const rest = drop((o) => (o.type === SLIDE ? o !== first : o.type === LAYOUT ? !firstNeeds(o) : !SHARED.has(o.type ?? "")));
  if (head.kept < 2 || rest.kept < 2) return null;
  return { first: head.text, rest: rest.text, slides: slides.length };
}

// The layout a slide's relationships name, as a content-types part name; null when there is none.
function slideLayout(pkg: OfficePackage, slidePart: string): string | null {
  const name = slidePart.replace(/^\//, "");
  const slash = name.lastIndexOf("/");
  const rels = `${name.slice(0, slash)}/_rels/${name.slice(slash + 1)}.rels`;
  if (slash < 0 || !pkg.has(rels)) return null;
  // Found and resolved as the renderer finds and resolves it (the last such relationship counts), so that the
  // layout kept is the one it looks for.
  let layout: string | null = null;
  for (const tag of pkg.text(rels).match(/<Relationship\b[^>]*>/g) ?? []) {
    if (attribute(tag, "Type") !== LAYOUT_RELATIONSHIP) continue;
    let target = (attribute(tag, "Target") ?? "").replace("../", "ppt/");
    if (target.startsWith("/ppt")) target = target.slice(1);
    layout = `/${target}`;
  }
  return layout;
}

export interface FirstSlideDeck {
  // The package to render first, its content types listing only the first slide.
  bytes: Uint8Array;
  // The content types for reading the other slides.
  restTypes: string;
  slides: number;
}

export function firstSlideDeck(pkg: OfficePackage): FirstSlideDeck | null {
  if (!pkg.has("[Content_Types].xml")) return null;
  const split = splitContentTypes(pkg.text("[Content_Types].xml"), (slidePart) => slideLayout(pkg, slidePart));
  if (!split) return null;
  return { bytes: checkedPackageBytes(pkg, { "[Content_Types].xml": new TextEncoder().encode(split.first) }), restTypes: split.rest, slides: split.slides };
}

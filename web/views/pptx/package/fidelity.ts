import { parseEotMetadata, eotToTtf, type EotMetadata } from "mtx-decompressor";
import { checkedJSZip } from "../../../office/package/checked";
import { readPackage, type OfficePackage } from "../../../office/package/read";
import { buildInventory, type Inventory } from "./inventory";
import { resolvePartTarget } from "../../../office/package/partPath";

// What the package says beyond what the renderer reads: its embedded fonts (loaded under size limits and
// their own embedding permissions), the inventory and the external hyperlinks.

export interface EmbeddedFontEntry {
  family: string;
  variant: "regular" | "bold" | "italic" | "boldItalic";
  path: string;
  status: "loaded" | "skipped" | "failed" | "blocked";
  reason: string;
  metadata?: { familyName: string; styleName: string; permissions: number; weight: number; italic: boolean };
}

export interface HyperlinkRelationship {
  sourcePart: string;
  relationshipId: string;
  target: string;
}

export interface PackageFidelity {
  embeddedFonts: EmbeddedFontEntry[];
  inventory: Inventory | null;
  inventoryError: string | null;
  hyperlinkRelationships: HyperlinkRelationship[];
  dispose(): void;
}

export interface FidelityOptions {
  editing: boolean;
  // false leaves the inventory out (inventory null), for a caller that builds it later with buildInventory.
  inventory?: boolean;
  fontSet?: FontFaceSet;
  FontFace?: typeof FontFace;
  inspectEot?: (bytes: Uint8Array) => EotMetadata;
  decodeEot?: (bytes: Uint8Array) => Uint8Array;
}

export const MAX_EMBEDDED_FONTS = 32;
export const MAX_FONT_STORED = 20 * 1024 * 1024;
export const MAX_FONTS_STORED = 50 * 1024 * 1024;
export const MAX_FONT_DECODED = 30 * 1024 * 1024;
export const MAX_FONTS_DECODED = 100 * 1024 * 1024;

const VARIANTS = ["regular", "bold", "italic", "boldItalic"] as const;
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));
const parse = (xml: string) => new DOMParser().parseFromString(xml, "application/xml");

export function externalHyperlinks(pkg: OfficePackage): HyperlinkRelationship[] {
  const out: HyperlinkRelationship[] = [];
  for (const name of pkg.names) {
    const m = /^(ppt\/(?:.*\/)?)_rels\/([^/]+\.xml)\.rels$/.exec(name);
    if (!m) continue;
    const doc = parse(pkg.text(name));
    for (const rel of Array.from(doc.getElementsByTagName("Relationship"))) {
      const id = rel.getAttribute("Id") ?? "";
      const target = rel.getAttribute("Target") ?? "";
      if (/\/hyperlink$/.test(rel.getAttribute("Type") ?? "") && rel.getAttribute("TargetMode") === "External" && id && target) out.push({ sourcePart: m[1] + m[2], relationshipId: id, target });
    }
  }
  return out;
}

// `source` is the package's bytes, or the package as the shared reader opened it (read without a second parse).
export async function readPptxPackageFidelity(source: Uint8Array | OfficePackage, options: FidelityOptions): Promise<PackageFidelity> {
  const pkg = source instanceof Uint8Array ? readPackage(source) : source;
  const [inventoryResult, hyperlinkRelationships] = await Promise.all([
    options.inventory === false
      ? { inventory: null, error: null }
      : buildInventory(checkedJSZip(pkg)).then((inventory) => ({ inventory, error: null }), (err) => ({ inventory: null, error: errorText(err) })),
    externalHyperlinks(pkg),
  ]);
  const fontSet = options.fontSet ?? (typeof document !== "undefined" ? document.fonts : undefined);
  const Face = options.FontFace ?? (typeof FontFace !== "undefined" ? FontFace : undefined);
  const inspect = options.inspectEot ?? parseEotMetadata;
  const decode = options.decodeEot ?? eotToTtf;
  const added: FontFace[] = [];
  let disposed = false;
  const handle: PackageFidelity = {
    embeddedFonts: [],
    inventory: inventoryResult.inventory,
    inventoryError: inventoryResult.error,
    hyperlinkRelationships,
    dispose() {
      if (disposed) return;
      disposed = true;
      for (const f of added) fontSet?.delete(f);
    },
  };
  if (!pkg.has("ppt/presentation.xml") || !pkg.has("ppt/_rels/presentation.xml.rels")) return handle;
  const targets = new Map<string, string>();
  for (const rel of Array.from(parse(pkg.text("ppt/_rels/presentation.xml.rels")).getElementsByTagName("Relationship"))) {
    if (rel.getAttribute("TargetMode") === "External") continue;
    const t = resolvePartTarget("ppt", rel.getAttribute("Target") ?? "");
    if (t) targets.set(rel.getAttribute("Id") ?? "", t);
  }
  const wanted: { family: string; variant: EmbeddedFontEntry["variant"]; rid: string }[] = [];
  const doc = parse(pkg.text("ppt/presentation.xml"));
  for (const ef of Array.from(doc.getElementsByTagName("*")).filter((e) => e.localName === "embeddedFont")) {
    const font = Array.from(ef.children).find((c) => c.localName === "font");
    const family = (font?.getAttribute("typeface") ?? "").trim();
    if (!family) continue;
    for (const variant of VARIANTS) {
      const el = Array.from(ef.children).find((c) => c.localName === variant);
      const rid = el ? Array.from(el.attributes).find((a) => a.localName === "id")?.value : undefined;
      if (rid) wanted.push({ family, variant, rid });
    }
  }
  let stored = 0;
  let decoded = 0;
  for (const [i, w] of wanted.entries()) {
    const path = targets.get(w.rid) ?? "";
    const entry: EmbeddedFontEntry = { family: w.family, variant: w.variant, path, status: "failed", reason: "" };
    handle.embeddedFonts.push(entry);
    const set = (status: EmbeddedFontEntry["status"], reason: string) => ((entry.status = status), (entry.reason = reason));
    if (i >= MAX_EMBEDDED_FONTS) {
      set("skipped", "font-count-limit");
      continue;
    }
    if (!path || !pkg.has(path)) {
      set("failed", "missing-font-part");
      continue;
    }
    if (!fontSet || !Face) {
      set("skipped", "fontface-api-unavailable");
      continue;
    }
    try {
      const data = pkg.read(path);
      stored += data.length;
      if (data.length > MAX_FONT_STORED || stored > MAX_FONTS_STORED) {
        set("blocked", "compressed-size-limit");
        continue;
      }
      const meta = inspect(data);
      const permissions = meta.permissions & 15;
      entry.metadata = { familyName: meta.familyName, styleName: meta.styleName, permissions, weight: meta.weight, italic: meta.italic };
      if (permissions & 2) {
        set("blocked", "restricted-license");
        continue;
      }
      if (options.editing && permissions & 4 && !(permissions & 8)) {
        set("blocked", "preview-print-only-in-edit-mode");
        continue;
      }
      const font = decode(data);
      decoded += font.length;
      if (font.length > MAX_FONT_DECODED || decoded > MAX_FONTS_DECODED) {
        set("blocked", "decoded-size-limit");
        continue;
      }
      const bold = w.variant === "bold" || w.variant === "boldItalic";
      const italic = w.variant === "italic" || w.variant === "boldItalic";
      const face = new Face(w.family, font as Uint8Array<ArrayBuffer>, { style: italic ? "italic" : "normal", weight: bold ? "700" : "400", display: "block" });
      await face.load();
      if (disposed) continue;
      fontSet.add(face);
      added.push(face);
      set("loaded", "");
    } catch (err) {
      set("failed", errorText(err));
    }
  }
  return handle;
}

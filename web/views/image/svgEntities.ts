// WebKit expands the entities of an SVG's internal DTD subset while it decodes the picture, on the web
// process's main thread: a "billion laughs" file (entities that each repeat the previous one ten times)
// freezes the page for minutes. The expansion is measured here first; the few short entities drawing tools
// write (Illustrator's namespace names) pass.
export const MAX_ENTITY_EXPANSION = 1 << 20;

const DECLARATION = /<!ENTITY\s+(%\s+)?([^\s"'%&;<>]+)\s+(?:"([^"]*)"|'([^']*)')/g;
const REFERENCE = /[&%]([^\s"'%&;<>]+);/g;

export function svgEntitiesTooLarge(bytes: Uint8Array): boolean {
  const text = new TextDecoder("utf-8", { fatal: false }).decode(bytes);
  const subsetEnd = text.indexOf("]>");
  if (!text.includes("<!ENTITY") || subsetEnd < 0) return false;
  const values = new Map<string, string>();
  for (const m of text.slice(0, subsetEnd).matchAll(DECLARATION)) values.set(m[2], m[3] ?? m[4] ?? "");
  const sizes = new Map<string, number>();
  const expanding = new Set<string>();
  const sizeOf = (name: string): number => {
    const known = sizes.get(name);
    if (known !== undefined) return known;
    const value = values.get(name);
    if (value === undefined) return name.length + 2;
    // A cycle is malformed XML; count it as too large rather than recurse forever.
    if (expanding.has(name)) return Infinity;
    expanding.add(name);
    let size = value.length;
    for (const ref of value.matchAll(REFERENCE)) {
      size += sizeOf(ref[1]) - ref[0].length;
      if (size > MAX_ENTITY_EXPANSION) break;
    }
    expanding.delete(name);
    sizes.set(name, size);
    return size;
  };
  let total = 0;
  for (const ref of text.slice(subsetEnd + 2).matchAll(REFERENCE)) {
    if (!values.has(ref[1])) continue;
    total += sizeOf(ref[1]);
    if (total > MAX_ENTITY_EXPANSION) return true;
  }
  for (const name of values.keys()) if (sizeOf(name) > MAX_ENTITY_EXPANSION) return true;
  return false;
}

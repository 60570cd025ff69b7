// The CSS Custom Highlight API where the web view has it (WebKitGTK 2.50 does); callers paint
// rectangles of their own where it is missing.

interface HighlightRegistry {
  set(name: string, value: unknown): void;
  delete(name: string): boolean;
}

function registryOf(win: Window | null | undefined): { registry: HighlightRegistry; make: (ranges: Range[]) => unknown } | null {
  if (!win) return null;
  const css = (win as unknown as { CSS?: { highlights?: HighlightRegistry } }).CSS;
  const ctor = (win as unknown as { Highlight?: new (...ranges: Range[]) => unknown }).Highlight;
  if (!css?.highlights || typeof ctor !== "function") return null;
  return { registry: css.highlights, make: (ranges) => new ctor(...ranges) };
}

export function supportsCustomHighlights(win: Window | null | undefined = typeof window === "undefined" ? null : window): boolean {
  return registryOf(win) !== null;
}

// Sets the named highlight to the ranges, or removes it when there are none. False when unsupported.
export function setCustomHighlight(name: string, ranges: Range[], win: Window | null | undefined = window): boolean {
  const api = registryOf(win);
  if (!api) return false;
  if (ranges.length === 0) api.registry.delete(name);
  else api.registry.set(name, api.make(ranges));
  return true;
}

// The drawing text face, served under the page's root. The view hands its URL to the viewer library; the
// scene worker works out the same URL from its own location to start reading the face early.
export const CAD_FONT_PATH = "/cad/NotoSansSC-Regular.ttf";

export function cadFontUrl(base: string): string {
  return new URL(CAD_FONT_PATH, base).href;
}

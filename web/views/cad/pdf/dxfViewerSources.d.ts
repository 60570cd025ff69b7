// The viewer library's own modules that the PDF export builds on; the library types only its viewer.
declare module "dxf-viewer/src/parser/DxfParser.js" {
  const DxfParser: new () => { parseSync(text: string): any };
  export default DxfParser;
}
declare module "dxf-viewer/src/DxfScene.js" {
  export const DxfScene: new (options: any) => any;
  export const Entity: { Type: { POINTS: number; LINE_SEGMENTS: number; POLYLINE: number; TRIANGLES: number } };
  export const ColorCode: { BY_LAYER: number; BY_BLOCK: number };
}
declare module "dxf-viewer/src/TextRenderer.js" {
  export const TextRenderer: new (fetchers: (() => Promise<any>)[], options: any) => any;
}
// opentype.js 1.3.5 ships no types; the export uses its parser and glyph class only.
declare module "opentype.js" {
  export function parse(buffer: ArrayBuffer, options?: object): any;
  export const Glyph: { prototype: object };
}

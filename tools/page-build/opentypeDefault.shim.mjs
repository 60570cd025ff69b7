import * as opentype from "opentype.js";
import { exposeAllCodePoints, patchGlyphBounds } from "../../web/views/cad/glyphBounds";

patchGlyphBounds(opentype.Glyph);

export default { ...opentype, parse: (buffer, options) => exposeAllCodePoints(opentype.parse(buffer, options)) };

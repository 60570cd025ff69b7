import * as opentype from "opentype.js";
import { LAZY_FACE, patchGlyphBounds, withCharTable } from "../../web/views/cad/glyphBounds";

patchGlyphBounds(opentype.Glyph);

export default { ...opentype, parse: (buffer, options) => withCharTable(opentype.parse(buffer, { ...options, ...LAZY_FACE })) };

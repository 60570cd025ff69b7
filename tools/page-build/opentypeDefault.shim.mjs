import * as opentype from "opentype.js";

export default opentype;

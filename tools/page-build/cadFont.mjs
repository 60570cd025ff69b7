// Emits the CAD views' text face, "/cad/NotoSansSC-Regular.ttf": the Simplified Chinese face of Debian's
// fonts-noto-cjk collection, taken out of the collection with fontTools (CFF outlines, as shipped). It is cut
// once and kept in node_modules/.cache, since reading the 20 MB collection takes a second or two.
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";

export const CAD_FONT_FILE = "cad/NotoSansSC-Regular.ttf";
const COLLECTION = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const FACE = "Noto Sans CJK SC";

const CUT = `
import sys
from fontTools.ttLib import TTCollection
collection = TTCollection(sys.argv[1])
for font in collection.fonts:
    if font["name"].getDebugName(4) == sys.argv[2]:
        font.save(sys.argv[3])
        break
else:
    sys.exit("face not found: " + sys.argv[2])
`;

function python() {
  // Debian's interpreter has python3-fonttools; a python3 earlier on the PATH may not.
  return fs.existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

export function cutCadFont(cacheDir) {
  const out = path.join(cacheDir, "NotoSansSC-Regular.ttf");
  const stat = fs.existsSync(COLLECTION) ? fs.statSync(COLLECTION) : null;
  if (!stat) throw new Error(`${COLLECTION} is missing: install fonts-noto-cjk`);
  const stamp = `${out}.stamp`;
  const want = `${stat.size}:${stat.mtimeMs}`;
  if (fs.existsSync(out) && fs.existsSync(stamp) && fs.readFileSync(stamp, "utf8") === want) return fs.readFileSync(out);
  fs.mkdirSync(cacheDir, { recursive: true });
  execFileSync(python(), ["-c", CUT, COLLECTION, FACE, `${out}.tmp`], { stdio: ["ignore", "ignore", "inherit"] });
  fs.renameSync(`${out}.tmp`, out);
  fs.writeFileSync(stamp, want);
  return fs.readFileSync(out);
}

export function cadFont() {
  return {
    name: "vesk-cad-font",
    apply: "build",
    generateBundle() {
      this.emitFile({ type: "asset", fileName: CAD_FONT_FILE, source: cutCadFont(path.resolve("node_modules/.cache/vesk-cad-font")) });
    },
  };
}

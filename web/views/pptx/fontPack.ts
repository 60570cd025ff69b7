import { toAssetUrl } from "../../base/assetUrl";
import { invokeCommand } from "../../base/ipc";

// The local font pack: the exact fonts a user placed in the data folder's pptx-fonts and listed in its
// manifest, which the native `read_pptx_font_pack` checks. They are registered with this page only, once per
// page load.

export interface PackFont {
  family: string;
  path: string;
  weight: number;
  style: string;
}

export interface LoadedPackFont extends PackFont {
  status: "loaded" | "failed" | "skipped";
  reason?: string;
}

export interface FontPackResult {
  fonts: LoadedPackFont[];
  warnings: string[];
}

export interface FontPackDeps {
  invoke: (name: string) => Promise<unknown>;
  FontFace: typeof FontFace | undefined;
  fontSet: FontFaceSet | undefined;
  toUrl: (path: string) => string;
  fetch: (url: string) => Promise<Response>;
}

const defaultDeps = (): FontPackDeps => ({
  invoke: (name) => invokeCommand(name),
  FontFace: typeof FontFace === "undefined" ? undefined : FontFace,
  fontSet: typeof document === "undefined" ? undefined : document.fonts,
  toUrl: (path) => toAssetUrl(path),
  fetch: (url) => fetch(url),
});

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export async function readFontPack(deps: FontPackDeps): Promise<FontPackResult> {
  let answer: unknown;
  try {
    answer = await deps.invoke("read_pptx_font_pack");
  } catch (err) {
    return { fonts: [], warnings: ["读取本机 PPTX 字体包失败：" + errorText(err)] };
  }
  if (answer === null || answer === undefined) return { fonts: [], warnings: [] };
  const a = answer as { fonts?: unknown; warnings?: unknown };
  if (!Array.isArray(a.fonts) || !Array.isArray(a.warnings)) return { fonts: [], warnings: ["本机 PPTX 字体包返回了无效结构，已跳过"] };
  const warnings = a.warnings.map(String);
  const fonts = (a.fonts as PackFont[]).map((f) => ({ family: String(f.family), path: String(f.path), weight: Number(f.weight), style: String(f.style) }));
  if (!deps.FontFace || !deps.fontSet) return { fonts: fonts.map((f) => ({ ...f, status: "skipped", reason: "fontface-api-unavailable" })), warnings };
  const out: LoadedPackFont[] = [];
  for (const f of fonts) {
    try {
      const res = await deps.fetch(deps.toUrl(f.path));
      if (!res.ok) throw new Error("HTTP " + res.status);
      const face = new deps.FontFace(f.family, await res.arrayBuffer(), { weight: String(f.weight), style: f.style, display: "block" });
      await face.load();
      deps.fontSet.add(face);
      out.push({ ...f, status: "loaded" });
    } catch (err) {
      out.push({ ...f, status: "failed", reason: errorText(err) });
    }
  }
  return { fonts: out, warnings };
}

let shared: Promise<FontPackResult> | null = null;

// The first call starts the work; every later call while the page stays open gets the same result.
export function loadPptxFontPack(deps?: Partial<FontPackDeps>): Promise<FontPackResult> {
  if (!shared) shared = readFontPack({ ...defaultDeps(), ...deps });
  return shared;
}

export function resetFontPackForTest(): void {
  shared = null;
}

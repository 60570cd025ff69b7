import { fill } from "../../base/i18n";
import { useTranslator } from "../../document/language";
import { OrbitPreviewFrame, useOrbitPreview } from "../../document/orbitPreview";
import { BLEND_STRINGS } from "./strings";
import { BLEND_MAX_BYTES } from "./blendFile";
import type { BlendResult } from "./readBlend";
import { buildBlendScene, decodeTextures, sizeText, type BlendScene } from "./scene";

export interface BlendViewProps {
  path: string;
  onReady?: () => void;
  onReadyError?: (message: string) => void;
}

const newWorker = () => new Worker(new URL("./convert.worker.ts", import.meta.url), { type: "module" });
const KEYS = { read: "blendReadFailed", size: "blendSizeLimit", invalid: "blendInvalid", timeout: "blendTimeout" };

// How many of a scene's images decoded, for the agent's summary.
const texturesShown = new WeakMap<BlendScene, number>();

// Images are decoded before the scene exists; a load given up meanwhile frees them.
async function build(result: BlendResult, holder: HTMLDivElement | null, stillWanted: () => boolean): Promise<BlendScene | null> {
  const textures = await decodeTextures(result);
  if (!stillWanted()) {
    for (const tex of textures) tex?.dispose();
    return null;
  }
  try {
    if (!holder) throw new Error("blendWebglFailed");
    const scene = buildBlendScene(holder, result, textures);
    texturesShown.set(scene, textures.filter(Boolean).length);
    return scene;
  } catch (e) {
    throw new Error(e instanceof Error && e.message === "blendEmpty" ? "blendEmpty" : "blendWebglFailed");
  }
}

// A Blender file's visible meshes as an orbiting preview: our reader runs in a worker, the page draws.
export function BlendView({ path, onReady, onReadyError }: BlendViewProps) {
  const t = useTranslator();
  const preview = useOrbitPreview({
    path,
    onReady,
    onReadyError,
    maxBytes: BLEND_MAX_BYTES,
    newWorker,
    keys: KEYS,
    strings: BLEND_STRINGS,
    build,
    describe: (scene, result: BlendResult) => ({
      size: sizeText(scene.dimensions),
      version: result.version,
      posed: result.posed,
      modifiers: result.unsupportedModifiers,
    }),
    inspect: (scene, result) => ({
      type: "blend",
      ...scene.inspect(),
      dimensions: scene.dimensions,
      version: result.version,
      objects: result.objects,
      triangles: result.triangles,
      textures: texturesShown.get(scene) ?? 0,
      skipped: result.skipped,
      posed: result.posed,
      unsupportedModifiers: result.unsupportedModifiers,
    }),
  });
  const { info } = preview;
  return (
    <OrbitPreviewFrame
      kind="blend"
      canvasLabel={t("blendCanvas")}
      loadingText={t("blendLoading")}
      preview={preview}
      shown={info !== null}
      note={t("blendPreviewNote")}
      details={
        info && (
          <>
            <div>
              {t("rhinoSize")}：{info.size}
            </div>
            <div>
              Blender {info.version}
              {info.posed ? ` · ${t("blendPosed")}` : ""}
            </div>
            {info.modifiers.length > 0 && <div>{fill(t("blendModifiersSkipped"), { list: info.modifiers.join(", ") })}</div>}
          </>
        )
      }
    />
  );
}

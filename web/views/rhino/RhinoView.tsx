import { fill } from "../../base/i18n";
import { useTranslator } from "../../document/language";
import { OrbitPreviewFrame, useOrbitPreview } from "../../document/orbitPreview";
import { RHINO_STRINGS } from "./strings";
import { RHINO_MAX_BYTES, type RhinoResult } from "./convert";
import { buildRhinoScene, sizeText, type RhinoScene } from "./scene";

export interface RhinoViewProps {
  path: string;
  onReady?: () => void;
  onReadyError?: (message: string) => void;
}

const newWorker = () => new Worker(new URL("./convert.worker.ts", import.meta.url), { type: "module" });
const KEYS = { read: "rhinoReadFailed", size: "rhinoSizeLimit", invalid: "rhinoInvalid", timeout: "rhinoTimeout" };

function build(result: RhinoResult, holder: HTMLDivElement | null): RhinoScene {
  if (!holder) throw new Error("rhinoWebglFailed");
  try {
    return buildRhinoScene(holder, result);
  } catch (e) {
    throw new Error(e instanceof Error && e.message === "rhinoEmpty" ? "rhinoEmpty" : "rhinoWebglFailed");
  }
}

// A Rhino model as an orbiting preview: the worker reduces the file to coloured buffers, the page draws them.
export function RhinoView({ path, onReady, onReadyError }: RhinoViewProps) {
  const t = useTranslator();
  const preview = useOrbitPreview({
    path,
    onReady,
    onReadyError,
    maxBytes: RHINO_MAX_BYTES,
    newWorker,
    keys: KEYS,
    strings: RHINO_STRINGS,
    build,
    describe: (scene, result: RhinoResult) => ({ size: sizeText(scene.dimensions, result.units), skipped: result.skipped }),
    inspect: (scene, result) => ({
      type: "3dm",
      ...scene.inspect(),
      dimensions: scene.dimensions,
      units: result.units,
      objects: result.objects,
      skipped: result.skipped,
      parts: result.parts.length,
    }),
  });
  const { info } = preview;
  return (
    <OrbitPreviewFrame
      kind="rhino"
      canvasLabel={t("rhinoCanvas")}
      loadingText={t("rhinoLoading")}
      preview={preview}
      shown={info !== null}
      note={t("skpPreviewNote")}
      details={
        info && (
          <>
            <div>
              {t("rhinoSize")}：{info.size}
            </div>
            {info.skipped > 0 && <div>{fill(t("rhinoSkipped"), { n: info.skipped })}</div>}
          </>
        )
      }
    />
  );
}

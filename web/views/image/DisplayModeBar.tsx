import { fill } from "../../base/i18n";
import { useTranslator } from "../../document/language";
import type { ImageMetrics, ImageMode } from "./sizing";

export function DisplayModeBar({ mode, metrics, onFit, onPhysical }: { mode: ImageMode; metrics: ImageMetrics | null; onFit: () => void; onPhysical: () => void }) {
  const t = useTranslator();
  const density = metrics?.effectiveDensity ?? 0;
  return (
    <div className="vesk-image-modebar" role="group" aria-label={t("imageDisplayMode")}>
      <button type="button" aria-pressed={mode === "fit"} onClick={onFit}>
        {t("imageFit")}
      </button>
      <button type="button" aria-pressed={mode === "physical"} onClick={onPhysical}>
        {t("imagePhysicalPixels")}
      </button>
      {metrics && (
        <span
          className="vesk-image-metrics"
          data-image-effective-density={density.toFixed(4)}
          aria-label={fill(t("imagePrecisionDetails"), {
            width: metrics.sourceWidth,
            height: metrics.sourceHeight,
            paintedWidth: metrics.paintedCssWidth.toFixed(2),
            paintedHeight: metrics.paintedCssHeight.toFixed(2),
            dpr: metrics.devicePixelRatio,
            density: density.toFixed(4),
          })}
        >
          {fill(t("imageSourceSize"), { width: metrics.sourceWidth, height: metrics.sourceHeight })}
          {" · "}
          {fill(t("imagePaintScale"), { percent: density > 0 ? Math.round(100 / density) : 0 })}
          {density > 0 && density < 1 ? " · " + t("imageUpscaledHint") : ""}
        </span>
      )}
    </div>
  );
}

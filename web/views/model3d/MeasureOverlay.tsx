import { useTranslator } from "../../document/language";
import { formatMeasure } from "./routing";

export interface Point3 {
  x: number;
  y: number;
  z: number;
}

export interface MeasureOverlayProps {
  size: Point3 | null;
  unit: string | null;
  measuring: boolean;
  points: readonly Point3[];
  onToggleMeasure: () => void;
  measureUnavailable?: boolean;
}

// The size readout and the two-point measurement, over either renderer.
export function MeasureOverlay({ size, unit, measuring, points, onToggleMeasure, measureUnavailable }: MeasureOverlayProps) {
  const t = useTranslator();
  const suffix = unit ? ` ${unit}` : "";
  let line: string | null = null;
  if (measuring && points.length === 0) line = t("model3dPickFirst");
  else if (measuring && points.length === 1) line = t("model3dPickSecond");
  else if (points.length === 2) {
    const [a, b] = points as [Point3, Point3];
    const dx = Math.abs(a.x - b.x);
    const dy = Math.abs(a.y - b.y);
    const dz = Math.abs(a.z - b.z);
    line =
      `${t("model3dDistance")}：${formatMeasure(Math.hypot(dx, dy, dz))}${suffix}` +
      `  ΔX ${formatMeasure(dx)} · ΔY ${formatMeasure(dy)} · ΔZ ${formatMeasure(dz)}`;
  }
  return (
    <>
      <button
        type="button"
        className="vesk-model3d-measure"
        aria-pressed={measuring}
        disabled={measureUnavailable}
        title={measureUnavailable ? t("model3dMeasureUnavailable") : undefined}
        onClick={onToggleMeasure}
        style={{
          position: "absolute",
          top: 8,
          left: 8,
          zIndex: 2,
          padding: "4px 10px",
          borderRadius: 6,
          border: "1px solid var(--border, #ccc)",
          background: measuring ? "var(--accent, #2f6fde)" : "var(--bg, #fff)",
          color: measuring ? "#fff" : undefined,
          opacity: measureUnavailable ? 0.5 : 1,
        }}
      >
        {t("model3dMeasure")}
      </button>
      <div
        data-model3d-readout=""
        style={{
          position: "absolute",
          left: 8,
          bottom: 8,
          zIndex: 2,
          fontVariantNumeric: "tabular-nums",
          fontSize: 12,
          padding: "4px 8px",
          borderRadius: 6,
          background: "rgba(255,255,255,0.8)",
          color: "#333",
        }}
      >
        {size && (
          <div>
            {t("model3dSize")}：{formatMeasure(size.x)} × {formatMeasure(size.y)} × {formatMeasure(size.z)}
            {suffix}
          </div>
        )}
        {line && <div>{line}</div>}
        {measureUnavailable && <div>{t("model3dMeasureUnavailable")}</div>}
        {!unit && <div>{t("model3dNoUnit")}</div>}
      </div>
    </>
  );
}

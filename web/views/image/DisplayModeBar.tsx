import { useState, useSyncExternalStore } from "react";
import { fill } from "../../base/i18n";
import { useTranslator } from "../../document/language";
import type { ImageMetrics, ImageMode } from "./sizing";

// The painted size changes with every wheel step; it reaches the bar through this feed, so that only the bar
// renders again, not the view around the picture with its editor.
export interface MetricsFeed {
  get(): ImageMetrics | null;
  set(metrics: ImageMetrics | null): void;
  subscribe(listener: () => void): () => void;
}

export function createMetricsFeed(): MetricsFeed {
  let value: ImageMetrics | null = null;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set: (next) => {
      if (next === value) return;
      value = next;
      for (const l of [...listeners]) l();
    },
    subscribe: (listener) => {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

export function useMetricsFeed(): MetricsFeed {
  return useState(createMetricsFeed)[0];
}

export function DisplayModeBar({ mode, feed, onFit, onPhysical }: { mode: ImageMode; feed: MetricsFeed; onFit: () => void; onPhysical: () => void }) {
  const t = useTranslator();
  const metrics = useSyncExternalStore(feed.subscribe, feed.get);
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

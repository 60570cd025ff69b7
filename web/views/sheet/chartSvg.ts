import type { ChartModel } from "../../office/workbook/fidelity";
import { escapeHtml } from "./tableHtml";

// A chart of the look model drawn as SVG text. Every document string in it is escaped.

const PALETTE = ["#4472C4", "#ED7D31", "#A5A5A5", "#FFC000", "#5B9BD5", "#70AD47"];
const COLOR = /^#[0-9A-Fa-f]{6}$/;

const f = (n: number) => (Math.round(n * 100) / 100).toString();

export function chartSvg(chart: ChartModel): string {
  const parts: string[] = [];
  parts.push(`<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 600 340" preserveAspectRatio="xMidYMid meet" class="xlsx-chart" role="img" aria-label="${escapeHtml(chart.title)}">`);
  parts.push(`<rect x="0" y="0" width="600" height="340" fill="#ffffff"/>`);
  parts.push(`<text x="300" y="25" text-anchor="middle" font-size="16" font-weight="600" fill="#333">${escapeHtml(chart.title)}</text>`);
  const colorOf = (i: number) => {
    const own = chart.series[i]?.color;
    return own && COLOR.test(own) ? own : PALETTE[i % PALETTE.length];
  };
  const all = chart.series.flatMap((s) => s.values);
  const max = Math.max(0, ...all);
  const min = Math.min(0, ...all);
  const range = max - min || 1;
  const count = Math.max(1, ...chart.series.map((s) => s.values.length));
  const yOf = (v: number) => 294 - ((v - min) / range) * 250;
  if (chart.type === "pie") {
    const values = (chart.series[0]?.values ?? []).map((v) => Math.max(0, v));
    const sum = values.reduce((a, b) => a + b, 0);
    let angle = -Math.PI / 2;
    values.forEach((v, i) => {
      if (sum <= 0 || v <= 0) return;
      const sweep = (v / sum) * Math.PI * 2;
      const end = angle + sweep;
      const [x0, y0] = [230 + 110 * Math.cos(angle), 180 + 110 * Math.sin(angle)];
      const [x1, y1] = [230 + 110 * Math.cos(end), 180 + 110 * Math.sin(end)];
      const large = sweep > Math.PI ? 1 : 0;
      const color = PALETTE[i % PALETTE.length];
      if (values.filter((x) => x > 0).length === 1) parts.push(`<circle cx="230" cy="180" r="110" fill="${color}" stroke="#fff"/>`);
      else parts.push(`<path d="M230 180 L${f(x0)} ${f(y0)} A110 110 0 ${large} 1 ${f(x1)} ${f(y1)} Z" fill="${color}" stroke="#fff"/>`);
      angle = end;
    });
  } else {
    for (const q of [0, 0.25, 0.5, 0.75, 1]) parts.push(`<line x1="54" x2="554" y1="${f(294 - q * 250)}" y2="${f(294 - q * 250)}" stroke="#e6e6e6"/>`);
    const zero = yOf(0);
    parts.push(`<line x1="54" x2="554" y1="${f(zero)}" y2="${f(zero)}" stroke="#888"/>`);
    const n = chart.series.length || 1;
    if (chart.type === "column" || chart.type === "other") {
      const band = 500 / count;
      chart.series.forEach((s, si) => {
        const w = Math.max(2, (band / n) * 0.72);
        s.values.forEach((v, i) => {
          const x = 54 + i * band + si * w + 0.12 * band;
          const y = yOf(v);
          parts.push(`<rect x="${f(x)}" y="${f(Math.min(y, zero))}" width="${f(w)}" height="${f(Math.max(1, Math.abs(zero - y)))}" fill="${colorOf(si)}"/>`);
        });
      });
    } else if (chart.type === "bar") {
      const points = chart.series.reduce((a, s) => a + s.values.length, 0) || 1;
      const rowH = 250 / points;
      const scale = Math.max(Math.abs(max), Math.abs(min), 1);
      let k = 0;
      chart.series.forEach((s, si) => {
        s.values.forEach((v) => {
          parts.push(`<rect x="54" y="${f(44 + k * rowH + 2)}" width="${f((Math.abs(v) / scale) * 500)}" height="${f(Math.max(2, rowH - 4))}" fill="${colorOf(si)}"/>`);
          k++;
        });
      });
    } else {
      chart.series.forEach((s, si) => {
        const xs = s.values.map((_, i) => (s.values.length === 1 ? 304 : 54 + (i / (s.values.length - 1)) * 500));
        const pts = s.values.map((v, i) => `${f(xs[i])},${f(yOf(v))}`).join(" ");
        if (chart.type === "area" && s.values.length) {
          parts.push(`<polygon points="${f(xs[0])},${f(zero)} ${pts} ${f(xs[xs.length - 1])},${f(zero)}" fill="${colorOf(si)}" fill-opacity="0.2"/>`);
        }
        if (chart.type !== "scatter") parts.push(`<polyline points="${pts}" fill="none" stroke="${colorOf(si)}" stroke-width="3"/>`);
        s.values.forEach((v, i) => parts.push(`<circle cx="${f(xs[i])}" cy="${f(yOf(v))}" r="3.5" fill="${colorOf(si)}"/>`));
      });
    }
  }
  chart.series.slice(0, 6).forEach((s, i) => {
    parts.push(`<rect x="${60 + 88 * i}" y="316" width="10" height="10" fill="${colorOf(i)}"/>`);
    parts.push(`<text x="${75 + 88 * i}" y="325" font-size="10" fill="#555">${escapeHtml(Array.from(s.name).slice(0, 10).join(""))}</text>`);
  });
  parts.push(`</svg>`);
  return parts.join("");
}

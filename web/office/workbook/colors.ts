// Colours of a workbook: the theme's twelve, the legacy indexed palette and tints, always "#RRGGBB".

export const DEFAULT_THEME = ["#FFFFFF", "#000000", "#E7E6E6", "#44546A", "#4472C4", "#ED7D31", "#A5A5A5", "#FFC000", "#5B9BD5", "#70AD47", "#0563C1", "#954F72"];
export const THEME_ORDER = ["lt1", "dk1", "lt2", "dk2", "accent1", "accent2", "accent3", "accent4", "accent5", "accent6", "hlink", "folHlink"];

export const INDEXED_PALETTE = (
  "000000 FFFFFF FF0000 00FF00 0000FF FFFF00 FF00FF 00FFFF 000000 FFFFFF FF0000 00FF00 0000FF FFFF00 FF00FF 00FFFF " +
  "800000 008000 000080 808000 800080 008080 C0C0C0 808080 9999FF 993366 FFFFCC CCFFFF 660066 FF8080 0066CC CCCCFF " +
  "000080 FF00FF FFFF00 00FFFF 800080 800000 008080 0000FF 00CCFF CCFFFF CCFFCC FFFF99 99CCFF FF99CC CC99FF FFCC99 " +
  "3366FF 33CCCC 99CC00 FFCC00 FF9900 FF6600 666699 969696 003366 339966 003300 333300 993300 993366 333399 333333"
)
  .split(" ")
  .map((h) => "#" + h);

export interface ColorContext {
  theme: string[];
  indexed: string[];
  majorFont: string;
  minorFont: string;
}

export function defaultColorContext(): ColorContext {
  return { theme: [...DEFAULT_THEME], indexed: [...INDEXED_PALETTE], majorFont: "Aptos Display", minorFont: "Aptos" };
}

// 6 or 8 hexadecimal digits, with or without "#"; of 8 the last 6 count.
export function hexColor(value: string | null | undefined): string | null {
  if (!value) return null;
  const v = value.trim().replace(/^#/, "");
  if (!/^(?:[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(v)) return null;
  return "#" + v.slice(-6).toUpperCase();
}

export function applyTint(color: string, tint: number): string {
  const t = Math.max(-1, Math.min(1, tint));
  const channel = (c: number) => Math.max(0, Math.min(255, Math.round(t < 0 ? c * (1 + t) : c * (1 - t) + 255 * t)));
  const n = parseInt(color.slice(1), 16);
  const rgb = [(n >> 16) & 255, (n >> 8) & 255, n & 255].map(channel);
  return "#" + rgb.map((c) => c.toString(16).padStart(2, "0")).join("").toUpperCase();
}

export function blend(a: string, b: string, r: number): string {
  const pa = parseInt(a.slice(1), 16);
  const pb = parseInt(b.slice(1), 16);
  const ch = (s: number) => Math.round(((pa >> s) & 255) * (1 - r) + ((pb >> s) & 255) * r);
  return "#" + [16, 8, 0].map((s) => ch(s).toString(16).padStart(2, "0")).join("").toUpperCase();
}

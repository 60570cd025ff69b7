import { cssColorVar, themeColor } from "../../../base/colors";

// The theme's colours as the exports paint them: what the application shows at export time, else the
// active theme's own values.
export interface ExportPalette {
  paper: string;
  canvas: string;
  accent: string;
  accentSoft: string;
  accentDeep: string;
  hairline: string;
}

const LIGHT: ExportPalette = {
  paper: "#f3f2ee",
  canvas: "#ffffff",
  accent: "#7bc043",
  accentSoft: "#eef6e6",
  accentDeep: "#4a7a23",
  hairline: "#f2f2ef",
};

const DARK: ExportPalette = {
  paper: "#1b1b19",
  canvas: "#1a1a1a",
  accent: "#b5d39d",
  accentSoft: "#b8d19f",
  accentDeep: "#81bb52",
  hairline: "#2d2c27",
};

const VARIABLES: Record<keyof ExportPalette, string> = {
  paper: "--c-bg-3",
  canvas: "--bg",
  accent: "--accent",
  accentSoft: "--accent-soft",
  accentDeep: "--accent-deep",
  hairline: "--hairline",
};

export function exportPalette(doc: Document | undefined = globalThis.document): ExportPalette {
  const fallback = themeColor(LIGHT, DARK, doc);
  const out = {} as ExportPalette;
  for (const key of Object.keys(VARIABLES) as (keyof ExportPalette)[]) out[key] = cssColorVar(VARIABLES[key], fallback[key], doc);
  return out;
}

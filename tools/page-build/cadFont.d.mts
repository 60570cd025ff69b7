import type { Plugin } from "vite";

export const CAD_FONT_FILE: string;
export function cutCadFont(cacheDir: string): Buffer;
export function cadFont(): Plugin;

import type { Plugin } from "vite";

export function appIcon(): Plugin;
export function drawIcon(size?: number): Buffer;

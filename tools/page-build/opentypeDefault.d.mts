import type { Plugin } from "vite";

export function opentypeDefault(): Plugin;

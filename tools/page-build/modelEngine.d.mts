import type { Plugin } from "vite";
export function modelEngine(): Plugin;

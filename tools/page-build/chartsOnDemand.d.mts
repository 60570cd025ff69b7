import type { Plugin } from "vite";
export declare function chartsOnDemand(): Plugin;

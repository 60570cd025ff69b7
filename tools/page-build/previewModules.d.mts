import type { Plugin } from "vite";
export declare const PREVIEW_MODULES_DIR: string;
export declare function buildPreviewModules(outDir: string): Promise<void>;
export declare function previewModules(): Plugin;

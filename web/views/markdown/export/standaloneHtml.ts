import { cssColorVar, themeColor } from "../../../base/colors";
import { renderMarkdown } from "../render/renderMarkdown";
import { exportPalette } from "../../../document/convert/pdf/palette";
import { themeStyles } from "./themeStyles";

// The colours the theme's sheets use, as the application shows them now.
export function themeVariables(doc: Document | undefined = globalThis.document): string {
  const palette = exportPalette(doc);
  const vars: [string, string][] = [
    ["--accent", palette.accent],
    ["--accent-soft", palette.accentSoft],
    ["--accent-deep", palette.accentDeep],
    ["--hairline", palette.hairline],
    ["--c-bg-3", palette.paper],
    ["--c-mute-2", cssColorVar("--c-mute-2", themeColor("#a09f99", "#6e6d69", doc), doc)],
    ["--ink", cssColorVar("--ink", themeColor("#1d1d1f", "#d3d3d5", doc), doc)],
  ];
  return `:root{${vars.map(([k, v]) => `${k}:${v}`).join(";")}}`;
}

// One self-contained page: the sanitised rendering inside the reading theme. Local images must already be
// inlined by the caller; the container never carries `lang-en`, so callout labels are the Chinese ones.
export function standaloneHtml(markdown: string, doc: Document | undefined = globalThis.document): string {
  const styles = [themeVariables(doc), "html,body{margin:0;background:var(--c-bg-3)}", ...themeStyles].join("\n");
  return [
    "<!doctype html>",
    '<html lang="zh">',
    "<head>",
    '<meta charset="utf-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    `<style>\n${styles}\n</style>`,
    "</head>",
    "<body>",
    `<div class="md-theme-minimal">${renderMarkdown(markdown)}</div>`,
    "</body>",
    "</html>",
    "",
  ].join("\n");
}

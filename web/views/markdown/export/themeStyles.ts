// The reading theme's style sheets as text, for pages that leave the application (the standalone HTML) and
// for the PDF snapshot's off-screen rendering. Vite inlines each file at build time.
import theme from "../view/markdownTheme.css?inline";
import extras from "./exportExtras.css?inline";
import codeColours from "highlight.js/styles/atom-one-dark.css?inline";
import math from "katex/dist/katex.min.css?inline";

export const themeStyles: readonly string[] = [theme, extras, codeColours, math];

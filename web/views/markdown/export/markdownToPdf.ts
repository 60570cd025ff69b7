import { exportPalette } from "../../../document/convert/pdf/palette";
import { openFrame, renderPaginated, settleImages, type Progress } from "../../../document/convert/pdf/snapshot";
import { renderMarkdown } from "../render/renderMarkdown";
import { themeStyles } from "./themeStyles";

const WIDTH = 900;
// The tallest a picture may be and still fit one page at this width.
const MEDIA_LIMIT = 1076;

const MEDIA_STYLE = `.md-theme-minimal img,.md-theme-minimal video,.md-theme-minimal svg,.md-theme-minimal canvas{max-width:100%;max-height:${MEDIA_LIMIT}px;height:auto;object-fit:contain;break-inside:avoid}
.md-theme-minimal figure{break-inside:avoid}`;

function escapeAttr(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/"/g, "&quot;");
}

// The Markdown document in the reading theme, cut into A4 pages. Local images must already be asset
// addresses (the caller's inlining).
export async function markdownToPdf(markdown: string, progress?: Progress): Promise<Uint8Array> {
  const palette = exportPalette();
  const theme = document.documentElement.getAttribute("data-theme");
  const vars = `--accent:${palette.accent};--accent-soft:${palette.accentSoft};--accent-deep:${palette.accentDeep};--hairline:${palette.hairline}`;
  const html = [
    `<!doctype html><html${theme ? ` data-theme="${escapeAttr(theme)}"` : ""} style="${vars}"><head><meta charset="utf-8">`,
    ...themeStyles.map((css) => `<style>${css}</style>`),
    `<style data-vesk-pdf-media>${MEDIA_STYLE}</style>`,
    `<style>html,body{margin:0;background:${palette.paper};width:${WIDTH}px}</style>`,
    `</head><body><div class="md-theme-minimal">${renderMarkdown(markdown)}</div></body></html>`,
  ].join("\n");
  const frame = await openFrame(html, WIDTH, 10, palette.paper);
  try {
    const doc = frame.contentDocument!;
    await settleImages(doc);
    frame.style.height = `${Math.max(doc.body.scrollHeight, doc.documentElement.scrollHeight)}px`;
    await settleImages(doc);
    const content = doc.querySelector(".md-theme-minimal")!;
    return await renderPaginated(frame, content, palette.paper, WIDTH, progress);
  } finally {
    frame.remove();
  }
}

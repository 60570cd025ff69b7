// Snapshot PDFs: a rendering photographed page by page onto A4 pages (jsPDF), as JPEG, with no text layer.
// WebKit draws each page itself (pagePicture.ts); html2canvas captures the pages that way cannot carry. The
// rendering sits in a frame of its own, so a capture clones that small document and never the application;
// its blocks are measured once, and each page is captured from a frame holding copies of only the blocks that
// meet it, placed at their measured offsets, so a page costs a page.
//
// No script of the document runs there: scripts, handlers and javascript: addresses are removed before it is
// written, and the frame's policy refuses every script and every request outside the page's own schemes. The
// frame itself may run script because html2canvas waits on the load handler of the clone frame it makes
// inside; in a frame without scripts that handler never fires and the capture would wait forever.

import { normalizeColor } from "../../../base/colors";
import { flattenModernColors } from "../../../base/viewerControl";
import { pageBreaks, type PageBlock } from "./pageBreaks";
import { PagePainter } from "./pagePicture";

export const A4 = { width: 595.28, height: 841.89 } as const;
export const MARGIN = 28;
export const CAPTURE_SCALE = 2;
export const JPEG_QUALITY = 0.92;
const NOTHING_TO_RENDER = "（无可渲染内容）";
const IMAGE_WAIT_MS = 2500;

export type Progress = (text: string) => void;

// No script and no request outside the page's own schemes.
const FRAME_POLICY =
  "default-src 'none'; img-src data: blob: vesk-asset: vesk:; style-src 'unsafe-inline' data: vesk:; font-src data: vesk:; media-src data: blob: vesk-asset:";

const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
const pause = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

// A frame showing `html` under FRAME_POLICY, fixed off screen; resolves once it has loaded.
export async function openFrame(html: string, width: number, height: number, background: string): Promise<HTMLIFrameElement> {
  const frame = document.createElement("iframe");
  frame.setAttribute("sandbox", "allow-same-origin allow-scripts");
  frame.setAttribute("aria-hidden", "true");
  frame.style.cssText = `position:fixed;left:-100000px;top:0;width:${width}px;height:${height}px;border:0;background:${background};z-index:-1;pointer-events:none`;
  const loaded = new Promise<void>((resolve) => frame.addEventListener("load", () => resolve(), { once: true }));
  frame.srcdoc = withPolicy(html);
  document.body.appendChild(frame);
  await loaded;
  return frame;
}

function withPolicy(html: string): string {
  const meta = `<meta http-equiv="Content-Security-Policy" content="${FRAME_POLICY}">`;
  return /<head[^>]*>/i.test(html) ? html.replace(/<head[^>]*>/i, (m) => m + meta) : meta + html;
}

// Every image that is still loading gets until it loads, fails or 2.5 s pass, then is decoded; then the
// fonts; then one frame.
export async function settleImages(doc: Document): Promise<void> {
  const images = [...doc.images];
  await Promise.all(
    images.map(async (img) => {
      if (!img.complete) {
        await Promise.race([
          new Promise<void>((r) => {
            img.addEventListener("load", () => r(), { once: true });
            img.addEventListener("error", () => r(), { once: true });
          }),
          pause(IMAGE_WAIT_MS),
        ]);
      }
      await img.decode?.().catch(() => {});
    }),
  );
  await doc.fonts?.ready.catch(() => {});
  await nextFrame();
}

// A canvas kept in main memory, of the capture's size for a box of width × height CSS pixels (html2canvas
// sizes only the canvases it makes itself). An accelerated canvas (the default, which on a machine without a
// GPU runs on a software GL) paints and reads its pixels back for the JPEG several times slower.
function memoryCanvas(width = 0, height = 0): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = Math.floor(width * CAPTURE_SCALE);
  canvas.height = Math.floor(height * CAPTURE_SCALE);
  canvas.getContext("2d", { willReadFrequently: true });
  return canvas;
}

// The capture as JPEG bytes: no base64 text to build here and to parse again in jsPDF.
async function jpegBytes(canvas: HTMLCanvasElement): Promise<Uint8Array> {
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", JPEG_QUALITY));
  if (!blob) throw "toBlob 失败";
  return new Uint8Array(await blob.arrayBuffer());
}

export function noContentPage(pdf: import("jspdf").jsPDF): void {
  // The standard PDF fonts have no CJK glyphs: the notice is drawn as a picture of the text.
  const canvas = document.createElement("canvas");
  canvas.width = 480;
  canvas.height = 64;
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.fillStyle = "#555555";
  ctx.font = '28px "Noto Sans CJK SC", "PingFang SC", sans-serif';
  ctx.textBaseline = "middle";
  ctx.fillText(NOTHING_TO_RENDER, 8, 32);
  pdf.addImage(canvas.toDataURL("image/png"), "PNG", 40, 45, 240, 32);
}

interface MeasuredBlock extends PageBlock {
  element: Element;
  left: number;
  width: number;
}

function safeBreaksOf(el: Element, rootTop: number, pageHeight: number): number[] {
  const out: number[] = [];
  for (const part of el.querySelectorAll("li, tr, blockquote > p, td > p, th > p")) {
    const r = part.getBoundingClientRect();
    if (r.height > 0) out.push(r.top - rootTop, r.bottom - rootTop);
  }
  const r = el.getBoundingClientRect();
  if ((el.tagName === "P" || el.tagName === "PRE") && r.height > pageHeight) {
    const line = Number.parseFloat(el.ownerDocument.defaultView!.getComputedStyle(el).lineHeight);
    if (line > 4) {
      const top = r.top - rootTop;
      const bottom = r.bottom - rootTop;
      for (let y = top + line; y < bottom - line / 2; y += line) out.push(y);
    }
  }
  return out;
}

// The head of a page frame: the rendering's own style sheets and the root's look, nothing that runs.
function pageFrameHtml(doc: Document, width: number, height: number, background: string): string {
  const styles = [...doc.querySelectorAll("style")].map((s) => s.outerHTML).join("\n");
  const rootElement = doc.documentElement;
  const htmlAttrs = [...rootElement.attributes].map((a) => `${a.name}="${a.value.replace(/"/g, "&quot;")}"`).join(" ");
  const bodyClass = doc.body.className ? ` class="${doc.body.className.replace(/"/g, "&quot;")}"` : "";
  return `<!doctype html><html ${htmlAttrs}><head><meta charset="utf-8">${styles}<style>html,body{margin:0;padding:0;width:${width}px;height:${height}px;overflow:hidden;background:${background}}</style></head><body${bodyClass}><div id="vesk-page" style="position:relative;width:${width}px;height:${height}px;overflow:hidden"></div></body></html>`;
}

// Where the content element sits, and the height its own box-sizing gives it there.
interface ContentBox {
  top: number;
  bottom: number;
  height: number;
}

function measureContent(content: Element, rootTop: number): ContentBox {
  const r = content.getBoundingClientRect();
  const style = content.ownerDocument.defaultView!.getComputedStyle(content);
  const px = (v: string) => Number.parseFloat(v) || 0;
  const frame = style.boxSizing === "border-box" ? 0 : px(style.paddingTop) + px(style.paddingBottom) + px(style.borderTopWidth) + px(style.borderBottomWidth);
  return { top: r.top - rootTop, bottom: r.bottom - rootTop, height: Math.max(0, r.height - frame) };
}

// Copies of the blocks that meet [from, from + height], each at its measured place. A block keeps the
// classes of the chain of elements that held it, so the style sheets still reach it. Behind the blocks, the
// chain once more, as tall as the content element was, so its background runs through the gaps between
// blocks as it does in the rendering rather than stopping at each block's edge.
function fillPage(page: HTMLElement, blocks: readonly MeasuredBlock[], content: Element, contentBox: ContentBox, root: HTMLElement, from: number, height: number): void {
  const doc = page.ownerDocument;
  page.textContent = "";
  // The content element's ancestors, outermost first, as empty shells with their classes.
  const chain: Element[] = [];
  for (let el: Element | null = content; el && el !== root.ownerDocument.body && el !== root.ownerDocument.documentElement; el = el.parentElement) chain.unshift(el);
  if (chain.length > 0 && contentBox.bottom > from && contentBox.top < from + height) {
    let holder: HTMLElement = doc.createElement("div");
    holder.style.cssText = `position:absolute;left:0;top:${contentBox.top - from}px;width:100%;margin:0`;
    page.appendChild(holder);
    chain.forEach((el, i) => {
      const shell = doc.importNode(el, false) as HTMLElement;
      shell.removeAttribute("id");
      shell.style.setProperty("margin-top", "0", "important");
      shell.style.setProperty("margin-bottom", "0", "important");
      if (i === chain.length - 1) {
        shell.style.setProperty("height", `${contentBox.height}px`, "important");
        shell.style.setProperty("min-height", "0", "important");
        shell.style.setProperty("max-height", "none", "important");
      }
      holder.appendChild(shell);
      holder = shell;
    });
  }
  for (const b of blocks) {
    if (b.bottom <= from || b.top >= from + height) continue;
    let holder: HTMLElement = page;
    const outer = doc.createElement("div");
    outer.style.cssText = `position:absolute;left:0;top:${b.top - from}px;width:100%;margin:0`;
    holder.appendChild(outer);
    holder = outer;
    for (const el of chain) {
      const shell = doc.importNode(el, false) as HTMLElement;
      shell.removeAttribute("id");
      shell.style.setProperty("margin-top", "0", "important");
      shell.style.setProperty("margin-bottom", "0", "important");
      shell.style.setProperty("padding-top", "0", "important");
      shell.style.setProperty("padding-bottom", "0", "important");
      shell.style.setProperty("min-height", "0", "important");
      shell.style.setProperty("height", "auto", "important");
      holder.appendChild(shell);
      holder = shell;
    }
    const copy = doc.importNode(b.element, true) as HTMLElement;
    copy.style.setProperty("margin-top", "0", "important");
    holder.appendChild(copy);
  }
}

// The page drawn by the browser itself (PagePainter) as JPEG bytes, or null when the page holds something
// the picture cannot carry or a picture tainted the canvas; html2canvas captures that page instead.
async function paintedPage(painter: PagePainter, page: HTMLElement, canvas: HTMLCanvasElement, width: number, height: number, bg: string): Promise<Uint8Array | null> {
  const w = Math.round(width * CAPTURE_SCALE);
  const h = Math.round(height * CAPTURE_SCALE);
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  ctx.setTransform(CAPTURE_SCALE, 0, 0, CAPTURE_SCALE, 0, 0);
  ctx.fillStyle = bg;
  ctx.fillRect(0, 0, width, height);
  try {
    if (!(await painter.paint(page, width, height, ctx))) return null;
    return await jpegBytes(canvas);
  } catch {
    return null;
  }
}

// Measures the content's blocks in `frame`, cuts them into A4 pages and photographs each page.
export async function renderPaginated(frame: HTMLIFrameElement, content: Element, background: string, width: number, progress?: Progress): Promise<Uint8Array> {
  const doc = frame.contentDocument!;
  const root = doc.body;
  const bg = normalizeColor(background) ?? "#ffffff";
  const s = A4.width / width;
  const pageHeight = (A4.height - 2 * MARGIN) / s;
  const rootRect = root.getBoundingClientRect();
  const total = Math.max(2, root.scrollHeight, Math.ceil(rootRect.height), doc.documentElement.scrollHeight);
  const blocks: MeasuredBlock[] = [];
  for (const el of content.children) {
    const r = el.getBoundingClientRect();
    if (r.height <= 0) continue;
    blocks.push({
      element: el,
      top: r.top - rootRect.top,
      bottom: r.bottom - rootRect.top,
      left: r.left - rootRect.left,
      width: r.width,
      safeBreaks: safeBreaksOf(el, rootRect.top, pageHeight),
      keepWithNext: /^H[1-6]$/.test(el.tagName),
    });
  }
  const contentBox = measureContent(content, rootRect.top);
  const cuts = pageBreaks(blocks, pageHeight, total);
  const [{ jsPDF }, { default: html2canvas }] = await Promise.all([import("jspdf"), import("html2canvas")]);
  const pdf = new jsPDF({ unit: "pt", format: "a4", orientation: "portrait", compress: true });
  const pageFrame = await openFrame(pageFrameHtml(doc, width, Math.ceil(pageHeight), bg), width, Math.ceil(pageHeight), bg);
  let pages = 0;
  try {
    const pageDoc = pageFrame.contentDocument!;
    const page = pageDoc.getElementById("vesk-page")!;
    const painter = PagePainter.of(pageDoc);
    let canvas: HTMLCanvasElement | null = null;
    const count = cuts.length - 1;
    for (let i = 0; i < count; i++) {
      const from = cuts[i];
      const sliceHeight = Math.min(cuts[i + 1] - from, pageHeight);
      if (sliceHeight <= 0.5) continue;
      progress?.(`${i + 1}/${count}`);
      const h = Math.ceil(sliceHeight);
      page.style.height = `${h}px`;
      fillPage(page, blocks, content, contentBox, root, Math.floor(from), h);
      let jpeg: Uint8Array | null = null;
      if (painter) {
        // Pictures must have their sizes before they are placed; a page of text waits for nothing.
        if (pageDoc.images.length > 0) await settleImages(pageDoc);
        else await pageDoc.fonts?.ready.catch(() => {});
        canvas ??= memoryCanvas();
        jpeg = await paintedPage(painter, page, canvas, width, h, bg);
        // A canvas that a picture tainted stays tainted: the next page gets a fresh one.
        if (!jpeg) canvas = null;
      }
      if (!jpeg) {
        await settleImages(pageDoc);
        const captured = await html2canvas(page, {
          canvas: memoryCanvas(width, h),
          scale: CAPTURE_SCALE,
          backgroundColor: bg,
          useCORS: true,
          logging: false,
          width,
          height: h,
          x: 0,
          y: 0,
          windowWidth: width,
          windowHeight: h,
          scrollX: 0,
          scrollY: 0,
          onclone: (cloned, el) => flattenModernColors(cloned, el),
        });
        if (!captured.width || !captured.height) continue;
        jpeg = await jpegBytes(captured);
        captured.width = captured.height = 0;
      }
      if (pages > 0) pdf.addPage();
      pdf.setFillColor(bg);
      pdf.rect(0, 0, A4.width, A4.height, "F");
      pdf.addImage(jpeg, "JPEG", 0, MARGIN, A4.width, Math.min(sliceHeight * s, A4.height - 2 * MARGIN));
      pages++;
      // The page stays responsive between pages.
      await pause(0);
    }
  } finally {
    pageFrame.remove();
  }
  if (pages === 0) noContentPage(pdf);
  return new Uint8Array(pdf.output("arraybuffer"));
}

// One landscape A4 page per slide, each slide centred and scaled to fit.
export async function renderSlides(slides: readonly HTMLElement[], background: string, windowWidth: number, windowHeight: number, progress?: Progress): Promise<Uint8Array> {
  const bg = normalizeColor(background) ?? "#ffffff";
  const [{ jsPDF }, { default: html2canvas }] = await Promise.all([import("jspdf"), import("html2canvas")]);
  const pdf = new jsPDF({ unit: "pt", format: "a4", orientation: "landscape", compress: true });
  const pageW = A4.height;
  const pageH = A4.width;
  let pages = 0;
  for (let i = 0; i < slides.length; i++) {
    const slide = slides[i];
    const rect = slide.getBoundingClientRect();
    const w = Math.max(slide.scrollWidth, Math.ceil(rect.width));
    const h = Math.max(slide.scrollHeight, Math.ceil(rect.height));
    if (!w || !h) continue;
    progress?.(`${i + 1}/${slides.length}`);
    const canvas = await html2canvas(slide, {
      canvas: memoryCanvas(w, h),
      scale: CAPTURE_SCALE,
      backgroundColor: bg,
      useCORS: true,
      logging: false,
      width: w,
      height: h,
      windowWidth,
      windowHeight,
      scrollX: 0,
      scrollY: 0,
      onclone: (cloned, el) => flattenModernColors(cloned, el),
    });
    if (!canvas.width || !canvas.height) continue;
    if (pages > 0) pdf.addPage("a4", "landscape");
    pdf.setFillColor(bg);
    pdf.rect(0, 0, pageW, pageH, "F");
    const k = Math.min((pageW - 24) / canvas.width, (pageH - 24) / canvas.height);
    const dw = canvas.width * k;
    const dh = canvas.height * k;
    pdf.addImage(await jpegBytes(canvas), "JPEG", (pageW - dw) / 2, (pageH - dh) / 2, dw, dh);
    pages++;
    canvas.width = canvas.height = 0;
    await pause(0);
  }
  if (pages === 0) noContentPage(pdf);
  return new Uint8Array(pdf.output("arraybuffer"));
}

// An HTML document as a snapshot PDF: a slide deck one landscape page a slide, anything else paginated.
// The HTML is cleaned in an inert document first and rendered in a frame without scripts.

import { normalizeColor } from "../../../base/colors";
import { exportPalette } from "./palette";
import { openFrame, renderPaginated, renderSlides, type Progress } from "./snapshot";

const pause = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

const SLIDE_SELECTOR = "section, [class*='slide'], [data-slide]";
const CONTENT_SELECTORS = [".page", ".container", "main", "article", ".content", ".prose", ".markdown-body", ".wrap", ".doc"];

// Nothing that runs, navigates or embeds another document survives: scripts, handlers, javascript:
// addresses, nested frames (srcdoc included) and meta refresh.
export function inertHtml(html: string): Document {
  const source = /<html[\s>]/i.test(html) ? html : `<!doctype html><html><head></head><body>${html}</body></html>`;
  const doc = new DOMParser().parseFromString(source, "text/html");
  doc.querySelectorAll("script, noscript, iframe, frame, frameset, object, embed, base, meta[http-equiv]").forEach((el) => el.remove());
  for (const el of doc.querySelectorAll("*")) {
    for (const attr of [...el.attributes]) {
      const name = attr.name.toLowerCase();
      if (name.startsWith("on") || name === "srcdoc") el.removeAttribute(attr.name);
      else if ((name === "href" || name === "src" || name === "action" || name === "formaction" || name === "xlink:href") && /^\s*javascript:/i.test(attr.value)) el.removeAttribute(attr.name);
    }
  }
  return doc;
}

function slideCandidates(doc: Document): Element[] {
  const all = [...doc.querySelectorAll(SLIDE_SELECTOR)];
  return all.filter((el) => all.filter((other) => other !== el && el.contains(other)).length < 2);
}

function visibleChildren(el: Element): number {
  let n = 0;
  for (const c of el.children) if (c.getBoundingClientRect().height > 0) n++;
  return n;
}

function backgroundOf(el: Element | null): string | null {
  if (!el) return null;
  return normalizeColor(el.ownerDocument.defaultView!.getComputedStyle(el).backgroundColor);
}

export async function htmlToPdf(html: string, progress?: Progress): Promise<Uint8Array> {
  const canvas = exportPalette().canvas;
  const doc = inertHtml(html);
  const deck = slideCandidates(doc).length >= 2;
  if (deck) {
    const override = doc.createElement("style");
    override.id = "__pdf_override";
    override.textContent =
      "*,*::before,*::after{animation:none!important;transition:none!important}" +
      "[class*='container'],[class*='wrapper'],[class*='deck'],[class*='slides']{overflow:visible!important}";
    doc.head.appendChild(override);
    const frame = await openFrame("<!doctype html>" + doc.documentElement.outerHTML, 1280, 720, canvas);
    try {
      const fdoc = frame.contentDocument!;
      await fdoc.fonts?.ready.catch(() => {});
      await pause(200);
      const slides = slideCandidates(fdoc) as HTMLElement[];
      for (const s of slides) {
        const view = fdoc.defaultView!;
        if (view.getComputedStyle(s).display === "none") s.style.display = "block";
        s.style.opacity = "1";
        s.style.visibility = "visible";
        if (s.style.transform) s.style.transform = "none";
      }
      await pause(60);
      const bg = backgroundOf(fdoc.body) ?? canvas;
      return await renderSlides(slides.length > 0 ? slides : [fdoc.body], bg, 1280, 720, progress);
    } finally {
      frame.remove();
    }
  }
  const frame = await openFrame("<!doctype html>" + doc.documentElement.outerHTML, 1040, 10, canvas);
  try {
    const fdoc = frame.contentDocument!;
    await fdoc.fonts?.ready.catch(() => {});
    await pause(150);
    let content: Element = fdoc.body;
    let best = visibleChildren(content);
    for (const sel of CONTENT_SELECTORS) {
      const el = fdoc.querySelector(sel);
      if (!el) continue;
      const n = visibleChildren(el);
      if (n > best) {
        best = n;
        content = el;
      }
    }
    frame.style.height = `${Math.max(fdoc.body.scrollHeight, fdoc.documentElement.scrollHeight)}px`;
    await pause(60);
    const bg = backgroundOf(fdoc.body) ?? backgroundOf(fdoc.documentElement) ?? canvas;
    return await renderPaginated(frame, content, bg, 1040, progress);
  } finally {
    frame.remove();
  }
}

// A page of a snapshot drawn by the browser's own renderer: the page's markup and style sheets become an SVG
// image (foreignObject) that is drawn onto the canvas at the capture scale. It looks as the rendering itself
// does, and costs a small part of what html2canvas's re-implementation of layout and painting in script costs.
//
// An SVG image loads nothing from outside itself, so the faces a page uses go in as data addresses (they are
// in place when the image reports loaded). Its own pictures are another matter: they decode after the image
// reports loaded, and a draw before that leaves them out. So every picture is left in the markup as an empty
// box of its measured size, and drawn onto the canvas afterwards from a copy loaded here.
//
// A page holding something the image cannot carry (a canvas, a video, a frame, a form field's state, a
// picture behind an inline style's url() or an SVG reference) is not drawn here: the caller captures it with
// html2canvas as before.

const FONT_FACE = /@font-face\s*\{[^}]*\}/gi;
// What the rendering's frame may load (its policy's img-src and font-src): a picture or face from anywhere
// else never showed there, and is not fetched here either.
const PICTURE_SOURCES = /^(?:data|blob|vesk-asset|vesk):/i;
const FACE_SOURCES = /^(?:data|vesk):/i;

export function mayLoad(url: string, kind: "picture" | "face"): boolean {
  return (kind === "picture" ? PICTURE_SOURCES : FACE_SOURCES).test(url);
}
const URL_REF = /url\(\s*(?:"([^"]*)"|'([^']*)'|([^)'"\s]*))\s*\)/gi;

// What the SVG image cannot carry: elements whose look is their live state or another document, pictures
// referenced from inline styles and SVG references to other files.
export function pagePortable(page: Element): boolean {
  if (page.querySelector("canvas, video, audio, iframe, frame, object, embed, textarea, select, picture, input:not([type=checkbox]):not([type=radio])")) return false;
  for (const el of page.querySelectorAll("[style]")) if (/url\(/i.test(el.getAttribute("style") ?? "")) return false;
  for (const el of page.querySelectorAll("image, use, feImage")) {
    const ref = el.getAttribute("href") ?? el.getAttribute("xlink:href") ?? "";
    if (ref && !ref.startsWith("#") && !/^data:/i.test(ref)) return false;
  }
  return true;
}

// The style sheets split into the @font-face rules and the rest. The rest may refer to nothing outside
// itself but data addresses and fragments; otherwise null (the pages go to html2canvas).
export function splitStyles(css: string): { rules: string; faces: string[] } | null {
  const faces = css.match(FONT_FACE) ?? [];
  const rules = css.replace(FONT_FACE, "");
  for (const m of rules.matchAll(URL_REF)) {
    const ref = (m[1] ?? m[2] ?? m[3] ?? "").trim();
    if (ref && !ref.startsWith("#") && !/^data:/i.test(ref)) return null;
  }
  return { rules, faces };
}

function unquote(name: string): string {
  return name.trim().replace(/^(["'])(.*)\1$/, "$2").trim().toLowerCase();
}

// The family a @font-face rule declares, lower case.
export function faceFamily(face: string): string {
  const m = /font-family\s*:\s*([^;}]*)/i.exec(face);
  return m ? unquote(m[1]) : "";
}

// The families named by a computed font-family value, lower case.
export function familiesOf(value: string): string[] {
  return value.split(",").map(unquote).filter(Boolean);
}

// A @font-face rule with its first source only, that source replaced by `dataUrl`.
export function faceWithSource(face: string, dataUrl: string): string {
  return face.replace(/src\s*:[^;}]*/i, (src) => {
    const format = /url\([^)]*\)\s*(format\([^)]*\))?/i.exec(src)?.[1] ?? "";
    return `src:url("${dataUrl}")${format ? " " + format : ""}`;
  });
}

// The first source of a @font-face rule, or null.
export function faceSource(face: string): string | null {
  const src = /src\s*:([^;}]*)/i.exec(face)?.[1] ?? "";
  URL_REF.lastIndex = 0;
  const m = URL_REF.exec(src);
  URL_REF.lastIndex = 0;
  const ref = m ? (m[1] ?? m[2] ?? m[3] ?? "").trim() : "";
  return ref || null;
}

// Where a picture's content lands inside its content box, by its object-fit (contain and scale-down keep the
// whole picture, cover fills the box and is clipped, anything else stretches it); centred, as the default
// object-position places it.
export function fitPicture(fit: string, box: { x: number; y: number; w: number; h: number }, natural: { w: number; h: number }): { x: number; y: number; w: number; h: number } {
  if (!(natural.w > 0 && natural.h > 0) || (fit !== "contain" && fit !== "cover" && fit !== "scale-down")) return box;
  let k = fit === "cover" ? Math.max(box.w / natural.w, box.h / natural.h) : Math.min(box.w / natural.w, box.h / natural.h);
  if (fit === "scale-down") k = Math.min(k, 1);
  const w = natural.w * k;
  const h = natural.h * k;
  return { x: box.x + (box.w - w) / 2, y: box.y + (box.h - h) / 2, w, h };
}

function escapeXml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

function loadImage(src: string, crossOrigin: boolean): Promise<HTMLImageElement> {
  const img = new Image();
  if (crossOrigin) img.crossOrigin = "anonymous";
  const loaded = new Promise<HTMLImageElement>((resolve, reject) => {
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("image"));
  });
  img.src = src;
  return loaded.then(async (i) => {
    await i.decode().catch(() => {});
    return i;
  });
}

interface Placed {
  live: HTMLImageElement;
  box: { x: number; y: number; w: number; h: number };
  fit: string;
  opacity: number;
}

// Draws the pages of one rendering; holds what every page shares (the style sheets, the faces loaded so
// far, the pictures loaded so far).
export class PagePainter {
  private readonly faces: { family: string; rule: string; inlined?: Promise<string | null> }[];
  private readonly pictures = new Map<string, Promise<HTMLImageElement | null>>();

  private constructor(
    private readonly rules: string,
    faces: string[],
    private readonly baseUrl: string,
    private readonly rootAttributes: string,
  ) {
    this.faces = faces.map((rule) => ({ family: faceFamily(rule), rule }));
  }

  // Null when the style sheets of `doc` refer to files outside themselves other than through faces.
  static of(doc: Document): PagePainter | null {
    const css = [...doc.querySelectorAll("style")].map((s) => s.textContent ?? "").join("\n");
    const split = splitStyles(css);
    if (!split) return null;
    const attrs = [...doc.documentElement.attributes]
      .filter((a) => a.name !== "xmlns" && /^[a-z_][\w.-]*$/i.test(a.name))
      .map((a) => ` ${a.name}="${escapeXml(a.value)}"`)
      .join("");
    return new PagePainter(split.rules, split.faces, doc.baseURI, attrs);
  }

  // Draws `page` (width × height CSS pixels) onto `ctx`, already scaled to CSS pixels and filled with the
  // background. False when the page holds something the image cannot carry; nothing is drawn then.
  async paint(page: HTMLElement, width: number, height: number, ctx: CanvasRenderingContext2D): Promise<boolean> {
    if (!pagePortable(page)) return false;
    const view = page.ownerDocument.defaultView!;
    const origin = page.getBoundingClientRect();
    const placed: Placed[] = [];
    const copy = page.cloneNode(true) as HTMLElement;
    const liveImages = [...page.querySelectorAll("img")];
    const copyImages = [...copy.querySelectorAll("img")];
    liveImages.forEach((live, i) => {
      const shell = copyImages[i];
      const r = live.getBoundingClientRect();
      shell.removeAttribute("src");
      shell.removeAttribute("srcset");
      shell.style.setProperty("box-sizing", "border-box", "important");
      shell.style.setProperty("width", `${r.width}px`, "important");
      shell.style.setProperty("height", `${r.height}px`, "important");
      shell.style.setProperty("visibility", "hidden", "important");
      const style = view.getComputedStyle(live);
      if (r.width <= 0 || r.height <= 0 || style.visibility === "hidden" || !(live.currentSrc || live.src)) return;
      const left = parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft) || 0;
      const right = parseFloat(style.borderRightWidth) + parseFloat(style.paddingRight) || 0;
      const top = parseFloat(style.borderTopWidth) + parseFloat(style.paddingTop) || 0;
      const bottom = parseFloat(style.borderBottomWidth) + parseFloat(style.paddingBottom) || 0;
      placed.push({
        live,
        box: { x: r.left - origin.left + left, y: r.top - origin.top + top, w: r.width - left - right, h: r.height - top - bottom },
        fit: style.objectFit,
        opacity: Number.parseFloat(style.opacity) || 0,
      });
    });
    const families = new Set<string>();
    for (const el of [page, ...page.querySelectorAll("*")]) for (const f of familiesOf(view.getComputedStyle(el).fontFamily)) families.add(f);
    const faces = await Promise.all(this.faces.filter((f) => families.has(f.family)).map((f) => this.inlineFace(f)));
    const body = page.ownerDocument.body;
    const bodyClass = body.className ? ` class="${escapeXml(body.className)}"` : "";
    const markup = new XMLSerializer().serializeToString(copy);
    const svg =
      `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}"><foreignObject x="0" y="0" width="${width}" height="${height}">` +
      `<html xmlns="http://www.w3.org/1999/xhtml"${this.rootAttributes}><head><style>${escapeXml(faces.filter(Boolean).join("\n") + "\n" + this.rules)}</style></head>` +
      `<body${bodyClass}>${markup}</body></html></foreignObject></svg>`;
    const picture = await loadImage("data:image/svg+xml;charset=utf-8," + encodeURIComponent(svg), false);
    ctx.drawImage(picture, 0, 0, width, height);
    for (const p of placed) {
      const loaded = await this.picture(p.live.currentSrc || p.live.src);
      if (!loaded || p.opacity <= 0) continue;
      const at = fitPicture(p.fit, p.box, { w: loaded.naturalWidth, h: loaded.naturalHeight });
      ctx.save();
      ctx.beginPath();
      ctx.rect(p.box.x, p.box.y, p.box.w, p.box.h);
      ctx.clip();
      ctx.globalAlpha = Math.min(1, p.opacity);
      ctx.drawImage(loaded, at.x, at.y, at.w, at.h);
      ctx.restore();
    }
    return true;
  }

  private inlineFace(face: { rule: string; inlined?: Promise<string | null> }): Promise<string | null> {
    face.inlined ??= (async () => {
      const src = faceSource(face.rule);
      if (!src) return face.rule;
      if (/^data:/i.test(src)) return face.rule;
      const url = new URL(src, this.baseUrl).href;
      if (!mayLoad(url, "face")) return null;
      try {
        const response = await fetch(url);
        if (!response.ok) return null;
        return faceWithSource(face.rule, await readAsDataUrl(await response.blob()));
      } catch {
        // A face that cannot be read falls back as it would in a page that failed to load it.
        return null;
      }
    })();
    return face.inlined;
  }

  // A copy of the picture at `src` that the canvas may draw without being tainted, or null.
  private picture(src: string): Promise<HTMLImageElement | null> {
    let hit = this.pictures.get(src);
    if (!hit) {
      const url = new URL(src, this.baseUrl).href;
      hit = mayLoad(url, "picture") ? loadImage(url, !/^(?:data|blob):/i.test(url)).catch(() => null) : Promise.resolve(null);
      this.pictures.set(src, hit);
    }
    return hit;
  }
}

// The saved page: the frame's document with everything the view added taken out again, what the page's
// scripts made left out, and the text merged back into the file as written.

// Changes the page's own scripts made to attributes of parsed elements: each element's attributes as
// parsed (null: absent then).
export type ScriptAttributeChanges = Map<Element, Map<string, string | null>>;

// `serializeEditedHtml` runs in the view (over the prepared document, for the baseline) and inside the
// frame agent, whose source is built from this function's text: it must stay self-contained, naming
// nothing outside its own body.
export function serializeEditedHtml(doc: Document, scriptChanges?: ScriptAttributeChanges | null): string | null {
  const R = "data-vesk-runtime-";
  const STAMP = R + "id";
  const live = doc.documentElement;
  if (!live) return null;
  const clone = live.cloneNode(true) as Element;
  const liveAll = Array.from(live.querySelectorAll("*"));
  const cloneAll = Array.from(clone.querySelectorAll("*"));
  const twin = new Map<Element, Element>();
  twin.set(live, clone);
  liveAll.forEach((el, i) => {
    if (cloneAll[i]) twin.set(el, cloneAll[i]);
  });

  // Live form state goes into the markup, paired by order.
  const pairs = (sel: string) => {
    const a = Array.from(live.querySelectorAll(sel));
    const b = Array.from(clone.querySelectorAll(sel));
    return a.map((el, i) => [el, b[i]] as const).filter(([x, y]) => y && x.tagName === y.tagName);
  };
  for (const [l, c] of pairs("input")) {
    const input = l as HTMLInputElement;
    const type = (input.type || "").toLowerCase();
    if (type === "checkbox" || type === "radio") {
      if (input.checked) c.setAttribute("checked", "");
      else c.removeAttribute("checked");
    } else if (type !== "file" && type !== "password" && input.value !== (input.getAttribute("value") ?? "")) {
      c.setAttribute("value", input.value);
    }
  }
  for (const [l, c] of pairs("textarea")) {
    const value = (l as HTMLTextAreaElement).value;
    if (value !== c.textContent) c.textContent = value;
  }
  for (const [l, c] of pairs("option")) {
    if ((l as HTMLOptionElement).selected === c.hasAttribute("selected")) continue;
    if ((l as HTMLOptionElement).selected) c.setAttribute("selected", "");
    else c.removeAttribute("selected");
  }

  // Attributes the page's scripts changed go back to their parsed values.
  if (scriptChanges) {
    for (const [el, attrs] of scriptChanges) {
      const c = twin.get(el);
      if (!c) continue;
      for (const [name, value] of attrs) {
        try {
          if (value === null) c.removeAttribute(name);
          else c.setAttribute(name, value);
        } catch {
          /* a name the DOM no longer accepts */
        }
      }
    }
  }

  const docAttr = clone.getAttribute(R + "doctype");
  const doctype = docAttr ?? "<!doctype html>";
  clone.removeAttribute(R + "doctype");
  const all = (sel: string) => Array.from(clone.querySelectorAll(sel));
  for (const el of all(`[${R}base],[${R}charset],[${R}agent],[${R}hydrated-stylesheet],#vesk-edit-image-hints,#kesh-edit-freeze`)) el.remove();

  // Elements that no parse and no edit made are the page's scripts' own: out. One that holds parsed
  // elements gives them back to its parent.
  if (clone.hasAttribute(STAMP)) {
    for (const el of all("*").reverse()) {
      if (el.hasAttribute(STAMP) || !el.parentNode) continue;
      if (el.querySelector(`[${STAMP}]`)) el.replaceWith(...Array.from(el.childNodes));
      else el.remove();
    }
  }

  for (const el of all(`[${R}original-base-href]`)) {
    el.setAttribute("href", el.getAttribute(R + "original-base-href") ?? "");
    el.removeAttribute(R + "original-base-href");
  }
  const body = clone.querySelector("body");
  const outline = body?.getAttribute(R + "body-outline");
  if (body && outline != null) {
    body.removeAttribute(R + "body-outline");
    try {
      const saved = JSON.parse(outline) as { hadStyle?: boolean; outline?: string };
      (body as HTMLElement).style.outline = saved.outline ?? "";
      if (!saved.hadStyle && (body.getAttribute("style") ?? "").trim() === "") body.removeAttribute("style");
    } catch {
      /* left as it is */
    }
  }
  for (const el of all(`[${R}stylesheet-rel]`)) {
    el.setAttribute("rel", el.getAttribute(R + "stylesheet-rel") ?? "");
    el.removeAttribute(R + "stylesheet-rel");
  }
  for (const el of all(`[${R}original-style-text]`)) {
    el.textContent = el.getAttribute(R + "original-style-text");
    el.removeAttribute(R + "original-style-text");
  }
  for (const el of all(`[${R}meta-refresh]`)) {
    el.setAttribute("http-equiv", "refresh");
    el.setAttribute("content", el.getAttribute(R + "meta-refresh") ?? "");
    el.removeAttribute(R + "meta-refresh");
  }
  const restored: [string, string][] = [
    ["src", "original-src"],
    ["href", "original-href"],
    ["poster", "original-poster"],
    ["data", "original-data"],
    ["xlink:href", "original-xlink-href"],
    ["srcset", "original-srcset"],
    ["background", "original-background"],
    ["style", "original-style"],
  ];
  for (const [attr, marker] of restored) {
    for (const el of all(`[${R}${marker}]`)) {
      const value = el.getAttribute(R + marker) ?? "";
      if (attr === "xlink:href") el.setAttributeNS("http://www.w3.org/1999/xlink", "xlink:href", value);
      else el.setAttribute(attr, value);
      el.removeAttribute(R + marker);
    }
  }
  for (const el of all(`[${R}title-present]`)) {
    if (el.getAttribute(R + "title-present") === "1") el.setAttribute("title", el.getAttribute(R + "title-value") ?? "");
    else el.removeAttribute("title");
    el.removeAttribute(R + "title-present");
    el.removeAttribute(R + "title-value");
  }
  for (const el of [clone, ...all("*")]) {
    el.removeAttribute(R + "resource-path");
    el.removeAttribute(STAMP);
    el.removeAttribute("contenteditable");
  }
  const markup = clone.outerHTML;
  return doctype === "" ? markup : doctype + "\n" + markup;
}

// Longest common subsequence of two line lists (Myers), as index pairs; null when they differ in more
// than `limit` lines.
function matchLines(a: string[], b: string[], limit = 4000): [number, number][] | null {
  const n = a.length;
  const m = b.length;
  const max = n + m;
  const offset = max + 1;
  let v = new Int32Array(2 * max + 3);
  const trace: Int32Array[] = [];
  let found = -1;
  for (let d = 0; d <= Math.min(max, limit); d++) {
    trace.push(v.slice());
    const next = v;
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && next[offset + k - 1] < next[offset + k + 1]) ? next[offset + k + 1] : next[offset + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) {
        x++;
        y++;
      }
      next[offset + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
    v = next;
    if (found >= 0) break;
  }
  if (found < 0) return null;
  const pairs: [number, number][] = [];
  let x = n;
  let y = m;
  for (let d = found; d > 0; d--) {
    const vd = trace[d];
    const k = x - y;
    const prevK = k === -d || (k !== d && vd[offset + k - 1] < vd[offset + k + 1]) ? k + 1 : k - 1;
    const prevX = vd[offset + prevK];
    const prevY = prevX - prevK;
    while (x > prevX && y > prevY) {
      pairs.push([--x, --y]);
    }
    x = prevX;
    y = prevY;
  }
  while (x > 0 && y > 0) pairs.push([--x, --y]);
  return pairs.reverse();
}

function splitLines(text: string): string[] {
  return text.match(/[^\n]*\n|[^\n]+$/g) ?? [];
}

// The saved text: the file as written (`source`) with the changes that turn the view's serialisation of
// the unedited page (`baseline`) into its serialisation now (`edited`), merged line by line. Where a
// changed stretch touches lines that the serialisation itself wrote differently from the file, the edited
// stretch is taken whole. Without edits the file comes back byte for byte.
export function mergeSavedHtml(source: string, baseline: string, edited: string): string {
  if (edited === baseline) return source;
  if (baseline === source) return edited;
  const base = splitLines(baseline);
  const src = splitLines(source);
  const ed = splitLines(edited);
  const toSrc = matchLines(base, src);
  const toEd = matchLines(base, ed);
  if (!toSrc || !toEd) return edited;
  const srcOf = new Map(toSrc);
  const edOf = new Map(toEd);
  const out: string[] = [];
  let b0 = 0;
  let s0 = 0;
  let e0 = 0;
  const flush = (b1: number, s1: number, e1: number) => {
    const bChunk = base.slice(b0, b1).join("");
    const sChunk = src.slice(s0, s1).join("");
    const eChunk = ed.slice(e0, e1).join("");
    out.push(eChunk === bChunk ? sChunk : eChunk);
  };
  for (let b = 0; b < base.length; b++) {
    const s = srcOf.get(b);
    const e = edOf.get(b);
    if (s === undefined || e === undefined || s < s0 || e < e0) continue;
    flush(b, s, e);
    out.push(src[s]);
    b0 = b + 1;
    s0 = s + 1;
    e0 = e + 1;
  }
  flush(base.length, src.length, ed.length);
  return out.join("");
}

import { serializeEditedHtml } from "./serialize";

// The frame agent: our script, inlined first in the head of every framed web page, before any of the
// page's own. The frame is sandboxed without allow-same-origin, so the view cannot touch the document; the
// agent does the view's work inside it (editing, the editing guard, slide steps, view state, in-page links,
// reading copy, the saved text) and talks to the view over the MessageChannel port the view hands it at
// load. It runs in the page's own realm, so the view trusts nothing it says (agentMessages.ts checks each
// message), and it keeps its own references to what it uses before the page's scripts can replace them.
//
// `frameAgent` is turned into source with its text: it must stay self-contained.
export function frameAgent(win: Window, serialize: typeof serializeEditedHtml): void {
  const doc = win.document;
  const R = "data-vesk-runtime-";
  const STAMP = R + "id";
  const PORT_TYPE = "vesk-agent-port";
  const NEXT = '[data-next],.next,[aria-label*="next" i],[class*="next" i]';
  const PREV = '[data-prev],.prev,[aria-label*="prev" i],[class*="prev" i]';
  const SLIDES = 'section, .slide, [class*="slide"], [data-slide], [class*="reveal"] section';
  const SHOWN = ["active", "present", "current", "is-active", "is-current", "selected", "shown"];
  const FREEZE = "*,*::before,*::after{animation:none !important;transition:none !important;animation-play-state:paused !important}";
  const addListener = win.addEventListener.bind(win);
  const listen = (_t: Window, type: string, fn: (e: any) => void) => addListener(type, fn, true);
  const setTimer = win.setInterval.bind(win);
  const clearTimer = win.clearInterval.bind(win);
  const later = win.setTimeout.bind(win);
  const Observer = (win as unknown as typeof globalThis).MutationObserver;

  let port: MessagePort | null = null;
  let editing = false;
  let stepping = false;
  let edit = 0;
  let editStamp = 0;
  let docName = "";
  let lastSlide = -2;
  let lastRatio = -1;
  let poll = 0;
  const changes = new Map<Element, Map<string, string | null>>();

  const send = (msg: unknown) => {
    try {
      port?.postMessage(msg);
    } catch {
      /* the view went away */
    }
  };

  // What happens between the user's input and its input event, or inside our own edit actions, is an edit;
  // everything else the page's scripts did.
  const observer = new Observer((records: MutationRecord[]) => note(records, false));
  function note(records: MutationRecord[], byEdit: boolean): void {
    for (const r of records) {
      if (byEdit) {
        for (const n of Array.from(r.addedNodes)) {
          if (n.nodeType !== 1) continue;
          const el = n as Element;
          for (const e of [el, ...Array.from(el.querySelectorAll("*"))]) if (!e.hasAttribute(STAMP)) e.setAttribute(STAMP, "e" + ++editStamp);
        }
        if (r.type === "attributes" && r.target.nodeType === 1) changes.get(r.target as Element)?.delete(r.attributeName ?? "");
        continue;
      }
      if (r.type !== "attributes" || !r.attributeName || r.attributeName.startsWith(R) || r.attributeName === "contenteditable") continue;
      const el = r.target as Element;
      if (!el.hasAttribute(STAMP)) continue;
      let attrs = changes.get(el);
      if (!attrs) changes.set(el, (attrs = new Map()));
      if (!attrs.has(r.attributeName)) attrs.set(r.attributeName, r.oldValue);
    }
  }
  function bracket<T>(action: () => T): T {
    note(observer.takeRecords(), false);
    edit += 1;
    try {
      return action();
    } finally {
      note(observer.takeRecords(), true);
      edit -= 1;
    }
  }
  listen(win, "beforeinput", () => note(observer.takeRecords(), false));
  listen(win, "input", () => {
    if (!editing) return;
    note(observer.takeRecords(), true);
    send({ type: "dirty" });
  });

  function body(): HTMLElement | null {
    return doc.body;
  }

  function slideElements(): Element[] {
    return Array.from(doc.querySelectorAll(SLIDES)).filter((el) => !el.querySelector("section, .slide"));
  }
  function isDeck(): boolean {
    if (doc.querySelectorAll('section, .slide, [class*="slide"], [data-slide], [class*="reveal"]').length >= 2) return true;
    return !!doc.querySelector(NEXT) && doc.querySelectorAll("section, .page, [class*='page']").length >= 2;
  }
  function slideIndex(): number {
    const slides = slideElements();
    if (slides.length >= 2) {
      const shown = slides.findIndex((el) => SHOWN.some((c) => el.classList.contains(c)));
      if (shown >= 0) return shown;
    }
    const text = win.location.hash.replace(/^#\/?/, "").trim();
    return /^(0|[1-9]\d*)$/.test(text) ? Number(text) : -1;
  }
  function clickControl(selector: string, words: string[]): boolean {
    const marked = doc.querySelector(selector) as HTMLElement | null;
    if (marked) {
      marked.click();
      return true;
    }
    for (const el of Array.from(doc.querySelectorAll("button,a,[role=button]"))) {
      const text = ((el.textContent ?? "").trim() + " " + (el.getAttribute("aria-label") ?? "")).toLowerCase();
      if (words.some((w) => text.includes(w))) {
        (el as HTMLElement).click();
        return true;
      }
    }
    return false;
  }
  function step(direction: 1 | -1): void {
    stepping = true;
    const clicked = direction > 0 ? clickControl(NEXT, ["下一", "next", "▶", "›", "→", "»"]) : clickControl(PREV, ["上一", "prev", "◀", "‹", "←", "«"]);
    if (!clicked) {
      const root = doc.scrollingElement ?? doc.documentElement;
      if (root.scrollHeight > win.innerHeight + 40) win.scrollBy({ top: direction * win.innerHeight, behavior: "smooth" });
      else {
        const key = direction > 0 ? "ArrowRight" : "ArrowLeft";
        const init = { key, keyCode: direction > 0 ? 39 : 37, bubbles: true } as KeyboardEventInit;
        doc.dispatchEvent(new KeyboardEvent("keydown", init));
        win.dispatchEvent(new KeyboardEvent("keydown", init));
      }
    }
    later(() => {
      stepping = false;
      if (editing && body()) body()!.contentEditable = "true";
    }, 80);
  }
  function goToSlide(index: number): void {
    if (index <= 0) return;
    try {
      win.location.hash = "#" + index;
      win.dispatchEvent(new HashChangeEvent("hashchange"));
    } catch {
      /* stepping still works */
    }
    let shown = slideIndex();
    if (shown === index || shown < 0) return;
    const direction = index > shown ? 1 : -1;
    for (let i = Math.min(Math.abs(index - shown), 200); i > 0; i--) step(direction);
  }

  function scrollRatio(): number {
    const root = doc.scrollingElement ?? doc.documentElement;
    const range = root.scrollHeight - root.clientHeight;
    return range > 0 ? Math.min(1, Math.max(0, root.scrollTop / range)) : 0;
  }
  function reportState(): void {
    if (isDeck()) {
      const s = slideIndex();
      if (s >= 0 && s !== lastSlide) {
        lastSlide = s;
        send({ type: "state", slideIndex: s });
      }
    } else {
      const r = scrollRatio();
      if (Math.abs(r - lastRatio) > 0.0005) {
        lastRatio = r;
        send({ type: "state", scrollRatio: r });
      }
    }
  }

  function setEditing(on: boolean): void {
    editing = on;
    const b = body();
    if (!b) return;
    bracket(() => {
      if (!b.hasAttribute(R + "body-outline")) b.setAttribute(R + "body-outline", JSON.stringify({ hadStyle: b.hasAttribute("style"), outline: b.style.outline }));
      b.style.outline = "none";
      b.contentEditable = on ? "true" : "false";
      for (const [id, css] of [
        ["vesk-edit-image-hints", "img{cursor:pointer !important}"],
        ["kesh-edit-freeze", FREEZE],
      ]) {
        const old = doc.getElementById(id);
        if (on && !old) {
          const s = doc.createElement("style");
          s.id = id;
          s.textContent = css;
          doc.head.appendChild(s);
        } else if (!on) old?.remove();
      }
    });
  }

  // While editing, the page's own handlers get no clicks, no arrow keys and no submits.
  for (const type of ["click", "auxclick", "dblclick", "submit", "keydown", "keyup"]) {
    listen(win, type, (e: Event) => {
      if (!editing || stepping) return;
      if (type === "keydown" || type === "keyup") {
        const key = (e as KeyboardEvent).key;
        if (["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End"].includes(key)) e.stopImmediatePropagation();
        return;
      }
      e.stopImmediatePropagation();
      if (type === "submit") e.preventDefault();
      if (type === "click") {
        const target = e.target as Element | null;
        if (target?.tagName === "IMG") {
          e.preventDefault();
          selectImage(target as HTMLImageElement);
        } else selectImage(null);
      }
    });
  }

  // In-page links scroll inside the frame.
  listen(win, "click", (e: MouseEvent) => {
    if (editing || e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    const a = (e.target as Element | null)?.closest?.("a[href]");
    if (!a) return;
    const target = (a.getAttribute("target") ?? "").trim();
    if (target !== "" && target !== "_self") return;
    const href = a.getAttribute(R + "original-href") ?? a.getAttribute("href") ?? "";
    const hash = href.indexOf("#");
    if (hash < 0) return;
    const part = href.slice(0, hash).split("?")[0].trim().replace(/^\.\//, "");
    if (part !== "" && part !== docName) return;
    e.preventDefault();
    const fragment = href.slice(hash + 1);
    try {
      history.replaceState(null, "", "#" + fragment);
    } catch {
      /* srcdoc documents keep their address */
    }
    if (fragment === "") {
      win.scrollTo(0, 0);
      return;
    }
    let id = fragment;
    try {
      id = decodeURIComponent(fragment);
    } catch {
      /* kept as written */
    }
    (doc.getElementById(id) ?? doc.getElementsByName(id)[0])?.scrollIntoView();
  });

  // The view places its tools from rectangles in the frame's viewport.
  let image: HTMLImageElement | null = null;
  let brush: Record<string, unknown> | null = null;
  const rectOf = (r: DOMRect) => ({ top: r.top, left: r.left, width: r.width, height: r.height });
  function selectImage(img: HTMLImageElement | null): void {
    image = img;
    send({ type: "image", rect: img ? rectOf(img.getBoundingClientRect()) : null });
    if (img) send({ type: "selection", rect: null });
  }
  function reportSelection(): void {
    if (!editing) return;
    const sel = doc.getSelection();
    if (!sel || sel.isCollapsed || sel.rangeCount === 0 || !sel.toString().trim() || image) {
      send({ type: "selection", rect: null });
      return;
    }
    send({ type: "selection", rect: rectOf(sel.getRangeAt(0).getBoundingClientRect()) });
  }
  addListener("scroll", () => {
    if (image) selectImage(null);
    send({ type: "selection", rect: null });
  }, true);
  doc.addEventListener("selectionchange", reportSelection);
  const query = (name: string) => {
    try {
      return doc.queryCommandValue(name);
    } catch {
      return "";
    }
  };
  const state = (name: string) => {
    try {
      return doc.queryCommandState(name);
    } catch {
      return false;
    }
  };
  function paint(): void {
    if (!brush) {
      brush = { foreColor: query("foreColor"), fontSize: query("fontSize"), formatBlock: String(query("formatBlock")).toUpperCase() };
      for (const name of ["bold", "italic", "underline", "strikeThrough"]) brush[name] = state(name);
      send({ type: "brush", holding: true });
      return;
    }
    const held = brush;
    brush = null;
    bracket(() => {
      doc.execCommand("styleWithCSS", false, "true");
      for (const name of ["bold", "italic", "underline", "strikeThrough"]) if (state(name) !== held[name]) doc.execCommand(name);
      if (held.foreColor) doc.execCommand("foreColor", false, String(held.foreColor));
      if (held.fontSize) doc.execCommand("fontSize", false, String(held.fontSize));
      if (["H1", "H2", "H3", "H4", "P"].includes(String(held.formatBlock))) doc.execCommand("formatBlock", false, String(held.formatBlock));
    });
    send({ type: "brush", holding: false });
    send({ type: "dirty" });
  }
  function imageOp(data: any): void {
    const img = image;
    if (!editing || !img || !img.isConnected) return;
    bracket(() => {
      if (data.op === "fit") {
        img.style.width = "100%";
        img.style.height = "auto";
      } else if (data.op === "reset") {
        img.style.removeProperty("width");
        img.style.removeProperty("height");
      } else if (data.op === "width" && Number.isFinite(data.px)) {
        img.style.width = Math.max(40, Math.round(Number(data.px))) + "px";
        img.style.height = "auto";
      } else if (data.op === "src" && typeof data.src === "string" && data.src.startsWith("data:image/")) {
        img.src = data.src;
        img.removeAttribute(R + "original-src");
        img.removeAttribute(R + "resource-path");
      }
    });
    send({ type: "dirty" });
    if (data.op === "fit" || data.op === "reset") selectImage(null);
    else send({ type: "image", rect: rectOf(img.getBoundingClientRect()) });
  }

  function onMessage(data: any): void {
    if (!data || typeof data !== "object") return;
    switch (data.type) {
      case "setup": {
        docName = String(data.name ?? "");
        setEditing(!!data.editing);
        if (isDeck() && data.slideIndex > 0) goToSlide(Number(data.slideIndex));
        else if (data.scrollRatio > 0) {
          let tries = 0;
          const apply = () => {
            const root = doc.scrollingElement ?? doc.documentElement;
            root.scrollTop = Math.round((root.scrollHeight - root.clientHeight) * Number(data.scrollRatio));
            if (++tries < 12 && root.scrollTop === 0) later(apply, 120);
          };
          apply();
        }
        clearTimer(poll);
        poll = setTimer(reportState, 400);
        listen(win, "scroll", reportState);
        send({
          type: "audit",
          brokenImages: Array.from(doc.images).filter((i) => i.complete && i.currentSrc && i.naturalWidth === 0).length,
          styleSheets: doc.styleSheets.length,
          scripts: doc.scripts.length,
        });
        // At once, not at the next frame: the view shows the page when it hears this.
        send({ type: "ready", deck: isDeck() });
        break;
      }
      case "editing":
        setEditing(!!data.on);
        if (!data.on) {
          selectImage(null);
          send({ type: "selection", rect: null });
        }
        break;
      case "serialize":
        send({ type: "html", id: data.id, html: serialize(doc, changes) });
        break;
      case "exec":
        if (!editing) break;
        bracket(() => {
          try {
            doc.execCommand("styleWithCSS", false, "true");
            doc.execCommand(String(data.command), false, data.value == null ? undefined : String(data.value));
          } catch {
            /* a command the document refuses */
          }
        });
        send({ type: "dirty" });
        break;
      case "undo":
      case "redo":
        bracket(() => doc.execCommand(data.type));
        send({ type: "dirty" });
        break;
      case "step":
        step(data.direction > 0 ? 1 : -1);
        break;
      case "brush":
        if (editing) paint();
        break;
      case "image-op":
        imageOp(data);
        break;
    }
  }

  listen(win, "message", (e: MessageEvent) => {
    if (port || e.source !== win.parent || !e.data || e.data.type !== PORT_TYPE || !e.ports?.[0]) return;
    e.stopImmediatePropagation();
    port = e.ports[0];
    port.onmessage = (m) => onMessage(m.data);
  });

  observer.observe(doc, { subtree: true, attributes: true, attributeOldValue: true, childList: true });
}

// The script text inlined into the framed page.
export function frameAgentSource(): string {
  return `(${frameAgent.toString()})(window, ${serializeEditedHtml.toString()});`;
}

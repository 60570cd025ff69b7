import { debugLog } from "../../base/debugLog";

// Play controls for the videos of a rendered deck. Videos never play while the deck is edited, and one that
// scrolls out of view or a hidden page pauses. A video's source is held back until the video first comes on
// screen (or is played): loading even its metadata starts the media engine, which on a first start scans every
// GStreamer plugin and holds the page for seconds, so a deck whose videos sit on later slides opens without it.

export interface VideoLabels {
  play: string;
  failed: string;
}

export interface VideoController {
  update(editing: boolean, labels?: VideoLabels): void;
  // Attaches the videos of a slide drawn after the controller was made.
  add(root: Element): void;
  dispose(): void;
}

interface Attached {
  video: HTMLVideoElement;
  frame: HTMLElement;
  button: HTMLButtonElement;
  frameStyle: string | null;
  frameEditable: string | null;
  frameIgnore: boolean;
  lastTimeLog: number;
  off: () => void;
}

export function attachPptxVideos(host: HTMLElement, initial: VideoLabels): VideoController {
  let labels = initial;
  let editing = false;
  let disposed = false;
  const attached: Attached[] = [];
  const held = new Map<HTMLVideoElement, string>();
  const load = (video: HTMLVideoElement) => {
    const src = held.get(video);
    if (src === undefined) return;
    held.delete(video);
    video.src = src;
  };
  const videosIn = (root: Element) => Array.from(root.querySelectorAll("video")).filter((v) => !v.closest("[data-pptx-reflection-layer]"));
  const observer =
    typeof IntersectionObserver !== "undefined"
      ? new IntersectionObserver((entries) => {
          for (const e of entries) {
            const video = e.target as HTMLVideoElement;
            if (e.isIntersecting) load(video);
            else video.pause();
          }
        })
      : null;

  const refresh = (a: Attached) => {
    const failed = !!a.video.error;
    a.button.textContent = failed ? labels.failed : "▶ " + labels.play;
    a.button.disabled = editing || failed;
    a.button.hidden = editing || failed || !a.video.paused;
    a.video.controls = !editing;
    a.video.style.pointerEvents = editing ? "none" : "auto";
  };

  const attach = (video: HTMLVideoElement) => {
    const n = attached.length + 1;
    const frame = (video.parentElement ?? host) as HTMLElement;
    const button = host.ownerDocument.createElement("button");
    const a: Attached = {
      video,
      frame,
      button,
      frameStyle: frame.getAttribute("style"),
      frameEditable: frame.getAttribute("contenteditable"),
      frameIgnore: frame.hasAttribute("data-reading-copy-ignore"),
      lastTimeLog: -Infinity,
      off: () => {},
    };
    const w = video.width || video.clientWidth;
    const h = video.height || video.clientHeight;
    if (w) frame.style.width = `${w}px`;
    if (h) frame.style.height = `${h}px`;
    frame.setAttribute("contenteditable", "false");
    frame.setAttribute("data-reading-copy-ignore", "");
    frame.setAttribute("data-pptx-video-frame", String(n));
    video.playsInline = true;
    video.preload = "metadata";
    // Without an observer nothing would ever load it, so it keeps its source.
    const src = video.getAttribute("src");
    if (observer && src) {
      held.set(video, src);
      video.removeAttribute("src");
    }
    video.style.position = video.style.position || "absolute";
    video.style.zIndex = "1";
    const poster = frame.querySelector("img");
    if (poster?.getAttribute("src")) video.poster = poster.getAttribute("src")!;
    button.type = "button";
    button.setAttribute("data-pptx-video-play", "");
    button.className = "vesk-pptx-video-play";
    button.addEventListener("click", (e) => {
      e.preventDefault();
      e.stopPropagation();
      if (editing || disposed) return;
      load(video);
      void video.play().catch(() => {
        log("play-rejected");
        refresh(a);
      });
    });
    frame.appendChild(button);
    const log = (event: string) => {
      const state = video.error ? "error" : video.paused ? "paused" : "playing";
      frame.setAttribute("data-pptx-video-state", state);
      frame.setAttribute("data-pptx-video-time", String(Math.round(video.currentTime * 10) / 10));
      debugLog("pptx video:", n, event, `time=${video.currentTime}`, `duration=${video.duration}`, `ready=${video.readyState}`, `size=${video.videoWidth}x${video.videoHeight}`, `error=${video.error?.code ?? ""}`);
    };
    const handlers: [string, () => void][] = ["loadedmetadata", "playing", "pause", "ended", "seeked", "error"].map((ev) => [
      ev,
      () => {
        log(ev);
        refresh(a);
      },
    ]);
    handlers.push([
      "timeupdate",
      () => {
        if (Math.abs(video.currentTime - a.lastTimeLog) < 2) return;
        a.lastTimeLog = video.currentTime;
        log("timeupdate");
      },
    ]);
    for (const [ev, fn] of handlers) video.addEventListener(ev, fn);
    a.off = () => {
      for (const [ev, fn] of handlers) video.removeEventListener(ev, fn);
    };
    observer?.observe(video);
    refresh(a);
    attached.push(a);
  };
  videosIn(host).forEach(attach);

  const onVisibility = () => {
    if (host.ownerDocument.visibilityState === "hidden") for (const a of attached) a.video.pause();
  };
  host.ownerDocument.addEventListener("visibilitychange", onVisibility);
  if (attached.length) debugLog("pptx embedded videos attached:", attached.length);

  return {
    update(nextEditing, nextLabels) {
      if (disposed) return;
      editing = nextEditing;
      if (nextLabels) labels = nextLabels;
      for (const a of attached) {
        if (editing) a.video.pause();
        refresh(a);
      }
    },
    add(root) {
      if (disposed) return;
      const known = new Set(attached.map((a) => a.video));
      const fresh = videosIn(root).filter((v) => !known.has(v));
      fresh.forEach(attach);
      if (fresh.length) debugLog("pptx embedded videos attached:", fresh.length);
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      observer?.disconnect();
      host.ownerDocument.removeEventListener("visibilitychange", onVisibility);
      for (const a of attached) {
        a.off();
        a.video.pause();
        const src = held.get(a.video) ?? (a.video.currentSrc || a.video.src);
        if (src.startsWith("blob:")) URL.revokeObjectURL(src);
        a.video.removeAttribute("src");
        a.video.load?.();
        a.button.remove();
        if (a.frameStyle === null) a.frame.removeAttribute("style");
        else a.frame.setAttribute("style", a.frameStyle);
        if (a.frameEditable === null) a.frame.removeAttribute("contenteditable");
        else a.frame.setAttribute("contenteditable", a.frameEditable);
        if (!a.frameIgnore) a.frame.removeAttribute("data-reading-copy-ignore");
      }
    },
  };
}

// The selection pill for highlightable frames (an EPUB's pages): highlight or copy what the reader selected
// inside the frame. Painting the frames' highlights is the highlight store's, with the page's.

import { useEffect, useState } from "react";
import { useTranslator } from "../language";
import { toggleHighlight, touchingHighlights } from "../highlights";
import { writeClipboardText } from "../readingCopy";

const FRAME_SELECTOR = "iframe[data-vesk-highlightable]";
const LOOK_FOR_FRAMES_MS = 1500;

interface FramePill {
  x: number;
  y: number;
  touching: boolean;
  win: Window;
}

export function FrameHighlightLayer({ currentFile, auto = false }: { currentFile: string | null; auto?: boolean }) {
  const t = useTranslator();
  const [pill, setPill] = useState<FramePill | null>(null);

  useEffect(() => setPill(null), [currentFile, auto]);

  useEffect(() => {
    if (auto || !currentFile) return;
    const seen = new Map<Window, () => void>();
    const attach = () => {
      for (const frame of Array.from(document.querySelectorAll<HTMLIFrameElement>(FRAME_SELECTOR))) {
        let win: Window | null = null;
        let doc: Document | null = null;
        try {
          win = frame.contentWindow;
          doc = frame.contentDocument;
        } catch {
          continue; // another origin
        }
        if (!win || !doc || seen.has(win)) continue;
        const frameWin = win;
        const onSelection = () => {
          const selection = frameWin.getSelection();
          if (!selection || selection.rangeCount === 0 || !/\S/.test(selection.toString())) return setPill(null);
          const range = selection.getRangeAt(0);
          const rects = Array.from(range.getClientRects?.() ?? []);
          const last = rects.at(-1) ?? { right: 0, bottom: 0 };
          const box = frame.getBoundingClientRect();
          setPill({
            x: Math.max(80, Math.min(box.left + last.right, window.innerWidth - 80)),
            y: Math.min(box.top + last.bottom + 6, window.innerHeight - 40),
            touching: touchingHighlights(currentFile, range).length > 0,
            win: frameWin,
          });
        };
        const onScroll = () => setPill(null);
        doc.addEventListener("selectionchange", onSelection);
        frameWin.addEventListener("scroll", onScroll);
        seen.set(frameWin, () => {
          doc.removeEventListener("selectionchange", onSelection);
          frameWin.removeEventListener("scroll", onScroll);
        });
      }
    };
    attach();
    const timer = setInterval(attach, LOOK_FOR_FRAMES_MS);
    return () => {
      clearInterval(timer);
      seen.forEach((detach) => detach());
    };
  }, [currentFile, auto]);

  if (!pill || !currentFile) return null;
  const done = () => {
    pill.win.getSelection()?.collapseToEnd();
    setPill(null);
  };
  const press = (fn: () => void) => (e: { preventDefault: () => void }) => {
    e.preventDefault();
    fn();
  };
  return (
    <div
      className="vesk-annot-pill"
      data-vesk-annot-ui=""
      style={{ position: "fixed", left: pill.x, top: pill.y, transform: "translateX(-50%)", zIndex: 10001 }}
    >
      <button
        type="button"
        onMouseDown={press(() => {
          const selection = pill.win.getSelection();
          if (selection?.rangeCount) toggleHighlight(currentFile, selection.getRangeAt(0), null);
          done();
        })}
      >
        {"🖍 " + t(pill.touching ? "selUnhighlight" : "selHighlight")}
      </button>
      <button
        type="button"
        onMouseDown={press(() => {
          void writeClipboardText(pill.win.getSelection()?.toString() ?? "");
          done();
        })}
      >
        {"📋 " + t("copy")}
      </button>
    </div>
  );
}

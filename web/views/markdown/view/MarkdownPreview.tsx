// The read-only view of a Markdown document.

import { useCallback, useEffect, useMemo, useRef, type MouseEvent } from "react";
import "katex/dist/katex.min.css";
import "highlight.js/styles/github.css";
import "./markdownTheme.css";
import { localResourceResolver } from "../format/localResources";
import { renderMarkdown } from "../render/renderMarkdown";
import { toAssetUrl } from "../../../base/assetUrl";
import { useLanguage } from "../../../document/language";
import { bindReadingCopy } from "../../../document/readingCopy";

export interface MarkdownPreviewProps {
  source: string;
  path?: string;
  onReady?: () => void;
}

function decodeFragment(fragment: string): string {
  try {
    return decodeURIComponent(fragment);
  } catch {
    return fragment;
  }
}

function findTarget(view: HTMLElement, id: string): Element | null {
  for (const el of Array.from(view.querySelectorAll("[id]"))) if (el.id === id) return el;
  for (const el of Array.from(view.querySelectorAll("[name]"))) if (el.getAttribute("name") === id) return el;
  return null;
}

export function MarkdownPreview({ source, path = "", onReady }: MarkdownPreviewProps) {
  const lang = useLanguage();
  const viewRef = useRef<HTMLDivElement>(null);
  const resolver = useMemo(() => (path ? localResourceResolver(path, toAssetUrl) : undefined), [path]);
  const html = useMemo(
    () =>
      renderMarkdown(source, {
        resolveLocalResource: resolver,
        headingIds: true,
        imageLoadingHints: true,
        openExternalLinks: true,
      }),
    [source, resolver],
  );

  useEffect(() => {
    const view = viewRef.current;
    return view ? bindReadingCopy(view) : undefined;
  }, []);

  useEffect(() => {
    if (!onReady) return;
    const frame = requestAnimationFrame(() => onReady());
    return () => cancelAnimationFrame(frame);
  }, [source, path, onReady]);

  const onClick = useCallback((e: MouseEvent<HTMLDivElement>) => {
    const view = viewRef.current;
    if (!view || e.defaultPrevented || e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) return;
    const link = (e.target as Element).closest?.("a");
    if (!link || !view.contains(link)) return;
    const href = link.getAttribute("href") ?? "";
    const target = link.getAttribute("target") ?? "";
    if (!href.startsWith("#") || (target !== "" && target !== "_self")) return;
    e.preventDefault();
    const fragment = decodeFragment(href.slice(1));
    try {
      if (window.location.hash !== href) window.history.pushState(null, "", href);
    } catch {
      // The fragment of the address is a nicety; scrolling still happens.
    }
    if (!fragment) {
      view.scrollIntoView({ block: "start" });
      return;
    }
    findTarget(view, fragment)?.scrollIntoView({ block: "start" });
  }, []);

  return (
    <div
      ref={viewRef}
      className={`md-theme-minimal lang-${lang}`}
      data-reading-copy="supported"
      onClick={onClick}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}

export default MarkdownPreview;

import { invokeCommand } from "./ipc";

const EXTERNAL = /^(https?:|mailto:|tel:)/i;

// A primary click on a link meant for a new window (target "_blank", or Ctrl or Shift held) whose address is
// http, https, mailto or tel goes to the system's default handler instead of this page.
export function shouldOpenExternally(e: MouseEvent, anchor: HTMLAnchorElement): boolean {
  if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return false;
  if (!(anchor.target === "_blank" || e.ctrlKey || e.shiftKey)) return false;
  const url = anchor.href;
  return EXTERNAL.test(url) && /^(http:|https:|mailto:|tel:)/.test(new URL(url).protocol);
}

// Hands a URL to the system's default handler; the web view itself never navigates to it.
export function openExternalUrl(url: string): Promise<void> {
  return invokeCommand<void>("plugin:opener|open_url", { url });
}

export function installLinkOpener(doc: Document = document): void {
  doc.addEventListener("click", (e) => {
    const target = e.target as Element | null;
    const anchor = target?.closest?.("a[href]") as HTMLAnchorElement | null;
    if (!anchor || !shouldOpenExternally(e, anchor)) return;
    e.preventDefault();
    void openExternalUrl(anchor.href).catch(() => {});
  });
}

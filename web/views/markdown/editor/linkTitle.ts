// The title of the page a pasted link points at, for the "Title link" display. The page's own fetch asks for
// it without credentials (under the page's CORS most sites refuse, and the domain is kept instead); only
// the head of the body is read, so a huge or endless answer costs a bounded amount.

import { displayHost } from "./richLinks";
import { safeHttpHref } from "./urlRules";

export const TITLE_TIME_LIMIT_MS = 3500;
export const TITLE_BODY_CHARS = 512_000;
export const TITLE_MAX_CHARS = 160;

export interface LinkTitle {
  label: string;
  source: "title" | "fallback";
}

/** Gives the text of the page's title element (possibly blank), or throws. */
export type TitleFetcher = (href: string, signal: AbortSignal) => Promise<string | null>;

const CONTROL = /[\u0000-\u001f\u007f]/;

/** The text of the first `title` element of an HTML text, or null. */
export function titleOfHtml(html: string): string | null {
  const doc = new DOMParser().parseFromString(html, "text/html");
  const title = doc.querySelector("title");
  return title ? title.textContent : null;
}

/** At most `max` characters of a response body, read as a stream; the rest is never downloaded. */
export async function readTextPrefix(response: Response, max: number): Promise<string> {
  const body = response.body;
  if (!body) return (await response.text()).slice(0, max);
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let text = "";
  try {
    while (text.length < max) {
      const { done, value } = await reader.read();
      if (done) {
        text += decoder.decode();
        break;
      }
      text += decoder.decode(value, { stream: true });
    }
  } finally {
    reader.cancel().catch(() => {});
  }
  return text.slice(0, max);
}

/** The page's own fetch: credentials omitted, redirects followed, a success status and an HTML type. */
export const pageTitleFetcher: TitleFetcher = async (href, signal) => {
  const response = await fetch(href, { credentials: "omit", redirect: "follow", referrerPolicy: "no-referrer", signal });
  if (!response.ok) {
    response.body?.cancel().catch(() => {});
    throw new Error(`status ${response.status}`);
  }
  const type = response.headers.get("content-type");
  if (type !== null && !/html/i.test(type)) {
    response.body?.cancel().catch(() => {});
    throw new Error(`type ${type}`);
  }
  return titleOfHtml(await readTextPrefix(response, TITLE_BODY_CHARS));
};

/** A fetched title as a link label: white space collapsed, trimmed, cut; null when unusable. */
export function cleanTitle(raw: string | null): string | null {
  if (raw === null) return null;
  const text = raw.replace(/\s+/g, " ").trim().slice(0, TITLE_MAX_CHARS).trim();
  return text === "" || CONTROL.test(text) ? null : text;
}

/**
 * The label for a link to `address`: its page's title, or the domain when the title cannot be had within
 * the time limit. Addresses other than safe http(s) are never fetched. `cancel` ends the request early.
 */
export async function fetchLinkTitle(address: string, fetcher: TitleFetcher = pageTitleFetcher, cancel?: AbortSignal, limitMs = TITLE_TIME_LIMIT_MS): Promise<LinkTitle> {
  const fallback: LinkTitle = { label: displayHost(address), source: "fallback" };
  const href = safeHttpHref(address);
  if (href === null || cancel?.aborted) return fallback;
  const controller = new AbortController();
  const abort = () => controller.abort();
  cancel?.addEventListener("abort", abort);
  let timer: ReturnType<typeof setTimeout> | undefined;
  // The limit holds even for a fetcher that does not listen to the signal.
  const limit = new Promise<null>((resolve) => {
    timer = setTimeout(() => {
      abort();
      resolve(null);
    }, limitMs);
    cancel?.addEventListener("abort", () => resolve(null));
  });
  try {
    const label = cleanTitle(await Promise.race([fetcher(href, controller.signal), limit]));
    return label === null ? fallback : { label, source: "title" };
  } catch {
    return fallback;
  } finally {
    clearTimeout(timer);
    cancel?.removeEventListener("abort", abort);
    controller.abort();
  }
}

import { invokeCommand } from "../../base/ipc";
import { folderGrant, folderOf, withRevisionTag, type FolderGrant } from "../../base/assetUrl";
import { frameAgentSource } from "./frameAgent";
import { hydrateLinkedStylesheets, prepareHtmlForFrame, type FrameReport, type UrlMaker } from "./prepare";

// The document the web-page frame shows, made from the page's source: shared by the view and the open's
// first read, which makes it while the workbench is still committing the document, so that the view can
// put its frame in with its first render.

// Reading helpers for one document: only files under the page's own folder, the same rule its framed loads
// answer to, so that a page cannot have a style sheet or font of another folder copied into itself.
function readers(grant: FolderGrant | null) {
  const inside = (p: string) => {
    if (!grant || grant.url(p) === null) throw new Error("outside the page's folder");
  };
  return {
    readText: async (p: string) => {
      inside(p);
      return String(await invokeCommand("read_text_file", { path: p }));
    },
    readDataUri: async (p: string) => {
      inside(p);
      return String(await invokeCommand("file_to_data_uri", { path: p }));
    },
  };
}

export interface FrameDocument {
  html: string;
  report: FrameReport;
}

// `generation` tags the page's resource URLs, so that a new revision loads them afresh.
export async function makeFrameDocument(
  source: string,
  path: string,
  generation: number,
  granted: Promise<FolderGrant | null> = folderGrant(folderOf(path)),
): Promise<FrameDocument> {
  const grant = await granted;
  const makeUrl: UrlMaker = (p) => {
    const url = grant?.url(p) ?? null;
    return url === null ? null : withRevisionTag(url, generation);
  };
  const { readText, readDataUri } = readers(grant);
  const prepared = prepareHtmlForFrame(source, path, makeUrl, { agentSource: frameAgentSource() });
  return hydrateLinkedStylesheets(prepared, path, makeUrl, readText, { readDataUri });
}

// What the open's first read of a web page gives its view: the source, and the frame's document made for the
// generation a newly opened file gets, or null when that failed (the view then makes it itself and reports).
export interface OpeningRead {
  source: string;
  frame: { generation: number; document: FrameDocument } | null;
}

export const OPENING_GENERATION = 1;

// `granted`: the folder's grant, worked out while the file is read.
export async function readOpening(
  path: string,
  source: Promise<string>,
  granted: Promise<FolderGrant | null> = folderGrant(folderOf(path)),
): Promise<OpeningRead> {
  granted.catch(() => {});
  const text = String(await source);
  try {
    return { source: text, frame: { generation: OPENING_GENERATION, document: await makeFrameDocument(text, path, OPENING_GENERATION, granted) } };
  } catch {
    return { source: text, frame: null };
  }
}

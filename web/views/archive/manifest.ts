import { readFileBytes } from "../../document/prefetch";
import { defineView, type ViewManifest } from "../../document/viewContract";
import type { ArchiveViewProps } from "./ArchiveView";

// ZIP, TAR, TAR.GZ and GZIP archives: a folder tree with a preview of the chosen file.
export const manifest: ViewManifest = [
  defineView<ArchiveViewProps>({
    name: "ArchiveView",
    kinds: ["archive"],
    load: () => import("./ArchiveView").then((m) => m.ArchiveView),
    props: (c) => ({ path: c.path, zoom: c.zoom, onReady: c.onReady, onReadyError: c.onReadyError }),
    firstRead: readFileBytes,
  }),
];

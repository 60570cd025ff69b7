import { defineView, type ViewManifest } from "../../document/viewContract";
import type { ArchiveViewProps } from "./ArchiveView";
import { readArchiveSource } from "./archiveSource";

// ZIP, TAR, TAR.GZ and GZIP archives: a folder tree with a preview of the chosen file.
export const manifest: ViewManifest = [
  defineView<ArchiveViewProps>({
    name: "ArchiveView",
    kinds: ["archive"],
    load: () => import("./ArchiveView").then((m) => m.ArchiveView),
    props: (c) => ({ path: c.path, zoom: c.zoom, onReady: c.onReady, onReadyError: c.onReadyError }),
    // A ZIP's end and directory, or the whole file, read while the open is checked and the view loads.
    firstRead: (path) => readArchiveSource(path),
  }),
];

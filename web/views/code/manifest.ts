import { defineView, type ViewManifest } from "../../document/viewContract";
import type { CodeViewProps } from "./CodeView";

// Plain text and source code, a file of no known kind that reads as text, and a React component's source.
export const manifest: ViewManifest = [
  defineView<CodeViewProps>({
    name: "CodeView",
    kinds: ["text", "unknown", "react"],
    takes: (s) => s.kind !== "react" || s.sourceMode,
    load: () => import("./CodeView").then((m) => m.CodeView),
    props: (c) => ({
      value: c.text,
      onChange: c.onTextChange,
      filename: c.path,
      editable: c.kind === "react" || (c.editing && c.editable),
      onReady: c.onReady,
    }),
    // Edited text is shown at its own size.
    zoomFrame: (c) => ({ zoom: c.kind !== "react" && c.editing ? 1 : c.zoom }),
  }),
];

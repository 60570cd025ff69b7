import { defineView, type ViewManifest } from "../../document/viewContract";
import type { AudioViewProps } from "./AudioView";

// Audio files: their tags, cover and a player; Ogg files the web view cannot play are decoded here.
export const manifest: ViewManifest = [
  defineView<AudioViewProps>({
    name: "AudioView",
    kinds: ["audio"],
    load: () => import("./AudioView").then((m) => m.AudioView),
    props: (c) => ({ path: c.path, onReady: c.onReady, onReadyError: c.onReadyError }),
  }),
];

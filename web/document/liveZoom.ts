import { useSyncExternalStore } from "react";

// The document's zoom for the few components that follow every step of it: the zoom display and the views
// that zoom under the wheel. A wheel step through `stepBy` reaches only them, so a fast gesture re-renders
// the zoomed picture and the percentage rather than the whole workbench; any other change of the zoom
// (keyboard, buttons, a document's restored zoom) reaches them as well as everything else.
export interface LiveZoom {
  get(): number;
  subscribe(listener: () => void): () => void;
  stepBy(delta: number): void;
}

const noSubscription = () => () => {};

// The live zoom where one is given, else the zoom the props carry.
export function useLiveZoom(live: LiveZoom | undefined, fallback: number): number {
  return useSyncExternalStore(live ? live.subscribe : noSubscription, live ? live.get : () => fallback);
}

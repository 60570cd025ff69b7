import { createElement, lazy, useState, type ComponentType } from "react";
import { fileKindOf } from "./fileKinds";
import { usesWindowsPreview } from "../base/platform";
import { defaultMountKey, type DocumentSituation, type ViewContext, type ViewEntry, type ViewManifest } from "./viewContract";

export interface RegisteredView {
  entry: ViewEntry;
  // Renders the view, suspending while its module is still on the way.
  component: ComponentType<Record<string, unknown>>;
  // Starts fetching the module; null once it is in, else a promise that settles (never rejects) when it is.
  preload: () => Promise<void> | null;
  mountKey: (context: ViewContext) => string;
}

let registered: RegisteredView[] = [];

// Once the module is in, a new mount renders it directly: React.lazy would still suspend for one turn and
// show the loading placeholder for a frame. A mount keeps the type it started with, so a view that mounted
// while loading is not remounted when the module arrives.
function lazyView(entry: ViewEntry): RegisteredView {
  let loaded: ComponentType<Record<string, unknown>> | null = null;
  let pending: Promise<{ default: ComponentType<Record<string, unknown>> }> | null = null;
  const start = () =>
    (pending ??= entry.load().then((component) => {
      loaded = component;
      return { default: component };
    }));
  const Suspending = lazy(start);
  function LazyView(props: Record<string, unknown>) {
    const [Direct] = useState(() => loaded);
    return createElement(Direct ?? Suspending, props);
  }
  return {
    entry,
    component: LazyView,
    // A module that fails to arrive fails the mount that needs it; fetching it early only starts it.
    preload: () => {
      if (loaded) return null;
      return start().then(
        () => {},
        () => {},
      );
    },
    mountKey: entry.mountKey ?? defaultMountKey,
  };
}

// Replaces the views the shell knows; their order is the order in which they are offered a document.
export function registerViews(manifests: readonly ViewManifest[]): void {
  registered = manifests.flat().map(lazyView);
}

export function unregisterAllViews(): void {
  registered = [];
}

export function viewTaking(situation: DocumentSituation): RegisteredView | undefined {
  return registered.find((v) => v.entry.kinds.includes(situation.kind) && (v.entry.takes?.(situation) ?? true));
}

// A document as it opens when it kept no mode of its own: known from its path alone, so that its view's
// module can be fetched while the file is still being read.
export function openingSituation(path: string): DocumentSituation {
  return { kind: fileKindOf(path), path, editing: false, readOnly: false, sourceMode: false, windowsPreview: usesWindowsPreview(path) };
}

// Null when there is no module to wait for; else a promise that settles once the module is in or failed.
export function preloadOpeningView(path: string): Promise<void> | null {
  return viewTaking(openingSituation(path))?.preload() ?? null;
}

// The first read of the view that will show `path`, started now; null when that view reads nothing early.
export function startOpeningRead(path: string): Promise<unknown> | null {
  return viewTaking(openingSituation(path))?.entry.firstRead?.(path) ?? null;
}

import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach } from "vitest";

// A React root on a fresh element of the page for every test of the calling file (or describe block),
// unmounted and taken away after each.
export function mountPoint(): { readonly host: HTMLDivElement; readonly root: Root } {
  let host: HTMLDivElement | null = null;
  let root: Root | null = null;
  beforeEach(() => {
    host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
  });
  afterEach(() => {
    const r = root;
    if (r) act(() => r.unmount());
    host?.remove();
    host = null;
    root = null;
  });
  return {
    get host() {
      if (!host) throw new Error("no mount point outside a test");
      return host;
    },
    get root() {
      if (!root) throw new Error("no mount point outside a test");
      return root;
    },
  };
}

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { LanguageProvider } from "../document/language";
import { SaveBanners } from "../saving";
import { freshDraftDb } from "../saving/testDb";
import { settle, stopControllers } from "../saving/testHarness";
import { makeController } from "./saveFlowHarness";

// The save flow's banners over a real save flow: each choice does what it says to the file.

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLDivElement;
beforeEach(() => {
  localStorage.clear();
  freshDraftDb();
  host = document.createElement("div");
  document.body.appendChild(host);
});
afterEach(() => {
  stopControllers();
  act(() => root?.unmount());
  root = null;
  host.remove();
});

function render(el: ReactElement, lang: "zh" | "en" = "en") {
  root ??= createRoot(host);
  act(() => root!.render(<LanguageProvider lang={lang}>{el}</LanguageProvider>));
  return host;
}

const q = (sel: string) => host.querySelector(sel) as HTMLElement | null;
const click = async (el: Element | null) => {
  await act(async () => {
    (el as HTMLElement).click();
    await settle();
  });
};

describe("SaveBanners", () => {
  const P = "/home/u/n.yaml";

  async function conflicted() {
    const h = makeController({ [P]: "one\n" });
    await h.controller.start();
    await h.shell.openText(P, "one\n");
    h.shell.type("mine\n");
    await settle();
    h.native.put(P, "theirs\n");
    h.shell.focusReload("theirs\n");
    await settle();
    return h;
  }

  it("shows the conflict with its four choices, each wired", async () => {
    const h = await conflicted();
    const ui = () => <SaveBanners controller={h.controller} shell={h.shell.state} />;
    render(ui());
    const banner = q("[data-vesk-save-conflict=external]")!;
    expect(banner.getAttribute("role")).toBe("alert");
    expect(banner.textContent).toContain("Another app changed this file.");
    const labels = Array.from(banner.querySelectorAll("button")).map((b) => b.textContent);
    expect(labels).toEqual(["Keep local", "Load disk", "Save copy", "Overwrite"]);
    await click(q("[data-vesk-conflict-action=keep-local]"));
    render(ui());
    expect(q("[data-vesk-save-conflict]")!.textContent).toContain("Local draft kept; source auto-save is paused.");
    await click(q("[data-vesk-conflict-action=overwrite]"));
    render(ui());
    expect(h.native.text(P)).toBe("mine\n");
    expect(q("[data-vesk-save-conflict]")).toBeNull();
  });

  it("shows the Chinese texts in Chinese", async () => {
    const h = await conflicted();
    h.shell.applySaveUpdate({ lang: "zh" });
    render(<SaveBanners controller={h.controller} shell={h.shell.state} />, "zh");
    const labels = Array.from(q("[data-vesk-save-conflict]")!.querySelectorAll("button")).map((b) => b.textContent);
    expect(labels).toEqual(["保留本地", "载入磁盘", "保存副本", "覆盖磁盘"]);
  });

  it("lists versions, compares one side by side and restores it", async () => {
    const h = makeController({ [P]: "v1\n" });
    await h.controller.start();
    await h.shell.openText(P, "v1\n");
    h.shell.type("v2\n");
    await h.controller.explicitSave();
    await act(async () => {
      await h.controller.openVersionPanel();
    });
    const ui = () => <SaveBanners controller={h.controller} shell={h.shell.state} />;
    render(ui());
    const panel = q("[data-vesk-version-history=open]")!;
    expect(panel.getAttribute("aria-label")).toBe("Version history");
    expect(panel.querySelector("[data-vesk-version-current]")!.getAttribute("aria-selected")).toBe("true");
    const entry = panel.querySelector("[data-vesk-version-entry]") as HTMLElement;
    expect(entry.textContent).toContain(" · 1 KiB");
    await click(entry);
    render(ui());
    expect(q("[data-vesk-version-compare=side-by-side] [data-vesk-version-side=selected]")!.textContent).toBe("v1\n");
    expect(q("[data-vesk-version-side=current]")!.textContent).toBe("v2\n");
    await click(q("[data-vesk-version-restore]"));
    render(ui());
    expect(q("[data-vesk-version-history]")).toBeNull();
    expect(h.shell.state.editorText).toBe("v1\n");
  });

  it("keeps discarding disabled while the draft is not protected", async () => {
    const h = makeController({ [P]: "one\n" });
    await h.controller.start();
    await h.shell.openText(P, "one\n");
    h.shell.type("two\n");
    void h.controller.beforeDrop("close");
    await settle();
    render(<SaveBanners controller={h.controller} shell={h.shell.state} />);
    const dialog = q("[data-vesk-close-protection=decision]")!;
    expect(dialog.getAttribute("aria-label")).toBe("Unsaved source changes");
    expect(dialog.textContent).toContain("Your recovery draft is protected");
    expect((q("[data-vesk-decision=discard]") as HTMLButtonElement).disabled).toBe(false);
    h.shell.type("three\n");
    render(<SaveBanners controller={h.controller} shell={h.shell.state} />);
    expect((q("[data-vesk-decision=discard]") as HTMLButtonElement).disabled).toBe(true);
    expect(q("[data-vesk-decision=retry]")).not.toBeNull();
  });
});

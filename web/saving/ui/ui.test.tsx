import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { LanguageProvider } from "../../document/language";
import { shownText } from "../../document/shownText";
import { SaveStateIndicator } from "./SaveStateIndicator";
import { formatDraftSize, UnsavedDraftsSection } from "./UnsavedDraftsSection";
import type { DraftSummary } from "../untitledDrafts";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLDivElement;
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  host.remove();
});

function render(el: ReactElement) {
  root ??= createRoot(host);
  act(() => root!.render(<LanguageProvider lang="en">{el}</LanguageProvider>));
  return host;
}

const q = (sel: string) => host.querySelector(sel) as HTMLElement | null;

describe("SaveStateIndicator", () => {
  it.each([
    ["clean", "idle", "clean", "No changes", "[ring]"],
    ["modified", "idle", "modified", "Changes in editor", "[dot]"],
    ["draft-protected", "protected", "draft-protected", "Local draft protected", "[diamond]"],
    ["saving", "protected", "saving", "Saving original file…", "[sync]"],
    ["failed", "protected", "failed", "Save failed", "!"],
    ["modified", "pending", "draft-pending", "Protecting recovery draft…", "[sync]"],
    ["modified", "failed", "draft-failed", "Recovery draft protection failed", "!"],
    ["saved", "protected", "saved", "Original file saved", "[check]"],
  ])("phase %s with protection %s shows %s", (phase, protection, shown, label, mark) => {
    render(<SaveStateIndicator phase={phase} draftProtectionPhase={protection} />);
    const status = q("[role=status]")!;
    expect(status.getAttribute("data-save-state")).toBe(shown);
    expect(status.title).toBe(label);
    expect(status.getAttribute("aria-live")).toBe("polite");
    expect(shownText(status)).toBe(mark + label);
  });

  it("offers the right retry and gives the focus back", () => {
    const retry = vi.fn();
    const retryDraft = vi.fn();
    render(<SaveStateIndicator phase="failed" onRetry={retry} onRetryDraft={retryDraft} />);
    const button = q("button")!;
    expect(button.getAttribute("aria-label")).toBe("Retry save");
    act(() => button.click());
    expect(retry).toHaveBeenCalled();
    expect(document.activeElement).toBe(q("[role=status]"));
    render(<SaveStateIndicator phase="failed" draftProtectionPhase="failed" onRetry={retry} onRetryDraft={retryDraft} />);
    expect(q("button")!.getAttribute("aria-label")).toBe("Retry draft protection");
    act(() => q("button")!.click());
    expect(retryDraft).toHaveBeenCalled();
  });
});

describe("UnsavedDraftsSection", () => {
  const row = (id: string, bytes = 10): DraftSummary => ({ id, title: id === "blank" ? "" : `Draft ${id}`, chars: 1234, bytes, createdAt: 1, updatedAt: Date.now() });

  it("renders nothing without drafts and a hint past the limits", () => {
    render(<UnsavedDraftsSection drafts={[]} onOpen={vi.fn()} onSaveAs={vi.fn()} onDelete={vi.fn()} />);
    expect(host.innerHTML).toBe("");
    render(<UnsavedDraftsSection drafts={[row("a", 5 * 1024 * 1024)]} onOpen={vi.fn()} onSaveAs={vi.fn()} onDelete={vi.fn()} />);
    expect(host.textContent).toContain("1 drafts, about 5.0 MB.");
    expect(formatDraftSize(100)).toBe("1 KB");
    expect(formatDraftSize(4096)).toBe("4 KB");
  });

  it("opens, saves as and deletes only after confirmation", () => {
    const onOpen = vi.fn();
    const onSaveAs = vi.fn();
    const onDelete = vi.fn();
    render(<UnsavedDraftsSection drafts={[row("a"), row("blank")]} activeId="a" onOpen={onOpen} onSaveAs={onSaveAs} onDelete={onDelete} />);
    expect(q("[data-vesk-unsaved-draft=blank]")!.textContent).toContain("Untitled");
    expect(q("[data-vesk-unsaved-draft=a]")!.textContent).toContain("1,234 chars");
    act(() => (q("[data-vesk-unsaved-draft=a] [role=button]") as HTMLElement).click());
    expect(onOpen).toHaveBeenCalledWith("a");
    const [saveAs, del] = Array.from(q("[data-vesk-unsaved-draft=a]")!.querySelectorAll(".vesk-unsaved-drafts__actions button")) as HTMLElement[];
    act(() => saveAs.click());
    expect(onSaveAs).toHaveBeenCalledWith("a");
    act(() => del.click());
    expect(onDelete).not.toHaveBeenCalled();
    act(() => (q("[role=alertdialog] button") as HTMLElement).click());
    expect(onDelete).toHaveBeenCalledWith("a");
  });

  it("saves a draft dragged onto a linked folder, without opening it", () => {
    const onOpen = vi.fn();
    const onSaveToDir = vi.fn();
    const folder = document.createElement("div");
    folder.setAttribute("data-drop-linked", "/home/u/notes");
    document.body.appendChild(folder);
    document.elementFromPoint = vi.fn(() => folder);
    render(<UnsavedDraftsSection drafts={[row("a")]} onOpen={onOpen} onSaveAs={vi.fn()} onDelete={vi.fn()} onSaveToDir={onSaveToDir} />);
    const target = q("[data-vesk-unsaved-draft=a] [role=button]")!;
    act(() => {
      target.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, button: 0, clientX: 10, clientY: 10 }));
      window.dispatchEvent(new MouseEvent("pointermove", { clientX: 13, clientY: 13 }));
    });
    expect(document.body.classList.contains("vesk-draft-dragging")).toBe(true);
    expect(folder.hasAttribute("data-drop-hover")).toBe(true);
    act(() => {
      window.dispatchEvent(new MouseEvent("pointerup", { clientX: 13, clientY: 13 }));
      target.click();
    });
    expect(onSaveToDir).toHaveBeenCalledWith("a", "/home/u/notes");
    expect(onOpen).not.toHaveBeenCalled();
    expect(document.body.classList.contains("vesk-draft-dragging")).toBe(false);
    folder.remove();
  });
});

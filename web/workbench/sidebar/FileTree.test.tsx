import { describe, expect, it, vi } from "vitest";
import { act } from "react";
import { mountPoint } from "../../document/testMount";
import { LanguageProvider } from "../../document/language";
import { shownText } from "../../document/shownText";
import { FileTree, type FileTreeProps } from "./FileTree";
import type { LinkedFile } from "./linkedTree";
import type { SidebarFolder } from "./model";
import { emptyTagIndex, setFileTags } from "./tags";
import { TagBar } from "./TagEditors";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// jsdom lays nothing out: hit testing is stubbed per test, scrolling does nothing.
document.elementFromPoint ??= () => null;
Element.prototype.scrollIntoView ??= () => {};

const entry = (path: string) => ({ path, name: path.slice(path.lastIndexOf("/") + 1) });
const lf = (path: string, mtime = 0): LinkedFile => ({ path, name: path.slice(path.lastIndexOf("/") + 1), mtime, ctime: 0 });

const dom = mountPoint();

function props(over: Partial<FileTreeProps> = {}): FileTreeProps {
  return {
    open: true,
    items: [],
    activePath: null,
    onPick: vi.fn(),
    onRemove: vi.fn(),
    onClearRecent: vi.fn(),
    onRename: vi.fn(async () => null),
    folders: [],
    onCreateFolder: vi.fn(() => "fnew"),
    onRenameFolder: vi.fn(),
    onDeleteFolder: vi.fn(),
    onToggleFolder: vi.fn(),
    onMoveToFolder: vi.fn(),
    onReorder: vi.fn(),
    linkedFiles: {},
    onPickLinked: vi.fn(),
    linkedTruncated: {},
    tagIndex: emptyTagIndex(),
    onTagFiles: vi.fn(),
    pinned: [],
    onTogglePin: vi.fn(),
    onMoveToDir: vi.fn(),
    sorts: {},
    onSetSort: vi.fn(),
    ...over,
  };
}

function render(p: FileTreeProps) {
  act(() =>
    dom.root.render(
      <LanguageProvider lang="en">
        <FileTree {...p} />
      </LanguageProvider>,
    ),
  );
  return p;
}

const $ = (sel: string) => dom.host.querySelector<HTMLElement>(sel);
const $$ = (sel: string) => [...dom.host.querySelectorAll<HTMLElement>(sel)];
const text = () => dom.host.textContent ?? "";
const row = (path: string, list = "flat") => $(`[data-vesk-list="${list}"][data-vesk-path="${path.replace(/["\\]/g, "\\$&")}"]`)!;
const mouse = (el: Element, type: string, init: MouseEventInit = {}) =>
  act(() => {
    el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, ...init }));
  });
const type = (input: HTMLInputElement, value: string) =>
  act(() => {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    set.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
const key = (el: Element, k: string, init: KeyboardEventInit = {}) =>
  act(() => {
    el.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init }));
  });

describe("layout", () => {
  it("shows only the empty recent zone without files", () => {
    render(props());
    expect(text()).toContain("No files opened yet");
    expect($("input[type=search]")).toBeNull();
    expect(shownText(dom.host)).not.toContain("New folder");
  });

  it("lists recent files with search, the active row and a parent label for shared names", () => {
    render(props({ items: [entry("/a/notes.md"), entry("/b/notes.md"), entry("/a/plan.pdf")], activePath: "/a/plan.pdf" }));
    const search = $("input[type=search]") as HTMLInputElement;
    expect(search.placeholder).toBe("Filter files…");
    expect(search.getAttribute("aria-label")).toBe("Search files");
    expect($$("[data-vesk-path-disambiguation]").map((e) => e.textContent)).toEqual(["a", "b"]);
    expect(row("/a/plan.pdf").classList.contains("is-active")).toBe(true);
    expect(row("/a/notes.md").title).toBe("notes.md — a — Double-click to rename");
    expect(row("/a/plan.pdf").title).toBe("plan.pdf — Double-click to rename");
  });

  it("offers the format filter for two kinds and the tag filter for a known tag, with counts", () => {
    let index = setFileTags(emptyTagIndex(), "/a/notes.md", ["old"], { name: "notes.md", size: 1, mtime: 1 });
    index = setFileTags(index, "/a/notes.md", [], { name: "notes.md", size: 1, mtime: 1 });
    render(props({ items: [entry("/a/notes.md"), entry("/a/plan.pdf"), entry("/a/x.md")], tagIndex: index }));
    mouse($('[data-vesk-filter-button="kind"]')!, "click");
    expect($$("[data-vesk-filter-list] button").map((b) => b.textContent)).toEqual(["All3", "Notes2", "PDF1"]);
    mouse($('[data-vesk-filter-kind="markdown"]')!, "click");
    expect(text()).toContain("Format: Notes");
    expect($$('[data-vesk-list="filter"]').map((r) => r.dataset.veskPath)).toEqual(["/a/notes.md", "/a/x.md"]);

    mouse($('[data-vesk-filter-button="tag"]')!, "click");
    expect($$("[data-vesk-filter-list] button").map((b) => b.textContent)).toEqual(["All3", "old0"]);
    mouse($('[data-vesk-filter-tag="old"]')!, "click");
    expect(text()).not.toContain("Format: Notes");
    expect(text()).toContain("Tag: old");
    expect(text()).toContain("No files match");
  });

  it("searches names without regard to case", () => {
    render(props({ items: [entry("/a/Notes.md"), entry("/a/plan.pdf")] }));
    type($("input[type=search]") as HTMLInputElement, "NOTE");
    expect(text()).toContain("Search results");
    expect($$('[data-vesk-list="search"]').map((r) => r.dataset.veskPath)).toEqual(["/a/Notes.md"]);
    type($("input[type=search]") as HTMLInputElement, "zzz");
    expect(text()).toContain("No matching files");
  });

  it("shows pins in pinning order with an unpin button", () => {
    const p = render(props({ items: [entry("/a.md"), entry("/b.md")], pinned: ["/b.md", "/gone.md", "/a.md"] }));
    expect($$('[data-vesk-list="pinned"]').map((r) => r.dataset.veskPath)).toEqual(["/b.md", "/a.md"]);
    mouse(row("/b.md", "pinned").querySelector('[title="Unpin"]')!, "click");
    expect(p.onTogglePin).toHaveBeenCalledWith("/b.md");
    expect(p.onPick).not.toHaveBeenCalled();
  });
});

describe("folders", () => {
  const linked: SidebarFolder = { id: "L", name: "proj", paths: [], linkedPath: "/proj", collapsed: false };
  const user: SidebarFolder = { id: "U", name: "Work", paths: ["/a.md"], collapsed: false };

  it("shows a linked folder's tree with subfolders closed, and the cut-off notice", () => {
    const p = render(
      props({
        items: [entry("/a.md"), entry("/b.md")],
        folders: [linked, user],
        linkedFiles: { L: [lf("/proj/top.md"), lf("/proj/sub/deep.md")] },
        linkedTruncated: { L: true },
      }),
    );
    const linkedRow = $('[data-drop-linked="/proj"]')!;
    expect(linkedRow.textContent).toContain("proj");
    expect(linkedRow.querySelector(".vesk-sidebar__count")!.textContent).toBe("2");
    expect(linkedRow.querySelector("button")!.title).toBe("Remove (keeps files on disk)");
    expect($('[data-drop-folder="U"] button')!.title).toBe("Delete folder (files return to Recent)");
    expect(text()).toContain("Showing first 2");
    expect($$('[data-vesk-list="linked"]').map((r) => r.dataset.veskPath)).toEqual(["/proj/top.md"]);
    mouse($('[data-vesk-subfolder="/proj/sub"]')!, "click");
    expect($$('[data-vesk-list="linked"]').map((r) => r.dataset.veskPath)).toEqual(["/proj/sub/deep.md", "/proj/top.md"]);
    mouse(row("/proj/top.md", "linked"), "click");
    expect(p.onPickLinked).toHaveBeenCalledWith("/proj/top.md");
    // The user folder's file is no longer in the plain recent list.
    expect($$('[data-vesk-list="flat"]').map((r) => r.dataset.veskPath)).toEqual(["/b.md"]);
    expect($$('[data-vesk-list="folder"]').map((r) => r.dataset.veskPath)).toEqual(["/a.md"]);
  });

  it("says when a linked folder has nothing to open", () => {
    render(props({ folders: [linked], linkedFiles: { L: [] } }));
    expect(text()).toContain("No openable files in this folder yet");
  });

  it("sorts a linked folder from its menu", () => {
    const p = render(props({ folders: [linked], linkedFiles: { L: [lf("/proj/a.md")] }, sorts: { L: "mtime-asc" } }));
    mouse($('[data-drop-linked="/proj"]')!, "contextmenu");
    const items = $$('.vesk-sidebar__menu [role="menuitemradio"]');
    expect(items.map(shownText)).toEqual([
      "Name (A-Z)",
      "Name (Z-A)",
      "Date modified (newest first)",
      "[check]Date modified (oldest first)",
      "Date created (newest first)",
      "Date created (oldest first)",
    ]);
    mouse(items[2], "click");
    expect(p.onSetSort).toHaveBeenCalledWith("L", "mtime-desc");
    expect($(".vesk-sidebar__menu")).toBeNull();
  });
});

describe("selection, menus and rename", () => {
  it("opens on click, selects with Ctrl and a Shift range, and tags the selection", () => {
    const p = render(props({ items: [entry("/a.md"), entry("/b.md"), entry("/c.md")] }));
    mouse(row("/a.md"), "click");
    expect(p.onPick).toHaveBeenCalledWith("/a.md");
    mouse(row("/c.md"), "click", { shiftKey: true });
    expect($$(".is-selected").map((r) => r.dataset.veskPath)).toEqual(["/a.md", "/b.md", "/c.md"]);
    mouse(row("/b.md"), "click", { ctrlKey: true });
    expect($$(".is-selected").map((r) => r.dataset.veskPath)).toEqual(["/a.md", "/c.md"]);
    expect(p.onPick).toHaveBeenCalledTimes(1);

    mouse(row("/c.md"), "contextmenu");
    const tagItem = $$(".vesk-sidebar__menu button").find((b) => b.textContent?.includes("Tag 2 files…"))!;
    mouse(tagItem, "click");
    const input = $("[data-vesk-tag-editor] input") as HTMLInputElement;
    expect(input.value).toBe("");
    expect(input.placeholder).toBe("Type a tag name, press Enter");
    type(input, "x, y，z");
    key(input, "Enter");
    expect(p.onTagFiles).toHaveBeenCalledWith(["/a.md", "/c.md"], ["x", "y", "z"]);
    expect($$(".is-selected")).toEqual([]);
  });

  it("renames in place with the stem selected, keeps the field with an error, and cancels on Escape", async () => {
    const onRename = vi.fn(async (_p: string, name: string) => (name === "taken" ? "A file with that name already exists" : null));
    render(props({ items: [entry("/d/report.md")], onRename }));
    mouse(row("/d/report.md"), "dblclick");
    const input = $("[data-vesk-rename]") as HTMLInputElement;
    expect([input.value, input.selectionStart, input.selectionEnd]).toEqual(["report.md", 0, 6]);
    type(input, "taken");
    await act(async () => {
      input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    });
    expect(onRename).toHaveBeenCalledWith("/d/report.md", "taken");
    expect(text()).toContain("A file with that name already exists");
    expect($("[data-vesk-rename]")).not.toBeNull();
    key($("[data-vesk-rename]")!, "Escape");
    expect($("[data-vesk-rename]")).toBeNull();
  });

  it("offers folder moves, a new folder and the file actions on a recent file", () => {
    const folders: SidebarFolder[] = [
      { id: "U", name: "Work", paths: ["/a.md"], collapsed: false },
      { id: "V", name: "Home", paths: [], collapsed: false },
    ];
    const p = render(props({ items: [entry("/a.md")], folders }));
    mouse(row("/a.md", "folder"), "contextmenu");
    expect($$(".vesk-sidebar__menu button").map(shownText)).toEqual([
      "Pin",
      "Tag…",
      "Move to “Home”",
      "[plus] New folder",
      "Remove from folder",
      "Rename…",
      "Copy file path",
      "Show in Files",
    ]);
    mouse($$(".vesk-sidebar__menu button")[3], "click");
    expect(p.onCreateFolder).toHaveBeenCalled();
    expect(p.onMoveToFolder).toHaveBeenCalledWith(["/a.md"], "fnew");
  });
});

describe("dragging rows", () => {
  const folders: SidebarFolder[] = [
    { id: "L", name: "dst", paths: [], linkedPath: "/dst", collapsed: false },
    { id: "U", name: "Work", paths: [], collapsed: false },
  ];

  function dragTo(from: HTMLElement, to: HTMLElement, y = 0) {
    const spy = vi.spyOn(document, "elementFromPoint").mockReturnValue(to);
    mouse(from, "mousedown", { clientX: 10, clientY: 10 });
    mouse(window as unknown as Element, "mousemove", { clientX: 12, clientY: 11 });
    mouse(window as unknown as Element, "mousemove", { clientX: 40, clientY: y });
    mouse(window as unknown as Element, "mouseup", { clientX: 40, clientY: y });
    spy.mockRestore();
  }

  it("starts only after 5 pixels and drops a selection on a linked folder", () => {
    const p = render(props({ items: [entry("/a.md"), entry("/b.md")], folders, linkedFiles: { L: [] } }));
    mouse(row("/a.md"), "click");
    mouse(row("/b.md"), "click", { ctrlKey: true });
    const target = $('[data-drop-linked="/dst"]')!;
    const spy = vi.spyOn(document, "elementFromPoint").mockReturnValue(target);
    mouse(row("/b.md"), "mousedown", { clientX: 10, clientY: 10 });
    mouse(window as unknown as Element, "mousemove", { clientX: 12, clientY: 12 });
    expect($(".vesk-sidebar__drag-label")).toBeNull();
    mouse(window as unknown as Element, "mousemove", { clientX: 14, clientY: 12 });
    expect($(".vesk-sidebar__drag-label")!.textContent).toBe("b.md2");
    expect(target.hasAttribute("data-drop-hover")).toBe(true);
    mouse(window as unknown as Element, "mouseup");
    spy.mockRestore();
    expect(p.onMoveToDir).toHaveBeenCalledWith(["/a.md", "/b.md"], "/dst");
    expect(target.hasAttribute("data-drop-hover")).toBe(false);
    expect($$(".is-selected")).toEqual([]);
    // The click that ends the drag opens nothing.
    mouse(row("/b.md"), "click");
    expect(p.onPick).toHaveBeenCalledTimes(1);
  });

  it("assigns to a user folder and reorders within the recent list", () => {
    const p = render(props({ items: [entry("/a.md"), entry("/b.md"), entry("/c.md")], folders, linkedFiles: { L: [] } }));
    dragTo(row("/a.md"), $('[data-drop-folder="U"]')!);
    expect(p.onMoveToFolder).toHaveBeenCalledWith(["/a.md"], "U");
    // jsdom rows have no height, so any point is the lower half: the drop goes before the next row.
    dragTo(row("/a.md"), row("/b.md"), 5);
    expect(p.onReorder).toHaveBeenLastCalledWith("/a.md", "/c.md");
    dragTo(row("/c.md"), row("/b.md"), 5);
    expect(p.onReorder).toHaveBeenLastCalledWith("/c.md", null);
  });

  it("lets pinned rows go only onto linked folders", () => {
    const p = render(props({ items: [entry("/a.md")], pinned: ["/a.md"], folders, linkedFiles: { L: [] } }));
    dragTo(row("/a.md", "pinned"), $('[data-drop-folder="U"]')!);
    expect(p.onMoveToFolder).not.toHaveBeenCalled();
  });
});

describe("keyboard", () => {
  it("walks the rows with the arrow keys after a press on a row, opening each", () => {
    const p = render(props({ items: [entry("/a.md"), entry("/b.md")] }));
    mouse(row("/a.md"), "mousedown");
    key(window as unknown as Element, "ArrowDown");
    expect(p.onPick).toHaveBeenLastCalledWith("/b.md");
    expect(row("/b.md").hasAttribute("data-vesk-nav-current")).toBe(true);
    key(window as unknown as Element, "ArrowDown");
    expect(p.onPick).toHaveBeenCalledTimes(1);
    key(window as unknown as Element, "ArrowUp");
    expect(p.onPick).toHaveBeenLastCalledWith("/a.md");
  });

  it("waits for a repeating key to settle before opening", () => {
    vi.useFakeTimers();
    try {
      const p = render(props({ items: [entry("/a.md"), entry("/b.md"), entry("/c.md")] }));
      mouse(row("/a.md"), "mousedown");
      key(window as unknown as Element, "ArrowDown", { repeat: true });
      key(window as unknown as Element, "ArrowDown", { repeat: true });
      expect(p.onPick).not.toHaveBeenCalled();
      act(() => vi.advanceTimersByTime(180));
      expect(p.onPick).toHaveBeenCalledTimes(1);
      expect(p.onPick).toHaveBeenCalledWith("/c.md");
    } finally {
      vi.useRealTimers();
    }
  });

  it("ignores the keys before any press on a row", () => {
    const p = render(props({ items: [entry("/a.md")] }));
    key(window as unknown as Element, "ArrowDown");
    expect(p.onPick).not.toHaveBeenCalled();
  });
});

describe("tag bar", () => {
  it("shows three tags and the rest on demand, removes one and adds typed ones", () => {
    const index = setFileTags(emptyTagIndex(), "/w/doc.md", ["a", "b", "c", "d", "e"], { name: "doc.md", size: 1, mtime: 1 });
    const onSetTags = vi.fn();
    act(() =>
      dom.root.render(
        <LanguageProvider lang="en">
          <TagBar path="/w/doc.md" index={index} onSetTags={onSetTags} />
        </LanguageProvider>,
      ),
    );
    expect($$("[data-vesk-tag]").map((e) => e.dataset.veskTag)).toEqual(["a", "b", "c"]);
    mouse($$("button").find((b) => b.textContent === "+2")!, "click");
    expect($$("[data-vesk-tag]")).toHaveLength(5);
    mouse($('[data-vesk-tag="b"] button')!, "click");
    expect(onSetTags).toHaveBeenLastCalledWith(["/w/doc.md"], ["a", "c", "d", "e"]);
    mouse($('[title="Add tag"]')!, "click");
    const input = $(".vesk-tagbar__add input") as HTMLInputElement;
    // The parent folder is offered as a suggestion.
    expect($$(".vesk-tagbar__suggest").map((b) => b.textContent)).toEqual(["w"]);
    type(input, "f a");
    key(input, "Enter");
    expect(onSetTags).toHaveBeenLastCalledWith(["/w/doc.md"], ["a", "b", "c", "d", "e", "f"]);
  });
});

import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { fileKindOf, type FileKind } from "../../document/fileKinds";
import { fill } from "../../base/i18n";
import { Icon, SymbolText } from "../../document/icons";
import { useTranslator } from "../../document/language";
import { invokeCommand } from "../../base/ipc";
import { baseName, isWindowsPath } from "../../base/paths";
import { ContextMenu, type MenuItem } from "./ContextMenu";
import { kindMark } from "./icons";
import { buildLinkedTree, type LinkedFile, type TreeNode } from "./linkedTree";
import { folderOf, isPinned, pathKey, samePath, SORT_MODES, sortModeOf, type FolderSorts, type RecentEntry, type SidebarFolder, type SortMode } from "./model";
import { stemSelection } from "./rename";
import { TagEditor } from "./TagEditors";
import { tagCounts, type TagIndex } from "./tags";
import { useRowDrag, type DragSource, type DropTarget } from "./useRowDrag";
import { useRowKeys } from "./useRowKeys";
import { ambiguousNames, applyFilter, formatKey, kindCounts, matchesSearch, parentLabel, visibleFiles, type VisibleFile } from "./visible";
import "./sidebar.css";

export interface FileTreeProps {
  open: boolean;
  items: RecentEntry[];
  activePath: string | null;
  onPick: (path: string) => void;
  onRemove: (path: string) => void;
  onClearRecent: () => void;
  onRename: (path: string, newName: string) => Promise<string | null>;
  folders: SidebarFolder[];
  onCreateFolder: () => string;
  onRenameFolder: (id: string, name: string) => void;
  onDeleteFolder: (id: string) => void;
  onToggleFolder: (id: string) => void;
  onMoveToFolder: (paths: string[], folderId: string | null) => void;
  onReorder: (path: string, before: string | null) => void;
  linkedFiles: Record<string, LinkedFile[]>;
  onPickLinked: (path: string) => void;
  linkedTruncated: Record<string, boolean>;
  tagIndex: TagIndex;
  onTagFiles: (paths: string[], tags: string[]) => void;
  pinned: string[];
  onTogglePin: (path: string) => void;
  unsavedDrafts?: ReactNode;
  onMoveToDir: (paths: string[], folder: string) => void;
  sorts: FolderSorts;
  onSetSort: (folderId: string, mode: SortMode) => void;
}

type ListName = "filter" | "search" | "pinned" | "folder" | "flat" | "linked";

type Renaming = { type: "file"; path: string; value: string; error: string | null } | { type: "folder"; id: string; value: string };

type Menu = { x: number; y: number; items: MenuItem[] };

const SORT_KEYS: Record<SortMode, string> = {
  "name-asc": "sortNameAsc",
  "name-desc": "sortNameDesc",
  "mtime-desc": "sortMtimeDesc",
  "mtime-asc": "sortMtimeAsc",
  "ctime-desc": "sortCtimeDesc",
  "ctime-asc": "sortCtimeAsc",
};

const MIN_WIDTH = 150;
const MAX_WIDTH = 440;
const START_WIDTH = 208;

async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // Falls back to the selection copy below.
  }
  const area = document.createElement("textarea");
  area.value = text;
  document.body.appendChild(area);
  area.select();
  try {
    document.execCommand("copy");
  } finally {
    area.remove();
  }
}

export function FileTree(props: FileTreeProps) {
  const t = useTranslator();
  const { items, folders, tagIndex, pinned, activePath } = props;
  const rootRef = useRef<HTMLElement>(null);
  const [width, setWidth] = useState(START_WIDTH);
  const [search, setSearch] = useState("");
  const [kindFilter, setKindFilter] = useState<FileKind | null>(null);
  const [tagFilter, setTagFilter] = useState<string | null>(null);
  const [list, setList] = useState<"kind" | "tag" | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [renaming, setRenamingState] = useState<Renaming | null>(null);
  const renamingRef = useRef<Renaming | null>(null);
  const setRenaming = useCallback((next: Renaming | null | ((cur: Renaming | null) => Renaming | null)) => {
    const value = typeof next === "function" ? next(renamingRef.current) : next;
    renamingRef.current = value;
    setRenamingState(value);
  }, []);
  const renameBusy = useRef(false);
  const [tagging, setTagging] = useState<string[] | null>(null);
  const [selection, setSelection] = useState<string[]>([]);
  const [anchor, setAnchor] = useState<string | null>(null);
  const [openSubfolders, setOpenSubfolders] = useState<Set<string>>(() => new Set());

  const linkedLists = useMemo(() => folders.filter((f) => f.linkedPath).map((f) => props.linkedFiles[f.id] ?? []), [folders, props.linkedFiles]);
  const visible = useMemo(() => visibleFiles(items, linkedLists), [items, linkedLists]);
  const ambiguous = useMemo(() => ambiguousNames(visible), [visible]);
  const recentKeys = useMemo(() => new Set(items.map((e) => pathKey(e.path))), [items]);
  const kinds = useMemo(() => kindCounts(visible), [visible]);
  const counts = useMemo(() => tagCounts(tagIndex, visible.map((f) => f.path)), [tagIndex, visible]);
  const userFolders = folders.filter((f) => !f.linkedPath);
  const inFolder = new Set<string>();
  for (const f of userFolders) for (const p of f.paths) inFolder.add(pathKey(p));
  const flat = items.filter((e) => !inFolder.has(pathKey(e.path)));
  const isRecent = (path: string) => recentKeys.has(pathKey(path));
  const isSelected = (path: string) => selection.some((p) => samePath(p, path));

  useRowKeys(rootRef);

  const onDrop = useCallback(
    (source: DragSource, target: DropTarget) => {
      if (target.type === "linked") props.onMoveToDir(source.paths, target.path);
      else if (target.type === "folder") {
        const folder = props.folders.find((f) => f.id === target.id);
        const fresh = source.paths.filter((p) => !folder?.paths.some((q) => samePath(p, q)));
        if (fresh.length > 0) props.onMoveToFolder(fresh, target.id);
      } else if (target.type === "flat") {
        props.onMoveToFolder(source.paths, null);
        for (const p of [...source.paths].reverse()) props.onReorder(p, target.before);
      } else props.onMoveToFolder(source.paths, null);
      if (source.paths.length > 1) setSelection([]);
    },
    [props],
  );
  const drag = useRowDrag(rootRef, onDrop);

  // Closes the filter lists on a press elsewhere.
  useEffect(() => {
    if (!list) return;
    const close = (e: MouseEvent) => {
      if (!(e.target as Element).closest?.(".vesk-sidebar__filter-list,.vesk-sidebar__filter-buttons")) setList(null);
    };
    window.addEventListener("mousedown", close, true);
    return () => window.removeEventListener("mousedown", close, true);
  }, [list]);

  const openFile = (path: string) => (isRecent(path) ? props.onPick(path) : props.onPickLinked(path));

  const startRenameFile = (path: string) => setRenaming({ type: "file", path, value: baseName(path), error: null });

  // Enter and the blur that may follow it commit once; a failed rename keeps the field with its error.
  const commitRename = async () => {
    const r = renamingRef.current;
    if (!r || r.type !== "file" || renameBusy.current) return;
    renameBusy.current = true;
    try {
      const error = await props.onRename(r.path, r.value);
      setRenaming((cur) => (cur && cur.type === "file" && cur.path === r.path ? (error ? { ...cur, error } : null) : cur));
    } finally {
      renameBusy.current = false;
    }
  };

  const clickRow = (e: React.MouseEvent, path: string, flatList: boolean) => {
    if (e.ctrlKey || e.metaKey) {
      setSelection((s) => (s.some((p) => samePath(p, path)) ? s.filter((p) => !samePath(p, path)) : [...s, path]));
      setAnchor(path);
      return;
    }
    if (e.shiftKey && flatList && anchor) {
      const order = flat.map((f) => f.path);
      const a = order.findIndex((p) => samePath(p, anchor));
      const b = order.findIndex((p) => samePath(p, path));
      if (a >= 0 && b >= 0) {
        setSelection(order.slice(Math.min(a, b), Math.max(a, b) + 1));
        return;
      }
    }
    setSelection([path]);
    setAnchor(path);
    openFile(path);
  };

  const fileMenu = (path: string): MenuItem[] => {
    const items: MenuItem[] = [];
    const n = isSelected(path) && selection.length > 1 ? selection.length : 1;
    items.push({ type: "item", label: isPinned(pinned, path) ? t("unpinItem") : t("pinItem"), onSelect: () => props.onTogglePin(path) });
    items.push({
      type: "item",
      label: n > 1 ? fill(t("tagItemN"), { n }) : t("tagItem"),
      onSelect: () => setTagging(n > 1 ? [...selection] : [path]),
    });
    if (isRecent(path)) {
      const own = folderOf(folders, path);
      for (const f of userFolders) {
        if (f.id !== own?.id) items.push({ type: "item", label: fill(t("moveToFolder"), { name: f.name }), onSelect: () => props.onMoveToFolder([path], f.id) });
      }
      items.push({
        type: "item",
        label: t("newFolder"),
        onSelect: () => {
          const id = props.onCreateFolder();
          props.onMoveToFolder([path], id);
          setRenaming({ type: "folder", id, value: t("newFolderName") });
        },
      });
      if (own) items.push({ type: "item", label: t("removeFromFolder"), onSelect: () => props.onMoveToFolder([path], null) });
    }
    items.push({ type: "separator" });
    items.push({ type: "item", label: t("ctxRename"), onSelect: () => startRenameFile(path) });
    items.push({ type: "item", label: t("ctxCopyPath"), onSelect: () => void copyText(path) });
    items.push({
      type: "item",
      label: isWindowsPath(path) ? t("ctxRevealWin") : t("ctxReveal"),
      onSelect: () => void invokeCommand("reveal_in_finder", { path }).catch(() => {}),
    });
    return items;
  };

  const folderMenu = (folder: SidebarFolder): MenuItem[] => {
    const items: MenuItem[] = [];
    if (folder.linkedPath) {
      const mode = sortModeOf(props.sorts, folder.id);
      items.push({ type: "heading", label: t("sortBy") });
      for (const m of SORT_MODES) items.push({ type: "item", label: t(SORT_KEYS[m]), checked: m === mode, onSelect: () => props.onSetSort(folder.id, m) });
      items.push({ type: "separator" });
    }
    items.push({ type: "item", label: t("renameFolderMenu"), onSelect: () => setRenaming({ type: "folder", id: folder.id, value: folder.name }) });
    items.push({ type: "item", label: t("deleteFolderMenu"), onSelect: () => props.onDeleteFolder(folder.id) });
    return items;
  };

  const showMenu = (e: React.MouseEvent, items: MenuItem[]) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({ x: e.clientX, y: e.clientY, items });
  };

  const renderFileRow = (file: { path: string; name: string }, where: ListName, depth = 0): ReactNode => {
    const { path, name } = file;
    const recent = isRecent(path);
    const flatList = where === "flat";
    const label = parentLabel(ambiguous, path, name);
    const active = activePath !== null && samePath(activePath, path);
    const selected = isSelected(path) && selection.length > 1;
    const renamingThis = renaming?.type === "file" && samePath(renaming.path, path) ? renaming : null;
    const title = recent ? [name, label, t("renameHint")].filter((x) => x !== "").join(" — ") : path;
    const drop: DragSource = {
      paths: isSelected(path) && selection.length > 1 ? [...selection] : [path],
      name,
      linkedOnly: where === "filter" || where === "search" || where === "pinned" || !recent,
    };
    return (
      <div key={where + ":" + path} className="vesk-sidebar__item">
        <div
          className={"vesk-sidebar__row vesk-sidebar__file" + (active ? " is-active" : "") + (selected ? " is-selected" : "")}
          style={{ paddingLeft: 10 + depth * 14 }}
          title={title}
          data-vesk-nav-row=""
          data-vesk-path={path}
          data-vesk-list={where}
          {...(active ? { "data-vesk-nav-active": "", "aria-current": "true" as const } : {})}
          {...(flatList ? { "data-flat-item": path } : {})}
          onMouseDown={(e) => {
            if (!renamingThis) drag.beginPress(e, drop);
          }}
          onClick={(e) => {
            if (!renamingThis && !drag.endedDrag()) clickRow(e, path, flatList);
          }}
          onDoubleClick={() => {
            if (recent) startRenameFile(path);
          }}
          onContextMenu={(e) => showMenu(e, fileMenu(path))}
        >
          <span className="vesk-sidebar__icon" data-kind={fileKindOf(path)} aria-hidden="true">
            <KindMark kind={fileKindOf(path)} />
          </span>
          {renamingThis ? (
            <RenameField
              value={renamingThis.value}
              onChange={(value) => setRenaming({ ...renamingThis, value, error: null })}
              onCommit={() => void commitRename()}
              onCancel={() => setRenaming(null)}
            />
          ) : (
            <span className="vesk-sidebar__name">{name}</span>
          )}
          {label !== "" && !renamingThis && (
            <span className="vesk-sidebar__where" data-vesk-path-disambiguation={label}>
              {label}
            </span>
          )}
          {where === "pinned" ? (
            <button type="button" className="vesk-sidebar__x" data-no-drag="" title={t("unpinItem")} aria-label={t("unpinItem")} onClick={(e) => {
              e.stopPropagation();
              props.onTogglePin(path);
            }}>
              <Icon name="close" />
            </button>
          ) : (
            recent &&
            (where === "flat" || where === "folder") && (
              <button type="button" className="vesk-sidebar__x" data-no-drag="" title={t("removeFromRecent")} aria-label={t("removeFromRecent")} onClick={(e) => {
                e.stopPropagation();
                props.onRemove(path);
              }}>
                <Icon name="close" />
              </button>
            )
          )}
        </div>
        {renamingThis?.error && <div className="vesk-sidebar__error" role="alert">{renamingThis.error}</div>}
      </div>
    );
  };

  const renderTree = (nodes: TreeNode[], depth: number): ReactNode =>
    nodes.map((n) => {
      if (n.type === "file") return renderFileRow(n.file, "linked", depth);
      const k = pathKey(n.folder.path);
      const isOpen = openSubfolders.has(k);
      return (
        <div key={"dir:" + n.folder.path} className="vesk-sidebar__subtree">
          <div
            className="vesk-sidebar__row vesk-sidebar__subfolder"
            style={{ paddingLeft: 10 + depth * 14 }}
            data-vesk-subfolder={n.folder.path}
            aria-expanded={isOpen}
            onClick={() =>
              setOpenSubfolders((s) => {
                const next = new Set(s);
                if (next.has(k)) next.delete(k);
                else next.add(k);
                return next;
              })
            }
          >
            <span className="vesk-sidebar__caret">
              <Icon name={isOpen ? "caretDown" : "caretRight"} />
            </span>
            <span className="vesk-sidebar__name">{n.folder.name}</span>
            <span className="vesk-sidebar__count">{n.folder.fileCount}</span>
          </div>
          {isOpen && renderTree(n.folder.children, depth + 1)}
        </div>
      );
    });

  const renderFolder = (folder: SidebarFolder): ReactNode => {
    const linked = folder.linkedPath !== undefined;
    const files = linked ? props.linkedFiles[folder.id] ?? [] : [];
    const members = linked ? [] : items.filter((e) => folder.paths.some((p) => samePath(p, e.path)));
    const count = linked ? files.length : members.length;
    const open = !folder.collapsed;
    const renamingThis = renaming?.type === "folder" && renaming.id === folder.id ? renaming : null;
    const dropAttr = linked ? { "data-drop-linked": folder.linkedPath } : { "data-drop-folder": folder.id };
    return (
      <div key={folder.id} className="vesk-sidebar__folder" data-vesk-folder={folder.id}>
        <div
          className="vesk-sidebar__row vesk-sidebar__folder-row"
          {...dropAttr}
          aria-expanded={open}
          title={folder.linkedPath}
          onClick={() => {
            if (!renamingThis && !drag.endedDrag()) props.onToggleFolder(folder.id);
          }}
          onDoubleClick={() => setRenaming({ type: "folder", id: folder.id, value: folder.name })}
          onContextMenu={(e) => showMenu(e, folderMenu(folder))}
        >
          <span className="vesk-sidebar__caret">
            <Icon name={open ? "caretDown" : "caretRight"} />
          </span>
          {renamingThis ? (
            <RenameField
              value={renamingThis.value}
              onChange={(value) => setRenaming({ ...renamingThis, value })}
              onCommit={() => {
                const cur = renamingRef.current;
                if (cur?.type !== "folder" || cur.id !== folder.id) return;
                props.onRenameFolder(folder.id, cur.value);
                setRenaming(null);
              }}
              onCancel={() => setRenaming(null)}
              selectAll
            />
          ) : (
            <span className="vesk-sidebar__name">{folder.name}</span>
          )}
          <span className="vesk-sidebar__count">{count}</span>
          <button
            type="button"
            className="vesk-sidebar__x"
            data-no-drag=""
            title={linked ? t("unlinkFolder") : t("deleteFolderMenu")}
            aria-label={linked ? t("unlinkFolder") : t("deleteFolderMenu")}
            onClick={(e) => {
              e.stopPropagation();
              props.onDeleteFolder(folder.id);
            }}
          >
            <Icon name="close" />
          </button>
        </div>
        {open &&
          (linked ? (
            <div className="vesk-sidebar__linked">
              {files.length === 0 ? (
                <div className="vesk-sidebar__empty">{t("linkedEmpty")}</div>
              ) : (
                renderTree(buildLinkedTree(folder.linkedPath!, files, sortModeOf(props.sorts, folder.id)), 1)
              )}
              {props.linkedTruncated[folder.id] && (
                <div className="vesk-sidebar__note" data-vesk-linked-truncated={files.length}>
                  {fill(t("linkedTruncated"), { n: files.length })}
                </div>
              )}
            </div>
          ) : (
            members.map((e) => renderFileRow(e, "folder", 1))
          ))}
      </div>
    );
  };

  const filterActive = kindFilter !== null || tagFilter !== null;
  const searching = search.trim() !== "";
  const pinnedVisible = pinned.map((p) => visible.find((f) => samePath(f.path, p))).filter((f): f is VisibleFile => !!f);
  const unpinnedRecent = items.some((e) => !isPinned(pinned, e.path));

  const startResize = (e: React.MouseEvent) => {
    e.preventDefault();
    const x0 = e.clientX;
    const w0 = width;
    const move = (ev: MouseEvent) => setWidth(Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, w0 + ev.clientX - x0)));
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  if (!props.open) return null;

  return (
    <aside ref={rootRef} className="vesk-sidebar" style={{ "--vesk-sidebar-width": width + "px" } as React.CSSProperties} aria-label={t("recent")}>
      <div className="vesk-sidebar__scroll">
        {props.unsavedDrafts}

        {items.length > 0 && (
          <div className="vesk-sidebar__search">
            <input
              type="search"
              value={search}
              placeholder={t("filterFiles")}
              aria-label={t("searchFiles")}
              onChange={(e) => setSearch(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Escape") setSearch("");
              }}
            />
            <div className="vesk-sidebar__filter-buttons">
              {kinds.length >= 2 && (
                <button type="button" aria-pressed={list === "kind"} data-vesk-filter-button="kind" onClick={() => setList(list === "kind" ? null : "kind")}>
                  {t("sectionFormats")}
                </button>
              )}
              {counts.length > 0 && (
                <button type="button" aria-pressed={list === "tag"} data-vesk-filter-button="tag" onClick={() => setList(list === "tag" ? null : "tag")}>
                  {t("sectionTags")}
                </button>
              )}
            </div>
            {list && (
              <div className="vesk-sidebar__filter-list" role="listbox" data-vesk-filter-list={list}>
                <button
                  type="button"
                  onClick={() => {
                    if (list === "kind") setKindFilter(null);
                    else setTagFilter(null);
                    setList(null);
                  }}
                >
                  <span>{t("filterAll")}</span>
                  <span className="vesk-sidebar__count">{visible.length}</span>
                </button>
                {list === "kind"
                  ? kinds.map((k) => (
                      <button
                        key={k.kind}
                        type="button"
                        aria-selected={kindFilter === k.kind}
                        data-vesk-filter-kind={k.kind}
                        onClick={() => {
                          setKindFilter(kindFilter === k.kind ? null : k.kind);
                          setTagFilter(null);
                          setList(null);
                        }}
                      >
                        <span>{t(formatKey(k.kind))}</span>
                        <span className="vesk-sidebar__count">{k.count}</span>
                      </button>
                    ))
                  : counts.map((c) => (
                      <button
                        key={c.tag}
                        type="button"
                        aria-selected={tagFilter === c.tag}
                        data-vesk-filter-tag={c.tag}
                        onClick={() => {
                          setTagFilter(tagFilter === c.tag ? null : c.tag);
                          setKindFilter(null);
                          setList(null);
                        }}
                      >
                        <span>{c.tag}</span>
                        <span className="vesk-sidebar__count">{c.count}</span>
                      </button>
                    ))}
              </div>
            )}
          </div>
        )}

        {filterActive && (
          <section className="vesk-sidebar__section" data-vesk-section="filter">
            <div className="vesk-sidebar__chips">
              {kindFilter && (
                <span className="vesk-sidebar__chip">
                  {t("chipFormat")}: {t(formatKey(kindFilter))}
                  <button type="button" aria-label="✕" onClick={() => setKindFilter(null)}>
                    <Icon name="close" />
                  </button>
                </span>
              )}
              {tagFilter && (
                <span className="vesk-sidebar__chip">
                  {t("chipTag")}: {tagFilter}
                  <button type="button" aria-label="✕" onClick={() => setTagFilter(null)}>
                    <Icon name="close" />
                  </button>
                </span>
              )}
            </div>
            {(() => {
              const hits = applyFilter(visible, { kind: kindFilter, tag: tagFilter, search }, tagIndex);
              return hits.length === 0 ? <div className="vesk-sidebar__empty">{t("filterNoMatch")}</div> : hits.map((f) => renderFileRow(f, "filter"));
            })()}
          </section>
        )}

        {!filterActive && searching && (
          <section className="vesk-sidebar__section" data-vesk-section="search">
            <div className="vesk-sidebar__heading">{t("sectionSearch")}</div>
            {(() => {
              const hits = visible.filter((f) => matchesSearch(f, search));
              return hits.length === 0 ? <div className="vesk-sidebar__empty">{t("noMatch")}</div> : hits.map((f) => renderFileRow(f, "search"));
            })()}
          </section>
        )}

        {pinnedVisible.length > 0 && (
          <section className="vesk-sidebar__section" data-vesk-section="pinned">
            <div className="vesk-sidebar__heading">{t("sectionPinned")}</div>
            {pinnedVisible.map((f) => renderFileRow(f, "pinned"))}
          </section>
        )}

        {folders.length > 0 && (
          <section className="vesk-sidebar__section" data-vesk-section="folders">
            <div className="vesk-sidebar__heading">{t("sectionFiles")}</div>
            {folders.map(renderFolder)}
          </section>
        )}

        <section className="vesk-sidebar__section vesk-sidebar__recent" data-drop-flat="" data-vesk-section="recent">
          <div className="vesk-sidebar__heading">
            <span>{t("recent")}</span>
            {unpinnedRecent && (
              <button type="button" className="vesk-sidebar__x" data-no-drag="" title={t("clearRecent")} aria-label={t("clearRecent")} onClick={props.onClearRecent}>
                <Icon name="close" />
              </button>
            )}
          </div>
          {items.length === 0 ? <div className="vesk-sidebar__empty">{t("noFilesYet")}</div> : flat.map((e) => renderFileRow(e, "flat"))}
          {items.length > 0 && (
            <button
              type="button"
              className="vesk-sidebar__new-folder"
              onClick={() => {
                const id = props.onCreateFolder();
                setRenaming({ type: "folder", id, value: t("newFolderName") });
              }}
            >
              <SymbolText text={t("newFolder")} />
            </button>
          )}
          {drag.view?.line && <div className="vesk-sidebar__drop-line" style={drag.view.line} />}
        </section>
      </div>

      <div className="vesk-sidebar__resize" onMouseDown={startResize} aria-hidden="true" />

      {menu && <ContextMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => setMenu(null)} />}
      {tagging && (
        <div className="vesk-sidebar__tag-layer">
          <TagEditor
            paths={tagging}
            index={tagIndex}
            onSubmit={(tags) => {
              props.onTagFiles(tagging, tags);
              setTagging(null);
              setSelection([]);
            }}
            onClose={() => setTagging(null)}
          />
        </div>
      )}
      {drag.view && (
        <div className="vesk-sidebar__drag-label" style={{ left: drag.view.x + 12, top: drag.view.y + 8 }}>
          {drag.view.name}
          {drag.view.count > 1 && <span className="vesk-sidebar__count">{drag.view.count}</span>}
        </div>
      )}
    </aside>
  );
}

function KindMark({ kind }: { kind: FileKind }) {
  const mark = kindMark(kind);
  return "icon" in mark ? <Icon name={mark.icon} /> : <>{mark.letter}</>;
}

function RenameField({
  value,
  onChange,
  onCommit,
  onCancel,
  selectAll = false,
}: {
  value: string;
  onChange: (value: string) => void;
  onCommit: () => void;
  onCancel: () => void;
  selectAll?: boolean;
}) {
  const ref = useRef<HTMLInputElement>(null);
  const cancelled = useRef(false);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.focus();
    const [a, b] = selectAll ? [0, el.value.length] : stemSelection(el.value);
    el.setSelectionRange(a, b);
    // Only on mount: later renders keep the user's own selection.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <input
      ref={ref}
      className="vesk-sidebar__rename"
      data-vesk-rename=""
      value={value}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter" && !e.nativeEvent.isComposing) {
          e.preventDefault();
          onCommit();
        } else if (e.key === "Escape") {
          e.preventDefault();
          cancelled.current = true;
          onCancel();
        }
      }}
      onBlur={() => {
        if (!cancelled.current) onCommit();
      }}
    />
  );
}

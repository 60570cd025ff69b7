import { newFolderId, type SidebarFolder } from "../../document/recent";
import { isSortMode, samePath, SORT_MODES, type FolderSorts } from "../sidebar/model";

// The sidebar operations of the command-line tool ("folder-ops.json") and what they do to the folders, pins
// and sort modes. Everything here is pure: new values come back, nothing given is changed.

export type FolderOp = { id?: string | number } & (
  | { op: "create"; name: string }
  | { op: "delete"; name: string }
  | { op: "rename"; from: string; to: string }
  | { op: "move"; paths: string[]; to: string | null }
  | { op: "sort"; by: string; name: string }
  | { op: "pin"; paths: string[]; on: boolean }
);

export interface FolderOpResult {
  id?: string | number;
  op: FolderOp["op"];
  ok: boolean;
  detail: string;
}

export interface FolderState {
  folders: SidebarFolder[];
  sorts: FolderSorts;
  pinned: string[];
}

export const EMPTY_FOLDER_OPS = '{"version":1,"ops":[]}';

// The arrow of the report's texts: they go to the tool through "folder-ops-done.json" and are never drawn
// by the page, so the chrome's rule against typed symbols does not concern them.
const ARROW = "\u2192";

const isText = (v: unknown): v is string => typeof v === "string";
const isTextList = (v: unknown): v is string[] => Array.isArray(v) && v.every(isText);

function checked(raw: unknown): FolderOp | null {
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return null;
  const o = raw as Record<string, unknown>;
  const id = isText(o.id) || typeof o.id === "number" ? { id: o.id as string | number } : {};
  switch (o.op) {
    case "create":
    case "delete":
      return isText(o.name) ? { ...id, op: o.op, name: o.name } : null;
    case "rename":
      return isText(o.from) && isText(o.to) ? { ...id, op: "rename", from: o.from, to: o.to } : null;
    case "move":
      return isTextList(o.paths) && (isText(o.to) || o.to === null) ? { ...id, op: "move", paths: o.paths, to: o.to } : null;
    case "sort":
      return isText(o.by) && isText(o.name) ? { ...id, op: "sort", by: o.by, name: o.name } : null;
    case "pin":
      return isTextList(o.paths) && typeof o.on === "boolean" ? { ...id, op: "pin", paths: o.paths, on: o.on } : null;
  }
  return null;
}

export function parseFolderOps(text: string): FolderOp[] {
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return [];
  }
  if (!raw || typeof raw !== "object" || !Array.isArray((raw as { ops?: unknown }).ops)) return [];
  return ((raw as { ops: unknown[] }).ops.map(checked).filter((op) => op !== null)) as FolderOp[];
}

const plainNamed = (folders: readonly SidebarFolder[], name: string) => folders.find((f) => !f.linkedPath && f.name === name);
const linkedNamed = (folders: readonly SidebarFolder[], name: string) => folders.find((f) => !!f.linkedPath && f.name === name);

export function applyFolderOps(
  start: FolderState | SidebarFolder[],
  ops: readonly FolderOp[],
  knownPaths: readonly string[],
  now: () => number = Date.now,
): FolderState & { results: FolderOpResult[] } {
  let { folders, sorts, pinned } = Array.isArray(start) ? { folders: start, sorts: {} as FolderSorts, pinned: [] as string[] } : start;
  const results: FolderOpResult[] = [];
  const known = (p: string) => knownPaths.some((k) => samePath(k, p));

  for (const op of ops) {
    const say = (ok: boolean, detail: string) => results.push({ ...(op.id !== undefined ? { id: op.id } : {}), op: op.op, ok, detail });
    switch (op.op) {
      case "create": {
        const name = op.name.trim();
        if (name === "") say(false, "文件夹名不能为空");
        else if (plainNamed(folders, name)) say(true, `「${name}」已存在，没有重复创建`);
        else {
          folders = [...folders, { id: newFolderId(now()), name, paths: [], collapsed: false }];
          say(true, `已新建文件夹「${name}」`);
        }
        break;
      }
      case "move": {
        if (op.to !== null && op.to.trim() === "") {
          say(false, "目标文件夹名不能为空");
          break;
        }
        let targetId: string | null = null;
        if (op.to !== null) {
          const linked = linkedNamed(folders, op.to);
          if (!plainNamed(folders, op.to) && linked) {
            say(false, `「${op.to}」是链接文件夹，内容直接来自磁盘目录 ${linked.linkedPath}，塞不进东西。要么把文件拷进那个目录，要么换一个文件夹名。`);
            break;
          }
          if (!plainNamed(folders, op.to)) folders = [...folders, { id: newFolderId(now()), name: op.to, paths: [], collapsed: false }];
          targetId = plainNamed(folders, op.to)!.id;
        }
        const moving = op.paths.filter(known);
        const unknown = op.paths.filter((p) => !known(p));
        if (moving.length === 0) {
          say(false, `一个都没移动：这些文件不在 Vesk 的列表里（先打开或拖进来）${ARROW} ${op.paths.join(", ")}`);
          break;
        }
        folders = folders.map((f) => {
          if (f.linkedPath) return f;
          const rest = f.paths.filter((p) => !moving.some((m) => samePath(m, p)));
          if (f.id !== targetId) return rest.length === f.paths.length ? f : { ...f, paths: rest };
          const added = moving.filter((m) => !f.paths.some((p) => samePath(p, m)));
          return added.length === 0 ? f : { ...f, paths: [...f.paths, ...added] };
        });
        const target = op.to === null ? "顶层" : `「${op.to}」`;
        say(true, `已把 ${moving.length} 个文件移到${target}` + (unknown.length > 0 ? `；${unknown.length} 个不在 Vesk 列表里，跳过：${unknown.join(", ")}` : ""));
        break;
      }
      case "rename": {
        const to = op.to.trim();
        if (to === "") say(false, "新名字不能为空");
        else if (plainNamed(folders, op.from)) {
          const id = plainNamed(folders, op.from)!.id;
          folders = folders.map((f) => (f.id === id ? { ...f, name: to } : f));
          say(true, `「${op.from}」改名为「${to}」`);
        } else if (linkedNamed(folders, op.from)) say(false, `「${op.from}」是链接文件夹，名字跟着磁盘目录走，改不了——要改请在 Vesk 里操作`);
        else say(false, `找不到文件夹「${op.from}」`);
        break;
      }
      case "delete": {
        const plain = plainNamed(folders, op.name);
        if (plain) {
          folders = folders.filter((f) => f.id !== plain.id);
          say(true, `已解散文件夹「${op.name}」（里面的文件回到顶层，磁盘文件没动）`);
        } else if (linkedNamed(folders, op.name)) {
          say(false, `「${op.name}」是链接文件夹（绑着磁盘目录），移除它请在 Vesk 里右键操作——这里不碰，免得误删用户挂上来的目录`);
        } else say(false, `找不到文件夹「${op.name}」`);
        break;
      }
      case "sort": {
        const folder = plainNamed(folders, op.name) ?? linkedNamed(folders, op.name);
        if (!isSortMode(op.by)) say(false, `不认识的排序方式「${op.by}」。可选：${SORT_MODES.join(" / ")}`);
        else if (!folder) say(false, `找不到文件夹「${op.name}」`);
        else {
          sorts = { ...sorts, [folder.id]: op.by };
          say(true, `「${op.name}」改成按「${op.by}」排`);
        }
        break;
      }
      case "pin": {
        const hits = op.paths.filter(known);
        const skipped = op.paths.length - hits.length;
        if (hits.length === 0) {
          say(false, `这些文件不在 Vesk 的列表里（先打开或拖进来）${ARROW} ${op.paths.join(", ")}`);
          break;
        }
        if (op.on) {
          const fresh = hits.filter((p, i) => !pinned.some((q) => samePath(q, p)) && hits.findIndex((h) => samePath(h, p)) === i);
          if (fresh.length > 0) pinned = [...pinned, ...fresh];
        } else {
          const rest = pinned.filter((q) => !hits.some((p) => samePath(p, q)));
          if (rest.length !== pinned.length) pinned = rest;
        }
        say(true, `${op.on ? "已置顶" : "已取消置顶"} ${hits.length} 个文件` + (skipped > 0 ? `；${skipped} 个不在列表里，跳过` : ""));
        break;
      }
    }
  }
  return { folders, sorts, pinned, results };
}

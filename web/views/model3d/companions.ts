// The files a model names beside itself: an OBJ's material libraries and their textures, a glTF's buffers
// and images. Only names inside the model's own folder are read (no absolute names, no "..", no URL
// schemes), each at most a fixed size, so a model cannot make the view read other files.

export type ReadBytes = (path: string) => Promise<Uint8Array>;
export type SizeOf = (path: string) => Promise<number | null>;

export const OBJ_COMPANION_MAX_BYTES = 64 * 1024 * 1024;
const OBJ_SCAN_BYTES = 1_048_576;

// The model's folder joined with a name, in the model path's own separator.
export function resolveBeside(modelPath: string, name: string): string {
  if (/^[A-Za-z]:/.test(name) || name.startsWith("/") || name.startsWith("\\")) return name;
  const sep = modelPath.includes("\\") && !modelPath.includes("/") ? "\\" : "/";
  const cut = Math.max(modelPath.lastIndexOf("/"), modelPath.lastIndexOf("\\"));
  const folder = cut < 0 ? "" : modelPath.slice(0, cut);
  return folder + sep + name.replace(/\//g, sep);
}

// A relative name that stays inside the folder: not absolute, no drive, no scheme, no ".." part.
export function staysInside(name: string): boolean {
  if (name === "" || name.includes("\0")) return false;
  if (/^[A-Za-z][A-Za-z0-9+.-]*:/.test(name)) return false;
  if (name.startsWith("/") || name.startsWith("\\")) return false;
  return !name.split(/[\\/]/).some((part) => part === "..");
}

function baseName(name: string): string {
  const cut = Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\"));
  return name.slice(cut + 1);
}

export interface Companion {
  name: string;
  bytes: Uint8Array;
}

async function readCompanion(
  modelPath: string,
  name: string,
  maxBytes: number,
  read: ReadBytes,
  sizeOf: SizeOf,
): Promise<Uint8Array | null> {
  if (!staysInside(name)) return null;
  const path = resolveBeside(modelPath, name);
  const size = await sizeOf(path);
  if (size === null || size > maxBytes) return null;
  try {
    const bytes = await read(path);
    return bytes.byteLength > maxBytes ? null : bytes;
  } catch {
    return null;
  }
}

export function mtlLibraryNames(objText: string): string[] {
  const out: string[] = [];
  for (const line of objText.split(/\r?\n/)) {
    const m = /^\s*mtllib\s+(.*)$/.exec(line);
    if (!m) continue;
    const rest = m[1]!.replace(/\s+$/, "").trim().replace(/\\/g, "/");
    if (!rest) continue;
    const candidates = [rest];
    if (/\s/.test(rest)) candidates.push(...rest.split(/\s+/));
    for (const c of candidates) if (!out.includes(c)) out.push(c);
  }
  return out;
}

const OPTION_WORD = /^(-.*|[-+]?\d+(\.\d+)?|[-+]?\.\d+|on|off)$/;

export function mtlTextureNames(mtlText: string): string[] {
  const out: string[] = [];
  for (const line of mtlText.split(/\r?\n/)) {
    const m = /^\s*(map_\w+|bump|disp|decal|refl|norm)\s+(.*)$/i.exec(line);
    if (!m) continue;
    const words = m[2]!.trim().split(/\s+/);
    let i = 0;
    while (i < words.length && OPTION_WORD.test(words[i]!)) i++;
    const name = words.slice(i).join(" ").replace(/\\/g, "/");
    if (name && !out.includes(name)) out.push(name);
  }
  return out;
}

export async function loadObjCompanions(objPath: string, objBytes: Uint8Array, read: ReadBytes, sizeOf: SizeOf): Promise<Companion[]> {
  const text = new TextDecoder().decode(objBytes.subarray(0, OBJ_SCAN_BYTES));
  const loaded: Companion[] = [];
  const has = (name: string) => loaded.some((c) => c.name === baseName(name));
  const load = async (name: string) => {
    if (has(name)) return null;
    const bytes = await readCompanion(objPath, name, OBJ_COMPANION_MAX_BYTES, read, sizeOf);
    if (!bytes) return null;
    const companion = { name: baseName(name), bytes };
    loaded.push(companion);
    return companion;
  };
  const libraries: Companion[] = [];
  for (const name of mtlLibraryNames(text)) {
    const lib = await load(name);
    if (lib) libraries.push(lib);
  }
  for (const lib of libraries) {
    for (const texture of mtlTextureNames(new TextDecoder().decode(lib.bytes))) await load(texture);
  }
  return loaded;
}

// A glTF file's buffers and images named by relative URI; data URIs need nothing, remote ones are refused.
export async function loadGltfCompanions(
  gltfPath: string,
  gltfBytes: Uint8Array,
  maxBytes: number,
  read: ReadBytes,
  sizeOf: SizeOf,
): Promise<Companion[]> {
  let json: { buffers?: { uri?: unknown }[]; images?: { uri?: unknown }[] };
  try {
    json = JSON.parse(new TextDecoder().decode(gltfBytes));
  } catch {
    return [];
  }
  const uris: string[] = [];
  for (const entry of [...(json.buffers ?? []), ...(json.images ?? [])]) {
    if (typeof entry?.uri !== "string" || entry.uri.startsWith("data:")) continue;
    let name: string;
    try {
      name = decodeURIComponent(entry.uri);
    } catch {
      continue;
    }
    if (!uris.includes(name)) uris.push(name);
  }
  const out: Companion[] = [];
  for (const name of uris) {
    if (out.some((c) => c.name === baseName(name))) continue;
    const bytes = await readCompanion(gltfPath, name, maxBytes, read, sizeOf);
    if (bytes) out.push({ name: baseName(name), bytes });
  }
  return out;
}

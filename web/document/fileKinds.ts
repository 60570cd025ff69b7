export type FileKind =
  | "markdown" | "html" | "react" | "pdf" | "epub" | "archive" | "xmind" | "skp" | "blend" | "rhino"
  | "grasshopper" | "cad" | "model3d" | "docx" | "pptx" | "sheet" | "image" | "heic" | "cdr" | "psd"
  | "raw" | "video" | "audio" | "text" | "unknown";

export const TEXT_EXTENSIONS: ReadonlySet<string> = new Set([
  "json", "jsonl", "ndjson", "csv", "tsv", "xml", "yaml", "yml", "toml", "ini", "conf", "cfg", "env", "log",
  "properties", "plist", "graphql", "gql", "proto", "diff", "patch", "js", "mjs", "cjs", "jsx", "ts", "tsx", "py",
  "rb", "rs", "go", "java", "kt", "kts", "c", "h", "cpp", "cc", "cxx", "hpp", "cs", "php", "swift", "m", "mm",
  "css", "scss", "sass", "less", "sh", "bash", "zsh", "fish", "sql", "lua", "r", "pl", "pm", "dart", "vue",
  "svelte", "scala", "clj", "ex", "exs", "erl", "hs", "ml", "jl", "nim", "zig", "gradle", "cmake", "makefile",
  "dockerfile", "gitignore", "gitattributes", "editorconfig", "tex", "bib", "rst", "adoc", "org",
]);

const KIND_TABLE: [FileKind, string[]][] = [
  ["markdown", ["md", "markdown", "txt", "text"]],
  ["html", ["html", "htm"]],
  ["react", ["tsx", "jsx"]],
  ["pdf", ["pdf", "ai"]],
  ["epub", ["epub"]],
  ["archive", ["zip", "tar", "gz", "tgz"]],
  ["xmind", ["xmind"]],
  ["skp", ["skp"]],
  ["blend", ["blend"]],
  ["rhino", ["3dm"]],
  ["grasshopper", ["gh"]],
  ["cad", ["dwg", "dxf"]],
  ["model3d", ["glb", "gltf", "obj", "stl", "ply", "step", "stp"]],
  ["docx", ["docx", "doc"]],
  ["pptx", ["pptx", "ppt"]],
  ["sheet", ["xlsx", "xls", "xlsm"]],
  ["image", ["png", "jpg", "jpeg", "gif", "webp", "svg", "bmp", "tif", "tiff", "ico"]],
  ["heic", ["heic", "heif"]],
  ["cdr", ["cdr"]],
  ["psd", ["psd"]],
  ["raw", ["cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "dng", "orf", "rw2", "raw", "raf", "pef", "srw", "rwl", "x3f", "3fr", "fff", "iiq", "erf", "mrw", "dcr", "kdc"]],
  ["video", ["mp4", "mov", "webm", "m4v"]],
  ["audio", ["wav", "mp3", "m4a", "aac", "flac", "ogg"]],
];

const BY_EXTENSION = new Map<string, FileKind>();
for (const [kind, exts] of KIND_TABLE) for (const e of exts) if (!BY_EXTENSION.has(e)) BY_EXTENSION.set(e, kind);

// The extension is what follows the last "." of the whole path, so a dotted folder name counts too.
export function fileKindOf(path: string): FileKind {
  const dot = path.lastIndexOf(".");
  const ext = (dot < 0 ? path : path.slice(dot + 1)).toLowerCase();
  return BY_EXTENSION.get(ext) ?? (TEXT_EXTENSIONS.has(ext) ? "text" : "unknown");
}

// Kinds whose views read the file themselves; the shell only fingerprints them.
export const BINARY_KINDS: ReadonlySet<FileKind> = new Set<FileKind>([
  "docx", "pdf", "pptx", "sheet", "image", "heic", "psd", "cdr", "raw", "video", "audio", "epub", "html",
  "archive", "xmind", "model3d", "cad", "skp", "rhino", "blend", "grasshopper",
]);

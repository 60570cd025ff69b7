import { invokeCommand } from "./ipc";
import { fill, initialLanguage, translatorFor } from "./i18n";
import { baseName, fileExtension } from "./paths";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  title?: string;
  filters?: DialogFilter[];
}

export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invokeCommand("plugin:dialog|open", { ...options });
}

export function saveDialog(options: { defaultPath?: string; filters?: DialogFilter[] } = {}): Promise<string | null> {
  return invokeCommand("plugin:dialog|save", { ...options });
}

function withExtension(path: string, ext: string): string {
  return fileExtension(path) === ext.toLowerCase() ? path : `${path}.${ext}`;
}

async function fileExists(path: string): Promise<boolean> {
  const found = await invokeCommand<{ path: string }[] | null>("stat_files", { paths: [path] });
  return Array.isArray(found) && found.length > 0;
}

// The question a save dialog did not ask: may the file it did not show be replaced?
export async function askReplace(path: string): Promise<boolean> {
  const text = fill(translatorFor(initialLanguage())("saveReplaceAsk"), { name: baseName(path) });
  return (await invokeCommand<boolean>("plugin:dialog|message", { message: text, kind: "warning", buttons: "okCancel" })) === true;
}

// The dialog confirms replacing only the name it returned. When the extension is added after it, the file
// of that fuller name was never shown to the user, so replacing it is asked for here; no answer is a no.
async function completed(chosen: string | null, ext: string, confirmReplace: (path: string) => Promise<boolean>): Promise<string | null> {
  if (!chosen) return null;
  const path = withExtension(chosen, ext);
  if (path === chosen) return path;
  try {
    if (!(await fileExists(path))) return path;
    return (await confirmReplace(path)) ? path : null;
  } catch {
    return null;
  }
}

export async function pickSavePath(
  defaultName: string,
  ext: string,
  dir?: string | null,
  confirmReplace: (path: string) => Promise<boolean> = askReplace,
): Promise<string | null> {
  let native: string | null;
  try {
    native = await invokeCommand<string | null>("save_dialog_native", { defaultName, dir: dir ?? null });
  } catch {
    const chosen = await saveDialog({
      defaultPath: withExtension(defaultName, ext),
      ...(ext ? { filters: [{ name: ext.toUpperCase(), extensions: [ext] }] } : {}),
    });
    return completed(chosen, ext, confirmReplace);
  }
  return completed(native, ext, confirmReplace);
}

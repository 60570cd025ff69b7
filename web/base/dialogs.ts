import { invokeCommand } from "./ipc";
import { fileExtension } from "./paths";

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

export async function pickSavePath(defaultName: string, ext: string, dir?: string | null): Promise<string | null> {
  let native: string | null;
  try {
    native = await invokeCommand<string | null>("save_dialog_native", { defaultName, dir: dir ?? null });
  } catch {
    const chosen = await saveDialog({ defaultPath: defaultName });
    return chosen ? withExtension(chosen, ext) : null;
  }
  return native ? withExtension(native, ext) : null;
}

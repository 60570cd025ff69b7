import { invokeCommand } from "../../base/ipc";

// A link out of a deck goes to the system's default handler through the opener, whose http/https/mailto/tel
// allow-list decides. No application is ever named: a deck must not pick the program that opens its links.
export function openExternalUrl(url: string): Promise<unknown> {
  return invokeCommand("plugin:opener|open_url", { url });
}

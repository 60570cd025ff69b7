// What the native side already knows when the page starts, set as `window.__VESK_START__` before any of the
// page's scripts run. The first frame is drawn from it, so nothing on screen moves when the command that
// gives the same answer replies a moment later. Outside the app (tests, a plain browser) there is none, and
// each reader keeps its own guess.

export interface StartValues {
  // The native side draws the window's title bar and menu; false: the page draws its own title bar.
  hasNativeChrome?: boolean;
  // The key the media source of the asset scheme asks of every URL our page plays (`toMediaUrl`).
  mediaKey?: string;
  // The host that admits this page's plain loads (images, styles) through the asset scheme, and the secret
  // that folder grants for framed documents are made with (web/base/assetUrl.ts).
  assetHost?: string;
  assetSecret?: string;
  // Where usage reports are posted (a setting of the native side), and the home folder that crash texts
  // write as "~".
  telemetryUrl?: string;
  homeDir?: string;
  // The folder of the command-line tool and its connect script, beside the running program.
  cliDir?: string;
  // The native side's platform word (`host_telemetry_platform`), so the page need not ask before an open.
  platform?: string;
}

export function startValues(): StartValues {
  if (typeof window === "undefined") return {};
  const given = (window as unknown as { __VESK_START__?: unknown }).__VESK_START__;
  if (!given || typeof given !== "object") return {};
  const { hasNativeChrome, mediaKey, assetHost, assetSecret, telemetryUrl, homeDir, cliDir, platform } = given as Record<string, unknown>;
  const out: StartValues = {};
  if (typeof hasNativeChrome === "boolean") out.hasNativeChrome = hasNativeChrome;
  if (typeof mediaKey === "string" && mediaKey !== "") out.mediaKey = mediaKey;
  if (typeof assetHost === "string" && /^[a-z0-9-]+$/.test(assetHost)) out.assetHost = assetHost;
  if (typeof assetSecret === "string" && assetSecret !== "") out.assetSecret = assetSecret;
  if (typeof telemetryUrl === "string" && telemetryUrl !== "") out.telemetryUrl = telemetryUrl;
  if (typeof homeDir === "string" && homeDir.startsWith("/")) out.homeDir = homeDir;
  if (typeof cliDir === "string" && cliDir.startsWith("/")) out.cliDir = cliDir;
  if (typeof platform === "string" && platform !== "") out.platform = platform;
  return out;
}

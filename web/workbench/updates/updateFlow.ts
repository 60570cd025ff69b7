// Checking for, downloading and installing updates around the native updater: retries, the system's proxies
// as a fallback, one shared download per offered version, and the error classes the user sees.
import { debugLog } from "../../base/debugLog";
import { insideApp, invokeCommand, listen } from "../../base/ipc";

export const RETRY_DELAYS_MS = [900, 2400] as const;
export const PROXY_TIMEOUT_MS = 20_000;
export const BACKGROUND_CHECK_MS = 21_600_000;
export const LATEST_NOTICE_MS = 4000;

export interface OfferedUpdate {
  version: string;
  currentVersion: string;
}
export type DownloadEvent =
  | { event: "Started"; contentLength?: number | null }
  | { event: "Progress"; chunkLength?: number }
  | { event: "Finished" };

// What the page needs of the native updater; tests pass their own.
export interface Updater {
  check(options?: { proxy: string; timeout: number }): Promise<OfferedUpdate | null>;
  download(update: OfferedUpdate, onEvent: (e: DownloadEvent) => void): Promise<void>;
  install(update: OfferedUpdate): Promise<void>;
  close(update: OfferedUpdate): Promise<void>;
  restart(): Promise<void>;
  systemProxies(): Promise<unknown>;
  sleep(ms: number): Promise<void>;
}

export const nativeUpdater: Updater = {
  check: (options) => invokeCommand<OfferedUpdate | null>("update_check", options ? { ...options } : {}),
  async download(_update, onEvent) {
    const stop = await listen<DownloadEvent>("updater://download", (e) => onEvent(e.payload));
    try {
      await invokeCommand("update_download");
    } finally {
      stop();
    }
  },
  install: async () => {
    await invokeCommand("update_install");
  },
  close: async () => {},
  restart: async () => {
    await invokeCommand("plugin:process|restart");
  },
  systemProxies: () => invokeCommand("system_proxies"),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

const CLASSES: ReadonlyArray<readonly [string, RegExp]> = [
  ["UPD-SIGNATURE", /signature|minisign|public key|keyid/],
  [
    "UPD-NETWORK",
    /network|request|status|dns|connection|time ?d? ?out|timed ?out|tls|certificate|response body|decoding|reset|broken pipe|eof/,
  ],
  ["UPD-PACKAGE", /zip|archive|binary|format|extract/],
];

function messageOf(error: unknown): string {
  const raw = error instanceof Error ? error.message : String(error);
  const text = raw.replace(/^\s*error:\s*/i, "").replace(/\s+/g, " ").trim();
  return text === "" ? "unknown error" : text;
}

export function classifyUpdateError(error: unknown): string {
  const message = messageOf(error);
  const lower = message.toLowerCase();
  const found = CLASSES.find(([, pattern]) => pattern.test(lower));
  return `${found ? found[0] : "UPD-INSTALL"}: ${message}`.slice(0, 220);
}

export function isNetworkUpdateError(error: unknown): boolean {
  return classifyUpdateError(error).startsWith("UPD-NETWORK:");
}

// A proxy address for the log: any user name and password taken out.
export function redactProxy(url: string): string {
  return url.replace(/^([a-z][a-z0-9+.-]*:\/\/)[^/@]*@/i, "$1");
}

export async function withRetry<T>(
  task: (attempt: number) => Promise<T>,
  updater: Pick<Updater, "sleep">,
  delays: readonly number[] = RETRY_DELAYS_MS,
  shouldRetry: (error: unknown) => boolean = isNetworkUpdateError,
  onFailure?: (error: unknown, attempt: number, willRetry: boolean) => void,
): Promise<T> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await task(attempt);
    } catch (error) {
      const willRetry = attempt <= delays.length && shouldRetry(error);
      onFailure?.(error, attempt, willRetry);
      if (!willRetry) throw error;
      await updater.sleep(delays[attempt - 1]);
    }
  }
}

export async function readSystemProxies(updater: Pick<Updater, "systemProxies">): Promise<string[]> {
  try {
    const list = await updater.systemProxies();
    return Array.isArray(list) ? list.filter((p): p is string => typeof p === "string" && p !== "") : [];
  } catch {
    return [];
  }
}

export async function withProxyFallback(updater: Updater): Promise<OfferedUpdate | null> {
  let last: unknown;
  try {
    return await updater.check();
  } catch (error) {
    if (!isNetworkUpdateError(error)) throw error;
    last = error;
  }
  const proxies = await readSystemProxies(updater);
  for (const proxy of proxies) {
    debugLog("updater: 直连检查失败，改走系统代理", redactProxy(proxy), "｜", classifyUpdateError(last));
    try {
      return await updater.check({ proxy, timeout: PROXY_TIMEOUT_MS });
    } catch (error) {
      if (!isNetworkUpdateError(error)) throw error;
      last = error;
    }
  }
  throw last;
}

export type ProgressListener = (percent: number | null) => void;

export interface UpdateHandle {
  readonly version: string;
  readonly currentVersion: string;
  download(listener?: ProgressListener): Promise<void>;
  readonly isDownloaded: boolean;
  install(listener?: ProgressListener): Promise<void>;
}

export function makeUpdateHandle(update: OfferedUpdate, updater: Updater): UpdateHandle {
  const listeners = new Set<ProgressListener>();
  const tell = (p: number | null) => listeners.forEach((l) => l(p));
  let downloaded = false;
  let running: Promise<void> | null = null;

  const attempt = async (n: number) => {
    debugLog(`[UPD] 第 ${n} 次下载`, update.version, "← 当前", update.currentVersion);
    tell(null);
    let total: number | null = null;
    let received = 0;
    const started = Date.now();
    const kb = () => Math.round(received / 1024);
    const secs = () => Math.floor((Date.now() - started) / 1000);
    await updater.download(update, (e) => {
      if (e.event === "Started") {
        total = typeof e.contentLength === "number" ? e.contentLength : null;
        debugLog("[UPD] 连上了，总大小 =", total ?? "未知");
      } else if (e.event === "Progress") {
        const before = received;
        received += e.chunkLength ?? 0;
        tell(total ? Math.min(99, Math.floor((received * 100) / total)) : null);
        if (Math.floor(received / 1_048_576) > Math.floor(before / 1_048_576)) {
          debugLog("[UPD] 已下载", `${kb()}KB`, "用时", `${secs()}s`);
        }
      } else {
        debugLog("[UPD] 下载完成，共", `${kb()}KB`, "用时", `${secs()}s`);
      }
    });
  };

  const handle: UpdateHandle = {
    version: update.version,
    currentVersion: update.currentVersion,
    get isDownloaded() {
      return downloaded;
    },
    download(listener) {
      if (listener) listeners.add(listener);
      if (downloaded) return Promise.resolve();
      if (!running) {
        running = withRetry(attempt, updater, RETRY_DELAYS_MS, isNetworkUpdateError, (error, n, willRetry) => {
          debugLog(`[UPD] 第 ${n} 次失败`, classifyUpdateError(error) + (willRetry ? "｜准备重试" : "｜不再重试"));
        }).then(
          () => {
            downloaded = true;
            running = null;
            tell(100);
          },
          (error) => {
            running = null;
            throw error;
          },
        );
      }
      return running;
    },
    async install(listener) {
      try {
        await handle.download(listener);
        debugLog("[UPD] 开始安装");
        await updater.install(update);
        debugLog("[UPD] 安装成功，准备重启");
        await updater.restart();
        debugLog("[UPD] 已发出重启");
      } catch (error) {
        const text = classifyUpdateError(error);
        debugLog("[UPD] ❌ 最终失败：", text);
        throw new Error(text);
      }
    },
  };
  return handle;
}

export type CheckResult = { status: "update"; handle: UpdateHandle } | { status: "latest" } | { status: "error" };

let kept: UpdateHandle | null = null;

export function resetKeptUpdateHandle(): void {
  kept = null;
}

export async function checkForUpdate(updater: Updater = nativeUpdater, inApp: boolean = insideApp()): Promise<CheckResult> {
  if (!inApp) return { status: "error" };
  try {
    const update = await withProxyFallback(updater);
    if (!update) {
      debugLog("updater: up to date");
      return { status: "latest" };
    }
    debugLog("updater: available", update.version, "(cur", `${update.currentVersion})`);
    if (kept && kept.version === update.version) {
      await updater.close(update).catch(() => {});
    } else {
      kept = makeUpdateHandle(update, updater);
    }
    return { status: "update", handle: kept };
  } catch (error) {
    debugLog("updater: check failed:", messageOf(error));
    return { status: "error" };
  }
}

export async function backgroundUpdateCheck(
  onReady: (handle: UpdateHandle) => void,
  updater: Updater = nativeUpdater,
  inApp: boolean = insideApp(),
): Promise<void> {
  const result = await checkForUpdate(updater, inApp);
  if (result.status !== "update") return;
  try {
    await result.handle.download();
  } catch (error) {
    debugLog("[UPD] 后台预下载失败，改为点击时再下：", classifyUpdateError(error));
  }
  onReady(result.handle);
}

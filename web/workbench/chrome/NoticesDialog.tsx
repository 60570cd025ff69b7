import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { Icon } from "../../document/icons";
import { useTranslator } from "../../document/language";

export const OPEN_NOTICES_EVENT = "nolt:openNotices";

export interface NoticeComponent {
  name: string;
  version: string;
  license: string;
  homepage: string;
  text: string;
  notice?: string;
}

export interface NoticesFile {
  generated: string;
  count: number;
  tally: Record<string, number>;
  dualLicenseChoice: Record<string, { chosen: string; of: string }>;
  components: NoticeComponent[];
}

type LoadState = { phase: "idle" } | { phase: "loading" } | { phase: "failed" } | { phase: "loaded"; data: NoticesFile };

// Loaded at most once per page; a failure is final for the page.
let loadState: LoadState = { phase: "idle" };
const subscribers = new Set<() => void>();

function setLoadState(next: LoadState): void {
  loadState = next;
  subscribers.forEach((f) => f());
}

function isNoticesFile(v: unknown): v is NoticesFile {
  const o = v as NoticesFile | null;
  return !!o && typeof o === "object" && Array.isArray(o.components) && typeof o.count === "number";
}

export async function loadNotices(fetcher: typeof fetch = fetch): Promise<void> {
  if (loadState.phase !== "idle") return;
  setLoadState({ phase: "loading" });
  try {
    const res = await fetcher("./third-party-notices.json");
    if (!res.ok) throw new Error(String(res.status));
    const data: unknown = await res.json();
    if (!isNoticesFile(data)) throw new Error("unreadable notices");
    setLoadState({ phase: "loaded", data });
  } catch {
    setLoadState({ phase: "failed" });
  }
}

export function resetNoticesForTests(): void {
  setLoadState({ phase: "idle" });
}

export function filterNotices(components: readonly NoticeComponent[], search: string): NoticeComponent[] {
  const q = search.trim().toLowerCase();
  if (!q) return [...components];
  return components.filter((c) => c.name.toLowerCase().includes(q) || c.license.toLowerCase().includes(q));
}

function useLoadState(): LoadState {
  return useSyncExternalStore(
    (f) => {
      subscribers.add(f);
      return () => subscribers.delete(f);
    },
    () => loadState,
  );
}

const preBox = {
  maxHeight: 320,
  overflow: "auto",
  whiteSpace: "pre-wrap",
  fontSize: 11.5,
  lineHeight: 1.5,
  padding: "8px 10px",
  borderRadius: 8,
  background: "rgba(0, 0, 0, 0.04)",
  margin: "6px 0 0",
} as const;

export function NoticesDialog() {
  const t = useTranslator();
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const [expanded, setExpanded] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const state = useLoadState();

  useEffect(() => {
    const onOpen = () => setOpen(true);
    window.addEventListener(OPEN_NOTICES_EVENT, onOpen);
    return () => window.removeEventListener(OPEN_NOTICES_EVENT, onOpen);
  }, []);

  useEffect(() => {
    if (!open) return;
    void loadNotices();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open]);

  useEffect(() => {
    if (!copied) return;
    const id = setTimeout(() => setCopied(false), 1600);
    return () => clearTimeout(id);
  }, [copied]);

  const data = state.phase === "loaded" ? state.data : null;
  const shown = useMemo(() => (data ? filterNotices(data.components, search) : []), [data, search]);

  if (!open) return null;

  const copyAll = async () => {
    try {
      const res = await fetch("./third-party-notices.txt");
      if (!res.ok) return;
      await navigator.clipboard.writeText(await res.text());
      setCopied(true);
    } catch {
      // Copying is a convenience; the dialog still shows every text.
    }
  };

  let body;
  if (state.phase === "failed") body = <div className="p-5 text-[13px]">{t("ossFailed")}</div>;
  else if (!data) body = <div className="p-5 text-[13px]">{t("ossLoading")}</div>;
  else if (shown.length === 0) body = <div className="p-5 text-[13px]">—</div>;
  else {
    body = (
      <ul className="px-3 pb-3" data-vesk-notices-list="">
        {shown.map((c) => {
          const key = `${c.name}@${c.version}`;
          const isOpen = expanded === key;
          return (
            <li key={key} data-vesk-notice={c.name} style={{ borderBottom: "1px solid var(--c-line-25)" }}>
              <button
                type="button"
                aria-expanded={isOpen}
                onClick={() => setExpanded(isOpen ? null : key)}
                className="flex w-full items-baseline gap-2 px-2 py-[7px] text-left text-[13px] hover:bg-black/5 rounded-md"
              >
                <span style={{ width: 12, color: "var(--c-ink-5)" }}>
                  <Icon name={isOpen ? "caretDown" : "caretRight"} />
                </span>
                <span className="font-semibold" style={{ color: "var(--c-ink-14)" }}>
                  {c.name}
                </span>
                <span className="text-[12px]" style={{ color: "var(--c-ink-5)" }}>
                  {c.version}
                </span>
                <span className="ml-auto text-[12px]" style={{ color: "var(--c-ink-13)" }}>
                  {c.license}
                </span>
              </button>
              {isOpen && (
                <div className="px-2 pb-3 pl-[28px] text-[12px]" style={{ color: "var(--c-ink-15)" }}>
                  {c.homepage && <div className="select-text break-all">{c.homepage}</div>}
                  {c.notice && <pre style={preBox}>{c.notice}</pre>}
                  <pre style={preBox}>{c.text}</pre>
                </div>
              )}
            </li>
          );
        })}
      </ul>
    );
  }

  return (
    <div
      className="fixed inset-0 flex items-center justify-center"
      style={{ zIndex: 10000, background: "rgba(30, 30, 28, 0.28)", backdropFilter: "blur(3px)", WebkitBackdropFilter: "blur(3px)", padding: 28 }}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) setOpen(false);
      }}
      data-vesk-notices=""
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={t("ossTitle")}
        className="flex flex-col overflow-hidden"
        style={{ width: "min(760px, 100%)", height: "min(680px, 100%)", background: "var(--c-bg-48)", borderRadius: 14, color: "var(--text)", boxShadow: "0 18px 48px rgba(0, 0, 0, 0.2)" }}
      >
        <div className="px-5 pt-4 pb-3" style={{ borderBottom: "1px solid var(--c-line-25)" }}>
          <div className="flex items-start gap-3">
            <div className="flex-1">
              <div className="text-[16px] font-semibold" style={{ color: "var(--ink)" }}>
                {t("ossTitle")}
              </div>
              <div className="mt-1 text-[12.5px]" style={{ color: "var(--c-ink-13)" }}>
                {t("ossIntro")}
              </div>
            </div>
            <button type="button" title={t("ossClose")} aria-label={t("ossClose")} onClick={() => setOpen(false)} className="h-[28px] w-[28px] rounded-md text-[14px] hover:bg-black/5" style={{ color: "var(--c-ink-5)" }}>
              <Icon name="close" />
            </button>
          </div>
          {data && (
            <div className="mt-3 flex items-center gap-3">
              <input
                type="search"
                value={search}
                placeholder={t("ossSearch")}
                onChange={(e) => setSearch(e.target.value)}
                className="h-[30px] flex-1 rounded-lg px-3 text-[13px] outline-none"
                style={{ background: "var(--bg)", border: "1px solid var(--c-line-24)", color: "var(--text)" }}
              />
              <span className="text-[12px] whitespace-nowrap" style={{ color: "var(--c-ink-5)" }} data-vesk-notices-count="">
                {shown.length} / {data.count} {t("ossCount")}
              </span>
              <button type="button" onClick={() => void copyAll()} className="h-[30px] rounded-lg px-3 text-[12.5px] hover:bg-black/5" style={{ border: "1px solid var(--c-line-24)", color: "var(--c-ink-4)" }}>
                {copied ? t("ossCopied") : t("ossCopy")}
              </button>
            </div>
          )}
        </div>
        <div className="flex-1 overflow-auto pt-1">{body}</div>
      </div>
    </div>
  );
}

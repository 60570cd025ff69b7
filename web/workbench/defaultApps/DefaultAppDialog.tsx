import { useCallback, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { fillAll, translatorFor } from "../../base/i18n";
import { invokeCommand } from "../../base/ipc";
import { useLanguage } from "../../document/language";
import {
  DEFAULT_OPEN_EVENT,
  defaultOpenGroupState,
  GROUP_LABEL,
  GROUP_ORDER,
  groupStatus,
  INTRO_KEY,
  NEVER_KEY,
  previousAppName,
  readKey,
  requestOf,
  writeKey,
  type DefaultOpenGroup,
  type DefaultOpenRequest,
  type DefaultOpenStatus,
  type KeyStore,
} from "./model";

export interface DefaultAppDialogProps {
  // Seams for the tests; the page uses the native commands and its own storage.
  invoke?: typeof invokeCommand;
  store?: KeyStore | null;
}

interface Apply {
  group: DefaultOpenGroup;
  enable: boolean;
}

const INTRO_FIRST_MS = 1500;
const INTRO_RETRY_MS = 2000;
const INTRO_RETRIES = 30;
const WINDOWS_POLL_MS = 2500;
const OWN_ATTR = "data-vesk-default-open";

function pageStorage(): KeyStore | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// Another dialog or the splash is in the way of the introduction; our own dialog and nudge are not.
function somethingElseShowing(): boolean {
  if (document.querySelector(".vesk-splash")) return true;
  const others = document.querySelectorAll('dialog[open], [role="dialog"], [aria-modal="true"]');
  return Array.from(others).some((el) => !el.closest(`[${OWN_ATTR}]`));
}

export function DefaultAppDialog({ invoke = invokeCommand, store }: DefaultAppDialogProps) {
  const t = translatorFor(useLanguage());
  const storeRef = useRef<KeyStore | null>(store === undefined ? pageStorage() : store);
  const [status, setStatus] = useState<DefaultOpenStatus | null>(null);
  const [request, setRequest] = useState<DefaultOpenRequest | null>(null);
  const [applying, setApplying] = useState<Apply | null>(null);
  const [applied, setApplied] = useState<Apply | null>(null);
  const [failed, setFailed] = useState(false);
  const [never, setNever] = useState(false);
  const [touched, setTouched] = useState(false);
  const statusRef = useRef(status);
  statusRef.current = status;
  const requestRef = useRef(request);
  requestRef.current = request;
  const applyingRef = useRef(applying);
  applyingRef.current = applying;
  const dialogRef = useRef<HTMLDialogElement | null>(null);
  const closeRef = useRef<HTMLButtonElement | null>(null);

  // A failed refresh keeps the status held so far.
  const refresh = useCallback(async (): Promise<DefaultOpenStatus | null> => {
    try {
      const s = await invoke<DefaultOpenStatus>("default_open_status");
      if (s && typeof s.mode === "string" && Array.isArray(s.groups)) {
        setStatus(s);
        return s;
      }
    } catch {
      /* keep what we have */
    }
    return null;
  }, [invoke]);

  useEffect(() => {
    const onOpen = (e: Event) => {
      setFailed(false);
      setApplied(null);
      setNever(false);
      setTouched(false);
      setRequest(requestOf((e as CustomEvent).detail));
      void refresh();
    };
    const onFocus = () => void refresh();
    window.addEventListener(DEFAULT_OPEN_EVENT, onOpen);
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener(DEFAULT_OPEN_EVENT, onOpen);
      window.removeEventListener("focus", onFocus);
    };
  }, [refresh]);

  // The introduction: offered once, after start, when nothing else is on screen.
  useEffect(() => {
    if (readKey(storeRef.current, INTRO_KEY) === "1") return;
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const attempt = async (retries: number) => {
      // Another window of this profile may have offered it meanwhile: it is offered once, not once a window.
      if (readKey(storeRef.current, INTRO_KEY) === "1") return;
      const s = await refresh();
      // Asked again after the wait for the status, which may be long while the start's open goes first.
      if (!alive || !s || s.mode === "none" || readKey(storeRef.current, INTRO_KEY) === "1") return;
      if (GROUP_ORDER.every((g) => defaultOpenGroupState(groupStatus(s, g)) === "on")) {
        writeKey(storeRef.current, INTRO_KEY, "1");
        return;
      }
      if (somethingElseShowing()) {
        if (retries > 0) timer = setTimeout(() => void attempt(retries - 1), INTRO_RETRY_MS);
        return;
      }
      writeKey(storeRef.current, INTRO_KEY, "1");
      if (!requestRef.current) setRequest({ reason: "intro" });
    };
    timer = setTimeout(() => void attempt(INTRO_RETRIES), INTRO_FIRST_MS);
    return () => {
      alive = false;
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [refresh]);

  // Windows finishes the choice in its own settings page; follow it while the dialog is open.
  useEffect(() => {
    if (!request || !applied) return;
    const id = setInterval(() => void refresh(), WINDOWS_POLL_MS);
    return () => clearInterval(id);
  }, [request, applied, refresh]);

  const apply = useCallback(
    async (group: DefaultOpenGroup, enable: boolean) => {
      const s = statusRef.current;
      if (applyingRef.current || !s || s.mode === "none") return;
      applyingRef.current = { group, enable };
      setApplying({ group, enable });
      setFailed(false);
      setApplied(null);
      setTouched(true);
      try {
        const answer = await invoke<DefaultOpenStatus>("default_open_apply", { group, enable });
        if (answer && Array.isArray(answer.groups)) setStatus(answer);
        if (answer?.mode === "windows") setApplied({ group, enable });
      } catch {
        setFailed(true);
      } finally {
        applyingRef.current = null;
        setApplying(null);
      }
    },
    [invoke],
  );

  const close = useCallback(() => {
    setRequest(null);
    setApplied(null);
  }, []);

  const showDialog = request !== null && request.reason !== "nudge";
  useEffect(() => {
    const el = dialogRef.current;
    if (!el) return;
    if (showDialog && !el.open) {
      if (typeof el.showModal === "function") el.showModal();
      else el.setAttribute("open", "");
      closeRef.current?.focus();
    } else if (!showDialog && el.open) {
      if (typeof el.close === "function") el.close();
      else el.removeAttribute("open");
    }
  }, [showDialog]);

  const writeNever = () => {
    if (never) writeKey(storeRef.current, NEVER_KEY, "1");
  };

  const mode = status?.mode;
  const nudgeGroup = request?.reason === "nudge" ? request.group : undefined;
  const nudge =
    nudgeGroup && status && mode !== "none" ? (
      <div
        role="dialog"
        data-vesk-default-open="nudge"
        className="rounded-lg p-4 text-[13px] shadow-lg"
        style={{
          position: "fixed",
          right: 20,
          bottom: 64,
          width: "min(340px, calc(100vw - 40px))",
          zIndex: 9990,
          background: "var(--c-surface, #fff)",
          color: "var(--c-ink-13, #222)",
        }}
      >
        <div className="font-semibold">{fillAll(t("dopNudgeTitle"), { kind: t(GROUP_LABEL[nudgeGroup]) })}</div>
        <div className="mt-2" style={{ color: "var(--c-ink-5, #777)" }}>
          {t("dopUndoNote")}
        </div>
        <label className="mt-2 flex items-center gap-2">
          <input type="checkbox" checked={never} onChange={(e) => setNever(e.target.checked)} />
          {t("dopNever")}
        </label>
        <div className="mt-3 flex justify-end gap-2">
          <button
            type="button"
            className="h-[28px] rounded-md px-3 hover:bg-black/5"
            onClick={() => {
              writeNever();
              setRequest(null);
            }}
          >
            {t("dopNo")}
          </button>
          <button
            type="button"
            className="h-[28px] rounded-md px-3 text-white"
            style={{ background: "var(--accent-deep, #4a7f24)" }}
            onClick={() => {
              writeNever();
              setTouched(false);
              setRequest({ reason: "settings" });
              void apply(nudgeGroup, true);
            }}
          >
            {t("dopYes")}
          </button>
        </div>
      </div>
    ) : null;

  const hint = mode === "windows" ? "dopHintWin" : mode === "xdg" ? "dopHintXdg" : "dopHintMac";
  const rows =
    status && mode !== "none"
      ? GROUP_ORDER.map((group) => {
          const g = groupStatus(status, group);
          const exts = g?.exts ?? [];
          const state = defaultOpenGroupState(g);
          let note = "";
          if (state === "partial") {
            note = fillAll(t("dopPartial"), { n: exts.filter((e) => e.vesk).length, total: exts.length });
          } else if (state === "on") {
            const app = previousAppName(status, group, t);
            // Linux has no fixed program to fall back to: without a recorded one, say nothing.
            if (app || mode === "windows") note = fillAll(t("dopOnNote"), { app });
          } else {
            const current = exts.find((e) => e.current)?.current;
            if (current) note = fillAll(t("dopNowNote"), { app: current });
          }
          return (
            <label key={group} className="flex items-start gap-2 py-[6px]" data-vesk-default-group={group}>
              <input
                type="checkbox"
                checked={state === "on"}
                ref={(el) => {
                  if (el) el.indeterminate = state === "partial";
                }}
                disabled={applying !== null || !status}
                onChange={() => void apply(group, state === "off")}
              />
              <span className="flex flex-col">
                <span>
                  {t(GROUP_LABEL[group])}{" "}
                  <span style={{ color: "var(--c-ink-5, #777)" }}>{exts.map((e) => `.${e.ext}`).join(" ")}</span>
                </span>
                {note && (
                  <span className="text-[12px]" style={{ color: "var(--c-ink-5, #777)" }}>
                    {note}
                  </span>
                )}
              </span>
            </label>
          );
        })
      : null;

  const guide =
    applied && mode === "windows"
      ? applied.enable
        ? fillAll(t("dopWinGuideOn"), { app: "Tavren Vesk" })
        : fillAll(t("dopWinGuideOff"), { app: previousAppName(status, applied.group, t) })
      : "";

  return createPortal(
    <>
      <dialog
        ref={dialogRef}
        data-vesk-default-open="dialog"
        className="rounded-lg p-5 text-[13px]"
        style={{ width: "min(440px, calc(100vw - 32px))", cursor: applying ? "wait" : undefined }}
        onCancel={(e) => {
          e.preventDefault();
          close();
        }}
      >
        {showDialog && (
          <>
            <h2 className="text-[15px] font-semibold">{t(request?.reason === "intro" ? "dopIntroTitle" : "dopTitle")}</h2>
            <p className="mt-2" style={{ color: "var(--c-ink-5, #777)" }}>
              {t(hint)}
            </p>
            {mode === "none" && <p className="mt-2">{t("dopUnsupported")}</p>}
            {rows && <div className="mt-3">{rows}</div>}
            {guide && (
              <p className="mt-2" role="status">
                {guide}
              </p>
            )}
            {failed && (
              <p className="mt-2" role="alert" style={{ color: "#ad3232" }}>
                {t("dopError")}
              </p>
            )}
            {status && mode !== "none" && (
              <p className="mt-2 text-[12px]" style={{ color: "var(--c-ink-5, #777)" }}>
                {t("dopUndoNote")}
              </p>
            )}
            <div className="mt-4 flex justify-end">
              <button ref={closeRef} type="button" className="h-[28px] rounded-md px-3 hover:bg-black/5" onClick={close}>
                {t(request?.reason === "intro" && !touched ? "dopLater" : "dopDone")}
              </button>
            </div>
          </>
        )}
      </dialog>
      {nudge}
    </>,
    document.body,
  );
}

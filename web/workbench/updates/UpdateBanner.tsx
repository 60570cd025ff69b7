import { useEffect, useRef, useState, type ReactNode } from "react";
import { translatorFor } from "../../base/i18n";
import { insideApp, invokeCommand } from "../../base/ipc";
import { startGate } from "../../base/startGate";
import { Icon } from "../../document/icons";
import { useLanguage } from "../../document/language";
import {
  BACKGROUND_CHECK_MS,
  backgroundUpdateCheck,
  checkForUpdate,
  LATEST_NOTICE_MS,
  nativeUpdater,
  type UpdateHandle,
  type Updater,
} from "./updateFlow";

export const SITE_HOME = "https://vesk.tavren.app/";
export const CHECK_UPDATE_EVENT = "nolt:check-update";

export interface UpdateBannerProps {
  // Seams for the tests; the page uses the native updater.
  updater?: Updater;
  inApp?: boolean;
  openSite?: () => void;
}

type Manual = "checking" | "latest" | "error" | null;

const openSiteNatively = () => void invokeCommand("open_external", { url: SITE_HOME }).catch(() => {});

export function UpdateBanner({ updater = nativeUpdater, inApp, openSite = openSiteNatively }: UpdateBannerProps) {
  const t = translatorFor(useLanguage());
  const inside = inApp ?? insideApp();
  const [handle, setHandle] = useState<UpdateHandle | null>(null);
  const [installing, setInstalling] = useState(false);
  const [installError, setInstallError] = useState<string | null>(null);
  const [manual, setManual] = useState<Manual>(null);
  // undefined: not downloading; null: downloading, size unknown.
  const [progress, setProgress] = useState<number | null | undefined>(undefined);
  const [downloaded, setDownloaded] = useState(false);
  const handleRef = useRef(handle);
  handleRef.current = handle;
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    const run = () => {
      if (handleRef.current) return;
      void backgroundUpdateCheck(
        (h) => {
          if (!alive.current) return;
          setHandle(h);
          setDownloaded(h.isDownloaded);
        },
        updater,
        inside,
      );
    };
    // After the start's first open: the check asks for proxies and the network.
    let id: ReturnType<typeof setInterval> | undefined;
    const drop = startGate.whenOpen(() => {
      run();
      id = setInterval(run, BACKGROUND_CHECK_MS);
    });
    return () => {
      drop();
      if (id !== undefined) clearInterval(id);
    };
  }, [updater, inside]);

  useEffect(() => {
    if (!handle || handle.isDownloaded) return;
    let current = true;
    setProgress(null);
    handle.download((p) => current && setProgress(p)).then(
      () => {
        if (!current) return;
        setDownloaded(true);
        setProgress(undefined);
      },
      () => current && setProgress(undefined),
    );
    return () => {
      current = false;
    };
  }, [handle]);

  useEffect(() => {
    let hide: ReturnType<typeof setTimeout> | undefined;
    let current = true;
    const onCheck = () => {
      if (hide !== undefined) clearTimeout(hide);
      hide = undefined;
      setManual("checking");
      void checkForUpdate(updater, inside).then((result) => {
        if (!current) return;
        if (result.status === "update") {
          setHandle(result.handle);
          setDownloaded(result.handle.isDownloaded);
          setManual(null);
        } else if (result.status === "latest") {
          setManual("latest");
          hide = setTimeout(() => setManual(null), LATEST_NOTICE_MS);
        } else {
          setManual("error");
        }
      });
    };
    window.addEventListener(CHECK_UPDATE_EVENT, onCheck);
    return () => {
      current = false;
      if (hide !== undefined) clearTimeout(hide);
      window.removeEventListener(CHECK_UPDATE_EVENT, onCheck);
    };
  }, [updater, inside]);

  const install = () => {
    const h = handle;
    if (!h) return;
    setInstalling(true);
    setInstallError(null);
    h.install((p) => alive.current && setProgress(p)).catch((error: unknown) => {
      if (!alive.current) return;
      setInstalling(false);
      setInstallError(error instanceof Error ? error.message : String(error));
    });
  };

  if (!handle && !manual) return null;
  const button = "h-[26px] rounded-md px-3 text-[12px]";
  const box = (children: ReactNode) => (
    <div
      data-vesk-update-banner=""
      className="flex items-center gap-2 px-3 py-2 text-[13px] shadow-lg"
      style={{
        position: "fixed",
        right: 18,
        bottom: 18,
        zIndex: 9999,
        maxWidth: 340,
        borderRadius: 12,
        background: "rgba(255,255,255,0.82)",
        backdropFilter: "blur(12px)",
        WebkitBackdropFilter: "blur(12px)",
        color: "#222",
      }}
    >
      <span aria-hidden="true">
        <Icon name="sync" />
      </span>
      {children}
    </div>
  );

  if (handle) {
    const percent = typeof progress === "number" ? progress : null;
    const downloading = progress !== undefined && !downloaded;
    return box(
      <>
        <div className="min-w-0 flex-1">
          {installError ? (
            <>
              <div>{t("updInstallFail")}</div>
              <div className="text-[11px]" style={{ color: "#777" }} title={installError}>
                {installError.split(":")[0]}
              </div>
            </>
          ) : (
            <span>
              {t("updReadyPre")}
              <b style={{ color: "var(--accent-deep, #4a7f24)" }}>v{handle.version}</b>
              {downloaded
                ? t("updReadyPost")
                : downloading && !installing
                  ? `${t("updDownloading")} ${percent === null ? "…" : `${percent}%`}`
                  : ""}
            </span>
          )}
        </div>
        <button
          type="button"
          className={`${button} text-white`}
          style={{ background: "var(--accent-deep, #4a7f24)" }}
          disabled={installing}
          onClick={install}
        >
          {installing ? `${t("updInstalling")}${!downloaded && percent !== null ? ` ${percent}%` : ""}` : t("updRestart")}
        </button>
        {installError && !installing && (
          <button type="button" className={button} onClick={openSite}>
            {t("updGoSite")}
          </button>
        )}
        {!installing && (
          <button type="button" className={button} onClick={() => setHandle(null)}>
            {t("updLater")}
          </button>
        )}
      </>,
    );
  }

  return box(
    <>
      <span className="min-w-0 flex-1">{t(manual === "checking" ? "updChecking" : manual === "latest" ? "updLatest" : "updCheckFail")}</span>
      {manual === "error" && (
        <button
          type="button"
          className={button}
          onClick={() => {
            openSite();
            setManual(null);
          }}
        >
          {t("updGoSite")}
        </button>
      )}
      {manual !== "checking" && (
        <button type="button" className={button} onClick={() => setManual(null)}>
          {t("updLater")}
        </button>
      )}
    </>,
  );
}

import { useEffect, useRef, useState } from "react";
import { translatorFor } from "../../base/i18n";
import { ScriptWordmark, VectorWordmark } from "./BrandWordmark";
import { useScriptFont } from "./fonts";
import "./chrome.css";

export const SPLASH_FADE_AT_MS = 4200;
export const SPLASH_DONE_AT_MS = 5000;
export const SPLASH_HURRY_MS = 380;
export const SPLASH_EVERY_MS = 28_800_000;
const LAST_SPLASH_KEY = "nolt.lastSplash";

// The splash shows at most once every 8 hours; taking the turn records the time. A storage that cannot
// be read shows it.
export function takeSplashTurn(now: number = Date.now()): boolean {
  try {
    const raw = localStorage.getItem(LAST_SPLASH_KEY);
    const last = raw === null || raw.trim() === "" ? NaN : Number(raw);
    const due = !Number.isFinite(last) || now - last > SPLASH_EVERY_MS;
    if (due) localStorage.setItem(LAST_SPLASH_KEY, String(now));
    return due;
  } catch {
    return true;
  }
}

export interface SplashProps {
  onDone: () => void;
  lang?: "zh" | "en";
  hurry?: boolean;
}

export function Splash({ onDone, lang = "zh", hurry = false }: SplashProps) {
  const t = translatorFor(lang);
  const [fading, setFading] = useState(false);
  const doneRef = useRef(onDone);
  doneRef.current = onDone;
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const endRef = useRef<() => void>(() => {});
  const script = useScriptFont();

  useEffect(() => {
    let ended = false;
    let finished = false;
    const finish = () => {
      if (finished) return;
      finished = true;
      doneRef.current();
    };
    const clear = () => {
      timers.current.forEach(clearTimeout);
      timers.current = [];
    };
    timers.current.push(setTimeout(() => setFading(true), SPLASH_FADE_AT_MS));
    timers.current.push(setTimeout(finish, SPLASH_DONE_AT_MS));
    const end = () => {
      if (ended || finished) return;
      ended = true;
      clear();
      setFading(true);
      timers.current.push(setTimeout(finish, SPLASH_HURRY_MS));
    };
    endRef.current = end;
    window.addEventListener("keydown", end, { once: true });
    return () => {
      clear();
      window.removeEventListener("keydown", end);
    };
  }, []);

  useEffect(() => {
    if (hurry) endRef.current();
  }, [hurry]);

  return (
    <div
      className="vesk-splash"
      role="presentation"
      onClick={() => endRef.current()}
      style={{
        position: "fixed",
        inset: 0,
        zIndex: 9999,
        background: "var(--c-bg-3)",
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        justifyContent: "center",
        opacity: fading ? 0 : 1,
        transition: "opacity 0.6s ease",
        overflow: "hidden",
      }}
    >
      <div className="vesk-splash__glow" aria-hidden="true" />
      <div className="vesk-splash__name" style={{ fontSize: 76, fontWeight: 600, lineHeight: 1.1 }}>
        {script ? <ScriptWordmark glow /> : <VectorWordmark />}
      </div>
      <div className="vesk-splash__tag" style={{ marginTop: 30, fontSize: 20, fontStyle: "italic" }}>
        <span style={{ color: "var(--c-ink-15)" }}>Open</span> <span style={{ color: "var(--accent-deep)" }}>Anything</span>
      </div>
      <div
        className="vesk-splash__sub"
        style={{ marginTop: 13, fontSize: 16.5, fontFamily: '"Kaiti SC", "STKaiti", "KaiTi", "PingFang SC", "Microsoft YaHei", serif' }}
      >
        {t("splashSub")}
      </div>
      <div className="vesk-splash__signature" style={{ position: "absolute", bottom: 34, fontSize: 15, color: "var(--c-mute-40)" }}>
        {t("signature")}
      </div>
    </div>
  );
}

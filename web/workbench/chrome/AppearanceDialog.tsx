import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { translatorFor, type Language } from "../../base/i18n";
import {
  ACCENT_PRESETS,
  accentColors,
  deleteUserSkin,
  loadSkinChoice,
  loadUserSkins,
  setSkinChoice,
  SKIN_CHANGE_EVENT,
  type SkinChoice,
  type UserSkin,
} from "../../base/skins";
import type { ThemeMode } from "../../base/theme";
import { Icon } from "../../document/icons";

export interface AppearanceDialogProps {
  open: boolean;
  onClose: () => void;
  theme: ThemeMode;
  onSetTheme: (mode: ThemeMode) => void;
  lang: Language;
}

// The stock colours of each skin, for the previews: they show what choosing the card gives, whatever is
// applied now.
const DEFAULT_LOOK = {
  light: { frame: "#f3f2ee", surface: "#ffffff", line: "#e6e5df", ink: "#8a8a85", accent: "#7bc043" },
  dark: { frame: "#1b1b19", surface: "#1a1a1a", line: "#35342e", ink: "#7e7e7b", accent: "#b5d39d" },
};
const NEU_LOOK = {
  light: { base: "#e0e5ec", sd: "#a3b1c6", sl: "#ffffff" },
  dark: { base: "#2b2e33", sd: "#1d1f23", sl: "#393d43" },
};

function useSkinState() {
  const [choice, setChoice] = useState<SkinChoice>(() => loadSkinChoice());
  const [skins, setSkins] = useState<UserSkin[]>(() => loadUserSkins());
  useEffect(() => {
    const reload = () => {
      setChoice(loadSkinChoice());
      setSkins(loadUserSkins());
    };
    window.addEventListener(SKIN_CHANGE_EVENT, reload);
    return () => window.removeEventListener(SKIN_CHANGE_EVENT, reload);
  }, []);
  return { choice, skins };
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="mt-4">
      <div className="mb-2 text-[12px] font-semibold" style={{ color: "var(--c-ink-13)" }}>
        {title}
      </div>
      {children}
    </section>
  );
}

function DefaultPreview({ theme }: { theme: ThemeMode }) {
  const c = DEFAULT_LOOK[theme];
  return (
    <div style={{ height: 64, borderRadius: 8, background: c.frame, border: `1px solid ${c.line}`, padding: 6, display: "flex", gap: 5 }}>
      <div style={{ width: 18, borderRadius: 3, background: c.surface, border: `1px solid ${c.line}` }} />
      <div style={{ flex: 1, borderRadius: 3, background: c.surface, border: `1px solid ${c.line}`, padding: 5 }}>
        <div style={{ height: 4, width: "60%", borderRadius: 2, background: c.ink, opacity: 0.5 }} />
        <div style={{ height: 4, width: "40%", borderRadius: 2, background: c.accent, marginTop: 5 }} />
      </div>
    </div>
  );
}

function NeuPreview({ theme, accent }: { theme: ThemeMode; accent: string }) {
  const c = NEU_LOOK[theme];
  const raise = `3px 3px 6px ${c.sd}, -3px -3px 6px ${c.sl}`;
  return (
    <div style={{ height: 64, borderRadius: 12, background: c.base, padding: 8, display: "flex", gap: 7 }}>
      <div style={{ width: 16, borderRadius: 8, background: c.base, boxShadow: raise }} />
      <div style={{ flex: 1, borderRadius: 10, background: c.base, boxShadow: raise, padding: 7 }}>
        <div style={{ height: 9, width: 34, borderRadius: 6, background: c.base, boxShadow: `inset 2px 2px 4px ${c.sd}, inset -2px -2px 4px ${c.sl}` }} />
        <div style={{ height: 5, width: "45%", borderRadius: 3, background: accent, marginTop: 8 }} />
      </div>
    </div>
  );
}

function radioCard(selected: boolean): CSSProperties {
  return {
    border: selected ? "1.5px solid var(--accent-deep)" : "1.5px solid var(--c-line-24)",
    borderRadius: 12,
    padding: 8,
    textAlign: "left",
    background: "transparent",
    color: "var(--text)",
  };
}

function UserSkinRow({
  skin,
  theme,
  selected,
  lang,
  onChoose,
}: {
  skin: UserSkin;
  theme: ThemeMode;
  selected: boolean;
  lang: Language;
  onChoose: () => void;
}) {
  const t = translatorFor(lang);
  const [armed, setArmed] = useState(false);
  const p = skin[theme];
  return (
    <div className="flex items-center gap-2" data-vesk-user-skin={skin.id}>
      <button
        type="button"
        role="radio"
        aria-checked={selected}
        onClick={onChoose}
        className="flex flex-1 items-center gap-2 min-w-0"
        style={{ ...radioCard(selected), padding: "6px 8px" }}
      >
        <span
          style={{
            width: 26,
            height: 26,
            flexShrink: 0,
            position: "relative",
            borderRadius: Math.min(7, skin.radius / 3),
            background: p.base,
            boxShadow: `2px 2px 4px ${p.shadow}, -2px -2px 4px ${p.highlight}`,
          }}
        >
          <span style={{ position: "absolute", right: 5, bottom: 5, width: 7, height: 7, borderRadius: "50%", background: p.accent }} />
        </span>
        <span className="truncate text-[13px]">{skin.name}</span>
      </button>
      <button
        type="button"
        aria-label={`${t("skinRemove")} ${skin.name}`}
        title={armed ? t("skinRemoveConfirm") : t("skinRemove")}
        onClick={() => {
          if (!armed) setArmed(true);
          else deleteUserSkin(skin.id, "user");
        }}
        onBlur={() => setArmed(false)}
        className="h-[26px] min-w-[26px] px-2 rounded-md text-[13px] hover:bg-black/5"
        style={{ color: armed ? "var(--c-warn-6)" : "var(--c-ink-5)" }}
        data-armed={armed ? "1" : undefined}
      >
        <Icon name="close" />
        {armed ? " " + t("skinRemoveConfirm") : null}
      </button>
    </div>
  );
}

function DialogBody({ onClose, theme, onSetTheme, lang }: Omit<AppearanceDialogProps, "open">) {
  const t = translatorFor(lang);
  const { choice, skins } = useSkinState();
  const doneRef = useRef<HTMLButtonElement>(null);
  const choose = (change: Partial<SkinChoice>) => setSkinChoice({ ...choice, ...change }, "user");

  useEffect(() => {
    doneRef.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const accent = accentColors(choice)[theme];
  const modeButton = (mode: ThemeMode, label: string) => (
    <button
      type="button"
      role="radio"
      aria-checked={theme === mode}
      title={label}
      onClick={() => onSetTheme(mode)}
      className={"h-[30px] flex-1 rounded-lg text-[13px]" + (theme === mode ? " vesk-choice-selected" : "")}
      style={theme === mode ? undefined : { color: "var(--c-ink-5)" }}
    >
      {label}
    </button>
  );

  return (
    <>
      <div className="fixed inset-0" style={{ background: "rgba(0, 0, 0, 0.18)", zIndex: 10000 }} onClick={onClose} />
      <div
        className="vesk-appearance fixed"
        role="dialog"
        aria-modal="true"
        aria-label={t("appearanceTitle")}
        style={{
          zIndex: 10001,
          left: "50%",
          top: "50%",
          transform: "translate(-50%, -50%)",
          width: "min(440px, calc(100vw - 32px))",
          maxHeight: "calc(100vh - 32px)",
          overflowY: "auto",
          padding: "18px 20px",
          color: "var(--text)",
          background: "var(--vk-menu-bg, var(--bg))",
          border: "var(--vk-menu-border, 1px solid rgba(0, 0, 0, 0.12))",
          borderRadius: "var(--vk-menu-radius, 14px)",
          boxShadow: "var(--vk-menu-shadow, 0 18px 48px rgba(0, 0, 0, 0.2))",
        }}
      >
        <div className="text-[15px] font-semibold" style={{ color: "var(--ink)" }}>
          {t("appearanceTitle")}
        </div>
        <Section title={t("appearanceMode")}>
          <div role="radiogroup" aria-label={t("appearanceMode")} className="flex gap-1 rounded-[10px] p-1" style={{ background: "var(--c-bg-26)" }}>
            {modeButton("light", t("themeLightTip"))}
            {modeButton("dark", t("themeDarkTip"))}
          </div>
        </Section>
        <Section title={t("skin")}>
          <div role="radiogroup" aria-label={t("skin")} className="grid grid-cols-2 gap-2">
            <button type="button" role="radio" aria-checked={choice.skin === "default"} style={radioCard(choice.skin === "default")} onClick={() => choose({ skin: "default" })} data-vesk-skin-card="default">
              <DefaultPreview theme={theme} />
              <div className="mt-2 text-[13px] font-semibold">{t("skinDefault")}</div>
              <div className="text-[11.5px]" style={{ color: "var(--c-ink-5)" }}>
                {t("skinDefaultDesc")}
              </div>
            </button>
            <button type="button" role="radio" aria-checked={choice.skin === "neu"} style={radioCard(choice.skin === "neu")} onClick={() => choose({ skin: "neu" })} data-vesk-skin-card="neu">
              <NeuPreview theme={theme} accent={accent} />
              <div className="mt-2 text-[13px] font-semibold">{t("skinNeu")}</div>
              <div className="text-[11.5px]" style={{ color: "var(--c-ink-5)" }}>
                {t("skinNeuDesc")}
              </div>
            </button>
          </div>
        </Section>
        <Section title={t("skinMine")}>
          {skins.length === 0 ? (
            <div className="text-[12px]" style={{ color: "var(--c-ink-5)" }}>
              {t("skinMineEmpty")}
            </div>
          ) : (
            <div role="radiogroup" aria-label={t("skinMine")} className="flex flex-col gap-2">
              {skins.map((s) => (
                <UserSkinRow key={s.id} skin={s} theme={theme} lang={lang} selected={choice.skin === s.id} onChoose={() => choose({ skin: s.id })} />
              ))}
            </div>
          )}
        </Section>
        {choice.skin === "neu" && (
          <Section title={t("accentColor")}>
            <div role="radiogroup" aria-label={t("accentColor")} className="flex flex-wrap items-center gap-[10px]">
              {ACCENT_PRESETS.map((p) => {
                const selected = choice.accent === p.id;
                return (
                  <button
                    key={p.id}
                    type="button"
                    role="radio"
                    aria-checked={selected}
                    aria-label={lang === "en" ? p.en : p.zh}
                    title={lang === "en" ? p.en : p.zh}
                    onClick={() => choose({ accent: p.id })}
                    style={{
                      width: 28,
                      height: 28,
                      borderRadius: "50%",
                      background: p[theme],
                      boxShadow: selected ? `0 0 0 2px var(--bg), 0 0 0 4px ${p[theme]}` : undefined,
                    }}
                    data-vesk-accent={p.id}
                  />
                );
              })}
              <label
                className="relative flex h-[28px] items-center gap-[6px] rounded-full px-[10px] text-[12px]"
                style={{
                  border: choice.accent === "custom" ? "1.5px solid var(--accent-deep)" : "1px solid var(--c-line-24)",
                  color: "var(--c-ink-4)",
                }}
                data-vesk-accent="custom"
              >
                <span
                  aria-hidden="true"
                  style={{
                    width: 14,
                    height: 14,
                    borderRadius: "50%",
                    background: "conic-gradient(#ff4d4d, #ffb84d, #e6e64d, #4dd97a, #4db8ff, #8a6dff, #ff4dc4, #ff4d4d)",
                  }}
                />
                {t("accentCustom")}
                <input
                  type="color"
                  aria-label={t("accentCustom")}
                  value={choice.custom.toLowerCase()}
                  onChange={(e) => choose({ accent: "custom", custom: e.target.value })}
                  className="absolute inset-0 h-full w-full cursor-pointer opacity-0"
                />
              </label>
            </div>
            <div className="mt-2 text-[11.5px]" style={{ color: "var(--c-ink-5)" }}>
              {t("accentHint")}
            </div>
          </Section>
        )}
        <div className="mt-5 flex justify-end">
          <button
            ref={doneRef}
            type="button"
            data-vesk-action="appearance-done"
            onClick={onClose}
            className="h-[30px] rounded-lg px-4 text-[13px] font-semibold"
            style={{ background: "var(--accent-deep)", color: "var(--bg)" }}
          >
            {t("appearanceDone")}
          </button>
        </div>
      </div>
    </>
  );
}

export function AppearanceDialog(props: AppearanceDialogProps) {
  if (!props.open) return null;
  return <DialogBody onClose={props.onClose} theme={props.theme} onSetTheme={props.onSetTheme} lang={props.lang} />;
}

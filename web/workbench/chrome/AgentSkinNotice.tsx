import { useEffect, useRef, useState } from "react";
import { fill, translatorFor, type Language } from "../../base/i18n";
import { SKIN_CHANGE_EVENT, skinDisplayName, undoSkinChange, type SkinChangeDetail } from "../../base/skins";

export const AGENT_SKIN_NOTICE_MS = 8000;

// When the agent changes the skin, the user sees which one and can take it back.
export function AgentSkinNotice({ lang }: { lang: Language }) {
  const [skinId, setSkinId] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    const onChange = (e: Event) => {
      const detail = (e as CustomEvent<SkinChangeDetail>).detail;
      if (!detail || detail.by !== "agent") return;
      setSkinId(detail.prefs.skin);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setSkinId(null), AGENT_SKIN_NOTICE_MS);
    };
    window.addEventListener(SKIN_CHANGE_EVENT, onChange);
    return () => {
      window.removeEventListener(SKIN_CHANGE_EVENT, onChange);
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  if (skinId === null) return null;
  const t = translatorFor(lang);
  return (
    <div className="vesk-toast" role="status" data-vesk-skin-notice="">
      <span>{fill(t("skinChanged"), { name: skinDisplayName(skinId, lang) })}</span>
      <button
        type="button"
        onClick={() => {
          undoSkinChange("user");
          if (timer.current) clearTimeout(timer.current);
          setSkinId(null);
        }}
      >
        {t("skinUndo")}
      </button>
    </div>
  );
}

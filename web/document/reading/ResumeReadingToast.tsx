// Offers to go back to where a long read was left, when the document was not yet read in this run.

import { useEffect, useState } from "react";
import { fill } from "../../base/i18n";
import { useTranslator } from "../language";
import { readingPositionToOffer, type ReadingPosition } from "../readingPositions";
import { RESUME_READING_EVENT } from "../scrollRestore";
import { readViewState } from "../viewState";

const SHOW_AFTER_MS = 700;
const HIDE_AFTER_MS = 20000;

export function ResumeReadingToast({ path }: { path: string | null | undefined }) {
  const t = useTranslator();
  const [offer, setOffer] = useState<ReadingPosition | null>(null);

  useEffect(() => {
    setOffer(null);
    if (!path) return;
    if (readViewState(path).scrollRatio > 0) return;
    const position = readingPositionToOffer(path);
    if (!position) return;
    let hide: ReturnType<typeof setTimeout> | null = null;
    const show = setTimeout(() => {
      setOffer(position);
      hide = setTimeout(() => setOffer(null), HIDE_AFTER_MS);
    }, SHOW_AFTER_MS);
    return () => {
      clearTimeout(show);
      if (hide !== null) clearTimeout(hide);
    };
  }, [path]);

  if (!offer || !path) return null;
  const where =
    offer.page !== null && offer.page > 1
      ? fill(t("resumePage"), { n: offer.page })
      : fill(t("resumePct"), { n: Math.round(offer.ratio * 100) });
  const resume = () => {
    window.dispatchEvent(new CustomEvent(RESUME_READING_EVENT, { detail: { path, ratio: offer.ratio } }));
    setOffer(null);
  };
  return (
    <div className="vesk-resume" role="status">
      <span className="vesk-resume-where">{"📖 " + where}</span>
      <button type="button" className="vesk-resume-go" onClick={resume}>
        {t("resumeGo")}
      </button>
      <button type="button" className="vesk-resume-x" title={t("close")} onClick={() => setOffer(null)}>
        ✕
      </button>
    </div>
  );
}

import type { CSSProperties } from "react";
import { useScriptFont } from "./fonts";

export const PRODUCT_NAME = "Vesk";
export const SCRIPT_FACE = '"Snell Roundhand", "Apple Chancery", "Gabriola", "Segoe Script", cursive';

// The script-face form: first letter in the accent, and any lower-case i set dotless with its dot drawn
// as an accent circle.
export function ScriptWordmark({ style, color, glow = false }: { style?: CSSProperties; color?: string; glow?: boolean }) {
  return (
    <span className="vesk-wordmark" style={{ fontFamily: SCRIPT_FACE, color: color ?? "var(--ink)", ...style }}>
      {Array.from(PRODUCT_NAME).map((ch, i) => {
        const first = i === 0;
        if (ch === "i") {
          return (
            <span key={i} style={{ position: "relative", display: "inline-block" }}>
              ı
              <span
                aria-hidden="true"
                style={{
                  position: "absolute",
                  left: "0.26em",
                  top: "0.4em",
                  width: "0.12em",
                  height: "0.12em",
                  borderRadius: "50%",
                  background: "var(--accent-deep)",
                }}
              />
            </span>
          );
        }
        return (
          <span key={i} className={first && glow ? "vesk-wordmark__glow" : undefined} style={first ? { color: "var(--accent-deep)" } : undefined}>
            {ch}
          </span>
        );
      })}
    </span>
  );
}

// The vector form, for machines without the script face.
export function VectorWordmark({ style, color }: { style?: CSSProperties; color?: string }) {
  const ink = color ?? "var(--ink)";
  const stroke = { fill: "none", strokeWidth: 74, strokeLinecap: "round", strokeLinejoin: "round" } as const;
  return (
    <svg
      role="img"
      aria-label={PRODUCT_NAME}
      viewBox="0 0 2112 760"
      style={{ width: "2.112em", height: "0.76em", verticalAlign: "-0.028em", display: "inline-block", overflow: "visible", ...style }}
    >
      <path d="M60 118 C130 70 196 118 232 230 L352 690 L566 150 C600 70 660 48 716 86" stroke="var(--accent-deep)" {...stroke} />
      <path d="M800 512 C930 520 1008 468 990 398 C970 322 834 326 792 452 C752 580 826 696 932 690 C996 686 1038 660 1070 622" stroke={ink} {...stroke} />
      <path d="M1372 392 C1330 334 1194 334 1194 424 C1194 506 1376 512 1366 604 C1356 704 1192 702 1148 640" stroke={ink} {...stroke} />
      <path d="M1520 60 L1520 690 M1800 336 L1530 540 L1838 690" stroke={ink} {...stroke} />
      <circle cx="1990" cy="650" r="50" fill="var(--accent-deep)" />
    </svg>
  );
}

export function BrandWordmark({ style, color }: { style?: CSSProperties; color?: string }) {
  return useScriptFont() ? <ScriptWordmark style={style} color={color} /> : <VectorWordmark style={style} color={color} />;
}

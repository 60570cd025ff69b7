// Line icons of the block actions on a 20 × 20 grid, inked in the text's colour. Drawn rather than typed, so
// a desktop without a font for a symbol still shows them.

import type { ReactElement } from "react";

const SHAPES: Record<string, ReactElement> = {
  copy: (
    <>
      <rect x="6.5" y="6.5" width="10" height="10" rx="2" />
      <path d="M13.5 6.5V5a1.5 1.5 0 0 0-1.5-1.5H5A1.5 1.5 0 0 0 3.5 5v7A1.5 1.5 0 0 0 5 13.5h1.5" />
    </>
  ),
  duplicate: (
    <>
      <rect x="6.5" y="6.5" width="10" height="10" rx="2" />
      <path d="M3.5 13.5v-8a2 2 0 0 1 2-2h8M11.5 9v5M9 11.5h5" />
    </>
  ),
  "move-up": <path d="M10 16V4M5 9l5-5 5 5" />,
  "move-down": <path d="M10 4v12M5 11l5 5 5-5" />,
  "list-lift": <path d="M9 5h8M9 10h8M9 15h8M6 7.5 3.5 10 6 12.5" />,
  "list-sink": <path d="M9 5h8M9 10h8M9 15h8M3.5 7.5 6 10l-2.5 2.5" />,
  "image-side-by-side": (
    <>
      <rect x="2.5" y="5" width="6.5" height="10" rx="1.5" />
      <rect x="11" y="5" width="6.5" height="10" rx="1.5" />
    </>
  ),
  delete: <path d="M4 6h12M8 6V4h4v2M5.5 6l.8 10h7.4l.8-10M8.5 9v4.5M11.5 9v4.5" />,
  quote: <path d="M5 6v8M8.5 7h7M8.5 10h7M8.5 13h5" />,
  list: <path d="M8 5h9M8 10h9M8 15h9M4 5h.01M4 10h.01M4 15h.01" />,
  code: <path d="M7.5 6 3.5 10l4 4M12.5 6l4 4-4 4" />,
  callout: (
    <>
      <rect x="3" y="3.5" width="14" height="13" rx="3" />
      <path d="M10 7v4M10 13.5v.01" />
    </>
  ),
  text: <path d="M4.5 5h11M10 5v11" />,
};

const LIST_IDS = new Set(["bullet", "ordered", "todo"]);

export function blockActionIconName(id: string): string {
  if (LIST_IDS.has(id)) return "list";
  if (/^h[1-6]$/.test(id)) return id;
  return id in SHAPES ? id : "text";
}

export function BlockActionIcon({ id }: { id: string }) {
  const name = blockActionIconName(id);
  const heading = /^h([1-6])$/.exec(name);
  return (
    <svg
      className="editor-block-menu__icon"
      data-block-icon={name}
      viewBox="0 0 20 20"
      width="20"
      height="20"
      aria-hidden="true"
      focusable="false"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.4}
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      {heading ? (
        <>
          <path d="M3.5 5v10M10.5 5v10M3.5 10h7" />
          <text x="15" y="15.5" fontSize="8" fontWeight="700" textAnchor="middle" fill="currentColor" stroke="none" fontFamily="system-ui, sans-serif">
            {heading[1]}
          </text>
        </>
      ) : (
        SHAPES[name]
      )}
    </svg>
  );
}

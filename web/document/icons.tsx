import type { CSSProperties, ReactElement } from "react";

// The chrome's symbols, drawn rather than typed: a fresh desktop may have no font with "▤" or "＋", and the
// web view then shows an empty box. Each icon is one em high and about as wide as the character it stands
// for, inked in the text's colour, so it sits in a line of text where that character sat.

interface Shape {
  // Width in sixteenths of an em; the height is always sixteen.
  w: number;
  body: ReactElement;
}

const filled = { fill: "currentColor", stroke: "none" } as const;

const SHAPES = {
  minimize: { w: 16, body: <path d="M3 8.5h10" /> },
  maximize: { w: 16, body: <rect x="3.5" y="3.5" width="9" height="9" rx="0.5" /> },
  restore: {
    w: 16,
    body: (
      <>
        <rect x="3" y="5.5" width="7.5" height="7.5" rx="0.5" />
        <path d="M5.5 3h7.5v7.5" />
      </>
    ),
  },
  close: { w: 16, body: <path d="M4 4l8 8M12 4l-8 8" /> },
  plus: { w: 16, body: <path d="M8 3v10M3 8h10" /> },
  minus: { w: 16, body: <path d="M3 8h10" /> },
  check: { w: 16, body: <path d="M3 8.5l3.3 3.3L13 4.5" /> },
  more: {
    w: 16,
    body: (
      <g {...filled}>
        <circle cx="3" cy="8.5" r="1.25" />
        <circle cx="8" cy="8.5" r="1.25" />
        <circle cx="13" cy="8.5" r="1.25" />
      </g>
    ),
  },
  caretDown: { w: 12, body: <path d="M2 6h8l-4 5z" {...filled} /> },
  caretRight: { w: 12, body: <path d="M4 4v8l5-4z" {...filled} /> },
  dot: { w: 12, body: <circle cx="6" cy="8.5" r="3.5" {...filled} /> },
  ring: { w: 12, body: <circle cx="6" cy="8.5" r="3.25" /> },
  diamond: { w: 14, body: <path d="M7 3.5l4.5 5-4.5 5-4.5-5z" {...filled} /> },
  bullet: { w: 8, body: <circle cx="4" cy="8.5" r="1.3" {...filled} /> },
  sync: {
    w: 16,
    body: (
      <>
        <path d="M12.9 9.2A5 5 0 1 1 11.5 4.5" />
        <path d="M12.2 1.8v3.1H9.1" />
      </>
    ),
  },
  undo: {
    w: 16,
    body: (
      <>
        <path d="M3.5 11A4.5 4.5 0 0 1 12.5 11" />
        <path d="M1.5 9l2 2.2 2.2-2" />
      </>
    ),
  },
  back: { w: 16, body: <path d="M13 8.5H3M7 4.5l-4 4 4 4" /> },
  gear: {
    w: 16,
    body: (
      <>
        <circle cx="8" cy="8" r="4.2" />
        <circle cx="8" cy="8" r="1.6" />
        <path
          strokeWidth="2"
          strokeLinecap="butt"
          d="M12.6 8h2.2M11.25 11.25l1.55 1.55M8 12.6v2.2M4.75 11.25l-1.55 1.55M3.4 8H1.2M4.75 4.75L3.2 3.2M8 3.4V1.2M11.25 4.75l1.55-1.55"
        />
      </>
    ),
  },
  document: {
    w: 14,
    body: (
      <>
        <rect x="2.5" y="2.5" width="9" height="12" rx="1" />
        <path d="M4.75 6h4.5M4.75 8.5h4.5M4.75 11h4.5" />
      </>
    ),
  },
  image: {
    w: 16,
    body: (
      <>
        <rect x="2.5" y="3" width="11" height="11" rx="1" />
        <rect x="5" y="5.5" width="6" height="6" {...filled} />
      </>
    ),
  },
  play: { w: 14, body: <path d="M3 3.5v10l8.5-5z" {...filled} /> },
  note: {
    w: 12,
    body: (
      <>
        <ellipse cx="4" cy="12.2" rx="2.4" ry="1.8" {...filled} />
        <path d="M6.2 12V3.2l3.8 1.8" />
      </>
    ),
  },
  atom: {
    w: 16,
    body: (
      <>
        <ellipse cx="8" cy="8.5" rx="6.5" ry="2.5" strokeWidth="1.1" />
        <ellipse cx="8" cy="8.5" rx="6.5" ry="2.5" strokeWidth="1.1" transform="rotate(60 8 8.5)" />
        <ellipse cx="8" cy="8.5" rx="6.5" ry="2.5" strokeWidth="1.1" transform="rotate(120 8 8.5)" />
        <circle cx="8" cy="8.5" r="1.2" {...filled} />
      </>
    ),
  },
  crosshair: {
    w: 16,
    body: (
      <>
        <circle cx="8" cy="8.5" r="4" />
        <path d="M8 1.5v4M8 11.5v4M1 8.5h4M11 8.5h4" />
      </>
    ),
  },
} satisfies Record<string, Shape>;

export type IconName = keyof typeof SHAPES;

export const ICON_NAMES = Object.keys(SHAPES) as IconName[];

export function Icon({ name, className, style }: { name: IconName; className?: string; style?: CSSProperties }) {
  const shape: Shape = SHAPES[name];
  return (
    <svg
      className={className ? `vesk-icon ${className}` : "vesk-icon"}
      data-vesk-icon={name}
      viewBox={`0 0 ${shape.w} 16`}
      width={`${shape.w / 16}em`}
      height="1em"
      aria-hidden="true"
      focusable="false"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.5}
      strokeLinecap="round"
      strokeLinejoin="round"
      style={{ display: "inline-block", verticalAlign: "-0.14em", flexShrink: 0, overflow: "visible", ...style }}
    >
      {shape.body}
    </svg>
  );
}

// Symbols that some system strings begin with, and the icons drawn in their place; the strings themselves
// keep them, so every other reader of the table sees the same text.
const LEADING: Readonly<Record<string, IconName>> = { "＋": "plus" };

// A string as the chrome shows it: a leading symbol drawn as its icon, the rest as text.
export function SymbolText({ text }: { text: string }) {
  const first = Array.from(text)[0];
  const icon = first === undefined ? undefined : LEADING[first];
  if (!icon) return <>{text}</>;
  return (
    <>
      <Icon name={icon} />
      {text.slice(first!.length)}
    </>
  );
}

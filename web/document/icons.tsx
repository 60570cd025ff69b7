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
  maximize: { w: 16, body: <rect x="3" y="3.5" width="10" height="10" rx="0.5" /> },
  restore: {
    w: 16,
    body: (
      <>
        <rect x="2.5" y="5.5" width="8" height="8" rx="0.5" />
        <path d="M5 3h8.5v8.5" />
      </>
    ),
  },
  close: { w: 16, body: <path d="M3.75 4.25l8.5 8.5M12.25 4.25l-8.5 8.5" /> },
  plus: { w: 16, body: <path d="M8 3.5v10M3 8.5h10" /> },
  minus: { w: 16, body: <path d="M3 8.5h10" /> },
  check: { w: 16, body: <path d="M3 8.5l3.3 3.3L13 4.5" /> },
  more: {
    w: 16,
    body: (
      <g {...filled}>
        <circle cx="3" cy="9" r="1.25" />
        <circle cx="8" cy="9" r="1.25" />
        <circle cx="13" cy="9" r="1.25" />
      </g>
    ),
  },
  caretDown: { w: 10, body: <path d="M1 5.5h8l-4 5.5z" {...filled} /> },
  caretRight: { w: 10, body: <path d="M3 4.5v8l5.5-4z" {...filled} /> },
  caretUp: { w: 10, body: <path d="M1 11.5h8l-4-5.5z" {...filled} /> },
  arrowRight: { w: 16, body: <path d="M3 8.5h10M9 4.5l4 4-4 4" /> },
  // An arrow leaving its corner: something opens elsewhere.
  openOut: { w: 16, body: <path d="M5 12l7-7M6.5 4.5H12.5V10.5" /> },
  // A window with an arrow out of it (detach) or into it (dock).
  detach: {
    w: 16,
    body: (
      <>
        <path d="M7.5 3.5h-4v10h10v-4" />
        <path d="M8 9l5.5-5.5M9.5 3.5h4v4" />
      </>
    ),
  },
  dock: {
    w: 16,
    body: (
      <>
        <path d="M7.5 3.5h-4v10h10v-4" />
        <path d="M13.5 3.5L8 9M8 5v4h4" />
      </>
    ),
  },
  pin: {
    w: 16,
    body: (
      <>
        <path d="M6 2.5h4M7 2.5v4.2L4.5 9.5h7L9 6.7V2.5" />
        <path d="M8 9.5v4.5" />
      </>
    ),
  },
  dot: { w: 14, body: <circle cx="7" cy="9" r="4.75" {...filled} /> },
  ring: { w: 14, body: <circle cx="7" cy="9" r="4.25" strokeWidth="1.3" /> },
  diamond: { w: 14, body: <path d="M7 2.75l5 5.75-5 5.75-5-5.75z" {...filled} /> },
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
      <path
        {...filled}
        fillRule="evenodd"
        d="M13.22 6.8L15.12 7.14V9.26L13.22 9.6L12.68 10.9L13.79 12.48L12.28 13.99L10.7 12.88L9.4 13.42L9.06 15.32H6.94L6.6 13.42L5.3 12.88L3.72 13.99L2.21 12.48L3.32 10.9L2.78 9.6L0.88 9.26V7.14L2.78 6.8L3.32 5.5L2.21 3.92L3.72 2.41L5.3 3.52L6.6 2.98L6.94 1.08H9.06L9.4 2.98L10.7 3.52L12.28 2.41L13.79 3.92L12.68 5.5ZM10.3 8.2a2.3 2.3 0 1 0-4.6 0a2.3 2.3 0 1 0 4.6 0Z"
      />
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
  play: { w: 14, body: <path d="M2.5 2.5v12l10-6z" {...filled} /> },
  note: {
    w: 12,
    body: (
      <>
        <ellipse cx="4" cy="12.5" rx="2.8" ry="2.1" {...filled} />
        <path d="M6.6 12.3V2.5l4 2" />
      </>
    ),
  },
  atom: {
    w: 16,
    body: (
      <>
        <ellipse cx="8" cy="8.5" rx="7" ry="2.7" strokeWidth="1" />
        <ellipse cx="8" cy="8.5" rx="7" ry="2.7" strokeWidth="1" transform="rotate(60 8 8.5)" />
        <ellipse cx="8" cy="8.5" rx="7" ry="2.7" strokeWidth="1" transform="rotate(120 8 8.5)" />
        <circle cx="8" cy="8.5" r="1.3" {...filled} />
      </>
    ),
  },
  // A filled card: something shown as a block of its own.
  bookmarkCard: { w: 16, body: <rect x="2" y="5" width="12" height="7.5" rx="1.5" {...filled} /> },
  crosshair: {
    w: 16,
    body: (
      <>
        <circle cx="8" cy="8.5" r="4" />
        <path d="M8 1.5v4M8 11.5v4M1 8.5h4M11 8.5h4" />
      </>
    ),
  },
  // The heading outline (a trigram of bars), a section's fold chevron and a block's drag grip.
  outline: { w: 16, body: <path d="M3 4.5h10M3 8.5h4M9 8.5h4M3 12.5h4M9 12.5h4" /> },
  chevronDown: { w: 12, body: <path d="M2.5 6.5l3.5 3.5 3.5-3.5" /> },
  grip: {
    w: 10,
    body: (
      <g {...filled}>
        <circle cx="3" cy="4" r="1.1" />
        <circle cx="7" cy="4" r="1.1" />
        <circle cx="3" cy="8.5" r="1.1" />
        <circle cx="7" cy="8.5" r="1.1" />
        <circle cx="3" cy="13" r="1.1" />
        <circle cx="7" cy="13" r="1.1" />
      </g>
    ),
  },
  // The Return key of keyboard hints.
  returnKey: { w: 16, body: <path d="M13 4v5.5H3.5M6.5 6.5l-3 3 3 3" /> },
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

// A string as the chrome shows it: a leading symbol drawn as its icon, the rest as text. Icon and text share
// one element, so that in a flex row the space between them stays a space.
export function SymbolText({ text }: { text: string }) {
  const first = Array.from(text)[0];
  const icon = first === undefined ? undefined : LEADING[first];
  if (!icon) return <>{text}</>;
  return (
    <span>
      <Icon name={icon} />
      {text.slice(first!.length)}
    </span>
  );
}

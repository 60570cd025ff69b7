// What a typed cell text becomes: a number when it reads as one, else text. Commas count only where they
// group thousands ("1,234" is 1234); "1,5" stays text rather than turning into 15.

const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;
const GROUPED = /^[+-]?\d{1,3}(?:,\d{3})+(?:\.\d*)?(?:[eE][+-]?\d+)?$/;
const PREFIXED = /^[+-]?0(?:[xX][0-9a-fA-F]+|[oO][0-7]+|[bB][01]+)$/;

export type TypedValue = { kind: "n"; value: number } | { kind: "s"; value: string };

export function typedValue(text: string): TypedValue {
  const t = text.trim();
  if (t !== "") {
    let n: number | null = null;
    if (DECIMAL.test(t)) n = Number(t);
    else if (GROUPED.test(t)) n = Number(t.replace(/,/g, ""));
    else if (PREFIXED.test(t)) {
      const neg = t.startsWith("-");
      n = Number(t.replace(/^[+-]/, ""));
      if (neg) n = -n;
    }
    if (n !== null && Number.isFinite(n)) return { kind: "n", value: n };
  }
  return { kind: "s", value: text };
}

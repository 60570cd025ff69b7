import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { fill } from "../../base/i18n";
import { readBounded } from "../../base/readBounded";
import { useTranslator } from "../../document/language";
import { GRASSHOPPER_STRINGS } from "./strings";
import { GH_MAX_BYTES, checkArchiveBytes, modelFromInflated, type GhModel, type GhNode } from "./model";

export interface GhViewProps {
  path: string;
}

const FONT = "-apple-system, 'Segoe UI', sans-serif";
const newInflater = () => new Worker(new URL("./inflate.worker.ts", import.meta.url), { type: "module" });

// Inflating runs in a worker so a bomb never stalls the page; reading the chunks stays here.
function inflate(bytes: Uint8Array, onWorker: (w: Worker) => void): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const worker = newInflater();
    onWorker(worker);
    worker.onmessage = (event: MessageEvent<{ bytes?: ArrayBuffer; error?: string }>) => {
      worker.terminate();
      if (event.data.bytes) resolve(new Uint8Array(event.data.bytes));
      else reject(event.data.error ?? "ghInvalid");
    };
    worker.onerror = () => {
      worker.terminate();
      reject("ghInvalid");
    };
    worker.postMessage(bytes.buffer, [bytes.buffer as ArrayBuffer]);
  });
}

interface View {
  x: number;
  y: number;
  k: number;
}

function textLines(node: GhNode, size: number): ReactNode {
  const [x, y, , h] = node.rect;
  const lines = node.label.split(/\r?\n/).slice(0, Math.max(1, Math.floor(h / 11)));
  return lines.map((line, i) => (
    <text key={i} x={x + 3} y={y + 10 + i * 11} fontSize={size} fill="#111">
      {line}
    </text>
  ));
}

function tooltip(node: { name: string; description: string }) {
  return <title>{node.description ? `${node.name}\n${node.description}` : node.name}</title>;
}

export function drawNode(node: GhNode, key: number): ReactNode {
  const [x, y, w, h] = node.rect;
  switch (node.kind) {
    case "group":
      return (
        <g key={key} data-gh-kind="group">
          {tooltip(node)}
          <rect x={x} y={y} width={w} height={h} rx={6} fill={node.color ?? "rgba(170,170,170,.3)"} stroke="rgba(0,0,0,.25)" />
          <text x={x + 6} y={y + 12} fontSize={10} fill="#222">
            {node.label}
          </text>
        </g>
      );
    case "panel":
      return (
        <g key={key} data-gh-kind="panel">
          {tooltip(node)}
          <rect x={x} y={y} width={w} height={h} fill={node.color ?? "rgb(255,250,90)"} stroke="#555" />
          {textLines(node, 9)}
        </g>
      );
    case "scribble":
      return (
        <g key={key} data-gh-kind="scribble">
          {tooltip(node)}
          {textLines(node, 14)}
        </g>
      );
    case "slider":
      return (
        <g key={key} data-gh-kind="slider">
          {tooltip(node)}
          <rect x={x} y={y} width={w} height={h} rx={3} fill="#f4f4f4" stroke="#444" />
          <line x1={x + 8} x2={x + w - 8} y1={y + h / 2} y2={y + h / 2} stroke="#999" />
          <text x={x + w - 6} y={y + h / 2 + 3.5} fontSize={10} fill="#111" textAnchor="end">
            {node.label}
          </text>
        </g>
      );
    default: {
      const component = node.kind === "component";
      const left = Math.max(x, ...node.inputs.map((p) => (p.rect ? p.rect[0] + p.rect[2] : x)));
      const right = Math.min(x + w, ...node.outputs.map((p) => (p.rect ? p.rect[0] : x + w)));
      const band = Math.max(0, right - left);
      const cx = component ? left + band / 2 : x + w / 2;
      const cy = y + h / 2;
      const turned = component && band < 6 * node.label.length && h > 0.6 * w;
      return (
        <g key={key} data-gh-kind={node.kind}>
          {tooltip(node)}
          <rect x={x} y={y} width={w} height={h} rx={4} fill={node.hidden ? "#aeaeae" : "#cbcbcb"} stroke="#3c3c3c" strokeWidth={1.2} />
          {component && <rect x={left} y={y + 1.5} width={band} height={Math.max(0, h - 3)} fill="#5b5b5b" />}
          <text
            x={cx}
            y={cy}
            fontSize={component ? 9 : 10}
            fontWeight={600}
            fill={component ? "#fff" : "#111"}
            textAnchor="middle"
            dominantBaseline="central"
            transform={turned ? `rotate(-90 ${cx} ${cy})` : undefined}
          >
            {node.label}
          </text>
          {component &&
            [...node.inputs, ...node.outputs].map((p, i) =>
              p.rect ? (
                <text key={i} x={p.rect[0] + p.rect[2] / 2} y={p.rect[1] + p.rect[3] / 2} fontSize={8} fill="#111" textAnchor="middle" dominantBaseline="central">
                  {tooltip(p)}
                  {p.nick}
                </text>
              ) : null,
            )}
        </g>
      );
    }
  }
}

// A Grasshopper definition's node canvas as SVG: nothing is evaluated.
export function GhView({ path }: GhViewProps) {
  const t = useTranslator();
  const [model, setModel] = useState<GhModel | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [view, setView] = useState<View>({ x: 0, y: 0, k: 1 });
  const [thumbShown, setThumbShown] = useState(true);
  const svgRef = useRef<SVGSVGElement>(null);
  const drag = useRef<{ id: number; x: number; y: number } | null>(null);
  const [dragging, setDragging] = useState(false);

  useEffect(() => {
    setModel(null);
    setError(null);
    setThumbShown(true);
    const abort = new AbortController();
    let worker: Worker | null = null;
    let live = true;
    (async () => {
      const bytes = await readBounded(path, GH_MAX_BYTES, abort.signal, { read: "ghReadFailed", size: "ghSizeLimit" });
      checkArchiveBytes(bytes);
      const inflated = await inflate(bytes, (w) => (worker = w));
      if (!live) return;
      setModel(modelFromInflated(inflated));
    })().catch((e: unknown) => {
      if (!live) return;
      const message = typeof e === "string" ? e : e instanceof Error ? e.message : "ghInvalid";
      setError(message in GRASSHOPPER_STRINGS ? message : "ghInvalid");
    });
    return () => {
      live = false;
      abort.abort();
      (worker as Worker | null)?.terminate();
    };
  }, [path]);

  const fit = useCallback(() => {
    const svg = svgRef.current;
    if (!svg || !model) return;
    const { width, height } = svg.getBoundingClientRect();
    const [bx, by, bw, bh] = model.bounds;
    const k = Math.min(2.5, (width - 80) / Math.max(bw, 1), (height - 80) / Math.max(bh, 1));
    setView({ k, x: width / 2 - (bx + bw / 2) * k, y: height / 2 - (by + bh / 2) * k });
  }, [model]);

  useEffect(() => {
    const svg = svgRef.current;
    if (!svg || !model) return;
    fit();
    const observer = new ResizeObserver(() => fit());
    observer.observe(svg);
    return () => observer.disconnect();
  }, [model, fit]);

  // The wheel zooms about the pointer; the listener is not passive so the page does not scroll.
  useEffect(() => {
    const svg = svgRef.current;
    if (!svg) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const r = svg.getBoundingClientRect();
      const px = e.clientX - r.left;
      const py = e.clientY - r.top;
      setView((v) => {
        const k = Math.min(20, Math.max(0.05, v.k * Math.exp(-e.deltaY * 0.0015)));
        return { k, x: px - ((px - v.x) * k) / v.k, y: py - ((py - v.y) * k) / v.k };
      });
    };
    svg.addEventListener("wheel", onWheel, { passive: false });
    return () => svg.removeEventListener("wheel", onWheel);
  }, [model]);

  const thumbUrl = useMemo(() => (model?.thumbnail ? URL.createObjectURL(new Blob([model.thumbnail as BlobPart], { type: "image/png" })) : null), [model]);
  useEffect(() => () => (thumbUrl ? URL.revokeObjectURL(thumbUrl) : undefined), [thumbUrl]);

  const components = model ? model.nodes.filter((n) => n.kind !== "group").length : 0;
  const groups = model ? model.nodes.filter((n) => n.kind === "group") : [];
  const others = model ? model.nodes.filter((n) => n.kind !== "group") : [];
  const corner = { position: "absolute", zIndex: 2, fontSize: 12 } as const;

  return (
    <div data-gh-viewer="" style={{ position: "relative", width: "100%", height: "100%", background: "#d4d4d0", userSelect: "none", overflow: "hidden" }}>
      <svg
        ref={svgRef}
        role="img"
        aria-label={t("ghCanvas")}
        width="100%"
        height="100%"
        style={{ display: "block", cursor: dragging ? "grabbing" : "grab", fontFamily: FONT, touchAction: "none" }}
        onPointerDown={(e) => {
          e.currentTarget.setPointerCapture(e.pointerId);
          drag.current = { id: e.pointerId, x: e.clientX, y: e.clientY };
          setDragging(true);
        }}
        onPointerMove={(e) => {
          const d = drag.current;
          if (!d || d.id !== e.pointerId) return;
          const dx = e.clientX - d.x;
          const dy = e.clientY - d.y;
          drag.current = { id: d.id, x: e.clientX, y: e.clientY };
          setView((v) => ({ ...v, x: v.x + dx, y: v.y + dy }));
        }}
        onPointerUp={() => {
          drag.current = null;
          setDragging(false);
        }}
        onPointerCancel={() => {
          drag.current = null;
          setDragging(false);
        }}
      >
        {model && (
          <g transform={`translate(${view.x}, ${view.y}) scale(${view.k})`}>
            {groups.map(drawNode)}
            {model.wires.map((wire, i) => {
              const [x1, y1] = wire.from;
              const [x2, y2] = wire.to;
              const c = Math.max(24, Math.abs(x2 - x1) / 2);
              return <path key={`w${i}`} data-gh-wire="" d={`M ${x1} ${y1} C ${x1 + c} ${y1}, ${x2 - c} ${y2}, ${x2} ${y2}`} fill="none" stroke="#3f3f3f" strokeOpacity={0.75} strokeWidth={1.4} />;
            })}
            {others.map(drawNode)}
          </g>
        )}
      </svg>
      {!model && !error && <div style={{ position: "absolute", inset: 0, display: "flex", alignItems: "center", justifyContent: "center" }}>{t("ghLoading")}</div>}
      {error && (
        <div role="alert" style={{ position: "absolute", inset: 0, display: "flex", alignItems: "center", justifyContent: "center", padding: 24 }}>
          <span style={{ background: "var(--c-bg-3)", color: "var(--c-warn-6)", padding: "8px 12px", borderRadius: 6 }}>
            {t("ghFailed")}：{t(error)}
          </span>
        </div>
      )}
      {model && (
        <>
          <button type="button" data-gh-fit="" style={{ ...corner, left: 8, top: 8 }} onClick={fit}>
            {t("ghFit")}
          </button>
          {thumbUrl &&
            (thumbShown ? (
              <figure data-gh-thumbnail="" style={{ ...corner, right: 8, top: 8, margin: 0, background: "rgba(255,255,255,.85)", padding: 4 }}>
                <img src={thumbUrl} alt={t("ghThumbnail")} style={{ display: "block", maxWidth: 220 }} />
                <figcaption style={{ display: "flex", justifyContent: "space-between" }}>
                  {t("ghThumbnail")}
                  <button type="button" aria-label={t("ghHideThumbnail")} onClick={() => setThumbShown(false)}>
                    ×
                  </button>
                </figcaption>
              </figure>
            ) : (
              <button type="button" style={{ ...corner, right: 8, top: 8 }} onClick={() => setThumbShown(true)}>
                {t("ghThumbnail")}
              </button>
            ))}
          <div data-gh-note="" style={{ ...corner, left: 8, bottom: 8, color: "#444" }}>
            {fill(t("ghPreviewNote"), { n: components, w: model.wires.length })}
          </div>
        </>
      )}
    </div>
  );
}

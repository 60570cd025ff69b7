import { useCallback, useEffect, useRef, useState, type MouseEvent, type PointerEvent, type ReactNode, type RefObject } from "react";
import { invokeCommand } from "../../base/ipc";
import { baseName, dirName, fileExtension } from "../../base/paths";
import { pickSavePath } from "../../base/dialogs";
import { debugLog } from "../../base/debugLog";
import { fill } from "../../base/i18n";
import { isIOSDevice } from "../../base/platform";
import { useTranslator } from "../../document/language";
import { bytesBase64, canvasFromImage, drawTextOnCanvas, encodeCanvasBase64, encodeCanvasBytes, loadImageElement, looksUndrawn, rotateCanvas, scaleCanvas, TEXT_FONT_FAMILY, TEXT_PALETTE, textPixelSize, type TextSize } from "./canvas";
import { EDIT_PIXEL_CAP, pushStep } from "./editSteps";
import { editedName, overwriteType, saveAsFormat } from "./saveNames";
import { recognitionLimit, recognitionMessage, recognitionScale } from "./recognition";
import { fileStamp } from "./imageHead";
import { fingerprintBytes, formatFingerprint } from "../../base/fingerprint";
import { isTurnedJpeg, nextTurn, turnsLosslessly, type TurnedJpeg } from "./losslessTurn";

const EDITABLE = ["png", "jpg", "jpeg", "webp", "bmp"];
const NOTICE_MS = 2600;
const DRAG_THRESHOLD = 4;

// The file as the view loaded it: its URL to show and decode, and, when the view read them, its bytes. A save
// names what the disk must still hold: those bytes, or for a picture shown from the asset scheme the file's
// fingerprint, which the editor asks for at its first edit (beside the decode and the edit itself) and which
// stands for the shown picture only while the file's size and time are still those taken before the picture
// loaded (`stamp`). The fingerprint spares sending the whole original back with every save.
export interface EditorSource {
  url: string;
  bytes: Uint8Array | null;
  stamp: string | null;
}

// The file changed between the picture's load and the editor's look at it: a save is then a conflict.
const CHANGED = "changed" as const;
type Expected = { expectedData: Uint8Array } | { expectedFingerprint: string };
type DiskState = Promise<Expected | typeof CHANGED>;

async function diskFingerprint(path: string, stamp: string | null): DiskState {
  const fingerprint = await invokeCommand<string>("binary_source_fingerprint", { path });
  return (await fileStamp(path)) === stamp ? { expectedFingerprint: fingerprint } : CHANGED;
}

interface PendingText {
  fx: number;
  fy: number;
  // Where the input goes, relative to the wrapper.
  left: number;
  top: number;
  // The drawn text's size on screen.
  screenPx: number;
}

export interface ImageEditor {
  src: string | null;
  ui: ReactNode;
  onPointerDownCapture: (e: PointerEvent) => void;
  onClickCapture: (e: MouseEvent) => void;
  textMode: boolean;
  // The newest canvas, for the text recognition: it reads what the user sees.
  current: () => HTMLCanvasElement | null;
}

export function isEditablePath(path: string): boolean {
  return EDITABLE.includes(fileExtension(path));
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

// One state of the picture in the undo list: a canvas, or a JPEG turned without decoding it.
type Step = HTMLCanvasElement | TurnedJpeg;

type Recognition = { state: "running" } | { state: "done"; text: string } | { state: "error"; message: string } | null;

export function useImageEditor({ path, source, wrapperRef }: { path: string; source: EditorSource | null; wrapperRef: RefObject<HTMLElement | null> }): ImageEditor {
  const t = useTranslator();
  const canEdit = isEditablePath(path) && !isIOSDevice();
  const [steps, setSteps] = useState<Step[]>([]);
  const baseline = useRef<Step | null>(null);
  // Cleared once the native side could not turn this file: its turns are then made on canvases.
  const lossless = useRef(true);
  const diskBytes = useRef<DiskState | null>(null);
  // Set once a save here replaced the file: the baseline is then no longer what the view loaded.
  const savedHere = useRef(false);
  const [editUrl, setEditUrl] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const [textMode, setTextMode] = useState(false);
  const [textSize, setTextSize] = useState<TextSize>("m");
  const [textColor, setTextColor] = useState<string>(TEXT_PALETTE[0]);
  const [pending, setPending] = useState<PendingText | null>(null);
  const [pendingText, setPendingText] = useState("");
  const [confirming, setConfirming] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [recognition, setRecognition] = useState<Recognition>(null);
  const recognizing = useRef(false);
  const pressAt = useRef<{ x: number; y: number } | null>(null);
  const mounted = useRef(true);
  const sourceRef = useRef(source);
  sourceRef.current = source;
  const stepsRef = useRef(steps);
  stepsRef.current = steps;
  const editUrlRef = useRef<string | null>(null);

  const showUrl = useCallback((url: string | null) => {
    if (editUrlRef.current) URL.revokeObjectURL(editUrlRef.current);
    editUrlRef.current = url;
    setEditUrl(url);
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (editUrlRef.current) URL.revokeObjectURL(editUrlRef.current);
      editUrlRef.current = null;
    };
  }, []);

  // A new file or revision starts over.
  useEffect(() => {
    setSteps([]);
    stepsRef.current = [];
    baseline.current = null;
    diskBytes.current = source?.bytes ? Promise.resolve({ expectedData: source.bytes }) : null;
    savedHere.current = false;
    lossless.current = true;
    showUrl(null);
    setBusy(false);
    busyRef.current = false;
    setTextMode(false);
    setPending(null);
    setPendingText("");
    setConfirming(false);
    setNotice(null);
    setRecognition(null);
  }, [source, showUrl]);

  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(null), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  // The file's picture as the view already shows it, decoded: a fresh element of the same URL would fetch
  // the bytes again and decode 24 megapixels a second time inside the first drawing.
  const decodedSource = async (url: string): Promise<HTMLImageElement> => {
    const shown = wrapperRef.current?.querySelector<HTMLImageElement>("img[data-image-mode]");
    if (shown && shown.getAttribute("src") === url && shown.complete && shown.naturalWidth > 0) return shown;
    return loadImageElement(url);
  };

  // A picture as a canvas, drawn once its decode is done.
  const drawn = async (img: HTMLImageElement): Promise<HTMLCanvasElement> => {
    if (img.naturalWidth * img.naturalHeight > EDIT_PIXEL_CAP) throw new Error("image-too-large");
    let first = canvasFromImage(img);
    if (looksUndrawn(first)) {
      await img.decode().catch(() => {});
      first = canvasFromImage(img);
    }
    return first;
  };

  // The pixels of a step, for the edits that draw: a turned JPEG is decoded here, once it is needed.
  const canvasOf = async (step: Step): Promise<HTMLCanvasElement> => {
    if (!isTurnedJpeg(step)) return step;
    if (!step.bytes) return drawn(await decodedSource(source?.url ?? ""));
    const url = URL.createObjectURL(new Blob([step.bytes as Uint8Array<ArrayBuffer>], { type: "image/jpeg" }));
    try {
      return await drawn(await loadImageElement(url));
    } finally {
      URL.revokeObjectURL(url);
    }
  };

  const prepared = async (asTurnedJpeg = false): Promise<Step[]> => {
    if (stepsRef.current.length > 0) return stepsRef.current;
    if (!source) throw new Error("image-decode-failed");
    if (!diskBytes.current && overwriteType(path)) {
      const read = diskFingerprint(path, source.stamp);
      // A failed read is the save's to report.
      read.catch(() => {});
      diskBytes.current = read;
    }
    const img = await decodedSource(source.url);
    if (asTurnedJpeg) {
      if (img.naturalWidth * img.naturalHeight > EDIT_PIXEL_CAP) throw new Error("image-too-large");
      // The file as shown stands for itself: nothing is decoded for a turn.
      baseline.current = { kind: "turned-jpeg", turns: 0, width: img.naturalWidth, height: img.naturalHeight, bytes: source.bytes };
    } else {
      baseline.current = await drawn(img);
    }
    return [baseline.current];
  };

  // The file turned by the native side to `next`'s quarter turns, or null when it could not be (the decoded
  // picture is turned instead). The file must still be the one shown: the turn is refused otherwise.
  const turnedFile = async (next: Omit<TurnedJpeg, "bytes">): Promise<TurnedJpeg | null> => {
    try {
      const expected = await diskBytes.current;
      if (!expected || expected === CHANGED) return null;
      const expectedFingerprint = "expectedFingerprint" in expected ? expected.expectedFingerprint : formatFingerprint(fingerprintBytes(expected.expectedData));
      const bytes = await invokeCommand<ArrayBuffer | null>("turn_jpeg_losslessly", { path, quarterTurns: next.turns, expectedFingerprint });
      // Never an empty file saved over the photo.
      if (!(bytes instanceof ArrayBuffer) || bytes.byteLength === 0) throw new Error("jpeg-turn-empty");
      return { ...next, bytes: new Uint8Array(bytes) };
    } catch (err) {
      debugLog("image turn on canvas:", baseName(path), errorText(err));
      return null;
    }
  };

  // The edited picture is shown in the format a save writes: a JPEG's edits as the JPEG that Save would write
  // (encoding 24 megapixels as PNG took WebKit about six times as long), everything else as PNG.
  const shownType = saveAsFormat(path).type;
  // The bytes last shown and the canvas they encode: a save of that canvas in that format writes them as they are.
  const shownBytes = useRef<{ canvas: HTMLCanvasElement; bytes: Uint8Array } | null>(null);
  // A step's bytes in the format a save writes: a turned JPEG is its file already.
  const stepBytes = async (step: Step, type: string): Promise<Uint8Array> => {
    if (isTurnedJpeg(step)) return step.bytes ?? encodeCanvasBytes(await canvasOf(step), type);
    return type === shownType && shownBytes.current?.canvas === step ? shownBytes.current.bytes : encodeCanvasBytes(step, type);
  };
  const commit = async (list: Step[]) => {
    if (list.length === 1 && list[0] === baseline.current) {
      stepsRef.current = list;
      setSteps(list);
      // Undone back to what the disk holds: the file itself is shown again.
      if (!savedHere.current) showUrl(null);
      else showUrl(URL.createObjectURL(new Blob([(await stepBytes(list[0], shownType)) as Uint8Array<ArrayBuffer>], { type: shownType })));
      return;
    }
    const newest = list[list.length - 1];
    const shown = await stepBytes(newest, shownType);
    if (!isTurnedJpeg(newest)) shownBytes.current = { canvas: newest, bytes: shown };
    if (!mounted.current) return;
    stepsRef.current = list;
    setSteps(list);
    showUrl(URL.createObjectURL(new Blob([shown as Uint8Array<ArrayBuffer>], { type: shownType })));
  };

  const run = async (what: string, work: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await work();
    } catch (err) {
      const text = errorText(err);
      if (mounted.current) setNotice(text.includes("image-too-large") ? t("imgTooLarge") : t("imageFailed"));
      debugLog(`image ${what} FAILED:`, baseName(path), text);
    } finally {
      busyRef.current = false;
      if (mounted.current) setBusy(false);
    }
  };

  const applyEdit = (edit: (c: HTMLCanvasElement) => HTMLCanvasElement) =>
    run("edit", async () => {
      setConfirming(false);
      const list = await prepared();
      await commit(pushStep(list, edit(await canvasOf(list[list.length - 1])), baseline.current));
    });

  // A JPEG's turns go to the native side while every step is a turn; any other picture, or a JPEG that
  // cannot be turned there, is turned on a canvas.
  const rotate = (direction: "left" | "right") =>
    run("edit", async () => {
      setConfirming(false);
      if (lossless.current && turnsLosslessly(path)) {
        const list = await prepared(true);
        const last = list[list.length - 1];
        if (isTurnedJpeg(last)) {
          const turned = await turnedFile(nextTurn(last, direction));
          if (turned) {
            await commit(pushStep(list, turned, baseline.current));
            return;
          }
          lossless.current = false;
        }
      }
      const list = await prepared();
      await commit(pushStep(list, rotateCanvas(await canvasOf(list[list.length - 1]), direction), baseline.current));
    });

  const undo = () => {
    const list = stepsRef.current;
    if (list.length < 2) return;
    void run("edit", () => commit(list.slice(0, -1)));
  };

  const newest = steps.length > 0 ? steps[steps.length - 1] : null;
  const dirty = newest !== null && newest !== baseline.current;

  const overwrite = () =>
    run("save", async () => {
      setConfirming(false);
      const canvas = stepsRef.current[stepsRef.current.length - 1];
      const type = overwriteType(path);
      if (!canvas || !type || !diskBytes.current) return;
      const bytes = await stepBytes(canvas, type);
      let res: { outcome?: string; nextFingerprint?: unknown } | null;
      try {
        const expected = await diskBytes.current;
        if (expected === CHANGED) {
          setNotice(t("imgSaveConflict"));
          debugLog("image save conflict (changed after it was shown):", baseName(path));
          return;
        }
        // The disk must still hold the bytes this view loaded: a change made elsewhere is never overwritten,
        // and the file as it was is kept as a version.
        res = await invokeCommand<{ outcome?: string; nextFingerprint?: unknown } | null>("safe_write_binary_file", { path, data: bytes, ...expected });
      } catch (err) {
        const text = errorText(err);
        setNotice(/readonly/i.test(text) ? t("imgSaveReadonly") : fill(t("imgSaveFailed"), { reason: text }));
        debugLog("image save FAILED:", baseName(path), text);
        return;
      }
      if (res?.outcome === "conflict") {
        setNotice(t("imgSaveConflict"));
        debugLog("image save conflict:", baseName(path));
        return;
      }
      if (!mounted.current) return;
      const next = typeof res?.nextFingerprint === "string" ? res.nextFingerprint : formatFingerprint(fingerprintBytes(bytes));
      diskBytes.current = Promise.resolve({ expectedFingerprint: next });
      savedHere.current = true;
      // A turned file on disk is the start of the next turns.
      const saved: Step = isTurnedJpeg(canvas) ? { ...canvas, turns: 0, bytes } : canvas;
      baseline.current = saved;
      stepsRef.current = [saved];
      setSteps([saved]);
      setNotice(t("imgSaved"));
      debugLog("image edit saved:", baseName(path));
    });

  const saveAs = () =>
    run("save", async () => {
      const canvas = stepsRef.current[stepsRef.current.length - 1];
      if (!canvas) return;
      const format = saveAsFormat(path);
      const target = await pickSavePath(editedName(path, t("imgEditedSuffix"), format.ext), format.ext, dirName(path));
      if (!target) return;
      try {
        await invokeCommand("write_base64_file", { path: target, data: bytesBase64(await stepBytes(canvas, format.type)) });
        setNotice(fill(t("imgSavedAs"), { name: baseName(target) }));
      } catch (err) {
        setNotice(fill(t("imgSaveFailed"), { reason: errorText(err) }));
      }
    });

  // Reads the picture as it is shown: the newest edit when there is one.
  const recognize = async () => {
    if (!source || recognizing.current) return;
    recognizing.current = true;
    setRecognition({ state: "running" });
    const shownSource = source;
    try {
      const list = stepsRef.current;
      const canvas = list.length > 0 ? await canvasOf(list[list.length - 1]) : canvasFromImage(await decodedSource(source.url));
      const scaled = scaleCanvas(canvas, recognitionScale(canvas.width, canvas.height, recognitionLimit()));
      const lines = await invokeCommand<string[]>("ocr_image", { data: await encodeCanvasBase64(scaled, "image/png") });
      debugLog("image ocr OK:", baseName(path), "lines=", lines.length);
      if (mounted.current && sourceRef.current === shownSource) setRecognition({ state: "done", text: lines.join("\n") });
    } catch (err) {
      const text = errorText(err);
      debugLog("image ocr FAILED:", baseName(path), text);
      if (mounted.current && sourceRef.current === shownSource) setRecognition({ state: "error", message: t(recognitionMessage(text)) });
    } finally {
      recognizing.current = false;
    }
  };

  const commitText = () => {
    const p = pending;
    const text = pendingText.trim();
    setPending(null);
    setPendingText("");
    if (!p || !text) return;
    void applyEdit((c) => drawTextOnCanvas(c, text, p.fx, p.fy, textSize, textColor));
  };

  const onPointerDownCapture = (e: PointerEvent) => {
    pressAt.current = { x: e.clientX, y: e.clientY };
  };

  const onClickCapture = (e: MouseEvent) => {
    if (!textMode || busyRef.current) return;
    const target = e.target as Element | null;
    if (target?.closest?.("[data-image-edit-ui]")) return;
    const start = pressAt.current;
    if (start && Math.hypot(e.clientX - start.x, e.clientY - start.y) > DRAG_THRESHOLD) return;
    const wrapper = wrapperRef.current;
    const painted = wrapper?.querySelector("[data-image-deep-zoom]") ?? wrapper?.querySelector("img[data-image-mode]");
    if (!wrapper || !painted) return;
    const r = painted.getBoundingClientRect();
    if (r.width <= 0 || e.clientX < r.left || e.clientX > r.right || e.clientY < r.top || e.clientY > r.bottom) return;
    const w = wrapper.getBoundingClientRect();
    const img = wrapper.querySelector("img[data-image-mode]") as HTMLImageElement | null;
    const naturalW = img?.naturalWidth || r.width;
    const naturalH = img?.naturalHeight || r.height;
    const px = textPixelSize(naturalW, naturalH, textSize);
    setPending({
      fx: (e.clientX - r.left) / r.width,
      fy: (e.clientY - r.top) / r.height,
      left: e.clientX - w.left,
      top: e.clientY - w.top,
      screenPx: Math.max(8, (px * r.width) / naturalW),
    });
    setPendingText("");
  };

  const button = (label: string, onClick: () => void, opts: { disabled?: boolean; pressed?: boolean; bold?: boolean } = {}) => (
    <button type="button" className="vesk-image-tool" disabled={opts.disabled} aria-pressed={opts.pressed} style={opts.bold ? { fontWeight: 700 } : undefined} onClick={onClick}>
      {label}
    </button>
  );

  const ui = source ? (
    <>
      <div className="vesk-image-toolbar" role="toolbar" aria-label={t("imgEditTools")} data-image-edit-ui="bar">
        {canEdit && (
          <>
            {button("↺ " + t("imgRotateLeft"), () => void rotate("left"), { disabled: busy })}
            {button("↻ " + t("imgRotateRight"), () => void rotate("right"), { disabled: busy })}
            {button(textMode ? t("imgTextDone") : t("imgAddText"), () => {
              setTextMode((on) => !on);
              setPending(null);
              setPendingText("");
            }, { pressed: textMode })}
          </>
        )}
        {button(t("imgCopyText"), () => void recognize(), { disabled: recognition?.state === "running" })}
        {canEdit && steps.length >= 2 && button(t("imgUndo"), undo, { disabled: busy })}
        {dirty && !confirming && (
          <>
            <span className="vesk-image-unsaved">{"● " + t("imgUnsaved")}</span>
            {overwriteType(path) && button(t("imgSave"), () => setConfirming(true), { disabled: busy })}
            {button(t("imgSaveAs"), () => void saveAs(), { disabled: busy })}
          </>
        )}
        {dirty && confirming && (
          <>
            <span>{t("imgSaveConfirm")}</span>
            {button(t("imgSaveOverwrite"), () => void overwrite(), { disabled: busy })}
            {button(t("imgCancel"), () => setConfirming(false))}
          </>
        )}
      </div>
      {textMode && (
        <div className="vesk-image-toolbar vesk-image-text-options" data-image-edit-ui="text-options">
          <span>{t("imgTextSize")}</span>
          {(["s", "m", "l"] as const).map((s) => (
            <span key={s}>{button(t(s === "s" ? "imgSizeS" : s === "m" ? "imgSizeM" : "imgSizeL"), () => setTextSize(s), { pressed: textSize === s, bold: textSize === s })}</span>
          ))}
          <span>{t("imgTextColor")}</span>
          {TEXT_PALETTE.map((c) => (
            <button
              key={c}
              type="button"
              aria-label={`${t("imgTextColor")} ${c}`}
              aria-pressed={textColor === c}
              onClick={() => setTextColor(c)}
              style={{ width: 18, height: 18, borderRadius: "50%", background: c, border: textColor === c ? "2px solid var(--ink)" : "1px solid var(--c-line-33)", padding: 0 }}
            />
          ))}
          <span className="vesk-image-hint">{t("imgTextHint")}</span>
        </div>
      )}
      {pending && (
        <input
          autoFocus
          data-image-edit-ui="text-input"
          placeholder={t("imgTextPlaceholder")}
          value={pendingText}
          onChange={(e) => setPendingText(e.target.value)}
          onBlur={commitText}
          onKeyDown={(e) => {
            if (e.nativeEvent.isComposing) return;
            if (e.key === "Enter") commitText();
            else if (e.key === "Escape") {
              setPending(null);
              setPendingText("");
            }
          }}
          style={{
            position: "absolute",
            left: pending.left,
            top: pending.top,
            zIndex: 5,
            color: textColor,
            fontWeight: 600,
            fontFamily: TEXT_FONT_FAMILY,
            fontSize: pending.screenPx,
            width: `${Math.max(4, pendingText.length + 2)}em`,
            maxWidth: "70%",
            background: "rgba(0,0,0,.25)",
            border: "1px dashed rgba(255,255,255,.8)",
            outline: "none",
          }}
        />
      )}
      {recognition && (
        <div className="vesk-image-ocr" role="dialog" aria-label={t("imgCopyText")} data-image-edit-ui="ocr">
          {recognition.state === "running" && <div role="status">{t("imgOcrRunning")}</div>}
          {recognition.state === "error" && <div role="alert">{recognition.message}</div>}
          {recognition.state === "done" &&
            (recognition.text ? (
              <textarea readOnly value={recognition.text} rows={Math.min(14, Math.max(3, recognition.text.split("\n").length))} style={{ resize: "vertical" }} />
            ) : (
              <div>{t("imgOcrEmpty")}</div>
            ))}
          <div className="vesk-image-ocr-actions">
            {recognition.state === "done" &&
              recognition.text &&
              button(t("imgOcrCopyAll"), () => {
                const text = recognition.text;
                void navigator.clipboard
                  ?.writeText(text)
                  .then(() => setNotice(t("imgOcrCopied")))
                  .catch(() => {});
              })}
            {recognition.state !== "running" && button(t("imgClose"), () => setRecognition(null))}
          </div>
        </div>
      )}
      {notice && (
        <div className="vesk-image-notice" role="status" data-image-edit-ui="notice">
          {notice}
        </div>
      )}
    </>
  ) : null;

  return { src: editUrl, ui, onPointerDownCapture, onClickCapture, textMode, current: () => (newest && !isTurnedJpeg(newest) ? newest : null) };
}

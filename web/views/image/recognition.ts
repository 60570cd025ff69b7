import { isWindowsPlatform } from "../../base/platform";

// The longest side sent to the text recognition. Tesseract reads small print better at full size than the
// Windows engine's limit would leave it, so only Windows scales down as far as 2,500 pixels.
export function recognitionLimit(windows: boolean = isWindowsPlatform()): number {
  return windows ? 2500 : 6000;
}

export function recognitionScale(width: number, height: number, limit: number): number {
  const longer = Math.max(width, height);
  return longer <= limit || !(longer > 0) ? 1 : limit / longer;
}

export type RecognitionMessage = "imgOcrNoLanguage" | "imgOcrUnavailable" | "imgOcrFailed";

export function recognitionMessage(error: string): RecognitionMessage {
  if (error.includes("ocr-no-language")) return "imgOcrNoLanguage";
  if (error.includes("ocr-unavailable")) return "imgOcrUnavailable";
  return "imgOcrFailed";
}

import { useCallback, useEffect, useRef, useState } from "react";
import { debugLog } from "../../base/debugLog";
import { baseName, fileExtension } from "../../base/paths";

// WebKit plays Ogg only when GStreamer has its demuxer and decoder; without them the view decodes the
// file itself (WebAssembly decoders, each a chunk of its own fetched on first use) and plays it as WAV.
export const OGG_FALLBACK_LIMIT = 26_214_400;

export function isOggPath(path: string): boolean {
  const ext = fileExtension(path);
  return ext === "ogg" || ext === "oga" || ext === "opus";
}

export type OggCodec = "opus" | "vorbis";

// The codec named in the first 512 bytes, read as Latin-1; null for a file that is not Ogg or holds
// neither codec.
export function oggCodecOf(bytes: Uint8Array): OggCodec | null {
  const head = String.fromCharCode(...bytes.subarray(0, 512));
  if (!head.startsWith("OggS")) return null;
  if (head.includes("OpusHead")) return "opus";
  if (head.includes("vorbis")) return "vorbis";
  return null;
}

// A 16-bit PCM WAV file of the samples, interleaved channel by channel.
export function wavBytes(channelData: readonly Float32Array[], samples: number, sampleRate: number): Uint8Array<ArrayBuffer> {
  const channels = channelData.length;
  const dataSize = samples * channels * 2;
  const out = new Uint8Array(44 + dataSize);
  const view = new DataView(out.buffer);
  const ascii = (offset: number, text: string) => {
    for (let i = 0; i < text.length; i++) out[offset + i] = text.charCodeAt(i);
  };
  ascii(0, "RIFF");
  view.setUint32(4, 36 + dataSize, true);
  ascii(8, "WAVE");
  ascii(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, channels, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * channels * 2, true);
  view.setUint16(32, channels * 2, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, dataSize, true);
  let offset = 44;
  for (let i = 0; i < samples; i++) {
    for (let c = 0; c < channels; c++) {
      const s = Math.max(-1, Math.min(1, channelData[c][i] ?? 0));
      view.setInt16(offset, s < 0 ? s * 32768 : s * 32767, true);
      offset += 2;
    }
  }
  return out;
}

export function pcmToWav(channelData: readonly Float32Array[], samples: number, sampleRate: number): Blob {
  return new Blob([wavBytes(channelData, samples, sampleRate)], { type: "audio/wav" });
}

export interface DecodedPcm {
  channelData: Float32Array[];
  samplesDecoded: number;
  sampleRate: number;
}

// Decodes a whole Ogg file with the codec's decoder, freed afterwards.
export async function decodeOgg(bytes: Uint8Array, codec: OggCodec): Promise<DecodedPcm> {
  const decoder =
    codec === "opus"
      ? new (await import("ogg-opus-decoder")).OggOpusDecoder()
      : new (await import("@wasm-audio-decoders/ogg-vorbis")).OggVorbisDecoder();
  try {
    await decoder.ready;
    const { channelData, samplesDecoded, sampleRate } = await decoder.decodeFile(bytes);
    return { channelData, samplesDecoded, sampleRate };
  } finally {
    decoder.free();
  }
}

// The Ogg file as a WAV blob; throws with the reason it cannot be.
export async function oggToWav(bytes: Uint8Array): Promise<Blob> {
  if (bytes.length > OGG_FALLBACK_LIMIT) throw new Error("too large to decode");
  const codec = oggCodecOf(bytes);
  if (!codec) throw new Error("neither Ogg Opus nor Ogg Vorbis");
  const pcm = await decodeOgg(bytes, codec);
  if (pcm.samplesDecoded <= 0 || pcm.channelData.length === 0) throw new Error("no samples decoded");
  return pcmToWav(pcm.channelData, pcm.samplesDecoded, pcm.sampleRate);
}

// Reads the whole file, but gives up on one declared larger than the limit before reading its body.
async function fetchBounded(url: string): Promise<Uint8Array> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  const declared = Number(response.headers.get("Content-Length"));
  if (Number.isFinite(declared) && declared > OGG_FALLBACK_LIMIT) {
    await response.body?.cancel().catch(() => undefined);
    throw new Error("too large to decode");
  }
  return new Uint8Array(await response.arrayBuffer());
}

export type OggFallbackState = "idle" | "decoding" | "decoded" | "failed";

// The fallback of one path: started at most once, only from idle; a new path starts again from idle.
export function useOggFallback(path: string, url: string) {
  const [state, setState] = useState<OggFallbackState>("idle");
  const [wavUrl, setWavUrl] = useState<string | null>(null);
  const stateRef = useRef<OggFallbackState>("idle");
  const generation = useRef(0);

  useEffect(() => {
    generation.current += 1;
    stateRef.current = "idle";
    setState("idle");
    setWavUrl(null);
  }, [path]);

  // The object URL goes when it is replaced or the view goes away.
  useEffect(() => {
    if (!wavUrl) return;
    return () => URL.revokeObjectURL(wavUrl);
  }, [wavUrl]);
  useEffect(() => () => void (generation.current += 1), []);

  const start = useCallback(() => {
    if (stateRef.current !== "idle") return;
    const mine = generation.current;
    const name = baseName(path);
    const set = (next: OggFallbackState) => {
      stateRef.current = next;
      setState(next);
    };
    set("decoding");
    (async () => {
      try {
        const wav = await oggToWav(await fetchBounded(url));
        if (generation.current !== mine) return;
        debugLog("audio ogg fallback decoded:", name, "wavBytes=", wav.size);
        setWavUrl(URL.createObjectURL(wav));
        set("decoded");
      } catch (err) {
        if (generation.current !== mine) return;
        debugLog("audio ogg fallback FAILED:", name, String(err));
        set("failed");
      }
    })();
  }, [path, url]);

  return { state, wavUrl, start };
}

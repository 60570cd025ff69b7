import { describe, expect, it } from "vitest";
import fs from "node:fs";
import path from "node:path";
import { OGG_FALLBACK_LIMIT, isOggPath, oggCodecOf, oggToWav, pcmToWav, wavBytes } from "./oggFallback";

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
// jsdom's Blob reads only through FileReader.
const blobBytes = (blob: Blob) =>
  new Promise<Uint8Array>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
const latin1 = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));

describe("pcmToWav", () => {
  it("writes the header and the interleaved, clamped 16-bit samples byte for byte", () => {
    const left = Float32Array.from([0, 1, -1]);
    const right = Float32Array.from([0.5, -0.5, 2]);
    const header =
      "52494646" + "30000000" + "57415645" + "666d7420" + "10000000" + "0100" + "0200" + "401f0000" + "007d0000" +
      "0400" + "1000" + "64617461" + "0c000000";
    // 0, 16383 (0.5 × 32767, cut toward zero), 32767, -16384, -32768, 32767 (2 clamped to 1).
    const samples = "0000" + "ff3f" + "ff7f" + "00c0" + "0080" + "ff7f";
    expect(hex(wavBytes([left, right], 3, 8000))).toBe(header + samples);
  });

  it.each([
    ["stereo at 48 kHz", 2, 1000, 48000, 4044, 192000, 4],
    ["mono at 44.1 kHz", 1, 10, 44100, 64, 88200, 2],
    ["no samples", 2, 0, 48000, 44, 192000, 4],
  ])("%s", (_name, channels, samples, rate, size, byteRate, blockAlign) => {
    const data = Array.from({ length: channels }, () => new Float32Array(samples).fill(0.25));
    const wav = wavBytes(data, samples, rate);
    const view = new DataView(wav.buffer);
    expect([wav.length, view.getUint32(4, true), view.getUint32(28, true), view.getUint16(32, true), view.getUint32(40, true)]).toEqual([
      size,
      size - 8,
      byteRate,
      blockAlign,
      size - 44,
    ]);
  });

  it("makes an audio/wav blob of those bytes", async () => {
    const data = [Float32Array.from([0.1, -0.1])];
    const blob = pcmToWav(data, 2, 8000);
    expect(blob.type).toBe("audio/wav");
    expect(hex(await blobBytes(blob))).toBe(hex(wavBytes(data, 2, 8000)));
  });
});

describe("which files the fallback decodes", () => {
  it.each([
    ["/m/a.ogg", true],
    ["/m/a.OGA", true],
    ["/m/a.Opus", true],
    ["/m/a.mp3", false],
    ["/m/ogg", false],
    ["/m.ogg/a.wav", false],
  ])("%s: %s", (p, want) => expect(isOggPath(p)).toBe(want));

  const page = (body: string) => latin1("OggS" + "\0".repeat(24) + body);
  it.each([
    ["Ogg Opus", page("OpusHead\x01\x02"), "opus"],
    ["Ogg Vorbis", page("\x01vorbis\0\0"), "vorbis"],
    ["Opus named first though both appear", page("\x01vorbis OpusHead"), "opus"],
    ["Ogg FLAC", page("\x7fFLAC"), null],
    ["not Ogg", latin1("RIFF....WAVEOpusHead"), null],
    ["the codec only past the first 512 bytes", page(" ".repeat(600) + "OpusHead"), null],
    ["nothing", new Uint8Array(), null],
  ])("%s", (_name, bytes, codec) => expect(oggCodecOf(bytes)).toBe(codec));
});

describe("decoding an Ogg file to WAV", () => {
  it("decodes the opusenc fixture", async () => {
    const file = fs.readFileSync(path.resolve(__dirname, "../../../tests/fixtures/media/tone.ogg"));
    const wav = await blobBytes(await oggToWav(new Uint8Array(file)));
    const view = new DataView(wav.buffer);
    const channels = view.getUint16(22, true);
    const rate = view.getUint32(24, true);
    const seconds = view.getUint32(40, true) / (channels * 2 * rate);
    expect([channels, rate]).toEqual([2, 48000]);
    expect(seconds).toBeGreaterThan(1.9);
    expect(seconds).toBeLessThan(2.1);
    // The sine (ffmpeg makes it at an eighth of full scale), not silence.
    expect(Math.max(...Array.from(new Int16Array(wav.buffer, 44, 4800)).map(Math.abs))).toBeGreaterThan(2000);
  });

  it.each([
    ["a file over the limit", () => { const b = new Uint8Array(OGG_FALLBACK_LIMIT + 1); b.set(latin1("OggS")); return b; }, "too large to decode"],
    ["a file of another codec", () => latin1("OggS\x7fFLAC"), "neither Ogg Opus nor Ogg Vorbis"],
    ["an Opus header with no audio after it", () => latin1("OggS" + "\0".repeat(24) + "OpusHead"), /./],
  ])("refuses %s", async (_name, bytes, message) => {
    await expect(oggToWav(bytes())).rejects.toThrow(message);
  });
});

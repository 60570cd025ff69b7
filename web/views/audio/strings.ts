import type { StringTable } from "../../base/i18n";

export const AUDIO_STRINGS = {
  audioCoverAlt: ["专辑封面", "Album cover"],
  audioDecoding: ["系统不直接支持这种音频格式，正在解码…", "This audio format isn't supported natively; decoding…"],
} as const satisfies StringTable;

import type { StringTable } from "../../base/i18n";

export const WINDOWS_IMAGE_STRINGS = {
  nativeImageLoading: ["正在打开图片…", "Opening image…"],
  nativeImageTooLarge: ["这张图片超过预览上限（文件 256 MiB 或 6400 万像素）。", "This image exceeds the preview limit (256 MiB file or 64 million pixels)."],
  nativeHeicCodecMissing: ["系统缺少可用的 HEIC 解码器。请用软件包管理器安装或更新 HEIF 解码器（libheif 与 libde265 软件包）后重试。", "No usable HEIC decoder was found. Install or update the system's HEIF decoder packages (libheif and libde265) with your package manager, then try again."],
  nativeImageFailedHint: ["文件可能损坏，或使用了系统解码器暂不支持的编码。", "The file may be damaged or use an encoding the system decoder cannot read."],
  nativeImagePrevious: ["上一页图片", "Previous image page"],
  nativeImageNext: ["下一页图片", "Next image page"],
  nativeImagePage: ["第 {page} / {pages} 页", "Page {page} / {pages}"],
} as const satisfies StringTable;

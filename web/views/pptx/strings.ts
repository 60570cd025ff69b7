import type { StringTable } from "../../base/i18n";

export const PPTX_STRINGS = {
  savePowerPointBaselineFailed: ["未保存：无法读取 PowerPoint 原文件作对照，原文件没有改动。", "Not saved: the original PowerPoint file could not be read for comparison; it was not changed."],
  pptxVideoPlay: ["播放视频", "Play video"],
  pptxVideoFailed: ["视频无法播放：编码不支持或媒体已损坏", "Cannot play video: unsupported codec or damaged media"],
  oldPptNote: ["老 .ppt（97-2003 二进制）格式 · 已按页提取文字和图片（纯前端渲染不了它的版式）。要保留版式请用 PowerPoint/WPS 转存为 .pptx 再打开。", "Legacy .ppt (97–2003 binary) format · text and pictures extracted slide by slide (its layout can't be rendered in-browser). To keep the layout, re-save it as .pptx in PowerPoint/WPS and open that."],
  oldPptSlide: ["第 {n} 页", "Slide {n}"],
  openingPptx: ["正在打开 PPTX…", "Opening PPTX…"],
  openPptxFailed: ["打开 PPTX 失败：", "Failed to open PPTX: "],
  pptxImagesNote: ["设计型 PPT · 版式无法纯前端还原，以下是文件内嵌的图片（{n} 张）", "Design-heavy deck · its layout can't be reproduced in-browser; below are the images embedded in the file ({n})"],
  pptxComplexNote: ["这个 PPT 用了复杂图形/矢量设计，纯前端既渲染不出版式、也没有可提取的内嵌图片。建议用 Keynote / PowerPoint 打开。", "This deck uses complex graphics / vector design — its layout can't be rendered in-browser and it has no extractable embedded images. Open it in Keynote / PowerPoint instead."],
} as const satisfies StringTable;

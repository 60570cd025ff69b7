import type { StringTable } from "../../base/i18n";

export const GRASSHOPPER_STRINGS = {
  ghCanvas: ["Grasshopper 电池图画布", "Grasshopper definition canvas"],
  ghLoading: ["读取 Grasshopper 文件…", "Reading Grasshopper file…"],
  ghFailed: ["Grasshopper 文件打开失败", "Failed to open Grasshopper file"],
  ghSizeLimit: ["暂支持 32 MB 以内的文件", "Preview supports files up to 32 MB"],
  ghComplexityLimit: ["电池图过于复杂，暂时无法预览", "This definition is too complex to preview"],
  ghInvalid: ["文件损坏或不是 Grasshopper .gh 文件", "The file is damaged or is not a Grasshopper .gh file"],
  ghEmpty: ["电池图里没有可显示的电池", "The definition has no components to show"],
  ghReadFailed: ["无法读取文件，请确认文件仍在原位置", "Cannot read the file; check its location"],
  ghFit: ["显示全部", "Fit all"],
  ghThumbnail: ["作者保存的预览图", "Saved preview"],
  ghHideThumbnail: ["收起预览图", "Hide preview"],
  ghPreviewNote: ["只读预览 · {n} 个电池 · {w} 条连线 · 不运行计算，几何结果请在 Rhino 中查看 · 拖动平移，滚轮缩放", "Read-only · {n} components · {w} wires · not evaluated; open in Rhino for geometry · Drag to pan, scroll to zoom"],
} as const satisfies StringTable;

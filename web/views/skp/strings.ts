import type { StringTable } from "../../base/i18n";

// The SketchUp views, large models included.
export const SKP_STRINGS = {
  skpCanvas: ["SketchUp 三维模型画布", "SketchUp 3D model canvas"],
  skpLoading: ["读取 SketchUp 模型…", "Reading SketchUp model…"],
  skpSizeLimit: ["暂支持 64 MB 以内的模型", "Preview supports models up to 64 MB"],
  skpComplexityLimit: ["模型过于复杂，暂时无法预览", "This model is too complex to preview"],
  skpInvalid: ["文件损坏或包含暂不支持的模型数据", "The file is damaged or contains unsupported model data"],
  skpEmpty: ["没有可显示的模型表面", "No displayable model surfaces"],
  skpReadFailed: ["无法读取文件，请确认文件仍在原位置", "Cannot read the file; check its location"],
  skpTimeout: ["模型处理超时，已停止加载", "Model processing timed out and was stopped"],
  skpWebglFailed: ["无法创建三维画布", "Could not create the 3D canvas"],
  skpFit: ["显示全模型", "Fit model"],
  skpLargeScenes: ["场景", "Scenes"],
  skpLargeScene: ["场景", "Scene"],
  skpLargeRead: ["读取文件 {p}%…", "Reading file {p}%…"],
  skpLargeUnzip: ["解压模型数据…", "Unpacking model data…"],
  skpLargeParse: ["解析组件：已读 {n} 个…", "Reading components: {n} so far…"],
  skpLargeMeshes: ["生成网格 {i} / {n}…", "Building meshes {i} / {n}…"],
  skpLargeHint: ["大模型，需要一两分钟 · 已用 {s} 秒", "Large model, this takes a minute or two · {s}s elapsed"],
  skpLargeInfo: ["尺寸 {size} · {n} 个组件 · 共 {t} 万面", "Size {size} · {n} components · {t}0k triangles"],
  skpLargeMemWarn: ["这个文件约需 {need}GB 内存，这台电脑共 {have}GB，内存可能不够，打开会比较慢（可能要几分钟），可以随时切到别的文件", "This file needs about {need} GB of memory and this computer has {have} GB — memory may be tight and opening will be slow (possibly several minutes). You can switch to another file anytime."],
  skpLargeNote: ["大模型预览 · 拖动时远处的小物件暂时隐藏，停下后补全 · 不显示边线", "Large-model preview · small distant objects hide while moving and return when you stop · no edge lines"],
  skpPreviewNote: ["只读预览 · 拖动旋转，滚轮缩放，右键拖动平移", "Read-only preview · Drag to orbit, scroll to zoom, right-drag to pan"],
} as const satisfies StringTable;

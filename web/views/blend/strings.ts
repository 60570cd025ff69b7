import type { StringTable } from "../../base/i18n";

export const BLEND_STRINGS = {
  blendCanvas: ["Blender 三维模型画布", "Blender 3D model canvas"],
  blendLoading: ["读取 Blender 文件…", "Reading Blender file…"],
  blendSizeLimit: ["暂支持 512 MB 以内的 Blender 文件", "Preview supports Blender files up to 512 MB"],
  blendComplexityLimit: ["模型过于复杂，暂时无法预览", "This model is too complex to preview"],
  blendInvalid: ["文件损坏或不是 Blender 文件", "The file is damaged or is not a Blender file"],
  blendUnsupported: ["这个 Blender 版本的文件格式暂不支持", "This Blender file version is not supported yet"],
  blendEmpty: ["没有可显示的网格对象（可能都被隐藏，或只有曲线/灯光/相机）", "No displayable mesh objects (they may be hidden, or the file has only curves, lights or cameras)"],
  blendReadFailed: ["无法读取文件，请确认文件仍在原位置", "Cannot read the file; check its location"],
  blendTimeout: ["模型处理超时，已停止加载", "Model processing timed out and was stopped"],
  blendWebglFailed: ["无法创建三维画布", "Could not create the 3D canvas"],
  blendPosed: ["按保存时的骨骼姿势", "shown in its saved pose"],
  blendModifiersSkipped: ["未计算的修改器：{list}", "Modifiers not applied: {list}"],
  blendPreviewNote: ["只读预览 · 网格与贴图，不含灯光、渲染效果和细分 · 拖动旋转，右键平移，滚轮缩放", "Read-only preview · meshes and textures, no lighting, render effects or subdivision · Drag to orbit, right-drag to pan, scroll to zoom"],
} as const satisfies StringTable;

import type { StringTable } from "../../base/i18n";

export const RHINO_STRINGS = {
  rhinoCanvas: ["Rhino 三维模型画布", "Rhino 3D model canvas"],
  rhinoLoading: ["读取 Rhino 模型…", "Reading Rhino model…"],
  rhinoSizeLimit: ["暂支持 128 MB 以内的模型", "Preview supports models up to 128 MB"],
  rhinoComplexityLimit: ["模型过于复杂，暂时无法预览", "This model is too complex to preview"],
  rhinoInvalid: ["文件损坏或不是 Rhino 模型", "The file is damaged or is not a Rhino model"],
  rhinoEmpty: ["没有可显示的模型对象（可能都在隐藏图层里）", "No displayable objects (they may all be on hidden layers)"],
  rhinoReadFailed: ["无法读取文件，请确认文件仍在原位置", "Cannot read the file; check its location"],
  rhinoTimeout: ["模型处理超时，已停止加载", "Model processing timed out and was stopped"],
  rhinoWebglFailed: ["无法创建三维画布", "Could not create the 3D canvas"],
  rhinoSize: ["尺寸", "Size"],
  rhinoSkipped: ["{n} 个对象（文字/标注/填充等）未显示", "{n} objects (text, dimensions, hatches…) not shown"],
} as const satisfies StringTable;

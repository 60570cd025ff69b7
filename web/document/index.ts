// What the entry script offers to the views loaded on demand, so that they share one copy.
export { invokeCommand, invoke, listen, emit, emitTo, CommandChannel, insideApp } from "../base/ipc";
export { toAssetUrl, withRevisionTag } from "../base/assetUrl";
export { translatorFor, initialLanguage, fill, fillAll, type Language, type Translator } from "../base/i18n";
export { useTranslator, useLanguage } from "./language";
export { debugLog } from "../base/debugLog";
export { fileKindOf, TEXT_EXTENSIONS, type FileKind } from "./fileKinds";
export {
  baseName,
  dirName,
  displayName,
  fileExtension,
  isWindowsPath,
  joinPath,
  parentFolderName,
  pathSeparator,
  splitPath,
  trimTrailingSeparators,
} from "../base/paths";
export { currentPlatform, isIOSDevice, isMacPlatform, isWindowsPlatform, usesWindowsPreview, type Platform } from "../base/platform";
export { decideRevision, documentIdFor, identifyDocument, type DocumentIdentity, type DocumentRevision } from "./identity";
export { fingerprintText } from "../base/fingerprint";
export {
  activeViewerControl,
  captureCanvas,
  captureElement,
  flattenModernColors,
  registerViewerControl,
  type ViewerCommand,
  type ViewerControl,
} from "../base/viewerControl";
export { cssColorVar, normalizeColor, themeColor } from "../base/colors";
export { decodePreviewEnvelope, type DecodedPreview } from "../base/previewEnvelope";
export { openDialog, pickSavePath, saveDialog, type DialogFilter } from "../base/dialogs";
export { maxZoomForKind, stepZoom } from "./zoom";
export { dropClientPoint, isEditorImageDrop, isImagePath } from "./drops";
export {
  defineView,
  type DocumentSituation,
  type ViewContext,
  type ViewEntry,
  type ViewKind,
  type ViewManifest,
  type ViewPorts,
  type ViewSavePorts,
  type ZoomFrame,
} from "./viewContract";
export { setCloseGuard, setQuitHook, requestWindowClose } from "../base/closeHooks";
export {
  readViewState,
  scrollRatioOf,
  scrollTopFor,
  writeViewState,
  type DocumentViewState,
} from "./viewState";
export { bindReadingCopy, copyReadingSelection } from "./readingCopy";
export { isSoftLightSkin, observeThemeChanges, skinBaseColor } from "../base/theme";
export { runSkinAction } from "../base/skins";

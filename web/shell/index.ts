// What the entry script offers to the views loaded on demand, so that they share one copy.
export { invokeCommand, invoke, listen, emit, emitTo, CommandChannel, insideApp } from "./ipc";
export { toAssetUrl, withRevisionTag } from "./assetUrl";
export { useTranslator, useLanguage, translatorFor, initialLanguage, fill, fillAll, type Language, type Translator } from "./i18n";
export { UI_STRINGS, type StringKey } from "./strings";
export { debugLog } from "./debugLog";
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
} from "./paths";
export { currentPlatform, isIOSDevice, isMacPlatform, isWindowsPlatform, usesWindowsPreview, type Platform } from "./platform";
export { decideRevision, documentIdFor, identifyDocument, type DocumentIdentity, type DocumentRevision } from "./identity";
export { fingerprintText } from "./fingerprint";
export {
  activeViewerControl,
  captureCanvas,
  captureElement,
  flattenModernColors,
  registerViewerControl,
  type ViewerCommand,
  type ViewerControl,
} from "./viewerControl";
export { cssColorVar, normalizeColor, themeColor } from "./colors";
export { decodePreviewEnvelope, type DecodedPreview } from "./previewEnvelope";
export { openDialog, pickSavePath, saveDialog, type DialogFilter } from "./dialogs";
export { maxZoomForKind, stepZoom } from "./zoom";
export { dropClientPoint, isEditorImageDrop, isImagePath } from "./drops";
export { registerView, type ViewName } from "./views";
export { setCloseGuard, setQuitHook, requestWindowClose } from "./closeHooks";
export { getViewState, updateViewState, type DocumentViewState } from "./viewState";
export { isSoftLightSkin, observeThemeChanges, skinBaseColor } from "../styles/theme";
export { runSkinAction } from "../styles/skins";

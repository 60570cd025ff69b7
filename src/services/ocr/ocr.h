// Text recognition: the lines of text in an image, read by Tesseract in the user's languages. Recognition runs
// on at most two threads of this service, each keeping its initialised engines, so a command worker never
// waits for it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/command_table.h"

namespace vesk::ocr {

// The error texts the page matches.
inline constexpr std::string_view kBadData = "ocr-bad-data";
inline constexpr std::string_view kEmptyImage = "ocr-empty-image";
inline constexpr std::string_view kNoLanguage = "ocr-no-language";
inline constexpr std::string_view kFailed = "ocr-failed: ";

// Characters between which a recogniser's spaces are noise: CJK radicals to unified ideographs, compatibility
// ideographs, half- and full-width forms, supplementary ideographs. Hangul is not among them.
bool in_cjk_set(char32_t cp);

// Drops each U+0020 whose nearest non-space neighbours on both sides exist and at least one of them is in
// the CJK set; every other character is kept as it is. Invalid UTF-8 shows as U+FFFD.
std::string normalize_ocr_line(std::string_view line);

// The locale variables that name the user's languages.
struct LocaleEnv {
  std::string language;  // LANGUAGE: a colon-separated list, in order of preference
  std::string lc_all;
  std::string lc_messages;
  std::string lang;
  static LocaleEnv from_environment();
};

// Traineddata names for the user's languages, in order, without repeats, then "eng" when absent: LANGUAGE's entries, else
// the first of LC_ALL, LC_MESSAGES and LANG that is set.
std::vector<std::string> wanted_languages(const LocaleEnv& env);

// The folder of installed traineddata: TESSDATA_PREFIX when it names a folder (as Tesseract reads it),
// else the system's.
std::string tessdata_dir();

// The wanted languages that are installed in `tessdata`, joined with "+" as Tesseract takes them, or
// "ocr-no-language".
base::Result<std::string> language_set(const LocaleEnv& env, const std::string& tessdata);

// What the list holds for one line as the engine gives it: without its newline, normalised, and nothing when
// only white space is left. Not trimmed.
std::optional<std::string> listed_line(std::string_view engine_line);

// Images above this many pixels are refused before any pixel memory is taken.
inline constexpr std::uint64_t kMaxPixels = 64'000'000;

// The lines of text in an image file's bytes (PNG, JPEG, TIFF, BMP, WebP), in the engine's order, each
// normalised; lines of white space only are left out. Runs on the calling thread with that thread's engines.
base::Result<std::vector<std::string>> recognize_image_lines(std::string_view bytes);

// The whole of `ocr_image` after its argument is read: strict base64, then recognition.
base::Result<std::vector<std::string>> ocr_image(std::string_view base64_data);

shell::Answer cmd_ocr_image(shell::Invocation& inv);

// The commands this service adds to the command table.
std::span<const shell::CommandRow> command_rows();

}  // namespace vesk::ocr

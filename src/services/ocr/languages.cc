/*
 * Turns the user's locale variables into the model list an engine is started with.
 * wanted_languages maps locales to traineddata names in order of preference, and language_set
 * keeps those with a model file in the folder it is given, which tessdata_dir can supply. Nothing
 * is cached: environment and disk are read again on each call.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "services/ocr/ocr.h"

#ifndef VESK_SYSTEM_TESSDATA
#define VESK_SYSTEM_TESSDATA "/usr/share/tesseract-ocr/5/tessdata"
#endif

namespace vesk::ocr {

namespace {

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// "zh_CN.UTF-8@latin" -> language "zh", territory "CN".
std::string traineddata_for(std::string_view locale) {
  // With neither "." nor "@" the search gives npos, and substr then keeps the whole locale.
  locale = locale.substr(0, locale.find_first_of(".@"));
  std::string_view language = locale.substr(0, locale.find('_'));
  // Without the size test a bare "ja" would ask for substr(3) of a two-character view, which
  // throws.
  std::string_view territory = language.size() < locale.size() ? locale.substr(language.size() + 1) : "";
  if (language == "zh") {
    if (territory == "CN") return "chi_sim";
    if (territory == "TW" || territory == "HK") return "chi_tra";
    return {};
  }
  if (language == "ja") return "jpn";
  if (language == "ko") return "kor";
  if (language == "en") return "eng";
  return {};
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_installed(const std::string& tessdata, const std::string& name) {
  struct stat st {};
  std::string file = tessdata + "/" + name + ".traineddata";
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

LocaleEnv LocaleEnv::from_environment() {
  return {env_or_empty("LANGUAGE"), env_or_empty("LC_ALL"), env_or_empty("LC_MESSAGES"), env_or_empty("LANG")};
}

std::vector<std::string> wanted_languages(const LocaleEnv& env) {
  std::vector<std::string_view> locales;
  // A LANGUAGE that is set decides alone, even when none of its entries maps to a model: "fr" with
  // LANG "ja_JP" gives just "eng".
  if (!env.language.empty()) {
    std::string_view rest = env.language;
    while (!rest.empty()) {
      // The last entry has no colon, so it takes all of `rest` and ends the loop. An empty entry,
      // as in "ja::ko", maps to no name and is dropped by `add`.
      std::size_t colon = rest.find(':');
      locales.push_back(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  } else {
    for (const std::string* v : {&env.lc_all, &env.lc_messages, &env.lang}) {
      if (!v->empty()) {
        locales.push_back(*v);
        break;
      }
    }
  }
  std::vector<std::string> out;
  auto add = [&](std::string name) {
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  };
  for (auto locale : locales) add(traineddata_for(locale));
  add("eng");
  return out;
}

std::string tessdata_dir() {
  std::string from_env = env_or_empty("TESSDATA_PREFIX");
  // The fallback folder is not checked here; if it is missing, language_set finds no model in it
  // and fails.
  return is_folder(from_env) ? from_env : std::string(VESK_SYSTEM_TESSDATA);
}

base::Result<std::string> language_set(const LocaleEnv& env, const std::string& tessdata) {
  std::string set;
  for (const auto& name : wanted_languages(env)) {
    if (!is_installed(tessdata, name)) continue;
    if (!set.empty()) set += '+';
    set += name;
  }
  // Reached only when "eng" is missing too, as wanted_languages puts it in every list.
  if (set.empty()) return base::fail(std::string(kNoLanguage));
  return set;
}

}  // namespace vesk::ocr

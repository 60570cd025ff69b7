/*
 * Drops the spaces a recogniser leaves beside CJK characters. The line is made valid UTF-8 and
 * split into code points first, then each space is judged by its neighbours in the input, not in
 * the output, so a run of spaces goes or stays as a whole.
 */
#include <vector>

#include "base/utf8.h"
#include "services/ocr/ocr.h"

namespace vesk::ocr {

bool in_cjk_set(char32_t cp) {
  return (cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFF00 && cp <= 0xFFEF) ||
         (cp >= 0x20000 && cp <= 0x2FA1F);
}

std::string normalize_ocr_line(std::string_view line) {
  std::string valid = base::utf8_lossy(line);
  std::vector<char32_t> cps;
  for (std::size_t pos = 0; pos < valid.size();) cps.push_back(base::next_code_point(valid, pos));

  // The nearest non-space after each position, found from the end; the nearest before is carried along.
  const std::size_t none = cps.size();
  // The extra last slot holds `none`, so a space at the very end can read next[i + 1].
  std::vector<std::size_t> next(cps.size() + 1, none);
  for (std::size_t i = cps.size(); i-- > 0;) next[i] = cps[i] != U' ' ? i : next[i + 1];

  std::string out;
  out.reserve(valid.size());
  std::size_t prev = none;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    char32_t cp = cps[i];
    if (cp == U' ') {
      std::size_t after = next[i];
      if (prev != none && after != none && (in_cjk_set(cps[prev]) || in_cjk_set(cps[after]))) continue;
    } else {
      prev = i;
    }
    base::append_utf8(out, cp);
  }
  return out;
}

}  // namespace vesk::ocr

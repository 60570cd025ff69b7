// The permission layer in front of the shell's own operations: which window's page may call which operation,
// in which page context and with which scope. The program's own commands are not judged here beyond the rule
// that only our own page may call them.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/answer.h"

namespace vesk::shell {

// An operation of the shell, keyed by its family and its name; the page calls it as "plugin:<family>|<name>".
struct OperationKey {
  std::string family;
  std::string name;

  auto operator<=>(const OperationKey&) const = default;
  std::string call_name() const { return "plugin:" + family + "|" + name; }
  // "plugin:window|close" -> {"window", "close"}; nothing for any other form.
  static std::optional<OperationKey> parse(std::string_view call_name);
};

enum class PageContext { Local, Remote };

struct Grant {
  PageContext context = PageContext::Local;
  std::vector<std::string> windows;   // wildcard patterns over the calling window's name
  std::vector<std::string> webviews;  // wildcard patterns over the calling web view's name
  std::vector<std::string> remote_urls;  // for remote grants: patterns over the page's URL
  std::optional<std::string> scope_key;

  bool operator==(const Grant&) const = default;
};

struct Scope {
  std::vector<json> allow;
  std::vector<json> deny;

  bool operator==(const Scope&) const = default;
};

// What the capability sets resolve to when the program is built.
struct AllowList {
  std::map<OperationKey, std::vector<Grant>> allowed;
  std::map<OperationKey, std::vector<Grant>> denied;
  std::map<std::string, Scope> scopes;         // per-grant, by scope key
  std::map<std::string, Scope> family_scopes;  // by family
  bool judge_app_commands = false;
};

// One family of the shell's operations: every operation it offers and the ones its default grant names.
struct OperationFamily {
  std::string_view family;
  std::span<const std::string_view> operations;
  std::span<const std::string_view> defaults;
  // The scope that comes with the family's default grant, as JSON text; empty when none.
  std::string_view default_scope;
};

// The shell's catalogue of its operations, family by family.
std::span<const OperationFamily> operation_catalogue();
const OperationFamily* find_family(std::string_view family);
// The scope of a family's default grant (empty when it has none).
Scope default_scope_of(const OperationFamily& family);

// Who is calling: the window and web view names and the page the call came from.
struct Caller {
  std::string window;
  std::string webview;
  std::optional<std::string> remote_url;  // absent: our own page at the top of one of our windows

  static Caller own_page(std::string window) { return Caller{window, window, std::nullopt}; }
};

struct Admission {
  std::vector<const Grant*> grants;
  const Scope* family_scope = nullptr;  // nullptr when the family has none
};

// Whole-text match, case-sensitive; '*' stands for any run of characters, '/' included.
bool wildcard_match(std::string_view pattern, std::string_view text);

// Whether a URL is admitted by a scope of {"url": pattern} entries: allowed by one entry, denied by none.
bool url_in_scope(const Scope& scope, std::string_view url);

class PermissionLayer {
 public:
  // Throws std::invalid_argument when the allow-list names an operation the catalogue does not offer.
  explicit PermissionLayer(AllowList list);

  // The admitting grants of a shell operation, or nothing when the call is refused.
  std::optional<Admission> judge(const OperationKey& op, const Caller& caller) const;
  std::optional<Admission> judge(std::string_view call_name, const Caller& caller) const;

  // Whether a program command may be called: from our own page always, unless commands are judged.
  bool admits_command(const Caller& caller) const;

  const AllowList& allow_list() const { return list_; }

 private:
  AllowList list_;
};

}  // namespace vesk::shell

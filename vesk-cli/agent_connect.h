// `vesk agent connect`: the loop that connects an outside agent to the chat panel of the running Vesk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk::cli {

// Splits a command line into words as a shell would for plain words, quotes and backslashes, and nothing
// else: no variables, no substitutions, no globbing. Nothing for an unclosed quote.
std::optional<std::vector<std::string>> split_words(const std::string& line);

// words: "agent", "connect", options. Runs until interrupted.
int agent_command(const std::filesystem::path& home, const std::vector<std::string>& words);

}  // namespace vesk::cli

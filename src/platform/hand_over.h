// The message a later start of the program sends the running one (its argument list and working folder), and
// the sending half. It lives below the shell so that the small launcher can hand files over without loading
// the windowing libraries, which cost a later start most of its time.
#pragma once

#include <sys/un.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesk::platform {

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

std::string encode_hand_over(const HandOver& h);
base::Result<HandOver> decode_hand_over(const std::string& bytes);

// Fills `addr` with the path of a Unix-domain socket; false when the path is too long for it.
bool unix_socket_address(const std::filesystem::path& p, sockaddr_un& addr);

// The socket the running instance listens on, in the user's private folder.
base::Result<std::filesystem::path> instance_socket_path(std::string_view identifier);

// Sends `hand` to the instance listening on `socket` and waits for its acknowledgement. False when no
// instance answers (no socket, one left by an instance that died, or the message was not taken).
bool deliver_hand_over(const std::filesystem::path& socket, const HandOver& hand);

}  // namespace vesk::platform

/*
 * Turns a call's channel argument into a sender bound to the calling window, whose messages are
 * numbered at once and emitted later on the main loop.
 */
#include "shell/channel.h"

#include <utility>

namespace vesk::shell {

Channel Channel::read(Invocation& inv, std::string_view key) {
  const json& v = inv.value(key);
  const json* id = &v;
  if (v.is_object()) {
    auto it = v.find("__channel");
    if (it == v.end() || v.size() != 1) inv.reject(key, "invalid type: map, expected a channel");
    id = &*it;
  }
  if (!id->is_number_unsigned()) inv.reject(key, "invalid type: " + Invocation::describe(*id) + ", expected a channel");
  return Channel(&inv.app(), inv.window(), id->get<std::uint64_t>());
}

void Channel::send(json message) const {
  // Taken on the sending thread, before queueing. Copies of a channel share the counter, so their
  // messages form one sequence.
  std::uint64_t index = next_->fetch_add(1);
  json payload = {{"index", index}, {"message", std::move(message)}};
  AppHandle* app = app_;
  std::string event = "__channel:" + std::to_string(id_);
  std::string window = window_;
  app->post_main([app, window = std::move(window), event = std::move(event), payload = std::move(payload)] {
    app->emit_to(window, event, payload);
  });
}

}  // namespace vesk::shell

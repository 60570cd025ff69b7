/*
 * Runs a service's scheme handler and turns whatever it throws into a 500 answer, so the handler's
 * exceptions stop here.
 */
#include "shell/custom_scheme.h"

#include <exception>

namespace vesk::shell {

SchemeAnswer run_scheme_handler(const SchemeHandler& handler, const SchemeRequest& request) {
  try {
    return handler(request);
  } catch (const std::exception& e) {
    return SchemeAnswer::failure(500, e.what());
  } catch (...) {
    return SchemeAnswer::failure(500, "scheme handler failed");
  }
}

}  // namespace vesk::shell

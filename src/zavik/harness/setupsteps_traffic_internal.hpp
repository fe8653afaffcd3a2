// What the traffic steps' source files share: their logger, the device name put into a text, the
// user-guide pointer, and the capture of an operation's ZavikTgnError.
#pragma once

#include <string>
#include <string_view>

#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "zavik/harness/exceptions.hpp"
#include "zavik/harness/setupsteps_traffic.hpp"

namespace zavik::harness::traffic::detail {

// The logger of the harness steps' module.
dyn::logging::Logger& log();
void info(const std::string& text);

// The template `text` (dyn::format_template) filled with `name`: "{}" once, or "{0}" as often as
// the text names the device.
std::string named(std::string_view text, const std::string& name);

// "For more information visit Zavik traffic section {url}/userguide/harness/user/traffic.html", the
// script's url put in unchanged.
std::string pointer_line(const Options& options);

// Runs `op`; the ZavikTgnError it raised, if any. Result calls are made outside, so that a step's
// own ending is never taken for an operation's failure.
template <class F>
dyn::Ref<dyn::BaseException> tgn_error_of(F&& op) {
  try {
    op();
  } catch (const ZavikTgnError& e) {
    return e.clone();
  }
  return nullptr;
}

}  // namespace zavik::harness::traffic::detail

// devsim PROFILE.yaml [--hostname NAME] [--state STATE]
//
// Serves the profile's device on standard input and output. Exit status: 0 when the session ends
// (the peer leaves, a transition closes it, a dropped session, a failed login), 2 for a usage or
// profile error, 1 for anything else.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "profile.hpp"
#include "session.hpp"
#include "terminal.hpp"

namespace {

constexpr int kUsageError = 2;

struct Options {
  std::string profile;
  std::string hostname;
  std::string state;
};

struct UsageError {
  std::string message;
};

Options parse_options(const std::vector<std::string_view>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--hostname" || a == "--state") {
      if (i + 1 == args.size()) throw UsageError{std::string(a) + " needs a value"};
      (a == "--hostname" ? o.hostname : o.state) = args[++i];
    } else if (a.starts_with("-") || !o.profile.empty()) {
      throw UsageError{"unexpected argument " + std::string(a)};
    } else {
      o.profile = a;
    }
  }
  if (o.profile.empty()) throw UsageError{"no profile given"};
  return o;
}

devsim::Profile load(const Options& o) {
  devsim::Profile p = devsim::load_profile(o.profile);
  if (!o.hostname.empty()) p.hostname = o.hostname;
  if (!o.state.empty()) {
    if (!p.find_state(o.state)) throw devsim::ProfileError("--state", "unknown state " + o.state);
    p.initial_state = o.state;
  }
  return p;
}

// A terminal's interrupt keys reach a device as input, never as signals that end it.
void keep_terminal_signals() {
  if (isatty(STDIN_FILENO) != 1) return;
  for (int sig : {SIGINT, SIGQUIT, SIGTSTP}) std::signal(sig, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a peer that stops reading ends the session through write errors
  Options options;
  devsim::Profile profile;
  try {
    options = parse_options(std::vector<std::string_view>(argv + 1, argv + argc));
    profile = load(options);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "devsim: %s\nusage: devsim PROFILE.yaml [--hostname NAME] [--state STATE]\n",
                 e.message.c_str());
    return kUsageError;
  } catch (const devsim::ProfileError& e) {
    std::fprintf(stderr, "devsim: %s: %s\n", options.profile.c_str(), e.what());
    return kUsageError;
  }
  keep_terminal_signals();
  devsim::Terminal terminal(STDIN_FILENO, STDOUT_FILENO, profile.newline);
  try {
    devsim::Session(profile, terminal).run();
  } catch (const devsim::SessionClosed&) {
  } catch (const std::exception& e) {
    std::fprintf(stderr, "devsim: %s\n", e.what());
    return 1;
  }
  return 0;
}

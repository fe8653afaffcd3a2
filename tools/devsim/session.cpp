/*
 * Plays the device's side of a conversation over a Terminal: an optional login, the greeting, then
 * a loop that writes the prompt, reads a line and executes it. The handlers return false to end
 * the loop and true to prompt again, while end of input inside a dialog throws SessionClosed
 * through them all. The current state is a pointer into the profile, moved by transitions, and it
 * decides the prompt and the rules tried.
 */
#include "session.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "dyn/unicode.hpp"
#include "resolve.hpp"

namespace devsim {

// The profile is held by reference and must outlive the session. Reply counters live in it too, so
// another session on the same Profile goes on where the counts stand. state_ is not tested for
// null, which relies on load_profile having checked initial_state.
Session::Session(Profile& profile, Terminal& terminal)
    : profile_(profile), terminal_(terminal), state_(profile.find_state(profile.initial_state)) {
  if (profile.store) store_.config = profile.store->config;
}

void Session::run() {
  if (profile_.login && !log_in()) return;
  terminal_.write(fill(profile_.greeting));
  for (;;) {
    terminal_.write(fill(state_->prompt));
    std::optional<std::string> line = terminal_.read_line();
    // End of input at the prompt is a normal end, not an exception. Normalising is required here,
    // as resolve compares the line with normalised keys.
    if (!line || !execute(normalise(*line))) return;
  }
}

bool Session::log_in() {
  const Login& login = *profile_.login;
  terminal_.write(fill(login.banner));
  for (int attempt = 0; attempt < login.attempts; ++attempt) {
    if (credentials_accepted(login)) return true;
    // Written after each failed attempt, the last included: three times with attempts at 3.
    // enable_accepted differs and writes its failure text once, after the last attempt.
    terminal_.write(fill(login.failure));
  }
  return false;
}

bool Session::credentials_accepted(const Login& login) {
  std::optional<std::string> user;
  // `user` is filled exactly when a username is configured, which is what lets the final
  // comparison dereference it.
  if (login.username) {
    terminal_.write(fill(login.username_prompt));
    user = terminal_.read_line();
    if (!user) throw SessionClosed{};
  }
  std::optional<std::string> secret = ask_secret(login.password_prompt);
  if (!secret) throw SessionClosed{};
  if (login.delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(login.delay));
  // Both answers are always asked for, so a wrong user name shows only as a failed login.
  return (!login.username || *user == *login.username) && *secret == login.password;
}

std::optional<std::string> Session::ask_secret(const std::string& prompt) {
  std::optional<std::string> secret;
  {
    // The inner block ends the silence before the line end below is written.
    Terminal::Silence silence(terminal_);
    terminal_.write(fill(prompt));
    secret = terminal_.read_line();
  }
  // The Enter that ended the secret was not echoed either; a device moves to the next line itself.
  if (secret && terminal_.is_tty()) terminal_.write("\n");
  return secret;
}

bool Session::execute(const std::string& line) {
  // Storage commands are tried before the profile's rules and so win over a rule with the same
  // key. An empty line just brings the prompt back.
  if (line.empty() || store_command(line)) return true;
  Resolution r = resolve(profile_, *state_, line);
  switch (r.kind) {
    case Resolution::Kind::Transition:
      return enter(*r.rule);
    case Resolution::Kind::Command:
      return answer(*r.rule);
    case Resolution::Kind::Ambiguous:
      // Without an ambiguous text the case falls through to the unknown text after the switch.
      if (!profile_.ambiguous.empty()) {
        terminal_.write(fill(profile_.ambiguous, line));
        return true;
      }
      break;
    case Resolution::Kind::Unknown:
      break;
  }
  terminal_.write(fill(profile_.unknown, line));
  return true;
}

bool Session::enter(const Rule& transition) {
  // Must precede the lookup below, since no state is called "close" and find_state would give
  // null.
  if (transition.target == kClose) return false;
  const std::optional<Enable>& enable = profile_.enable;
  // The password guards only the configured pair of states; other ways into `to` ask nothing. On
  // failure the state stays and the session goes on.
  if (enable && state_->name == enable->from && transition.target == enable->to && !enable_accepted(*enable))
    return true;
  state_ = profile_.find_state(transition.target);
  return true;
}

bool Session::enable_accepted(const Enable& enable) {
  for (int attempt = 0; attempt < enable.attempts; ++attempt) {
    std::optional<std::string> secret = ask_secret(enable.prompt);
    if (!secret) throw SessionClosed{};
    if (*secret == enable.password) return true;
  }
  terminal_.write(fill(enable.failure));
  return false;
}

bool Session::answer(Rule& command) {
  Reply& reply = command.reply;
  // A refusal returns before the counter moves and before hang or drop, so the next call still
  // gets the same output.
  if (!questions_accepted(reply)) {
    terminal_.write(fill(reply.abort));
    return true;
  }
  if (reply.delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(reply.delay));
  if (!reply.outputs.empty()) {
    // With two outputs, calls of 0, 1 and 2 pick 0, 1 and 1. The test for empty above keeps size()
    // - 1 from wrapping round.
    std::size_t pick = std::min(reply.calls, reply.outputs.size() - 1);
    write_output(reply.outputs[pick]);
  }
  ++reply.calls;
  // The output is already written at this point; once drain returns, the session ends as it does
  // for drop.
  if (reply.hang) terminal_.drain();
  return !reply.hang && !reply.drop;
}

// Each question takes one line; "n" or "no" (any case) refuses, anything else (an empty line
// included) goes on.
bool Session::questions_accepted(const Reply& reply) {
  for (const std::string& question : reply.confirm)
    if (!question_accepted(fill(question))) return false;
  return true;
}

bool Session::question_accepted(const std::string& question) {
  terminal_.write(question);
  std::optional<std::string> answer = terminal_.read_line();
  if (!answer) throw SessionClosed{};
  std::string word = dyn::unicode::ascii_lower(normalise(*answer));
  return word != "n" && word != "no";
}

// Replaces "{hostname}", "{command}" and "{word}" (the command's first word) in a profile text;
// other braces stay as they are.
std::string Session::fill(const std::string& text, const std::string& command) const {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // The lengths 10, 9 and 6 must match their placeholders. Inserted text is not scanned again,
    // so a "{word}" typed by the user stays as it is.
    if (text.compare(i, 10, "{hostname}") == 0) {
      out += profile_.hostname;
      i += 10;
    } else if (text.compare(i, 9, "{command}") == 0) {
      out += command;
      i += 9;
    } else if (text.compare(i, 6, "{word}") == 0) {
      out += command.substr(0, command.find(' '));
      i += 6;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Command output always ends its last line, so the prompt starts a line of its own.
void Session::write_output(const std::string& text) {
  // back() below needs at least one character, and an empty output should not produce a blank
  // line.
  if (text.empty()) return;
  terminal_.write(text);
  if (text.back() != '\n') terminal_.write("\n");
}

}  // namespace devsim

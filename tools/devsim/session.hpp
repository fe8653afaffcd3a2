// One session with the simulated device: the login dialog, then commands read line by line and
// answered from the profile until the peer leaves, a transition closes the session, or a fault
// (drop, hang) ends it.
#pragma once

#include <optional>
#include <string>

#include "profile.hpp"
#include "terminal.hpp"

namespace devsim {

class Session {
 public:
  Session(Profile& profile, Terminal& terminal);
  // Returns when the session is over; SessionClosed escapes when the peer goes away.
  void run();

 private:
  bool log_in();
  bool credentials_accepted(const Login& login);
  // Asks for a secret with echo off; nullopt at the end of input.
  std::optional<std::string> ask_secret(const std::string& prompt);
  // Each returns false when the session ends.
  bool execute(const std::string& line);
  bool enter(const Rule& transition);
  bool enable_accepted(const Enable& enable);
  bool answer(Rule& command);
  bool questions_accepted(const Reply& reply);
  bool question_accepted(const std::string& question);
  // The storage commands (store.hpp); false when `line` is none of them.
  bool store_command(const std::string& line);
  void copy(const std::string& source, const std::string& destination);
  void remove(const std::string& file);

  std::string fill(const std::string& text, const std::string& command = {}) const;
  void write_output(const std::string& text);

  Profile& profile_;
  Terminal& terminal_;
  StateRules* state_;
  Store store_;
};

}  // namespace devsim

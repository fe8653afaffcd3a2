// The profile a simulated device serves: prompts per state, login and enable dialogs, transitions
// between states and command tables with fault injection. Loaded from YAML and validated whole
// before the session starts, so that a wrong profile fails at once with the key at fault.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "store.hpp"

namespace dyn::re {
class Pattern;
}

namespace devsim {

// A profile that cannot be used. `key` is the dotted path of the offending entry (empty for the
// file as a whole); the text names keys and files, never a password or other value.
class ProfileError : public std::runtime_error {
 public:
  ProfileError(const std::string& key, const std::string& message)
      : std::runtime_error(key.empty() ? message : key + ": " + message) {}
};

struct Login {
  std::optional<std::string> username;  // no username question when absent
  std::string password;
  std::string username_prompt = "Username: ";
  std::string password_prompt = "Password: ";
  std::string banner;  // before the first question
  std::string failure = "% Authentication failed\n";
  int attempts = 3;
  double delay = 0;  // seconds taken to check each attempt's credentials
};

// The password asked on a transition from `from` into `to`.
struct Enable {
  std::string password;
  std::string prompt = "Password: ";
  std::string failure = "% Bad secrets\n";
  std::string from = "exec";
  std::string to = "enable";
  int attempts = 3;
};

// What a command does. Steps run in order: questions, delay, output, then hang or drop.
struct Reply {
  std::vector<std::string> outputs;  // successive calls take the next one; the last one repeats
  double delay = 0;                  // seconds before anything is written
  std::vector<std::string> confirm;  // questions, each answered by one line
  std::string abort;                 // written instead of the output when a question is refused
  bool hang = false;                 // never answers again
  bool drop = false;                 // ends the session after the output
  std::size_t calls = 0;             // how many times the command ran (selects the output)
};

// One key of a command table or of the transitions: the text as written (whitespace normalised),
// and the same text as a pattern that must match a whole command line.
struct Rule {
  std::string key;
  std::shared_ptr<dyn::re::Pattern> pattern;
  std::string target;  // transitions: the new state, or "close"
  Reply reply;         // commands
};

struct StateRules {
  std::string name;
  std::string prompt;  // with "{hostname}" still in it
  std::vector<Rule> transitions;
  std::vector<Rule> commands;
};

// The transition target that ends the session.
inline constexpr const char* kClose = "close";
// The command table that applies in every state.
inline constexpr const char* kAnyState = "any";

struct Profile {
  std::string hostname = "device";
  std::string newline = "\r\n";
  std::string initial_state;  // the first state of `prompts` unless given
  std::string greeting;       // written once before the first prompt
  std::string unknown = "% Unknown command\n";
  std::string ambiguous;  // an abbreviation that fits several commands; `unknown` when empty
  bool abbreviations = false;
  std::optional<Login> login;
  std::optional<Enable> enable;
  std::optional<StoreSettings> store;  // running configuration, copy and delete
  std::vector<StateRules> states;      // in the order of `prompts`
  std::vector<Rule> any_commands;

  StateRules* find_state(const std::string& name);
};

// Reads and validates the profile at `path`; files named by `file:` entries are read relative to
// the profile's directory. Throws ProfileError.
Profile load_profile(const std::string& path);

// A command line with surrounding blanks removed and inner runs of blanks made one space.
std::string normalise(std::string_view line);
// The words of a normalised line.
std::vector<std::string> words_of(const std::string& line);

}  // namespace devsim

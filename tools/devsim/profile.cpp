/*
 * Turns a YAML document into a Profile, checking it on the way: helpers convert one value each and
 * throw ProfileError with the key path when type or range is wrong. Loader walks the sections in a
 * fixed order, because the tables for transitions and commands look up states that the prompts
 * section creates. Sections fill structs that already hold defaults, so an absent key keeps its
 * default. normalise is shared with the session, so command keys and typed lines are compared in
 * the same spacing.
 */
#include "profile.hpp"

#include <cmath>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string_view>

#include "dyn/containers.hpp"
#include "dyn/re.hpp"
#include "dyn/yaml.hpp"

namespace devsim {
namespace {

using dyn::Dict;
using dyn::Value;

// A key path as error texts show it: plain names joined by dots, other keys quoted.
std::string join_key(const std::string& parent, const std::string& key) {
  // Capitals, blanks and pattern signs make a key not plain, and so does an empty key.
  // "commands.exec" with "show version" gives commands.exec."show version", which keeps the end of
  // a key visible when it holds dots or blanks.
  bool plain =
      !key.empty() && key.find_first_not_of("abcdefghijklmnopqrstuvwxyz_-0123456789") == std::string::npos;
  std::string part = plain ? key : "\"" + key + "\"";
  return parent.empty() ? part : parent + "." + part;
}

// The result refers into `v`, so the value must outlive it. The error names the type found and not
// the value, which may be a password; as_list and as_text do the same.
const Dict& as_map(const Value& v, const std::string& key) {
  const Dict* d = v.as<Dict>();
  if (!d) throw ProfileError(key, "must be a mapping, not " + dyn::type_name(v));
  return *d;
}

const dyn::List& as_list(const Value& v, const std::string& key) {
  const dyn::List* l = v.as<dyn::List>();
  if (!l) throw ProfileError(key, "must be a list, not " + dyn::type_name(v));
  return *l;
}

std::string as_text(const Value& v, const std::string& key) {
  if (!v.is_str()) throw ProfileError(key, "must be text (quote it), not " + dyn::type_name(v));
  return v.as_str();
}

// Keys of a mapping are texts; YAML turns some unquoted keys (yes, no, on, 1) into other types.
std::string key_text(const Value& k, const std::string& parent) {
  if (!k.is_str()) throw ProfileError(parent, "key of type " + dyn::type_name(k) + " (quote it)");
  return k.as_str();
}

bool as_flag(const Value& v, const std::string& key) {
  if (!v.is_bool()) throw ProfileError(key, "must be true or false, not " + dyn::type_name(v));
  return v.as_bool();
}

int as_count(const Value& v, const std::string& key) {
  // Range is tested on the wide value before the cast to int, so a huge number is refused rather
  // than cut down to one that fits.
  if (!v.is_int() || v.as_int() < 1 || v.as_int() > 100)
    throw ProfileError(key, "must be an integer from 1 to 100");
  return static_cast<int>(v.as_int());
}

double as_seconds(const Value& v, const std::string& key) {
  // NaN must be caught by isfinite, since both comparisons are false for it and would let it
  // through. A boolean is turned away by a test of its own, whatever is_number says of it.
  if (v.is_bool() || !v.is_number() || !std::isfinite(v.as_float()) || v.as_float() < 0 ||
      v.as_float() > 3600)
    throw ProfileError(key, "must be a number of seconds from 0 to 3600");
  return v.as_float();
}

// Refuses keys outside `allowed`, so that a misspelt "delays" is reported instead of leaving the
// default delay in force unnoticed. A new setting must be added to the list at the call as well as
// read there.
void check_keys(const Dict& d, const std::string& key, std::initializer_list<std::string_view> allowed) {
  for (auto [k, v] : d.items()) {
    std::string name = key_text(k, key);
    bool known = false;
    for (std::string_view a : allowed) known = known || a == name;
    if (!known) throw ProfileError(join_key(key, name), "unknown key");
  }
}

// Profile texts use "\n" line ends; "\r\n" in a file is read as one "\n".
std::string unix_lines(std::string text) {
  std::string out;
  out.reserve(text.size());
  // Drops a "\r" only when "\n" follows directly. A lone "\r" stays, and "\r\r\n" becomes "\r\n",
  // because the result is not scanned again.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

class Loader {
 public:
  explicit Loader(std::string path) : path_(std::move(path)) {
    // The directory is the base for files named in the profile: "lab/a.yaml" gives "lab", "a.yaml"
    // gives ".", and "/a.yaml" gives "/" since a slash at position 0 is kept.
    auto slash = path_.rfind('/');
    dir_ = slash == std::string::npos ? "." : path_.substr(0, slash == 0 ? 1 : slash);
  }

  Profile load() {
    // `top` and the pointers found in it refer into `doc`, which therefore has to live until the
    // last section is read.
    Value doc = read_yaml();
    const Dict& top = as_map(doc, "");
    check_keys(top, "",
               {"hostname", "newline", "initial_state", "greeting", "login", "enable", "prompts",
                "transitions", "commands", "unknown", "ambiguous", "abbreviations", "store"});
    Profile p;
    // Has to run before read_prompts, which picks a default initial state only if none was set
    // here.
    read_scalars(top, p);
    const Value* prompts = top.find("prompts");
    if (!prompts) throw ProfileError("prompts", "missing (at least one state with its prompt)");
    // States are added here and nowhere later in the load, so the pointers find_state hands out to
    // the sections below stay valid.
    read_prompts(*prompts, p);
    if (const Value* v = top.find("login")) p.login = read_login(*v);
    if (const Value* v = top.find("enable")) p.enable = read_enable(*v);
    if (const Value* v = top.find("transitions")) read_transitions(*v, p);
    if (const Value* v = top.find("commands")) read_commands(*v, p);
    if (const Value* v = top.find("store")) p.store = read_store(*v);
    // Comes last, when the states, the initial state and the enable settings are all in place.
    check_states(p);
    return p;
  }

 private:
  Value read_yaml() {
    try {
      return dyn::yaml::safe_load_file(path_);
    } catch (const dyn::BaseException& e) {
      // The empty key makes ProfileError show the reader's message alone, as the trouble lies with
      // the document as a whole and not with an entry.
      throw ProfileError("", e.what());
    }
  }

  static void read_scalars(const Dict& top, Profile& p) {
    auto text = [&](const char* key, std::string& field) {
      if (const Value* v = top.find(key)) field = as_text(*v, key);
    };
    text("hostname", p.hostname);
    text("newline", p.newline);
    text("initial_state", p.initial_state);
    text("greeting", p.greeting);
    text("unknown", p.unknown);
    text("ambiguous", p.ambiguous);
    // Compared exactly as given. newline must not go through unix_lines like the texts below,
    // which would turn "\r\n" into "\n".
    if (p.newline != "\r\n" && p.newline != "\n" && p.newline != "\r")
      throw ProfileError("newline", "must be \"\\r\\n\", \"\\n\" or \"\\r\"");
    if (const Value* v = top.find("abbreviations")) p.abbreviations = as_flag(*v, "abbreviations");
    p.greeting = unix_lines(p.greeting);
    p.unknown = unix_lines(p.unknown);
    p.ambiguous = unix_lines(p.ambiguous);
  }

  static void read_prompts(const Value& v, Profile& p) {
    const Dict& d = as_map(v, "prompts");
    for (auto [k, prompt] : d.items()) {
      std::string name = key_text(k, "prompts");
      // Both names have a meaning elsewhere: a transition to "close" ends the session before any
      // state is looked up, and a table named "any" goes to any_commands. A state of either name
      // could not be reached or given commands of its own.
      if (name == kAnyState || name == kClose)
        throw ProfileError(join_key("prompts", name), "reserved name, not a state");
      p.states.push_back(StateRules{name, as_text(prompt, join_key("prompts", name)), {}, {}});
    }
    if (p.states.empty()) throw ProfileError("prompts", "needs at least one state");
    // An initial_state given as empty text counts as not given, and the first prompt in the
    // mapping's order decides.
    if (p.initial_state.empty()) p.initial_state = p.states.front().name;
  }

  static Login read_login(const Value& v) {
    const Dict& d = as_map(v, "login");
    check_keys(d, "login",
               {"username", "password", "username_prompt", "password_prompt", "banner", "failure", "attempts",
                "delay"});
    Login l;
    // Left unset, username makes the session skip that question, whereas an empty text still asks
    // and expects an empty answer.
    if (const Value* u = d.find("username")) l.username = as_text(*u, "login.username");
    const Value* pw = d.find("password");
    // The password has no default, so a login section without one stops the load. An unquoted 1234
    // is refused by as_text for being a number.
    if (!pw) throw ProfileError("login.password", "missing");
    l.password = as_text(*pw, "login.password");
    optional_text(d, "login", "username_prompt", l.username_prompt);
    optional_text(d, "login", "password_prompt", l.password_prompt);
    optional_text(d, "login", "banner", l.banner);
    optional_text(d, "login", "failure", l.failure);
    if (const Value* a = d.find("attempts")) l.attempts = as_count(*a, "login.attempts");
    if (const Value* x = d.find("delay")) l.delay = as_seconds(*x, "login.delay");
    return l;
  }

  static Enable read_enable(const Value& v) {
    const Dict& d = as_map(v, "enable");
    check_keys(d, "enable", {"password", "prompt", "failure", "from", "to", "attempts"});
    Enable e;
    const Value* pw = d.find("password");
    if (!pw) throw ProfileError("enable.password", "missing");
    e.password = as_text(*pw, "enable.password");
    optional_text(d, "enable", "prompt", e.prompt);
    optional_text(d, "enable", "failure", e.failure);
    // The state names are only stored here; check_states tests them, including the defaults when
    // these keys are absent.
    optional_text(d, "enable", "from", e.from);
    optional_text(d, "enable", "to", e.to);
    if (const Value* a = d.find("attempts")) e.attempts = as_count(*a, "enable.attempts");
    return e;
  }

  StoreSettings read_store(const Value& v) {
    const Dict& d = as_map(v, "store");
    check_keys(d, "store",
               {"show", "header", "config", "config_file", "copy_prompt", "delete_prompt", "refuse"});
    StoreSettings s;
    optional_text(d, "store", "show", s.show);
    // Puts the command in the spacing that Session::run gives a typed line. The default goes
    // through this too when the key is absent.
    s.show = normalise(s.show);
    optional_text(d, "store", "header", s.header);
    optional_text(d, "store", "config", s.config);
    // Read after config, so the file's text replaces an inline one when both are given.
    if (const Value* f = d.find("config_file")) s.config = read_file(*f, "store.config_file");
    optional_text(d, "store", "copy_prompt", s.copy_prompt);
    optional_text(d, "store", "delete_prompt", s.delete_prompt);
    optional_text(d, "store", "refuse", s.refuse);
    // A configuration that is not empty ends in a line end: "hostname r1" becomes "hostname r1\n".
    // An empty one stays empty instead of turning into one blank line.
    if (!s.config.empty() && s.config.back() != '\n') s.config += '\n';
    return s;
  }

  // Leaves `field` untouched when the key is absent, which is how the struct's default survives. A
  // key present with empty text does replace the default.
  static void optional_text(const Dict& d, const std::string& parent, const char* key, std::string& field) {
    if (const Value* v = d.find(key)) field = unix_lines(as_text(*v, join_key(parent, key)));
  }

  // The rules of one table, keyed by command; `make` fills in what the value says.
  template <class Make>
  static std::vector<Rule> read_rules(const Dict& table, const std::string& key, Make make) {
    std::vector<Rule> rules;
    for (auto [k, v] : table.items()) {
      // The normalised form serves for matching, while rule_key below keeps the spelling of the
      // file so that errors show what was written.
      std::string command = normalise(key_text(k, key));
      std::string rule_key = join_key(key, key_text(k, key));
      if (command.empty()) throw ProfileError(rule_key, "empty command");
      // Different YAML keys can meet after normalising: "show  version" and "show version" both
      // become "show version", and the later one would never be chosen.
      for (const Rule& r : rules)
        if (r.key == command) throw ProfileError(rule_key, "same command as \"" + r.key + "\"");
      // The pattern is compiled while loading, so a bad expression fails here and not in the
      // middle of a session. Target and reply start empty, and `make` fills the one its table
      // uses.
      Rule rule{command, compile(command, rule_key), {}, {}};
      make(rule, v, rule_key);
      rules.push_back(std::move(rule));
    }
    return rules;
  }

  static std::shared_ptr<dyn::re::Pattern> compile(const std::string& command, const std::string& key) {
    try {
      return dyn::re::compile(command);
    } catch (const dyn::BaseException& e) {
      // Keys are read as patterns, so a command with a bare "(" does not compile; the text tells
      // the user to escape it.
      throw ProfileError(key, std::string("not a valid regular expression (escape it): ") + e.what());
    }
  }

  static StateRules& state_for(Profile& p, const std::string& name, const std::string& key) {
    StateRules* s = p.find_state(name);
    if (!s) throw ProfileError(key, "unknown state (it has no prompt)");
    return *s;
  }

  static void read_transitions(const Value& v, Profile& p) {
    const Dict& d = as_map(v, "transitions");
    for (auto [k, table] : d.items()) {
      std::string key = join_key("transitions", key_text(k, "transitions"));
      // key_text above has already refused keys that are not text, so as_str can be used directly.
      StateRules& state = state_for(p, k.as_str(), key);
      state.transitions =
          read_rules(as_map(table, key), key, [&](Rule& r, const Value& target, const std::string& rk) {
            r.target = as_text(target, rk);
            // Since targets are checked against the states here, Session::enter can use the result
            // of find_state without a null test.
            if (r.target != kClose && !p.find_state(r.target))
              throw ProfileError(rk, "unknown target state (use \"close\" to end the session)");
          });
    }
  }

  void read_commands(const Value& v, Profile& p) {
    const Dict& d = as_map(v, "commands");
    for (auto [k, table] : d.items()) {
      std::string key = join_key("commands", key_text(k, "commands"));
      auto make = [&](Rule& r, const Value& reply, const std::string& rk) {
        r.reply = read_reply(reply, rk);
      };
      // "any" is tested before state_for, which would report it as unknown because read_prompts
      // refuses a state of that name.
      if (k.as_str() == kAnyState)
        p.any_commands = read_rules(as_map(table, key), key, make);
      else
        state_for(p, k.as_str(), key).commands = read_rules(as_map(table, key), key, make);
    }
  }

  Reply read_reply(const Value& v, const std::string& key) {
    Reply r;
    // Plain text is the short form of a mapping with just `output`; delay, questions and faults
    // keep their defaults.
    if (v.is_str()) {
      r.outputs.push_back(unix_lines(v.as_str()));
      return r;
    }
    const Dict& d = as_map(v, key);
    check_keys(d, key, {"output", "file", "outputs", "delay", "confirm", "abort", "hang", "drop"});
    const Value* output = d.find("output");
    const Value* file = d.find("file");
    const Value* outputs = d.find("outputs");
    // Each pointer counts as 0 or 1, so output together with file gives 2 and is refused. A sum of
    // 0 is allowed: the command then writes nothing, which suits one that only hangs or drops.
    if (!!output + !!file + !!outputs > 1) throw ProfileError(key, "give one of output, file and outputs");
    if (output) r.outputs.push_back(unix_lines(as_text(*output, join_key(key, "output"))));
    if (file) r.outputs.push_back(read_file(*file, join_key(key, "file")));
    if (outputs) r.outputs = read_outputs(*outputs, join_key(key, "outputs"));
    if (const Value* x = d.find("delay")) r.delay = as_seconds(*x, join_key(key, "delay"));
    if (const Value* x = d.find("confirm")) r.confirm = read_questions(*x, join_key(key, "confirm"));
    if (const Value* x = d.find("abort")) r.abort = unix_lines(as_text(*x, join_key(key, "abort")));
    if (const Value* x = d.find("hang")) r.hang = as_flag(*x, join_key(key, "hang"));
    if (const Value* x = d.find("drop")) r.drop = as_flag(*x, join_key(key, "drop"));
    if (r.hang && r.drop) throw ProfileError(key, "hang and drop exclude each other");
    return r;
  }

  static std::vector<std::string> read_questions(const Value& v, const std::string& key) {
    // A single text counts as a list of one question. In a list, errors carry the position from 0,
    // as in "confirm.1" for the second question.
    if (v.is_str()) return {unix_lines(v.as_str())};
    std::vector<std::string> out;
    const dyn::List& l = as_list(v, key);
    for (std::size_t i = 0; i < l.size(); ++i)
      out.push_back(unix_lines(as_text(l.items[i], join_key(key, std::to_string(i)))));
    if (out.empty()) throw ProfileError(key, "empty list");
    return out;
  }

  // Texts and files may be mixed, and their order is kept because Session::answer picks by
  // position. An empty list is an error, unlike leaving the key out.
  std::vector<std::string> read_outputs(const Value& v, const std::string& key) {
    const dyn::List& l = as_list(v, key);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < l.size(); ++i) {
      std::string item_key = join_key(key, std::to_string(i));
      const Value& item = l.items[i];
      if (item.is_str()) {
        out.push_back(unix_lines(item.as_str()));
        continue;
      }
      const Dict& d = as_map(item, item_key);
      check_keys(d, item_key, {"file"});
      const Value* f = d.find("file");
      if (!f) throw ProfileError(item_key, "needs text or a mapping with file");
      out.push_back(read_file(*f, join_key(item_key, "file")));
    }
    if (out.empty()) throw ProfileError(key, "empty list");
    return out;
  }

  // Output files live beside the profile: a name may not leave its directory.
  std::string read_file(const Value& v, const std::string& key) {
    std::string name = as_text(v, key);
    if (name.empty() || name.front() == '/')
      throw ProfileError(key, "must be a path relative to the profile");
    std::istringstream parts(name);
    // Compares whole parts between slashes, so "logs/../x" is refused but "v1..2.txt" is a usable
    // name.
    for (std::string part; std::getline(parts, part, '/');)
      if (part == "..") throw ProfileError(key, "must not contain \"..\"");
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    if (!in) throw ProfileError(key, "cannot read " + dir_ + "/" + name);
    std::ostringstream text;
    // Inserting an empty file's buffer sets the fail bit on `text`, but str() still gives an empty
    // string, so an empty file reads as empty output.
    text << in.rdbuf();
    return unix_lines(text.str());
  }

  static void check_states(Profile& p) {
    if (!p.find_state(p.initial_state))
      throw ProfileError("initial_state", "unknown state (it has no prompt)");
    // from and to default to "exec" and "enable", so a profile with an enable section but other
    // state names must set both, or it is refused here.
    if (p.enable) {
      if (!p.find_state(p.enable->from))
        throw ProfileError("enable.from", "unknown state (it has no prompt)");
      if (!p.find_state(p.enable->to)) throw ProfileError("enable.to", "unknown state (it has no prompt)");
    }
  }

  std::string path_;
  std::string dir_;
};

}  // namespace

// The pointer leads into `states` and goes stale when that vector grows. Callers handle the null
// for an unknown name, or rely on the checks made while loading.
StateRules* Profile::find_state(const std::string& name) {
  for (StateRules& s : states)
    if (s.name == name) return &s;
  return nullptr;
}

std::string normalise(std::string_view line) {
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Trailing blanks leave an empty last word, which is skipped, so no space is added at the end:
    // "  show \t ver " gives "show ver". Only spaces and tabs separate words.
    if (i > start) {
      if (!out.empty()) out += ' ';
      out.append(line.substr(start, i - start));
    }
  }
  return out;
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    if (end > start) words.push_back(line.substr(start, end - start));
    // Steps past the space, and past the end after the last word, which stops the loop: for "show
    // version" start goes 0, 5, 13, and 13 exceeds the length of 12.
    start = end + 1;
  }
  return words;
}

Profile load_profile(const std::string& path) {
  return Loader(path).load();
}

}  // namespace devsim

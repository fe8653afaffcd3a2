/*
 * Declares command-line arguments, parses words against them and lays out the usage and help
 * texts. A declaration is checked and stored as an Action in the parser's list, which both parsing
 * and help read. A parse turns the words into a string of one letter per word and matches regular
 * expressions for the arguments' word counts against it, so the length of a match is a number of
 * words. Values land in a Namespace and unclaimed words are returned as extras. Bad input leaves
 * the parse as ArgumentError, which becomes usage, a message and SystemExit(2).
 */
#include "tolvar/cmdline/argparse.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "dyn/containers.hpp"
#include "dyn/numtext.hpp"
#include "dyn/re.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "tolvar/cmdline/argv.hpp"

namespace tolvar::cli {

using dyn::Value;

namespace {

constexpr const char* kModule = "argparse";

// The type is tested first because nargs may also be None or an integer.
bool is_text(const Value& v, std::string_view text) {
  return v.is_str() && v.as_str() == text;
}

using dyn::unicode::join;

// The width of help output: the terminal's (COLUMNS first), 80 when unknown, minus 2.
std::size_t help_width() {
  std::size_t columns = 80;
  if (const char* env = std::getenv("COLUMNS"); env && *env) {
    // atoi gives 0 for text that is no number, and that ends in the minimum width of 11 below.
    columns = static_cast<std::size_t>(std::max(std::atoi(env), 0));
  } else {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) columns = ws.ws_col;
  }
  // 80 columns give 78. The test comes before the subtraction, so small unsigned values cannot
  // wrap around.
  return columns > 13 ? columns - 2 : 11;
}

// White space collapsed to single blanks, then wrapped to `width`.
std::vector<std::string> split_lines(std::string_view text, std::size_t width) {
  std::string flat = dyn::re::sub("\\s+", " ", text);
  return dyn::unicode::wrap(dyn::unicode::strip(flat), width);
}

// --- Declaration -----------------------------------------------------------------------------

std::string dest_of(const std::vector<std::string>& option_strings) {
  // The first long option names the destination, otherwise the first option string does: {"-n",
  // "--dry-run"} gives "dry_run" and {"-x"} gives "x". The length test skips a bare "--".
  auto it = std::find_if(option_strings.begin(), option_strings.end(),
                         [](const std::string& s) { return s.size() > 2 && s.starts_with("--"); });
  std::string dest = it != option_strings.end() ? *it : option_strings.front();
  dest.erase(0, dest.find_first_not_of('-'));
  std::replace(dest.begin(), dest.end(), '-', '_');
  return dest;
}

bool takes_no_word(std::string_view kind) {
  return kind == "store_const" || kind == "store_true" || kind == "store_false" || kind == "count" ||
         kind == "help" || kind == "version";
}

// Fills in what the action kind implies. It must run before check_nargs, which accepts a count of
// 0 just for the kinds that are set to 0 here.
void apply_action_defaults(Action& a, ArgSpec& decl) {
  if (a.kind == "store_true" || a.kind == "store_false") {
    bool on = a.kind == "store_true";
    a.const_value = on;
    // A default given in the declaration wins; otherwise store_true starts as false and
    // store_false as true.
    a.default_value = decl.default_value.value_or(Value(!on));
  } else if (a.kind == "help" || a.kind == "version") {
    // The marker keeps parse from storing a default for help and version, which leave no value in
    // the namespace.
    a.dest = decl.dest.empty() ? "==SUPPRESS==" : a.dest;
    if (a.help.empty())
      a.help =
          a.kind == "help" ? "show this help message and exit" : "show program's version number and exit";
  }
  if (takes_no_word(a.kind)) a.nargs = 0;
}

void check_nargs(const Action& a) {
  static const char* known[] = {"store",  "store_const", "store_true", "store_false",
                                "append", "count",       "help",       "version"};
  if (std::find(std::begin(known), std::end(known), a.kind) == std::end(known))
    throw dyn::ValueError("unknown action \"" + a.kind + "\"");
  const Value& n = a.nargs;
  // is_int guards as_int, since nargs may hold text. Negative counts are refused, which the casts
  // to size_t elsewhere rely on.
  bool valid =
      n.is_none() || (n.is_int() && n.as_int() >= 0) || is_text(n, "?") || is_text(n, "*") || is_text(n, "+");
  if (!valid) throw dyn::ValueError("invalid nargs value");
  if (n.is_int() && n.as_int() == 0 && !takes_no_word(a.kind))
    throw dyn::ValueError(
        "nargs for store actions must be != 0; if you have nothing to store, actions such "
        "as store true or store const may be more appropriate");
}

// Optional fields record that a keyword was given, even with the value None. This matters for
// `default`: a '*' positional with default=None is not required, while one without the keyword is.
ArgSpec decl_from_kwargs(dyn::Kwargs& kw) {
  ArgSpec decl;
  for (auto& [name, value] : kw) {
    if (name == "action")
      decl.action = dyn::str(value);
    else if (name == "nargs")
      decl.nargs = value;
    else if (name == "const")
      decl.const_value = value;
    else if (name == "default")
      decl.default_value = value;
    else if (name == "type")
      decl.type = value;
    else if (name == "choices")
      decl.choices = dyn::iterate(value);
    else if (name == "required")
      decl.required = dyn::truthy(value);
    else if (name == "help")
      decl.help = value.is_none() ? "" : dyn::str(value);
    else if (name == "metavar")
      decl.metavar = value.is_none() ? std::nullopt : std::optional(dyn::str(value));
    else if (name == "dest")
      decl.dest = dyn::str(value);
    else if (name == "version")
      decl.version = dyn::str(value);
    else
      throw dyn::TypeError("__init__() got an unexpected keyword argument '" + name + "'");
  }
  return decl;
}

// --- Value names and invocations (the help layout) -------------------------------------------

std::string metavar_of(const Action& a) {
  // An explicit value name wins, then the choices, as in "{a,b}", and last the destination, in
  // upper case for options.
  if (a.metavar) return *a.metavar;
  if (!a.choices.empty()) {
    std::vector<std::string> names;
    for (const Value& c : a.choices) names.push_back(dyn::str(c));
    return "{" + join(names, ",") + "}";
  }
  if (a.positional()) return a.dest;
  return dyn::unicode::upper(a.dest);
}

std::string format_args(const Action& a) {
  std::string m = metavar_of(a);
  const Value& n = a.nargs;
  if (n.is_none()) return m;
  if (is_text(n, "?")) return "[" + m + "]";
  if (is_text(n, "*")) return "[" + m + " ...]";
  if (is_text(n, "+")) return m + " [" + m + " ...]";
  // A count repeats the name: nargs 2 with FILE gives "FILE FILE".
  return join(std::vector<std::string>(static_cast<std::size_t>(n.as_int()), m), " ");
}

bool takes_words(const Action& a) {
  return !(a.nargs.is_int() && a.nargs.as_int() == 0);
}

// The value names are repeated after each spelling, as in "-o FILE, --output FILE", while a flag
// gives "-v, --verbose".
std::string invocation(const Action& a) {
  if (a.positional()) return metavar_of(a);
  if (!takes_words(a)) return join(a.option_strings, ", ");
  std::string args = format_args(a);
  std::vector<std::string> parts;
  for (const std::string& o : a.option_strings) parts.push_back(o + " " + args);
  return join(parts, ", ");
}

std::string usage_part(const Action& a) {
  if (a.positional()) return format_args(a);
  // Usage shows just the first spelling, so the order of the names in the declaration matters.
  std::string part = a.option_strings.front();
  // An empty value name leaves no blank inside the brackets: "[--archive-dir]".
  if (std::string args = takes_words(a) ? format_args(a) : ""; !args.empty()) part += " " + args;
  return a.required ? part : "[" + part + "]";
}

// The usage parts laid out on lines of `width`, the first after `prefix`, the rest under `indent`.
std::vector<std::string> usage_lines(const std::vector<std::string>& parts, std::size_t indent,
                                     std::size_t width, std::optional<std::size_t> prefix = std::nullopt) {
  std::vector<std::string> lines, line;
  // Starts one below the indent because each part below adds its size plus one blank, and the
  // first part has no blank before it. With indent 7 a part of 5 gives 6 + 6 = 12, the true length
  // of the line.
  std::size_t line_len = prefix ? *prefix - 1 : indent - 1;
  std::string pad(indent, ' ');
  for (const std::string& part : parts) {
    // A part wider than the line still gets a line of its own; without the second test an empty
    // line would be pushed before it.
    if (line_len + 1 + part.size() > width && !line.empty()) {
      lines.push_back(pad + join(line, " "));
      line.clear();
      line_len = indent - 1;
    }
    line.push_back(part);
    line_len += part.size() + 1;
  }
  if (!line.empty()) lines.push_back(pad + join(line, " "));
  // The first line follows "usage: ", which the caller adds, so its padding is removed again.
  if (prefix && !lines.empty()) lines[0].erase(0, indent);
  return lines;
}

// "%(prog)s" and "%(default)s" filled in, "%%" made "%".
std::string expand_help(const Action& a, const std::string& prog) {
  std::string text = dyn::unicode::replace(a.help, "%(prog)s", prog);
  text = dyn::unicode::replace(text, "%(default)s", dyn::str(a.default_value));
  return dyn::unicode::replace(text, "%%", "%");
}

void format_action(std::string& out, const Action& a, const std::string& prog, std::size_t width,
                   std::size_t help_position) {
  constexpr std::size_t indent = 2;
  // The help column keeps at least 11 characters, even if that makes the lines longer than a very
  // narrow terminal.
  std::size_t help_width = std::max<std::size_t>(width > help_position ? width - help_position : 0, 11);
  // help_position is at least 4 whenever there is an action to show, as format_help computes it,
  // so this cannot go below zero.
  std::size_t action_width = help_position - indent - 2;
  std::string header = invocation(a);
  std::vector<std::string> lines;
  if (!a.help.empty()) lines = split_lines(expand_help(a, prog), help_width);
  out += std::string(indent, ' ');
  if (lines.empty()) {
    out += header + "\n";
    return;
  }
  // With help_position 24 the action width is 20: a header of 20 characters keeps its help on the
  // same line after two blanks, and one of 21 sends it to the next line.
  if (header.size() <= action_width) {
    out += header + std::string(action_width - header.size() + 2, ' ') + lines[0] + "\n";
  } else {
    out += header + "\n" + std::string(help_position, ' ') + lines[0] + "\n";
  }
  for (std::size_t i = 1; i < lines.size(); ++i) out += std::string(help_position, ' ') + lines[i] + "\n";
}

// A paragraph of the help (description, epilog): white space collapsed, wrapped, then a blank line.
std::string format_text(std::string_view text, std::size_t width) {
  if (text.empty()) return {};
  std::vector<std::string> lines = split_lines(text, width);
  return lines.empty() ? std::string() : join(lines, "\n") + "\n\n";
}

// Runs of blank lines made one, no line break at either end, one at the end.
std::string tidy(std::string help) {
  help = dyn::re::sub("\n\n\n+", "\n\n", help);
  std::size_t first = help.find_first_not_of('\n');
  // Text made of nothing but line breaks, or empty text, becomes a single line break.
  if (first == std::string::npos) return "\n";
  help = help.substr(first, help.find_last_not_of('\n') - first + 1);
  return help + "\n";
}

void write(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// The pattern of words that each nargs takes, over the word classes 'A' (argument), 'O' (option)
// and '-' (the "--" that ends options). Options match without the "--".
std::string nargs_pattern(const Action& a) {
  // Group 1 spans the words taken. A positional with nargs 2 gives "(-*A-*A-*)", which also lets a
  // "--" stand between its words; an option with nargs 2 gives "(AA)", and a flag with nargs 0
  // gives "()", which matches without taking a word.
  const Value& n = a.nargs;
  std::string p;
  if (n.is_none())
    p = "(-*A-*)";
  else if (is_text(n, "?"))
    p = "(-*A?-*)";
  else if (is_text(n, "*"))
    p = "(-*[A-]*)";
  else if (is_text(n, "+"))
    p = "(-*A[A-]*)";
  else
    p = "(-*" + join(std::vector<std::string>(static_cast<std::size_t>(n.as_int()), "A"), "-*") + "-*)";
  if (!a.positional()) {
    // Two steps are needed: the first drops the optional "--" runs, the second the '-' inside a
    // class, so that "(-*[A-]*)" becomes "([A]*)".
    p = dyn::unicode::replace(p, "-*", "");
    p = dyn::unicode::replace(p, "-", "");
  }
  return p;
}

// '*' has no case here because its pattern also matches zero words and so cannot fail. What
// reaches the last line is an integer count.
std::string count_error(const Action& a) {
  const Value& n = a.nargs;
  if (n.is_none()) return "expected one argument";
  if (is_text(n, "?")) return "expected at most one argument";
  if (is_text(n, "+")) return "expected at least one argument";
  Value count = n;
  return "expected " + dyn::str(count) + (n.as_int() == 1 ? " argument" : " arguments");
}

}  // namespace

DYN_DEFINE_ERROR(ArgumentError, "argparse", dyn::Exception)
DYN_DEFINE_ERROR(ArgumentTypeError, "argparse", dyn::Exception)
dyn::Class* Namespace::class_object() {
  static dyn::Class* c = dyn::Class::builtin("Namespace", kModule, {dyn::Object::class_object()},
                                             [] { return std::make_shared<Namespace>(); });
  return c;
}
dyn::Class* ArgumentParser::class_object() {
  static dyn::Class* c = dyn::Class::builtin("ArgumentParser", kModule, {dyn::Object::class_object()},
                                             [] { return std::make_shared<ArgumentParser>(); });
  return c;
}

// The base class is built first and copies the message, so moving it into the field afterwards is
// fine.
ArgumentError::ArgumentError(std::string argument_name, std::string message)
    : dyn::Exception(dyn::Args{Value(message)}),
      argument_name_(std::move(argument_name)),
      message_(std::move(message)) {}

std::string ArgumentError::text() const {
  if (argument_name_.empty()) return message_.empty() ? dyn::Exception::text() : message_;
  return "argument " + argument_name_ + ": " + message_;
}

// Gives the name used in errors, such as "-n/--num" for an option.
std::string Action::display_name() const {
  if (!positional()) return join(option_strings, "/");
  return metavar ? *metavar : dest;
}

// --- Namespace -------------------------------------------------------------------------------

bool Namespace::has(std::string_view dest) {
  // Looks at the attributes set on this namespace only, whereas get goes through the general
  // attribute lookup.
  return own_attrs()->find(Value(dest)) != nullptr;
}

Value Namespace::get(std::string_view dest) {
  return getattribute(dest);
}

void Namespace::set(std::string_view dest, Value value) {
  own_attrs()->set(Value(dest), std::move(value));
}

void Namespace::repr_into(std::string& out) {
  out += "Namespace(";
  bool first = true;
  for (auto [key, value] : own_attrs()->items()) {
    if (!first) out += ", ";
    first = false;
    out += key.as_str() + "=";
    dyn::repr_into(out, value);
  }
  out += ")";
}

// Namespaces are equal when their attributes are; a value of another type is unequal, not an
// error.
bool Namespace::equals(const Value& other) {
  auto* o = other.as<Namespace>();
  if (!o) return false;
  return o == this || own_attrs()->equals(o->own_attrs()->self());
}

// One shared function object whose name is "int", so that a failed conversion reads "invalid int
// value: 'x'". A value that is already an integer passes through unchanged.
Value int_type() {
  static const Value f = dyn::Function::make("int", {dyn::Param{"x"}}, [](dyn::Args& a) -> Value {
    if (a[0].is_int()) return a[0];
    return dyn::parse_int(a[0].as_str());
  });
  return f;
}

// --- ArgumentParser: declaration ---------------------------------------------------------------

ArgumentParser::ArgumentParser(std::string prog_, std::string usage_, std::string description_,
                               std::string epilog_, bool add_help)
    : prog(std::move(prog_)),
      usage(std::move(usage_)),
      description(std::move(description_)),
      epilog(std::move(epilog_)) {
  // Falls back to the last component of the program path. Without a slash, rfind gives npos, and
  // npos + 1 wraps to 0, which keeps the whole word.
  if (prog.empty() && !argv().empty()) prog = argv().front().substr(argv().front().rfind('/') + 1);
  if (add_help) add_argument({"-h", "--help"}, {.action = "help"});
}

// Compares whole option strings; abbreviations are handled in option_tuples. The result points
// into the parser's own list, and null means no such option.
Action* ArgumentParser::find_option(std::string_view option_string) {
  for (Action& a : actions_)
    if (std::find(a.option_strings.begin(), a.option_strings.end(), option_string) != a.option_strings.end())
      return &a;
  return nullptr;
}

void ArgumentParser::add_argument(std::vector<std::string> names, dyn::Kwargs kw) {
  add_argument(std::move(names), decl_from_kwargs(kw));
}

// The action is built and checked completely before it is stored, so a declaration that throws
// leaves the parser as it was.
void ArgumentParser::add_argument(std::vector<std::string> names, ArgSpec decl) {
  if (names.empty()) throw dyn::ValueError("add_argument() needs a name or option strings");
  Action a;
  // The first name alone decides between a positional and an option; the branches below then
  // refuse a mixture.
  bool positional = !names.front().starts_with('-');
  if (positional) {
    if (names.size() > 1)
      throw dyn::ValueError("invalid option string '" + names.front() + "': must start with a character '-'");
    if (!decl.dest.empty()) throw dyn::ValueError("dest supplied twice for positional argument");
    a.dest = names.front();
  } else {
    for (const std::string& n : names)
      if (!n.starts_with('-'))
        throw dyn::ValueError("invalid option string '" + n + "': must start with a character '-'");
    a.option_strings = names;
    // An explicit dest lets several options write to the same attribute.
    a.dest = decl.dest.empty() ? dest_of(names) : decl.dest;
  }
  a.kind = decl.action;
  a.nargs = decl.nargs;
  a.const_value = decl.const_value.value_or(dyn::None);
  a.default_value = decl.default_value.value_or(dyn::None);
  a.type = decl.type;
  a.choices = decl.choices;
  a.help = decl.help;
  a.metavar = decl.metavar;
  a.version = decl.version;
  a.group = decl.group;
  apply_action_defaults(a, decl);
  check_nargs(a);
  if (!a.type.is_none() && !dyn::callable(a.type))
    throw dyn::ValueError(dyn::repr(a.type) + " is not callable");
  if (positional && decl.required) throw dyn::TypeError("'required' is an invalid argument for positionals");
  // As in the language, a '*' positional without a default counts as required; it is matched
  // (possibly with no word) at the latest after the last option, so it never goes missing.
  bool optional_positional = is_text(a.nargs, "?") || (is_text(a.nargs, "*") && decl.default_value);
  a.required = positional ? !optional_positional : decl.required.value_or(false);
  // Spellings must be unique across actions, because find_option returns the first match and a
  // later duplicate could not be reached.
  for (const std::string& o : a.option_strings)
    if (find_option(o)) throw ArgumentError(a.display_name(), "conflicting option string: " + o);
  actions_.push_back(std::move(a));
}

// --- ArgumentParser: parsing -------------------------------------------------------------------

// One parse of an argument list: the language's argparse algorithm, word class by word class.
class ArgumentParser::Run {
 public:
  // The parser, the words and the namespace are held by reference and must outlive the run.
  Run(ArgumentParser& parser, const std::vector<std::string>& words, Namespace& ns)
      : parser_(parser), words_(words), ns_(ns) {}

  // The order matters: defaults go in first so that actions can build on them, classification must
  // finish before word counts can be matched, and defaults are converted last, when it is known
  // which arguments were given. An object serves one parse, since the extras are moved out at the
  // end.
  std::vector<std::string> parse() {
    // A name already in the namespace keeps its value, so a caller can pass in a filled namespace.
    for (const Action& a : parser_.actions_)
      if (a.dest != "==SUPPRESS==" && !ns_.has(a.dest)) ns_.set(a.dest, a.default_value);
    classify();
    for (std::size_t i = 0; i < parser_.actions_.size(); ++i)
      if (parser_.actions_[i].positional()) positionals_.push_back(i);
    consume_all();
    finish_defaults();
    return std::move(extras_);
  }

 private:
  // A word recognised as an option, with the spelling it matched.
  struct OptionTuple {
    Action* action = nullptr;  // null for an option the parser does not know
    std::string option_string;
    // The value joined to the option. "--out=" gives an empty text, which is a value; nullopt
    // means that none was joined.
    std::optional<std::string> explicit_arg;
  };

  // Writes one letter per word, so an index into pattern_ is also an index into words_. The words
  // -o f x -- -y, with -o declared, give "OAA-A": after "--" even -y is an argument.
  void classify() {
    bool options_ended = false;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      const std::string& w = words_[i];
      if (options_ended) {
        pattern_ += 'A';
      } else if (w == "--") {
        pattern_ += '-';
        options_ended = true;
      } else if (auto t = parse_optional(w)) {
        options_[i] = std::move(*t);
        pattern_ += 'O';
      } else {
        pattern_ += 'A';
      }
    }
  }

  static bool looks_like_negative_number(std::string_view word) {
    // Accepts "-5", "-1.5" and "-.5", but not "-5." or "-1e3".
    return static_cast<bool>(dyn::re::match("^-\\d+$|^-\\d*\\.\\d+$", word));
  }

  // When the parser declares an option such as "-1", words like "-5" are read as options instead
  // of negative numbers.
  bool has_negative_number_options() const {
    return std::any_of(parser_.actions_.begin(), parser_.actions_.end(), [](const Action& a) {
      return std::any_of(a.option_strings.begin(), a.option_strings.end(), looks_like_negative_number);
    });
  }

  // Decides whether a word is an option; nullopt makes it an argument. Exact spellings are tried
  // first, then "name=value", then abbreviations and joined short options, so a full name is not
  // reported as ambiguous with a longer one.
  std::optional<OptionTuple> parse_optional(const std::string& w) {
    if (w.empty() || w[0] != '-') return std::nullopt;
    if (Action* a = parser_.find_option(w)) return OptionTuple{a, w, std::nullopt};
    // A lone "-" is an ordinary argument unless it was declared as an option.
    if (w.size() == 1) return std::nullopt;
    if (auto eq = w.find('='); eq != std::string::npos)
      if (Action* a = parser_.find_option(std::string_view(w).substr(0, eq)))
        return OptionTuple{a, w.substr(0, eq), w.substr(eq + 1)};
    std::vector<OptionTuple> found = option_tuples(w);
    if (found.size() > 1) {
      std::vector<std::string> names;
      for (const OptionTuple& t : found) names.push_back(t.option_string);
      // error throws SystemExit, so parsing ends here.
      parser_.error("ambiguous option: " + w + " could match " + join(names, ", "));
    }
    if (found.size() == 1) return found.front();
    if (looks_like_negative_number(w) && !has_negative_number_options()) return std::nullopt;
    // A word with a blank in it that matched no option is taken as an argument, such as a quoted
    // text that begins with a dash.
    if (w.find(' ') != std::string::npos) return std::nullopt;
    // An unknown option is kept with a null action, and consume_optional moves it to the extras.
    return OptionTuple{nullptr, w, std::nullopt};
  }

  // The options that a word may abbreviate: long options by prefix, a short option with its value
  // (or further flags) joined to it.
  std::vector<OptionTuple> option_tuples(const std::string& w) {
    std::vector<OptionTuple> found;
    bool long_form = w.size() > 1 && w[1] == '-';
    std::string prefix = w;
    std::optional<std::string> explicit_arg;
    if (long_form) {
      // Only long forms are split here: "--verb=2" searches for the prefix "--verb" and keeps "2"
      // as the value.
      if (auto eq = w.find('='); eq != std::string::npos) {
        prefix = w.substr(0, eq);
        explicit_arg = w.substr(eq + 1);
      }
    }
    for (Action& a : parser_.actions_) {
      for (const std::string& o : a.option_strings) {
        // For "-n5" the first two characters match the option "-n" and "5" becomes its joined
        // value.
        if (!long_form && o == w.substr(0, 2))
          found.push_back({&a, o, w.substr(2)});
        else if (parser_.allow_abbrev && o.starts_with(prefix))
          found.push_back({&a, o, explicit_arg});
      }
    }
    return found;
  }

  // Returns how many words the option takes from the start of `pattern`. An option that needs a
  // value but is followed by another option sees 'O' first, does not match, and raises the count
  // error.
  std::size_t match_argument(const Action& a, std::string_view pattern) {
    dyn::re::MatchView m = dyn::re::match(nargs_pattern(a), pattern);
    if (!m) throw ArgumentError(a.display_name(), count_error(a));
    return m.group(1).size();
  }

  // How many words each of the leading positionals takes: as many positionals as can match.
  std::vector<std::size_t> match_positionals(std::string_view pattern) {
    // Starts with all waiting positionals and drops the last one until the joined pattern matches.
    // For a '+' positional followed by a single one, "AAA" gives the counts 2 and 1: the regular
    // expression gives back a word so that the second gets its own. An empty result means that not
    // even the first can match.
    for (std::size_t n = positionals_.size(); n > 0; --n) {
      std::string joined;
      for (std::size_t i = 0; i < n; ++i) joined += nargs_pattern(parser_.actions_[positionals_[i]]);
      if (dyn::re::MatchView m = dyn::re::match(joined, pattern)) {
        std::vector<std::size_t> counts;
        for (std::size_t g = 1; g <= n; ++g) counts.push_back(m.group(g).size());
        return counts;
      }
    }
    return {};
  }

  // Without a type the word stays text. An ArgumentTypeError keeps its own message, a TypeError or
  // ValueError gets the general one below, and other errors pass through.
  Value convert(const Action& a, const std::string& word) {
    if (a.type.is_none()) return Value(word);
    try {
      return dyn::call(a.type, {Value(word)});
    } catch (const ArgumentTypeError& e) {
      throw ArgumentError(a.display_name(), e.text());
    } catch (const dyn::TypeError&) {
    } catch (const dyn::ValueError&) {
    }
    Value name = dyn::getattr(a.type, "__name__", Value(dyn::repr(a.type)));
    throw ArgumentError(a.display_name(), "invalid " + dyn::str(name) + " value: " + dyn::repr_text(word));
  }

  // Runs on the converted value, so with an integer type the choices must be integers as well.
  void check_choice(const Action& a, const Value& v) {
    if (a.choices.empty()) return;
    if (std::any_of(a.choices.begin(), a.choices.end(), [&](const Value& c) { return c == v; })) return;
    std::vector<std::string> names;
    for (const Value& c : a.choices) names.push_back(dyn::repr(c));
    throw ArgumentError(a.display_name(),
                        "invalid choice: " + dyn::repr(v) + " (choose from " + join(names, ", ") + ")");
  }

  Value values_of(const Action& a, std::vector<std::string> words) {
    // A positional's pattern may span the "--" that ends the options, so the first one is dropped
    // from its words.
    if (auto dd = std::find(words.begin(), words.end(), "--"); dd != words.end()) words.erase(dd);
    Value value;
    if (words.empty() && is_text(a.nargs, "?")) {
      // An option given without its optional value takes the const; a positional left out takes
      // its default. A text value is converted as if it had been typed.
      value = a.positional() ? a.default_value : a.const_value;
      if (value.is_str()) value = convert(a, value.as_str());
      check_choice(a, value);
    } else if (words.empty() && is_text(a.nargs, "*") && a.positional()) {
      value = a.default_value.is_none() ? Value(dyn::List::make()) : a.default_value;
      // A default that is a list is not compared with the choices, which describe single items.
      if (!value.as<dyn::List>()) check_choice(a, value);
    } else if (words.size() == 1 && (a.nargs.is_none() || is_text(a.nargs, "?"))) {
      value = convert(a, words.front());
      check_choice(a, value);
    } else {
      // A count of 1 also comes here and gives a list of one item, unlike an argument without
      // nargs, which gives the bare value.
      auto list = dyn::List::make();
      for (const std::string& w : words) list->append(convert(a, w));
      for (const Value& v : list->items) check_choice(a, v);
      value = list;
    }
    return value;
  }

  void take_action(Action& a, std::vector<std::string> words) {
    // Recorded even when no word was taken, so a '*' positional that matched nothing does not
    // count as missing in finish_defaults.
    seen_.push_back(&a);
    Value values = values_of(a, std::move(words));
    if (a.kind == "store") {
      ns_.set(a.dest, values);
    } else if (a.kind == "store_const" || a.kind == "store_true" || a.kind == "store_false") {
      ns_.set(a.dest, a.const_value);
    } else if (a.kind == "append") {
      Value current = ns_.has(a.dest) ? ns_.get(a.dest) : Value();
      // Builds a new list from the current items, because the current value may be the declared
      // default, which a later parse must find unchanged.
      auto items = dyn::List::make(current.is_none() ? std::vector<Value>{} : dyn::iterate(current));
      items->append(values);
      ns_.set(a.dest, items);
    } else if (a.kind == "count") {
      Value current = ns_.has(a.dest) ? ns_.get(a.dest) : Value();
      // Counting starts from the default: None and one -v give 1, a default of 2 gives 3.
      ns_.set(a.dest, Value((current.is_none() ? 0 : current.as_int()) + 1));
    } else if (a.kind == "help") {
      parser_.print_help(stdout);
      // exit throws, so help works even when required arguments are missing.
      parser_.exit(0);
    } else if (a.kind == "version") {
      write(stdout, dyn::unicode::replace(a.version, "%(prog)s", parser_.prog) + "\n");
      parser_.exit(0);
    }
  }

  // Handles the option word at `start` and returns the index of the first word it did not use.
  std::size_t consume_optional(std::size_t start) {
    OptionTuple t = options_.at(start);
    // Actions are collected and run after the loop, so a bad letter in joined flags raises before
    // the earlier flags have changed the namespace.
    std::vector<std::pair<Action*, std::vector<std::string>>> taken;
    std::size_t stop = start + 1;
    for (;;) {
      if (!t.action) {
        // Only the unknown option itself becomes an extra. The words after it are plain arguments,
        // which a positional may still take.
        extras_.push_back(words_[start]);
        return start + 1;
      }
      if (!t.explicit_arg) {
        // The pattern starts behind the option, so the count is a number of following words, and a
        // match stops at the next 'O'.
        std::size_t count = match_argument(*t.action, std::string_view(pattern_).substr(start + 1));
        stop = start + 1 + count;
        taken.push_back({t.action,
                         {words_.begin() + static_cast<std::ptrdiff_t>(start + 1),
                          words_.begin() + static_cast<std::ptrdiff_t>(stop)}});
        break;
      }
      // A joined value is matched as one argument word. A result of 0 means a flag, whose joined
      // text may be further flags.
      std::size_t count = match_argument(*t.action, "A");
      if (count == 1) {
        taken.push_back({t.action, {*t.explicit_arg}});
        break;
      }
      // A short flag with more letters joined to it: "-vv" is "-v -v".
      bool short_flag = count == 0 && t.option_string[1] != '-' && !t.explicit_arg->empty();
      if (!short_flag)
        throw ArgumentError(t.action->display_name(),
                            "ignored explicit argument " + dyn::repr_text(*t.explicit_arg));
      taken.push_back({t.action, {}});
      // "-vvo" first gives -v with "vo" left, then -v with "o" left, then -o with nothing joined.
      // That last option may therefore take the words that follow.
      std::string next = std::string("-") + (*t.explicit_arg)[0];
      std::string rest = t.explicit_arg->substr(1);
      Action* a = parser_.find_option(next);
      if (!a)
        throw ArgumentError(t.action->display_name(),
                            "ignored explicit argument " + dyn::repr_text(*t.explicit_arg));
      t = OptionTuple{a, next, rest.empty() ? std::nullopt : std::optional(rest)};
    }
    for (auto& [a, words] : taken) take_action(*a, std::move(words));
    return stop;
  }

  // Hands words to as many waiting positionals as can match at `start`, and returns the index
  // behind them. An unchanged index means that no word was taken, though positionals that accept
  // zero words may have been used up.
  std::size_t consume_positionals(std::size_t start) {
    std::vector<std::size_t> counts = match_positionals(std::string_view(pattern_).substr(start));
    for (std::size_t i = 0; i < counts.size(); ++i) {
      auto first = words_.begin() + static_cast<std::ptrdiff_t>(start);
      take_action(parser_.actions_[positionals_[i]], {first, first + static_cast<std::ptrdiff_t>(counts[i])});
      start += counts[i];
    }
    // Matched positionals leave the queue, so each of them is acted on once per parse.
    positionals_.erase(positionals_.begin(),
                       positionals_.begin() + static_cast<std::ptrdiff_t>(counts.size()));
    return start;
  }

  void consume_all() {
    std::size_t start = 0;
    // Options are keyed by word index in an ordered map, so the last key is the last option's
    // position.
    std::size_t last_option = options_.empty() ? 0 : options_.rbegin()->first;
    while (!options_.empty() && start <= last_option) {
      // The loop condition keeps start at or before the last option, so lower_bound finds an entry
      // here.
      std::size_t next_option = options_.lower_bound(start)->first;
      if (start != next_option) {
        std::size_t end = consume_positionals(start);
        // After progress the position is examined again, since it may now be at an option.
        if (end > start) {
          start = end;
          continue;
        }
      }
      // Words before the next option that no positional wanted are extras. With one positional, "a
      // b -v" has "a" taken, "b" put here, and then -v handled.
      if (!options_.contains(start)) {
        extras_.insert(extras_.end(), words_.begin() + static_cast<std::ptrdiff_t>(start),
                       words_.begin() + static_cast<std::ptrdiff_t>(next_option));
        start = next_option;
      }
      start = consume_optional(start);
    }
    // Called even when no words are left, so that '?' and '*' positionals still waiting get their
    // defaults.
    std::size_t stop = consume_positionals(start);
    extras_.insert(extras_.end(), words_.begin() + static_cast<std::ptrdiff_t>(stop), words_.end());
  }

  // Missing required arguments are an error; a text default of an argument not given goes
  // through the argument's type.
  void finish_defaults() {
    // Names are collected first, so that one message reports all missing arguments.
    std::vector<std::string> missing;
    for (Action& a : parser_.actions_) {
      if (std::find(seen_.begin(), seen_.end(), &a) != seen_.end()) continue;
      if (a.required) {
        // Unlike a parse failure of one argument, this is reported through the parser directly.
        missing.push_back(a.display_name());
      } else if (a.default_value.is_str() && ns_.has(a.dest) && ns_.get(a.dest).is(a.default_value)) {
        ns_.set(a.dest, convert(a, a.default_value.as_str()));
      }
    }
    if (!missing.empty()) parser_.error("the following arguments are required: " + join(missing, ", "));
  }

  ArgumentParser& parser_;
  const std::vector<std::string>& words_;
  Namespace& ns_;
  std::string pattern_;
  // Word index to option, with an entry for each 'O' in pattern_.
  std::map<std::size_t, OptionTuple> options_;
  // Indices into the parser's actions of the positionals not yet matched, in declaration order.
  std::vector<std::size_t> positionals_;
  // Actions taken in this parse; an option given twice appears twice, which does no harm to the
  // membership test.
  std::vector<Action*> seen_;
  std::vector<std::string> extras_;
};

// Returns the namespace with the words nobody claimed. A given namespace is filled in place, and a
// null one is replaced by a new one. An ArgumentError becomes usage and SystemExit(2), while other
// exceptions pass through.
std::pair<dyn::Ref<Namespace>, std::vector<std::string>> ArgumentParser::parse_known_args(
    const std::vector<std::string>& argv, dyn::Ref<Namespace> ns) {
  if (!ns) ns = Namespace::make();
  try {
    std::vector<std::string> extras = Run(*this, argv, *ns).parse();
    return {ns, std::move(extras)};
  } catch (const ArgumentError& e) {
    error(e.text());
  }
}

dyn::Ref<Namespace> ArgumentParser::parse_args(const std::vector<std::string>& argv, dyn::Ref<Namespace> ns) {
  auto [parsed, extras] = parse_known_args(argv, std::move(ns));
  if (!extras.empty()) error("unrecognized arguments: " + join(extras, " "));
  return parsed;
}

// --- ArgumentParser: help ----------------------------------------------------------------------

std::string ArgumentParser::usage_text() const {
  // A usage text given by the command is used as it is, without wrapping, after the program name
  // is filled in.
  if (!usage.empty())
    return dyn::unicode::replace(dyn::unicode::replace(usage, "{prog}", prog), "%(prog)s", prog);
  std::vector<std::string> opt_parts, pos_parts;
  std::vector<std::string> compacted;
  for (const Action& a : actions_) {
    bool compact = std::find(compact_groups.begin(), compact_groups.end(), a.group) != compact_groups.end();
    if (!compact)
      (a.positional() ? pos_parts : opt_parts).push_back(usage_part(a));
    else if (std::find(compacted.begin(), compacted.end(), a.group) == compacted.end())
      compacted.push_back(a.group);
  }
  for (const std::string& group : compacted) opt_parts.push_back("[" + group + "]");
  std::vector<std::string> all = {prog};
  all.insert(all.end(), opt_parts.begin(), opt_parts.end());
  all.insert(all.end(), pos_parts.begin(), pos_parts.end());
  std::string text = join(all, " ");
  const std::size_t prefix = 7;  // "usage: "
  std::size_t width = help_width();
  if (prefix + text.size() <= width) return text;
  std::vector<std::string> lines;
  // With a width of 78 the limit is 58, so a program name of up to 51 characters shares its line
  // with the arguments.
  if (prefix + prog.size() <= width * 3 / 4) {
    std::size_t indent = prefix + prog.size() + 1;
    std::vector<std::string> first = {prog};
    first.insert(first.end(), opt_parts.begin(), opt_parts.end());
    // Without options the positionals follow the program name directly; otherwise they start on a
    // line of their own.
    if (opt_parts.empty()) first.insert(first.end(), pos_parts.begin(), pos_parts.end());
    lines = usage_lines(first, indent, width, prefix);
    if (!opt_parts.empty())
      for (std::string& l : usage_lines(pos_parts, indent, width)) lines.push_back(std::move(l));
  } else {
    lines = usage_lines(opt_parts, prefix, width);
    for (std::string& l : usage_lines(pos_parts, prefix, width)) lines.push_back(std::move(l));
    // A longer name stands alone on the first line, and the arguments are indented by 7, the
    // length of "usage: ".
    lines.insert(lines.begin(), prog);
  }
  return join(lines, "\n");
}

std::string ArgumentParser::format_usage() const {
  return tidy("usage: " + usage_text() + "\n\n");
}

std::string ArgumentParser::format_help() const {
  std::size_t width = help_width();
  std::size_t longest = 0;
  // The 2 added here is the indent that format_action puts before each header.
  for (const Action& a : actions_) longest = std::max(longest, invocation(a).size() + 2);
  // The help column starts at 24 at most. With a width of 78 and a longest header of 10, longest
  // is 12 and the column is 14; a width of 20 or less gives 4.
  std::size_t max_help_position =
      std::min<std::size_t>(24, std::max<std::size_t>(width > 20 ? width - 20 : 0, 4));
  std::size_t help_position = std::min(longest + 2, max_help_position);

  std::string out = "usage: " + usage_text() + "\n\n" + format_text(description, width);
  auto section = [&](const std::string& title, bool positional, const std::string& group) {
    std::string items;
    for (const Action& a : actions_)
      if (a.positional() == positional && a.group == group)
        format_action(items, a, prog, width, help_position);
    // A section without arguments leaves out its title too.
    if (!items.empty()) out += title + ":\n" + items + "\n";
  };
  section("positional arguments", true, "");
  section("options", false, "");
  std::vector<std::string> groups;
  // Named groups keep the order in which they were first used, and unlike the two sections above
  // they may mix positionals and options.
  for (const Action& a : actions_)
    if (!a.group.empty() && std::find(groups.begin(), groups.end(), a.group) == groups.end())
      groups.push_back(a.group);
  for (const std::string& group : groups) {
    std::string items;
    for (const Action& a : actions_)
      if (a.group == group) format_action(items, a, prog, width, help_position);
    out += group + ":\n" + items + "\n";
  }
  out += format_text(epilog, width);
  return tidy(std::move(out));
}

void ArgumentParser::print_usage(std::FILE* out) const {
  write(out, format_usage());
}

void ArgumentParser::print_help(std::FILE* out) const {
  write(out, format_help());
}

// Throws instead of ending the process, so destructors run and the caller decides what to do with
// the status.
void ArgumentParser::exit(int status, std::string_view message) const {
  if (!message.empty()) write(stderr, message);
  throw dyn::SystemExit(dyn::Args{Value(status)});
}

// Does not return: exit throws SystemExit with status 2, once the usage and the message are on
// standard error.
void ArgumentParser::error(std::string_view message) const {
  print_usage(stderr);
  exit(2, prog + ": error: " + std::string(message) + "\n");
}

}  // namespace tolvar::cli

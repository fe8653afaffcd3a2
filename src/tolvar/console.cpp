/*
 * Runs an interactive prompt for a small part of the language: assignments, from-imports and
 * expressions made of literals, names, attributes, subscripts and calls. interact() gets each line
 * from a LineReader and hands it to run_line(), which calls execute() and prints the value or the
 * error. A Statement parses and evaluates in one pass, so a call made early in a line has taken
 * effect even if a syntax error follows. The names dictionary is what lasts from line to line.
 * Both readers turn Ctrl-C handling on just while they read.
 */
#include "tolvar/console.hpp"

#include <editline/readline.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "dyn/containers.hpp"
#include "dyn/input.hpp"
#include "dyn/literal.hpp"
#include "dyn/module.hpp"
#include "dyn/numtext.hpp"
#include "dyn/shared_library.hpp"
#include "dyn/text.hpp"

namespace tolvar::console {

using dyn::Value;

// The language's own kind, so that its traceback line reads "SyntaxError: ...".
DYN_DEFINE_ERROR(SyntaxError, "builtins", dyn::Exception)

namespace {

// Flushed at once, because stdout and stderr are buffered apart and their texts would otherwise
// appear out of order.
void write(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// --- Built-in names -----------------------------------------------------------------------------

Value builtin(const char* name, std::function<Value(dyn::Args&, dyn::Kwargs&)> body) {
  return Value(dyn::Function::raw(name, std::move(body)));
}

const Value& only_argument(const char* name, dyn::Args& a) {
  if (a.size() != 1)
    throw dyn::TypeError(std::string(name) + "() takes exactly one argument (" + std::to_string(a.size()) +
                         " given)");
  return a[0];
}

// Sorts a new list, so the argument keeps its order; equal items stay in the order they came.
Value sorted_list(const Value& items) {
  auto list = dyn::List::make();
  for (const Value& v : dyn::iterate(items)) list->append(v);
  std::stable_sort(list->items.begin(), list->items.end(),
                   [](const Value& a, const Value& b) { return dyn::less(a, b); });
  return Value(list);
}

// primary() looks here after the user's names, so assigning to "len" hides the built-in without
// changing this shared table.
const dyn::Dict& builtins() {
  static const dyn::Ref<dyn::Dict> table = [] {
    auto t = dyn::Dict::make();
    auto add = [&](const char* name, std::function<Value(dyn::Args&, dyn::Kwargs&)> body) {
      t->set(Value(name), builtin(name, std::move(body)));
    };
    add("len", [](dyn::Args& a, dyn::Kwargs&) {
      return Value(static_cast<dyn::Int>(dyn::len(only_argument("len", a))));
    });
    add("repr", [](dyn::Args& a, dyn::Kwargs&) { return Value(dyn::repr(only_argument("repr", a))); });
    add("str", [](dyn::Args& a, dyn::Kwargs&) { return Value(a.empty() ? std::string() : dyn::str(a[0])); });
    add("type", [](dyn::Args& a, dyn::Kwargs&) { return dyn::type_of(only_argument("type", a))->self(); });
    add("dir", [](dyn::Args& a, dyn::Kwargs&) {
      auto names = dyn::List::make();
      for (const std::string& n : dyn::dir(only_argument("dir", a))) names->append(Value(n));
      return Value(names);
    });
    add("list", [](dyn::Args& a, dyn::Kwargs&) {
      auto list = dyn::List::make();
      if (!a.empty())
        for (const Value& v : dyn::iterate(a[0])) list->append(v);
      return Value(list);
    });
    add("sorted", [](dyn::Args& a, dyn::Kwargs&) { return sorted_list(only_argument("sorted", a)); });
    add("print", [](dyn::Args& a, dyn::Kwargs&) {
      write(stdout, dyn::join_str(a, " ") + "\n");
      return Value();
    });
    // Leaves by exception: SystemExit, carrying the first argument or None, passes through
    // run_line() and interact() to the console's caller.
    auto leave = [](dyn::Args& a, dyn::Kwargs&) -> Value {
      throw dyn::SystemExit(dyn::Args{a.empty() ? Value() : a[0]});
    };
    add("exit", leave);
    add("quit", leave);
    return t;
  }();
  return *table;
}

// --- Statements ---------------------------------------------------------------------------------

// Reads and evaluates one statement as it goes: a recursive descent over the line's characters.
class Statement {
 public:
  // Keeps a view of the line and a reference to the names, so both must outlive the object.
  Statement(std::string_view line, dyn::Dict& names) : s_(line), names_(names) {}

  Outcome run() {
    skip_blanks();
    if (at_end()) return {};
    std::size_t start = pos_;
    if (std::string target = read_name(); target == "from") {
      from_import();
      return {};
    } else if (!target.empty() && !is_keyword(target)) {
      skip_blanks();
      // The second character is checked so that "x == 1" is not taken for an assignment. It goes
      // back to the start as an expression, which reads x and then reports invalid syntax at
      // column 3, since there are no operators here.
      if (peek() == '=' && peek(1) != '=') {
        ++pos_;
        Value value = expression();
        // Checked before the name is set, so "x = 1 2" leaves x as it was.
        expect_end();
        names_.set(Value(target), value);
        return {};
      }
    }
    pos_ = start;
    Value value = expression();
    expect_end();
    // A None result is not shown, so print('a') does not echo "None" after its text.
    return {value, !value.is_none()};
  }

 private:
  // "from a.b import c, d": the names of a module of the module catalog (and nothing else).
  void from_import() {
    std::string module;
    // Blanks around the dots are dropped: "a . b" names the module "a.b".
    do {
      skip_blanks();
      std::string part = read_name();
      if (part.empty()) fail("module name expected");
      module += (module.empty() ? "" : ".") + part;
    } while (accept('.'));
    skip_blanks();
    if (read_name() != "import") fail("'import' expected");
    dyn::Ref<dyn::Module> loaded = dyn::import_module(module);
    do {
      skip_blanks();
      std::string name = read_name();
      if (name.empty()) fail("name expected");
      if (!dyn::hasattr(Value(loaded), name))
        throw dyn::ImportError("cannot import name '" + name + "' from '" + module + "'");
      // Names are set one by one as they are read. In "from m import a, zz" with no zz in m, a is
      // already set when the ImportError is raised.
      names_.set(Value(name), dyn::getattr(Value(loaded), name));
    } while (accept(','));
    expect_end();
  }

  static bool is_keyword(const std::string& name) {
    return name == "None" || name == "True" || name == "False";
  }

  // Columns count bytes from 1, at the point parsing has reached.
  [[noreturn]] void fail(const std::string& what) const {
    throw SyntaxError(what + " at column " + std::to_string(pos_ + 1));
  }
  bool at_end() const { return pos_ >= s_.size(); }
  // Gives NUL past the end, so callers can look ahead without a bounds check; none of them tests
  // for NUL.
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
  void skip_blanks() {
    while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  // Blanks are skipped even when the character does not match, so pos_ may have moved although the
  // result is false.
  bool accept(char c) {
    skip_blanks();
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  void expect(char c) {
    if (!accept(c)) fail(std::string("'") + c + "' expected");
  }
  void expect_end() {
    skip_blanks();
    if (!at_end()) fail("invalid syntax");
  }

  // Returns an empty string and leaves pos_ alone when no name starts here, as at "2x". The casts
  // matter: a byte above 127 is negative where char is signed, and passing that to isalpha is
  // undefined.
  std::string read_name() {
    std::size_t start = pos_;
    if (!at_end() && (std::isalpha(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_'))
      while (!at_end() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
    return std::string(s_.substr(start, pos_ - start));
  }

  // Each open bracket is one level of this recursive descent: nesting is bounded, so that no line
  // can exhaust the stack.
  class Bracket {
   public:
    // Counts brackets open at the same time, not brackets in the line: "(1)" repeated as arguments
    // stays shallow, while the 201st level of nesting fails. The destructor counts down on errors
    // too.
    explicit Bracket(Statement& s) : s_(s) {
      if (++s_.depth_ > kMaxNesting) s_.fail("too many nested parentheses");
    }
    ~Bracket() { --s_.depth_; }
    Bracket(const Bracket&) = delete;
    Bracket& operator=(const Bracket&) = delete;

   private:
    Statement& s_;
  };

  // Reads a primary, then applies suffixes from left to right: "a.b[0](1)" is a getattr, a getitem
  // and a call, with v holding the result so far. The loop keeps long chains from adding
  // recursion; only brackets go deeper.
  Value expression() {
    Value v = primary();
    while (true) {
      if (accept('.')) {
        skip_blanks();
        std::string attr = read_name();
        if (attr.empty()) fail("attribute name expected");
        v = dyn::getattr(v, attr);
      } else if (accept('[')) {
        Bracket open(*this);
        Value key = expression();
        expect(']');
        v = dyn::getitem(v, key);
      } else if (accept('(')) {
        Bracket open(*this);
        v = call(v);
      } else {
        return v;
      }
    }
  }

  // Entered with the "(" already consumed.
  Value call(const Value& f) {
    dyn::Args args;
    dyn::Kwargs kwargs;
    if (accept(')')) return dyn::call(f, std::move(args), std::move(kwargs));
    do {
      skip_blanks();
      std::size_t start = pos_;
      std::string keyword = read_name();
      skip_blanks();
      // A name before a single "=" is a keyword. Otherwise pos_ goes back to start, so the x of
      // "f(x)" is read again as an expression.
      if (!keyword.empty() && peek() == '=' && peek(1) != '=') {
        ++pos_;
        kwargs.add(keyword, expression());
      } else {
        pos_ = start;
        if (!kwargs.empty()) fail("positional argument follows keyword argument");
        args.push_back(expression());
      }
    } while (accept(','));
    expect(')');
    // Reached only once the ")" is seen, so f is not called for a malformed argument list,
    // although the arguments before the error have been evaluated.
    return dyn::call(f, std::move(args), std::move(kwargs));
  }

  Value primary() {
    skip_blanks();
    char c = peek();
    if (c == '\'' || c == '"') return text();
    // A minus or a dot starts a number only right before a digit: "-5" and ".5" are numbers, while
    // "-x" and "- 5" are invalid syntax.
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        ((c == '-' || c == '.') && std::isdigit(static_cast<unsigned char>(peek(1)))))
      return number();
    if (accept('(')) {
      Bracket open(*this);
      Value v = expression();
      expect(')');
      return v;
    }
    if (accept('[')) {
      Bracket open(*this);
      return list();
    }
    std::string name = read_name();
    if (name.empty()) fail(at_end() ? "unexpected end of line" : "invalid syntax");
    if (name == "None") return Value();
    if (name == "True") return Value(true);
    if (name == "False") return Value(false);
    // User names come before the built-ins. The three constants are settled above, so no entry in
    // names_ can replace them.
    if (const Value* v = names_.find(Value(name))) return *v;
    if (const Value* v = builtins().find(Value(name))) return *v;
    throw dyn::NameError("name '" + name + "' is not defined");
  }

  Value list() {
    auto items = dyn::List::make();
    if (accept(']')) return Value(items);
    do {
      skip_blanks();
      if (peek() == ']') break;  // a trailing comma
      items->append(expression());
    } while (accept(','));
    expect(']');
    return Value(items);
  }

  // Takes in every letter, digit, dot and underscore and leaves the judgement to the parsers:
  // "12ab" reaches parse_int whole, not as 12 with something after it.
  Value number() {
    std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    bool is_float = false;
    while (!at_end() &&
           (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.' || s_[pos_] == '_')) {
      char ch = s_[pos_];
      if (ch == '.' || ch == 'e' || ch == 'E') is_float = true;
      // In "1e-5" this steps from the "e" to the "-", and the next increment moves on to the "5".
      // Without it the scan would stop at the sign and pass on "1e".
      if ((ch == 'e' || ch == 'E') && (peek(1) == '-' || peek(1) == '+')) ++pos_;
      ++pos_;
    }
    std::string_view digits = s_.substr(start, pos_ - start);
    try {
      return is_float ? Value(dyn::parse_float(digits)) : Value(dyn::parse_int(digits));
    } catch (const dyn::ValueError&) {
      // Moved back so that the reported column is where the number starts, not where it ends.
      pos_ = start;
      fail("invalid number");
    }
  }

  // Texts are read as the language writes them, escapes and all, by the runtime's literal reader.
  Value text() {
    try {
      dyn::TextLiteral literal = dyn::read_text_literal(s_, pos_);
      pos_ = literal.end;
      return Value(std::move(literal.value));
    } catch (const dyn::ValueError& e) {
      // Keeps the literal reader's own message, without the column that fail() would add.
      throw SyntaxError(e.text());
    }
  }

  // As deep as the language's own parser lets brackets nest.
  static constexpr int kMaxNesting = 200;

  std::string_view s_;
  dyn::Dict& names_;
  std::size_t pos_ = 0;
  int depth_ = 0;  // brackets open
};

}  // namespace

// Errors pass to the caller unprinted. Position and bracket depth start afresh on each call; names
// carries over.
Outcome execute(std::string_view line, dyn::Dict& names) {
  return Statement(line, names).run();
}

namespace {

// Runs one line, showing its value or its error; only exit() and quit() end the console.
void run_line(const std::string& line, dyn::Dict& names) {
  try {
    Outcome outcome = execute(line, names);
    // Inside the try as well, because repr may run the object's own code and raise.
    if (outcome.show) write(stdout, dyn::repr(outcome.value) + "\n");
  } catch (const dyn::SystemExit&) {
    // Caught ahead of BaseException, whose handler would print it and keep the console running.
    throw;
  } catch (const dyn::BaseException& e) {
    write(stderr, dyn::format_exception(e));
  } catch (const std::exception& e) {
    write(stderr, std::string("Error: ") + e.what() + "\n");
  }
}

}  // namespace

Value interact(const std::string& banner, dyn::Dict& names, const LineReader& read_line) {
  write(stdout, banner + "\n");
  while (true) {
    std::optional<std::string> line;
    try {
      line = read_line(">>> ");
    } catch (const dyn::KeyboardInterrupt&) {
      write(stderr, "\nKeyboardInterrupt\n");
      // The interrupted line is dropped and a new prompt follows. Only an interrupt during reading
      // is handled here.
      continue;
    }
    if (!line) break;
    run_line(*line, names);
  }
  // End of input leaves the cursor right after the prompt, so what is printed next needs a new
  // line.
  write(stdout, "\n");
  return Value();
}

namespace {

volatile std::sig_atomic_t interrupted = 0;

// Does nothing but set a flag of the type that the language lets a signal handler write; the
// reader looks at it after the read returns.
extern "C" void note_interrupt(int) {
  interrupted = 1;
}

// While a line is read, Ctrl-C abandons the line (KeyboardInterrupt) instead of ending the process;
// while a statement runs, it ends the process as usual, so a hung operation can still be stopped.
class InterruptWhileReading {
 public:
  InterruptWhileReading() {
    // Cleared before the handler is installed, so a Ctrl-C from an earlier line is not counted
    // against this one.
    interrupted = 0;
    struct sigaction action = {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the read fails with EINTR
    ::sigaction(SIGINT, &action, &saved_);
  }
  // Puts back the earlier handling of SIGINT, also when the read ends in an exception.
  ~InterruptWhileReading() { ::sigaction(SIGINT, &saved_, nullptr); }
  InterruptWhileReading(const InterruptWhileReading&) = delete;
  InterruptWhileReading& operator=(const InterruptWhileReading&) = delete;

 private:
  struct sigaction saved_ = {};
};

}  // namespace

LineReader plain_reader() {
  return [](const std::string& prompt) -> std::optional<std::string> {
    InterruptWhileReading guard;
    try {
      return dyn::input(prompt);
    } catch (const dyn::EOFError&) {
      // An empty result tells interact() to stop. KeyboardInterrupt is not caught here and reaches
      // the handler there.
      return std::nullopt;
    }
  };
}

namespace {

// libedit's readline interface, loaded when a terminal session first asks for it: most runs of the
// tool never edit a line.
struct LineEditing {
  // Stays the first member: members are initialised in the order declared, and the functions below
  // are looked up in it.
  dyn::SharedLibrary lib = dyn::SharedLibrary::load({"libedit.so.2", "libedit.so"});
  DYN_LIBRARY_FUNCTION(lib, readline);
  DYN_LIBRARY_FUNCTION(lib, add_history);
  DYN_LIBRARY_FUNCTION(lib, using_history);
};

// Loading is tried once per process and the outcome is kept, so after a failure every later call
// returns null without trying again.
const LineEditing* line_editing() {
  static const std::optional<LineEditing> loaded = []() -> std::optional<LineEditing> {
    try {
      LineEditing editing;
      // Ctrl-C is the console's to handle (it abandons the line), not libedit's.
      *editing.lib.variable<int>("rl_catch_signals") = 0;
      editing.using_history();
      return editing;
    } catch (const dyn::OSError&) {
      return std::nullopt;
    }
  }();
  return loaded ? &*loaded : nullptr;
}

}  // namespace

// The first call does the loading. It has to return true before a reader from
// line_editing_reader() is used, because that reader does not test the pointer for null.
bool line_editing_available() {
  return line_editing() != nullptr;
}

LineReader line_editing_reader() {
  return [](const std::string& prompt) -> std::optional<std::string> {
    const LineEditing* editing = line_editing();
    std::fflush(stdout);
    InterruptWhileReading guard;
    char* raw = editing->readline(prompt.c_str());
    // readline gives null both for an abandoned line and for end of input; the flag set by the
    // handler tells the two apart.
    if (!raw && interrupted) throw dyn::KeyboardInterrupt();
    if (!raw) return std::nullopt;
    // The buffer comes from malloc and belongs to the caller, so the text is copied out before it
    // is freed.
    std::string line(raw);
    std::free(raw);
    // Empty lines stay out of the history; a line of blanks is still added.
    if (!line.empty()) editing->add_history(line.c_str());
    return line;
  };
}

}  // namespace tolvar::console

/*
 * Implements the `trigger` template command and the steps it shares with the `parser` one.
 * ScaffoldCase::run describes its values as questions and gives them to run_template_command,
 * which fills the gaps by asking and then renders the template once. The parsed options are the
 * shared state: ask_until_valid writes accepted answers into them, and the render context is read
 * back from the same place.
 */
#include "zavik/cli/commands/scaffoldcase.hpp"

#include <cctype>

#include "dyn/input.hpp"
#include "dyn/module.hpp"
#include "dyn/unicode.hpp"
#include "zavik/cli/commands/create.hpp"

namespace zavik::cli::commands {

using dyn::Value;
using tolvar::cli::Namespace;

namespace {

constexpr const char* kModule = "zavik.cli.commands.scaffoldcase";

dyn::logging::Logger& log() {
  static dyn::Ref<dyn::logging::Logger> logger = dyn::logging::getLogger(kModule);
  return *logger;
}

// A missing destination, None and an empty text all count as not given. The `has` test keeps `get`
// from being asked for a destination that does not exist.
bool is_given(Namespace& args, const std::string& dest) {
  Value v = args.has(dest) ? args.get(dest) : Value();
  return v.is_str() && !v.as_str().empty();
}

// Storing an accepted answer is what ends the loop, since is_given then finds it; a rejected one
// logs the question's message and asks again.
void ask_until_valid(Namespace& args, const TemplateQuestion& q, dyn::logging::Logger& log) {
  while (!is_given(args, q.dest)) {
    std::string answer = dyn::unicode::strip(dyn::input(q.prompt));
    if (q.lower_case) answer = dyn::unicode::ascii_lower(answer);
    // The empty answer needs its own test because string_in accepts it. The check sees the
    // stripped text, so " Add " is stored as "Add", while "Add vlan" is rejected for its inner
    // space.
    if (!answer.empty() && scaffoldcase::string_in(answer, scaffoldcase::ALLOWED_CHARSET()))
      args.set(q.dest, Value(answer));
    else
      log.error(q.rejection);
  }
}

}  // namespace

namespace scaffoldcase {

// Set during static initialisation, whose order between source files is not fixed, so
// template_dir() must not depend on a global of another file.
const std::string DEFAULT_COOKIE = create::template_dir() + "/trigger";

// Built on the first call and then shared: 3 signs, 26 small letters, 26 capitals and 10 digits
// make 65 characters.
const std::set<char>& ALLOWED_CHARSET() {
  static const std::set<char> charset = [] {
    std::set<char> s = {'_', '.', '-'};
    for (char c = 'a'; c <= 'z'; ++c) s.insert(c);
    for (char c = 'A'; c <= 'Z'; ++c) s.insert(c);
    for (char c = '0'; c <= '9'; ++c) s.insert(c);
    return s;
  }();
  return charset;
}

// Compares byte by byte, so with ALLOWED_CHARSET a non-ASCII letter in UTF-8 fails on its first
// byte.
bool string_in(std::string_view s, const std::set<char>& charset) {
  for (char c : s)
    if (!charset.contains(c)) return false;
  return true;
}

}  // namespace scaffoldcase

std::string template_description(const std::string& what, const std::string& location) {
  return "Create a new Zavik " + what + " from the project template at:\n" + location + "\n";
}

void run_template_command(Namespace& args, const std::vector<TemplateQuestion>& questions,
                          const std::string& location, dyn::logging::Logger& log,
                          const std::vector<std::string>& context_keys) {
  // Comes before the questions, so that a failure here does not cost the user a round of answers.
  create::checkCookiecutterStatus();
  for (const TemplateQuestion& q : questions) ask_until_valid(args, q, log);
  log.info("Generating your project...");
  tolvar::utils::projecttemplate::Context context;
  // Keys are paired with questions by position, and a question beyond the end of `context_keys`
  // keeps its destination as key. With the keys {"parser_name", "norvik_OS"}, the value of
  // question 1, `os`, is passed as "norvik_OS". The loop above leaves text in every destination,
  // which as_str() relies on.
  for (std::size_t i = 0; i < questions.size(); ++i)
    context.emplace_back(i < context_keys.size() ? context_keys[i] : questions[i].dest,
                         args.get(questions[i].dest).as_str());
  (*create::renderer())(location, true, context);
}

dyn::Class* ScaffoldCase::class_object() {
  static dyn::Class* c =
      dyn::Class::builtin("ScaffoldCase", kModule, {tolvar::cli::Subcommand::class_object()},
                          [] { return std::make_shared<ScaffoldCase>(); });
  return c;
}

ScaffoldCase::ScaffoldCase()
    : Subcommand({.name = "trigger",
                  .help = "create a new Zavik trigger from template",
                  .description = template_description("trigger", scaffoldcase::DEFAULT_COOKIE)}) {
  // The options are not required, as run asks for what is absent. Their destinations, such as
  // `trigger_name`, must stay equal to those in run's questions, or a given value would not be
  // found and would be asked for again.
  parser->add_argument({"--trigger-name"}, {.help = "name of trigger to be generated"});
  parser->add_argument({"--action"}, {.help = "action the trigger will perform"});
  parser->add_argument({"--undo-action"}, {.help = "undo action the trigger will perform"});
}

Value ScaffoldCase::run(const dyn::Ref<Namespace>& args) {
  static const std::string charset = "[A-Za-z0-9_.-]+";
  // No question sets `lower_case`, so "Add" keeps its capital, and without context keys the
  // template sees the destinations' own names.
  run_template_command(
      *args,
      {{"trigger_name",
        "Trigger Name: ", "Please provide a trigger name within the allowed character set: " + charset},
       {"action", "Action the trigger will perform (ex. Add): ",
        "Please provide the action the trigger will perform within the allowed character set: " + charset},
       {"undo_action", "Undo action the trigger will perform (ex. Remove): ",
        "Please provide the undo action the trigger will perform within the allowed character set: " +
            charset}},
      scaffoldcase::DEFAULT_COOKIE, log());
  return Value();
}

void init_scaffoldcase_module(dyn::Module& m) {
  dyn::import_module("zavik.cli.commands.create");
  m.set("ScaffoldCase", ScaffoldCase::class_object()->self());
  m.set("DEFAULT_COOKIE", Value(scaffoldcase::DEFAULT_COOKIE));
}

}  // namespace zavik::cli::commands

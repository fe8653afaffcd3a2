#include "zavik/cli/commands/shell.hpp"

#include <unistd.h>

#include "dyn/codec.hpp"
#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/cmdline/argv.hpp"
#include "tolvar/console.hpp"
#include "zavik/cli/commands/support.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/ops/utils.hpp"

namespace zavik::cli::commands {

using dyn::Value;
using tolvar::cli::Namespace;

namespace {

constexpr const char* kModule = "zavik.cli.commands.shell";
// The module of the data-only codec that reads the data file.
constexpr const char* kSerialiser = "dyn.codec";

// --testbed-file: the object-model testbed of the file. A failure becomes an argument error that
// keeps Zavik.init's message.
Value load_testbed_type() {
  static const Value type = Value(dyn::Function::make("init", {{"text"}}, [](dyn::Args& a) {
    try {
      return conf::Zavik::init(a[0]);
    } catch (const dyn::Exception& e) {
      // The error a loader failure was raised from says what is wrong with the file.
      const dyn::BaseException* why =
          e.cause ? e.cause.get() : (e.suppress_context ? nullptr : e.context.get());
      throw tolvar::cli::ArgumentTypeError(e.kind_and_text() +
                                           (why ? " (" + why->kind_and_text() + ")" : ""));
    }
  }));
  return type;
}

// The enhanced shell: line editing, when libedit loads and standard input is a terminal.
bool enhanced_shell_available() {
  return ::isatty(0) && tolvar::console::line_editing_available();
}

}  // namespace

namespace shell {

std::string language_and_version() {
#if defined(__clang__)
  const char* compiler = "Clang " __clang_version__;
#else
  const char* compiler = "GCC " __VERSION__;
#endif
  return "C++ " + std::to_string(__cplusplus) + " [" + compiler + "]";
}

std::string banner(const Value& tb_file, const std::string& pickle_file) {
  const std::string welcome = "Welcome to Tolvar Interactive Shell";
  std::string text = welcome + "\n" + std::string(welcome.size(), '=') + "\n" + language_and_version();
  text += "\n\n>>> from zavik.testbed import load\n>>> testbed = load('" + dyn::str(tb_file) + "')";
  if (!pickle_file.empty())
    text += "\n>>> with open('" + pickle_file + "', 'rb') as f:\n>>>     pickle_data = " + kSerialiser +
            ".load(f)";
  return text + "\n" + std::string(79, '-') + std::string(12, ' ');
}

}  // namespace shell

dyn::Class* ShellCommand::class_object() {
  static dyn::Class* c = dyn::Class::builtin("ShellCommand", kModule, {tolvar::cli::Command::class_object()},
                                             [] { return std::make_shared<ShellCommand>(); });
  return c;
}

ShellCommand::ShellCommand()
    : Command({.name = "shell",
               .help = "enter C++ shell, loading a Tolvar testbed file and/or serialised data",
               .description =
                   "\nEnter the typical interactive shell of the language, setting the global variables "
                   "'testbed' and 'pickle_data', containing the loaded testbed objects and the "
                   "deserialised data.\n"}) {
  parser->add_argument(
      {"--testbed-file"},
      {.type = load_testbed_type(), .help = "testbed file to load", .metavar = "FILE", .dest = "testbed"});
  parser->add_argument({"--pickle-file"},
                       {.help = "input file to unpickled into usable data", .metavar = "FILE"});
  parser->add_argument({"--no-ipython"},
                       {.action = "store_false",
                        .help = "do not use the shell with line editing, even when it is available",
                        .dest = "ipython"});
}

dyn::Ref<Namespace> ShellCommand::parse_args(const std::vector<std::string>& argv) {
  return parse_args_keeping_unknown(*this, argv);
}

Value ShellCommand::run(const dyn::Ref<Namespace>& args) {
  Value testbed = args->get("testbed");
  Value tb_file = testbed.is_none() ? Value() : dyn::getattr(testbed, "testbed_file");
  Value pickle_file = args->get("pickle_file");
  std::string data_path = pickle_file.is_str() ? pickle_file.as_str() : std::string();
  // Read by the data-only codec: a file can only ever give plain values and registered objects. The
  // classes that a run's profile files hold are registered first, as the run registers them.
  Value pickle_data;
  if (!data_path.empty()) {
    ops::prepare_decoding();
    pickle_data = dyn::codec::load(data_path);
  }
  std::string text = shell::banner(tb_file, data_path);

  auto names = dyn::Dict::make();
  names->set(Value("testbed"), testbed);
  names->set(Value("pickle_data"), pickle_data);
  if (dyn::truthy(args->get("ipython")) && enhanced_shell_available()) {
    tolvar::cli::argv().resize(std::min<std::size_t>(tolvar::cli::argv().size(), 1));
    return tolvar::console::interact(text, *names, tolvar::console::line_editing_reader());
  }
  return tolvar::console::interact(text, *names, tolvar::console::plain_reader());
}

void init_shell_module(dyn::Module& m) {
  m.set("ShellCommand", ShellCommand::class_object()->self());
}

void init_testbed_module(dyn::Module& m) {
  m.set("load", Value(dyn::Function::make("load", {{"testbed"}},
                                          [](dyn::Args& a) { return conf::Zavik::init(a[0]); })));
}

}  // namespace zavik::cli::commands

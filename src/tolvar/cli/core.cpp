/*
 * Drives a whole program run, from the process arguments to the exit status. The first word
 * selects a plug-in entry, its command is loaded and given its program name, and its main gets the
 * remaining words. Results, SystemExit, interrupts and other errors are each mapped to a number in
 * one place, so a command may simply return or throw.
 */
#include "tolvar/cli/core.hpp"

#include <algorithm>
#include <cstdio>

#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/text.hpp"
#include "tolvar/cli/base.hpp"
#include "tolvar/cmdline/argv.hpp"
#include "tolvar/cmdline/entrypoints.hpp"

namespace tolvar::cli {

using dyn::Value;

namespace {

// The search resumes behind the inserted name, so a name that itself contains "{prog}" is not
// expanded again and cannot loop forever.
std::string fill_prog(std::string text, const std::string& prog) {
  for (std::size_t pos = text.find("{prog}"); pos != std::string::npos;
       pos = text.find("{prog}", pos + prog.size()))
    text.replace(pos, 6, prog);
  return text;
}

void write(std::FILE* out, std::string_view text) {
  // Buffered standard output goes out first, so that an error message appears after the output
  // that preceded it.
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// A boolean counts as a number here: true gives 1 and false gives 0. Other results, None included,
// give 0.
int status_of_result(const Value& result) {
  return result.is_int() || result.is_bool() ? static_cast<int>(result.as_int()) : 0;
}

// What a failed command prints without -v: its error and, when the error was raised from another
// or while another was handled, the first error of that chain, which usually says what went wrong
// ("Argument should be a path to a testbed file ..." because "line 3, column 1: ...").
std::string short_error(const dyn::BaseException& error) {
  std::string out = "Error: " + error.kind_and_text() + "\n";
  const dyn::BaseException* first = &error;
  // The limit ends the walk even if the chain of errors loops back on itself.
  for (int depth = 0; depth < 100; ++depth) {
    // An explicit cause wins over the context, and a suppressed context ends the chain.
    const dyn::BaseException* next =
        first->cause ? first->cause.get() : (first->suppress_context ? nullptr : first->context.get());
    if (!next) break;
    first = next;
  }
  if (first != &error) out += "Cause: " + first->kind_and_text() + "\n";
  return out;
}

// The result points into `entries` and is valid only as long as that vector is. With duplicate
// names the first entry wins.
const EntryPoint* find_entry(const std::vector<EntryPoint>& entries, const std::string& name) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const EntryPoint& e) { return e.name == name; });
  return it == entries.end() ? nullptr : &*it;
}

}  // namespace

int exit_status(const dyn::SystemExit& e) {
  Value code = e.args().size() == 1 ? e.args().front() : Value();
  if (code.is_none()) return 0;
  if (code.is_int() || code.is_bool()) return static_cast<int>(code.as_int());
  write(stderr, dyn::str(code) + "\n");
  return 1;
}

std::string CLI::format_help() const {
  std::vector<std::pair<std::string, std::string>> listing;
  // Listing the help loads each command of the group, so one entry that fails to load makes the
  // whole help fail.
  for (const EntryPoint& e : entry_points(COMMANDS_ENTRYPOINT))
    listing.emplace_back(e.name, load_command(e)->info().help);
  std::sort(listing.begin(), listing.end());
  std::string out = "usage: " + fill_prog(USAGE, PROG) + "\n\n";
  out += "Commands:\n" + format_command_list(listing) + "\n";
  out += "General Options:\n  -h, --help            show this help message and exit\n";
  return out + fill_prog(EPILOG, PROG) + "\n";
}

int CLI::main(int argc, char** argv) {
  set_argv(argc, argv);
  // With argc 0 there is no program path to skip, so the offset is 0. The qualified name is needed
  // because the parameter hides the function.
  return main(std::vector<std::string>(cli::argv().begin() + (argc > 0 ? 1 : 0), cli::argv().end()));
}

int CLI::main(const std::vector<std::string>& words) {
  // Declared outside the try block so that the last handler can ask for its log level. It is still
  // null when the failure came before or during loading, and then the short error is printed.
  dyn::Ref<Command> command;
  try {
    if (words.empty() || words.front() == "-h" || words.front() == "--help") {
      write(stdout, format_help());
      return words.empty() ? 1 : 0;
    }
    std::vector<EntryPoint> entries = entry_points(COMMANDS_ENTRYPOINT);
    const EntryPoint* entry = find_entry(entries, words.front());
    if (!entry) {
      std::string choices;
      for (const EntryPoint& e : entries) choices += (choices.empty() ? "" : ", ") + dyn::repr_text(e.name);
      write(stderr, "usage: " + fill_prog(USAGE, PROG) + "\n" + PROG + ": error: invalid choice: " +
                        dyn::repr_text(words.front()) + " (choose from " + choices + ")\n");
      return 2;
    }
    command = load_command(*entry);
    command->set_prog(PROG + " " + entry->name);
    return status_of_result(command->main(std::vector<std::string>(words.begin() + 1, words.end())));
  } catch (const dyn::SystemExit& e) {
    return exit_status(e);
  } catch (const dyn::KeyboardInterrupt&) {
    // The shell's convention for a program ended by an interrupt: 128 plus signal number 2.
    return 130;
  } catch (...) {
    dyn::Ref<dyn::BaseException> error = dyn::current_error();
    bool verbose = command && command->loglevel < dyn::logging::INFO;
    write(stderr, verbose ? dyn::format_exception(*error) : short_error(*error));
    return 1;
  }
}

}  // namespace tolvar::cli

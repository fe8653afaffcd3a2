/*
 * Provides the steps that commands have in common around their real work: parsing that leaves
 * unknown words to the process, options for learning with the helpers that decode their values,
 * file names of bounded length, JSON output and console logging. Most helpers keep no state, but
 * two change things for the whole process: parse_args_keeping_unknown rewrites the argument
 * vector, and capture_console alters the root logger.
 */
#include "zavik/cli/commands/support.hpp"

#include <cstdint>
#include <cstdio>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/files.hpp"
#include "dyn/json.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "tolvar/cmdline/argv.hpp"
#include "trasko/logs.hpp"

namespace zavik::cli::commands {

using dyn::Value;
namespace logging = dyn::logging;

namespace {

// The JSON text of a key that is not text, as the JSON writer spells it ("1", "1.5", "true", "null").
std::string key_text(const Value& key) {
  if (key.is_str()) return key.as_str();
  if (key.is_none() || key.is_bool() || key.is_int() || key.is_float()) return dyn::json::dumps(key);
  // A key such as a tuple has no JSON spelling, so it is refused rather than given an invented
  // one.
  throw dyn::TypeError("keys must be str, int, float, bool or None, not " + dyn::type_name(key));
}

// The output as plain JSON data: dictionaries with text keys, sequences as lists.
Value with_text_keys(const Value& v) {
  // Rebuilds the data instead of changing it, so the caller's output keeps its original keys. The
  // keys 1 and "1" in one dictionary would both become "1", which is raised as an error.
  if (auto* d = v.as<dyn::Dict>()) {
    auto out = dyn::Dict::make();
    for (const auto& [key, value] : d->items()) {
      Value text(key_text(key));
      if (const Value* earlier = out->find(text); earlier)
        throw dyn::ValueError("two keys of one dictionary are both " + dyn::repr(text) +
                              " in JSON; the output cannot be written without losing one of them");
      out->set(text, with_text_keys(value));
    }
    return Value(out);
  }
  if (v.as<dyn::List>() || v.as<dyn::Tuple>()) {
    auto out = dyn::List::make();
    for (const Value& item : dyn::iterate(v)) out->append(with_text_keys(item));
    return Value(out);
  }
  // Other values pass unchanged, and whether they can be written is left to the JSON writer.
  return v;
}

}  // namespace

dyn::Ref<tolvar::cli::Namespace> parse_args_keeping_unknown(tolvar::cli::Command& command,
                                                            const std::vector<std::string>& argv) {
  // Must come before the parsing, or the general options would end up among the unknown words.
  tolvar::cli::Command::add_general_opts(*command.parser);
  auto [args, unknown] = command.parser->parse_known_args(argv);
  std::vector<std::string>& process_argv = tolvar::cli::argv();
  // The program name is copied before the vector is replaced. If "--x" is the one unknown word, a
  // program "/opt/bin/zavik" is left with {"/opt/bin/zavik", "--x"}.
  std::vector<std::string> replaced{process_argv.empty() ? std::string("zavik") : process_argv.front()};
  replaced.insert(replaced.end(), unknown.begin(), unknown.end());
  process_argv = std::move(replaced);
  return args;
}

// None, as from an option that was not given, yields an empty list.
std::vector<std::string> texts(const Value& list) {
  std::vector<std::string> out;
  if (list.is_none()) return out;
  for (const Value& v : dyn::iterate(list)) out.push_back(dyn::str(v));
  return out;
}

std::string file_stem(std::string stem) {
  // Room left for the longest suffix a result's files take.
  constexpr std::size_t kNameMax = 255, kSuffixRoom = 32, kHashRoom = 9;
  // Up to 255 - 32 = 223 bytes the stem is returned as it is.
  if (stem.size() + kSuffixRoom <= kNameMax) return stem;
  std::uint32_t hash = 2166136261u;  // FNV-1a: stable from run to run
  // The whole stem is hashed, so long names that share their beginning still get different tails,
  // barring a hash collision. The unsigned type keeps bytes above 127 from being sign-extended
  // into the upper bits.
  for (unsigned char c : stem) hash = (hash ^ c) * 16777619u;
  // 255 - 32 - 9 leaves 214 bytes, and the 9 of "~" plus eight hex digits bring the result back to
  // 223. If byte 214 continues a character that began at 213, the cut moves back to 213 and drops
  // that character whole.
  std::size_t keep = kNameMax - kSuffixRoom - kHashRoom;
  // Never in the middle of a UTF-8 sequence.
  while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
  char tail[kHashRoom + 1];
  std::snprintf(tail, sizeof tail, "~%08x", hash);
  return stem.substr(0, keep) + tail;
}

std::vector<std::string> comma_separated(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const std::string& word : words) {
    std::size_t start = 0;
    // The last piece ends at the word's size, which sets `start` one past it and ends the loop.
    // Empty pieces are dropped: "a,,b," gives "a" and "b". Spaces are kept.
    for (std::size_t comma; start <= word.size(); start = comma + 1) {
      comma = word.find(',', start);
      if (comma == std::string::npos) comma = word.size();
      if (comma > start) out.push_back(word.substr(start, comma - start));
    }
  }
  return out;
}

Value find_device(const Value& testbed, const std::string& name) {
  Value devices = dyn::getattr(testbed, "devices");
  Value key(name);
  // A device's name wins over another device's alias. Only then are the aliases searched, where
  // the first match is taken; without one the result is None.
  if (dyn::contains(devices, key)) return dyn::getitem(devices, key);
  for (const Value& each : dyn::iterate(devices)) {
    Value device = dyn::getitem(devices, each);
    if (dyn::getattr(device, "alias", Value()) == key) return device;
  }
  return Value();
}

std::pair<std::string, std::string> split_via(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Collects the pieces before each colon, and the rest is added after the loop. Exactly one colon
  // is accepted: "vrenn-1:ssh" gives the pair, "vrenn-1" makes 1 part and "a:b:c" makes 3, and
  // both raise an error.
  for (std::size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1)
    parts.push_back(text.substr(start, colon - start));
  parts.push_back(text.substr(start));
  if (parts.size() < 2)
    throw dyn::ValueError("not enough values to unpack (expected 2, got " + std::to_string(parts.size()) +
                          ")");
  if (parts.size() > 2) throw dyn::ValueError("too many values to unpack (expected 2)");
  return {parts[0], parts[1]};
}

Value via_table(const Value& words) {
  auto table = dyn::Dict::make();
  for (const std::string& via : texts(words)) {
    auto [device, connection] = split_via(via);
    // When a device is named twice, the later connection replaces the earlier one.
    table->set(Value(device), Value(connection));
  }
  return Value(table);
}

void add_learning_options(tolvar::cli::ArgumentParser& p) {
  p.add_argument({"--testbed-file"}, {.help = "specify testbed_file yaml"});
  p.add_argument({"--devices"}, {.nargs = Value("*"),
                                 .help = "List of devices, comma separated, if not provided it will "
                                         "learn on all devices (Optional)"});
  p.add_argument({"--output"}, {.default_value = Value("."),
                                .help = "Which directory to store logs, by default it will be current "
                                        "directory (Optional)"});
  p.add_argument(
      {"--single-process"},
      {.action = "store_true", .help = "Learn one device at the time instead of in parallel (Optional)"});
  p.add_argument({"--via"},
                 {.nargs = Value("*"), .help = "List of connection to use per device \"vrenn-1:ssh\""});
}

namespace {

// Shared by parsed_json and write_parsed_json, so that text and file have the same layout.
dyn::json::DumpOptions parsed_json_options() {
  dyn::json::DumpOptions options;
  options.sort_keys = true;
  options.indent = 2;
  return options;
}

}  // namespace

std::string parsed_json(const Value& output) {
  const dyn::json::DumpOptions options = parsed_json_options();
  try {
    return dyn::json::dumps(output, options);
  } catch (const dyn::Exception&) {
    // The output is converted only after the direct attempt fails. An error from this second
    // attempt, such as two keys with one spelling, goes to the caller.
    return dyn::json::dumps(with_text_keys(output), options);
  }
}

void write_parsed_json(const std::string& path, const Value& output) {
  const dyn::json::DumpOptions options = parsed_json_options();
  try {
    dyn::json::dump(output, path, options);
  } catch (const dyn::OSError&) {
    // This handler has to stand before the general one, which would otherwise take a file error
    // for a key problem and try to write again.
    throw;  // the file, not the keys
  } catch (const dyn::Exception&) {
    dyn::json::dump(with_text_keys(output), path, options);
  }
}

// The result is a plain reference that owns nothing, so the device must keep its logger for as
// long as the caller uses it.
logging::Logger& logger_of(const Value& device) {
  auto* logger = dyn::getattr(device, "log").as<logging::Logger>();
  if (!logger) throw dyn::TypeError("the device's log is not a logger");
  return *logger;
}

dyn::Ref<logging::FileHandler> capture_console(logging::Logger& device_log, const std::string& console) {
  auto plain = logging::FileHandler::make(console, "a");
  // Level is set on handler and logger alike, because a record has to pass both to reach the file.
  plain->setLevel(logging::INFO);
  logging::root().addHandler(plain);
  logging::root().setLevel(logging::INFO);
  auto traffic = trasko::TraskoFileHandler::make(console, "w+");
  traffic->setLevel(logging::INFO);
  device_log.addHandler(traffic);
  device_log.setLevel(logging::INFO);
  // The root's handler alone is returned, giving the caller the means to detach it; the traffic
  // handler stays with `device_log`.
  return plain;
}

}  // namespace zavik::cli::commands

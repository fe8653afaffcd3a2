/*
 * Builds the lines of a log box in a queue and logs them only when asked. A message takes one
 * path: the length of its level name is noted, its text is wrapped, each piece is framed, and the
 * framed lines join the queue, into which ready-made borders go directly. Printing has to come
 * last, because the padding of a line depends on the longest level name among all messages. The
 * device, comparison and trigger sections are fixed sequences of these same calls and share the
 * one queue.
 */
#include "zavik/utils/summary.hpp"

#include <algorithm>

#include "dyn/containers.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "dyn/yaml.hpp"

namespace zavik::utils {

using dyn::Value;

namespace {

constexpr const char* kModule = "zavik.utils.summary";

// Both edges are written whatever the width: 32 gives 30 fill characters between them, and 2 or
// less gives the two edges alone. The test also keeps a negative count from turning into a huge
// unsigned one.
std::string border(char edge, char fill, int width) {
  std::string line(1, edge);
  if (width > 2) line.append(static_cast<std::size_t>(width - 2), fill);
  return line + edge;
}

// The wrapped pieces of one text, `width` columns wide. The width test comes first, so even an
// empty text refuses a width below 1, as the wrapper does.
std::vector<std::string> pieces_of(std::string_view text, int width) {
  if (width <= 0) throw dyn::ValueError("invalid width " + std::to_string(width) + " (must be > 0)");
  return dyn::unicode::wrap(text, static_cast<std::size_t>(width));
}

// The text of one element of a message; anything else fails the way the wrapper fails on it.
const std::string& message_text(const Value& msg) {
  if (!msg.is_str())
    throw dyn::AttributeError("'" + dyn::type_name(msg) + "' object has no attribute 'expandtabs'");
  return msg.as_str();
}

// Logs one line at the level named by `level`, as the root logger's operation of that name would.
void log_at(dyn::logging::Logger& logger, const std::string& level, const std::string& text) {
  using namespace dyn::logging;
  // Names match exactly and in lower case. NOTSET stands for "no match", so "INFO" or "warn" ends
  // in the error below.
  int number = level == "debug"      ? DEBUG
               : level == "info"     ? INFO
               : level == "warning"  ? WARNING
               : level == "error"    ? ERROR
               : level == "critical" ? CRITICAL
                                     : NOTSET;
  if (number == NOTSET) throw dyn::AttributeError("'RootLogger' object has no attribute '" + level + "'");
  // The line is the whole message: no template, no arguments.
  logger.log(number, text);
}

}  // namespace

dyn::Class* Summary::class_object() {
  static dyn::Class* c = dyn::Class::builtin("Summary", kModule, {dyn::Object::class_object()});
  return c;
}
dyn::Class* TriggerSummary::class_object() {
  // Naming Summary's class object as the base makes the dynamic class chain follow the C++
  // inheritance.
  static dyn::Class* c = dyn::Class::builtin("TriggerSummary", kModule, {Summary::class_object()});
  return c;
}

// The four borders are built once from the starting width, while messages read `width` at each
// call, so a later change of that field reaches the messages only. The title is queued from the
// member because the parameter has been moved from by then.
Summary::Summary(std::string title_, int width_)
    : title(std::move(title_)),
      width(width_),
      title_line(border('+', '=', width_)),
      subtitle_line(border('|', '=', width_)),
      sep_line(border('|', '-', width_)),
      star_line(border('|', '*', width_)) {
  add_title_line();
  add_message(Value(title));
  add_title_line();
}

std::string Summary::message_line(std::string_view piece) const {
  std::string line = "| ";
  line += piece;
  line += ' ';
  // The 4 counts the two bars and the blank beside each. At width 32, a piece of 15 characters
  // uses 19 and gets 13 more blanks.
  std::size_t used = 4 + dyn::unicode::length(piece);
  // A piece of the full 29 characters makes `used` 33 at width 32; comparing first keeps the
  // unsigned subtraction from wrapping round.
  if (used < static_cast<std::size_t>(width)) line.append(static_cast<std::size_t>(width) - used, ' ');
  line += '|';
  return line;
}

void Summary::queue(const std::vector<std::string>& pieces, std::string_view level) {
  for (const std::string& piece : pieces) summary_msgs.emplace_back(message_line(piece), std::string(level));
}

void Summary::add_message(const Value& msg, bool, std::string_view level) {
  // Borders do not pass through here: they are queued at "info", whose 4 characters the starting
  // value of `lenght` covers.
  lenght = std::max(lenght, dyn::unicode::length(level));
  std::vector<std::string> pieces;
  if (auto* list = msg.as<dyn::List>()) {
    // Every element is wrapped before anything is queued, so a bad element queues nothing.
    for (const Value& element : list->items)
      for (std::string& piece : pieces_of(message_text(element), width - 3))
        pieces.push_back(std::move(piece));
  } else {
    pieces = pieces_of(message_text(msg), width - 3);
  }
  queue(pieces, level);
}

void Summary::add_message(const std::vector<std::string>& lines, bool, std::string_view level) {
  lenght = std::max(lenght, dyn::unicode::length(level));
  std::vector<std::string> pieces;
  for (const std::string& line : lines)
    for (std::string& piece : pieces_of(line, width - 3)) pieces.push_back(std::move(piece));
  queue(pieces, level);
}

void Summary::print() {
  dyn::logging::Logger& logger = dyn::logging::root();
  for (Msg& m : summary_msgs) {
    std::size_t level_length = dyn::unicode::length(m.level);
    // With "error" as the longest level, `lenght` is 5, so an "info" line gets one leading blank
    // and an "error" line none. The blanks go into the queued text itself.
    if (level_length < lenght) m.msg.insert(0, lenght - level_length, ' ');
    log_at(logger, m.level, m.msg);
  }
}

std::string Summary::add_indent(std::string_view msg, bool end) {
  return (end ? "    - " : "    ") + std::string(msg);
}

void Summary::summarize_section(std::string_view message, const Value& device, std::string_view level,
                                bool end) {
  if (dyn::truthy(device)) {
    add_message(Value("* Summary for device: " + dyn::str(device)));
    add_sep_line();
  }
  // Only this message takes `level`; the device line and the borders stay at "info".
  add_message(Value(add_indent(message, end)), false, level);
  add_subtitle_line();
}

void Summary::summarize_profile(const Value& device, const Value& diff, bool golden, bool PTS) {
  add_message(Value("* Summary for device: " + dyn::str(device)));
  // `golden` counts only when `PTS` is true; otherwise the first snapshot is named as the original
  // configuration either way.
  std::string loc = !PTS     ? "original configuration taken at common setup"
                    : golden ? "pts_golden_config"
                             : "Common Setup snapshot";
  std::string loc2 = PTS ? "OPS object snapspshot" : "the one taken at common cleanup";
  if (dyn::truthy(diff)) {
    add_message(Value(add_indent("Comparison between " + loc + " and " + loc2 +
                                 " is different as per the following diffs:\n")),
                false, "error");
    // Splitting first selects the overload that wraps each line on its own; passed as one text,
    // the diff would flow together into a single paragraph.
    add_message(dyn::unicode::splitlines(dyn::str(diff)), false, "error");
  } else {
    add_message(Value(add_indent("Comparison between " + loc + " and OPS object snapshots are equal")));
  }
  add_star_line();
}

void TriggerSummary::summarize(const Value& title_, const Value& message, bool indent) {
  add_message(title_, indent);
  add_sep_line();
  add_message(message, indent);
  add_subtitle_line();
}

void TriggerSummary::summarize_trigger(std::string_view description, const Value& info) {
  // Turns a text into a list of its lines, since add_message keeps line breaks only between list
  // elements. Leading blanks survive on each line, so the nesting of the YAML stays visible.
  auto lines = [](std::string_view text) {
    auto out = dyn::List::make();
    for (std::string& line : dyn::unicode::splitlines(text)) out->append(Value(std::move(line)));
    return Value(out);
  };
  summarize(Value("Description"), lines(description), true);
  dyn::yaml::DumpOptions options;
  options.indent = 4;
  options.sort_keys = false;
  options.allow_unicode = true;
  summarize(Value("Trigger datafile parameters:"), lines(dyn::yaml::safe_dump(info, options)), true);
}

void register_summary_module() {
  // The parent package is registered only if it is not yet in the catalog, so the modules beneath
  // it can be registered in any order.
  if (!dyn::is_registered("zavik.utils")) dyn::register_module({"zavik.utils", true, nullptr});
  dyn::register_module({kModule, false, [](dyn::Module& m) {
                          m.set("Summary", Summary::class_object()->self());
                          m.set("TriggerSummary", TriggerSummary::class_object()->self());
                          m.set("logger", Value(dyn::logging::getLogger()));
                        }});
}

}  // namespace zavik::utils

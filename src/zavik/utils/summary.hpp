// Boxed result tables for the log: a box of fixed width that opens with a framed title, into which
// the caller queues message lines, separators and section borders while it works, and which it
// prints at the end, each line at its own level, through the root logger.
//
//   +==============================+
//   | Connection Summary           |
//   +==============================+
//   | Connected to R1              |
//   |------------------------------|
//
// Every queued line is `width` characters, but for a message line whose text fills the whole text
// column (width - 3 characters): the blank before its closing bar is kept, so that line is one
// character wider. When printed, lines get leading blanks so that
// the level name and the line together have the same length for every line of the box, which
// keeps the edges aligned in a log that writes the level name before each message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dyn/object.hpp"

namespace zavik::utils {

// One queued line: the text exactly as it will be logged (before level alignment), and the name
// of the logger operation that logs it ("info", "warning", "error").
struct Msg {
  explicit Msg(std::string msg, std::string level = "info") : msg(std::move(msg)), level(std::move(level)) {}
  std::string msg;
  std::string level;
};

class Summary : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // Queues the title block: a title border, the title as a message (several lines when it is
  // long, none when it is empty) and the title border again. A width below 4 leaves no room for
  // text and raises ValueError.
  Summary(std::string title, int width);

  // Public fields. `lenght` is the length of the longest level name used so far (4 at start, for
  // "info"); it only grows.
  std::size_t lenght = 4;
  std::string title;
  int width;
  std::vector<Msg> summary_msgs;
  std::string title_line;     // "+====...====+"
  std::string subtitle_line;  // "|====...====|"
  std::string sep_line;       // "|----...----|"
  std::string star_line;      // "|****...****|"

  void add_title_line() { summary_msgs.emplace_back(title_line); }
  void add_subtitle_line() { summary_msgs.emplace_back(subtitle_line); }
  void add_sep_line() { summary_msgs.emplace_back(sep_line); }
  void add_star_line() { summary_msgs.emplace_back(star_line); }

  // Queues `msg` at `level`: a text is wrapped as one flowing text (a line break becomes a blank);
  // each element of a list is wrapped on its own, so a list keeps its line structure. Lines are
  // wrapped at width - 3 columns, keep the text's leading blanks on their first line, and empty
  // or all-blank texts give none. Anything but a text or a list of texts raises AttributeError,
  // with nothing of the message queued. `indent` is accepted and changes nothing.
  void add_message(const dyn::Value& msg, bool indent = false, std::string_view level = "info");
  void add_message(const std::vector<std::string>& lines, bool indent = false,
                   std::string_view level = "info");

  // Logs every queued line in order, each after level alignment (the queue keeps the aligned
  // texts). A level that names no logger operation raises AttributeError at its line.
  void print();

  // --- Ready-made sections -----------------------------------------------------------------------

  // "    - " + msg, or "    " + msg when `end` is false.
  static std::string add_indent(std::string_view msg, bool end = true);
  // One device's section: "* Summary for device: {device}" and a separator when `device` tests
  // true, then the indented message at `level`, then a section border.
  void summarize_section(std::string_view message, const dyn::Value& device = dyn::None,
                         std::string_view level = "info", bool end = true);
  // One device's verdict of a snapshot comparison: the device line, the verdict, and when `diff`
  // tests true the lines of its text form at level "error"; then a star line. `golden` (the first
  // snapshot is the golden one) and `PTS` (feature snapshots rather than configurations) name the
  // two snapshots in the verdict.
  void summarize_profile(const dyn::Value& device, const dyn::Value& diff = dyn::None, bool golden = false,
                         bool PTS = true);

 private:
  std::string message_line(std::string_view piece) const;
  void queue(const std::vector<std::string>& pieces, std::string_view level);
};

// A box listing a test trigger's description and its datafile parameters.
class TriggerSummary : public Summary {
  DYN_CLASS_DECL
 public:
  using Summary::Summary;

  // `title` and `message` are each a text or a list of texts: the title, a separator, the message
  // and a section border, all at "info".
  void summarize(const dyn::Value& title, const dyn::Value& message, bool indent = false);
  // The description's lines under "Description", then the parameters written as block YAML
  // (indent 4, keys in their own order) under "Trigger datafile parameters:". Parameters the
  // YAML writer cannot write raise its error after the description section has been queued.
  void summarize_trigger(std::string_view description, const dyn::Value& info);
};

// Registers the module `zavik.utils.summary` (Summary, TriggerSummary, logger) in the module catalog.
void register_summary_module();

}  // namespace zavik::utils

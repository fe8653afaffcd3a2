// The line builder of command-line configuration text: lines, submodes indented one unit per
// level and closed by an exit command, and unconfiguration ("no " forms, or a replacement command).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"

namespace zavik::conf::base {

// How a submode block opens and closes.
struct SubmodeOptions {
  // Written in unconfig mode for an empty submode that is not cancelled (none: "no " + command).
  dyn::Value unconfig_cmd = dyn::None;
  // Whether an empty submode is dropped; unset takes the unconfig mode in force at entry.
  std::optional<bool> cancel_empty = std::nullopt;
  // The closing command; none or empty closes without one.
  dyn::Value exit_cmd = "exit";
};

// A list of configuration lines. The list is `data`: the whole text when no submode is open,
// else only the lines of the innermost open submode, unindented; a submode's lines are folded
// into the enclosing level, indented, when its block is left.
class CliConfigBuilder : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // Thrown by `submode_cancel` and `submode_unconfig` and consumed by the innermost open block.
  // Each carries the command of the submode that was open when it was raised.
  class SubmodeCancelException : public dyn::Exception {
    DYN_CLASS_DECL
   public:
    using dyn::Exception::Exception;
    dyn::Ref<dyn::BaseException> clone() const override {
      return std::make_shared<SubmodeCancelException>(*this);
    }
    [[noreturn]] void raise() const override { throw *this; }
  };
  class SubmodeUnconfigException : public dyn::Exception {
    DYN_CLASS_DECL
   public:
    using dyn::Exception::Exception;
    dyn::Ref<dyn::BaseException> clone() const override {
      return std::make_shared<SubmodeUnconfigException>(*this);
    }
    [[noreturn]] void raise() const override { throw *this; }
  };

  explicit CliConfigBuilder(bool unconfig = false, dyn::Value device = dyn::None);
  static dyn::Ref<CliConfigBuilder> make(bool unconfig = false, dyn::Value device = dyn::None) {
    return std::make_shared<CliConfigBuilder>(unconfig, std::move(device));
  }

  // Fields. `unconfig` and `indent` are read afresh at every use. The indentation unit is the
  // instance's own `indent` attribute when it has one, else the class's (" " unless a subclass
  // replaces it).
  dyn::List& data() { return *data_; }
  const dyn::List& data() const { return *data_; }
  dyn::List& submode_stack() { return *submode_stack_; }
  const dyn::List& submode_stack() const { return *submode_stack_; }
  bool unconfig() const { return unconfig_; }
  void set_unconfig(bool unconfig) { unconfig_ = unconfig; }
  const dyn::Value& device() const { return device_; }
  dyn::Value indent();
  void set_indent(dyn::Value indent);

  // Appends one line; nothing for an item that tests false. In unconfig mode, unless `raw`, the
  // line is `unconfig_cmd`, or "no " + item when that is none; an empty result appends nothing.
  void append_line(const dyn::Value& item, const dyn::Value& unconfig_cmd = dyn::None, bool raw = false);
  // Appends lines as they are, whatever the mode: another builder's lines, the lines of a
  // CliConfig or of a text, or the items of any sequence. A true `indent` puts the builder's
  // indentation unit (or `indent` itself when it is a text) in front of every non-empty line.
  void append_block(const dyn::Value& items, const dyn::Value& indent = dyn::None);

  // Runs `body` inside a submode: its lines gather apart and are folded into the enclosing level
  // when the body ends, by any way out. The two submode signals are consumed here; any other error
  // passes on after the submode was folded.
  void submode_context(const dyn::Value& submode_cmd, const SubmodeOptions& options,
                       const std::function<void()>& body);
  void submode_context(const dyn::Value& submode_cmd, const std::function<void()>& body) {
    submode_context(submode_cmd, SubmodeOptions{}, body);
  }
  // End the body of the innermost open block: drop that submode, or unconfigure it as a whole.
  [[noreturn]] void submode_cancel();
  [[noreturn]] void submode_unconfig();

  // The lines joined with "\n", without a trailing newline.
  std::string joinlines() const;
  // A new list holding the lines.
  dyn::Ref<dyn::List> splitlines() const { return dyn::List::make(data_->items); }

  // List operations on the current level.
  std::size_t size() const { return data_->items.size(); }
  bool contains(const dyn::Value& line) const;
  // Appends lines as they are: another builder's lines, or the items of a sequence.
  void extend(const dyn::Value& lines);
  CliConfigBuilder& operator+=(const dyn::Value& lines) {
    extend(lines);
    return *this;
  }

  void str_into(std::string& out) override { out += joinlines(); }
  // "<{class name}: {joinlines() as a quoted literal}>"
  void repr_into(std::string& out) override;
  bool truthy() override { return !data_->items.empty(); }
  // Equal to a builder with equal lines, or to a list of those lines.
  bool equals(const dyn::Value& other) override;
  std::size_t hash_value() override;  // unhashable, as lists are

 private:
  struct OpenSubmode;
  OpenSubmode enter_submode(const dyn::Value& submode_cmd, const SubmodeOptions& options);
  void leave_submode(OpenSubmode& mode);
  std::vector<dyn::Value> lines_of(const dyn::Value& items) const;

  dyn::Ref<dyn::List> data_ = dyn::List::make();
  dyn::Ref<dyn::List> submode_stack_ = dyn::List::make();
  bool unconfig_;
  dyn::Value device_;
};

}  // namespace zavik::conf::base

/*
 * Gathers configuration lines in a list that is swapped for a fresh one when a submode opens and
 * put back when it closes, so appending code need not know its depth. submode_context drives the
 * cycle: enter_submode saves the enclosing list and pushes the command, the body appends, and
 * leave_submode pops the command and folds the result outward. submode_cancel and submode_unconfig
 * leave the body by throwing; their handlers discard the gathered lines and set one flag, from
 * which leave_submode decides what is written. The same lists are exposed to the dynamic object
 * layer as properties and list functions.
 */
#include "zavik/conf/base/cli.hpp"

#include <exception>
#include <utility>

#include "dyn/generator.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "zavik/conf/base/config.hpp"

namespace zavik::conf::base {

using dyn::Value;

namespace {

constexpr const char* kModule = "zavik.conf.base.cli";

dyn::Class* nested_error_class(const char* name) {
  dyn::Class* c = dyn::Class::builtin(name, kModule, {dyn::Exception::class_object()}, nullptr);
  // The prefix is spelled out as text rather than asked of the builder's class object, whose
  // static initialisation calls this function and must not be re-entered.
  c->set_qualname(std::string("CliConfigBuilder.") + name);
  return dyn::register_error_class(c);
}

CliConfigBuilder& builder_of(const Value& self) {
  auto* builder = self.as<CliConfigBuilder>();
  if (!builder)
    throw dyn::TypeError("a 'CliConfigBuilder' object is required, not '" + dyn::type_name(self) + "'");
  return *builder;
}

// Read-only view of a field for the attribute protocol.
Value field(std::function<Value(CliConfigBuilder&)> get) {
  return dyn::Property::make([get](const Value& self) { return get(builder_of(self)); });
}

void add_fields(dyn::Class& c) {
  c.set_member("indent", " ");
  // Hands out the live list of the current level, not a copy. A reference kept across the opening
  // of a submode stays on the enclosing level.
  c.set_member("data", field([](CliConfigBuilder& b) { return b.data().self(); }));
  c.set_member("submode_stack", field([](CliConfigBuilder& b) { return b.submode_stack().self(); }));
  c.set_member("device", field([](CliConfigBuilder& b) { return b.device(); }));
  c.set_member(
      "unconfig",
      dyn::Property::make([](const Value& self) { return Value(builder_of(self).unconfig()); },
                          [](const Value& self, Value v) { builder_of(self).set_unconfig(dyn::truthy(v)); }));
}

void add_list_protocol(dyn::Class& c) {
  c.set_member("__len__", dyn::Function::make("__len__", {{"self"}},
                                              [](dyn::Args& a) { return Value(builder_of(a[0]).size()); }));
  c.set_member("__contains__", dyn::Function::make("__contains__", {{"self"}, {"item"}}, [](dyn::Args& a) {
                 return Value(builder_of(a[0]).contains(a[1]));
               }));
  c.set_member("__getitem__", dyn::Function::make("__getitem__", {{"self"}, {"index"}}, [](dyn::Args& a) {
                 return builder_of(a[0]).data().at(a[1].as_int());
               }));
  c.set_member("__iter__", dyn::Function::make("__iter__", {{"self"}}, [](dyn::Args& a) {
                 // Iterates the current level live, as iterating the list itself would.
                 auto lines = builder_of(a[0]).data().self().ref<dyn::List>();
                 std::size_t next = 0;
                 // The closure owns the list, not the builder: lines appended to that list during
                 // iteration are still visited, while a submode opened meanwhile does not redirect
                 // it.
                 return Value(dyn::Iterator::from([lines, next]() mutable -> std::optional<Value> {
                   if (next >= lines->items.size()) return std::nullopt;
                   return lines->items[next++];
                 }));
               }));
}

// The language's `a + b` for the texts of configuration lines.
Value concat(const Value& a, const Value& b) {
  if (!a.is_str())
    throw dyn::TypeError("unsupported operand type(s) for +: '" + dyn::type_name(a) + "' and '" +
                         dyn::type_name(b) + "'");
  if (!b.is_str())
    throw dyn::TypeError("can only concatenate str (not \"" + dyn::type_name(b) + "\") to str");
  return Value(a.as_str() + b.as_str());
}

std::vector<Value> text_lines(const std::string& text) {
  std::vector<Value> lines;
  for (std::string& line : dyn::unicode::splitlines(text)) lines.emplace_back(std::move(line));
  return lines;
}

}  // namespace

dyn::Class* CliConfigBuilder::class_object() {
  static dyn::Class* c = [] {
    dyn::Class* k = dyn::Class::builtin("CliConfigBuilder", kModule, {dyn::Object::class_object()}, nullptr);
    add_fields(*k);
    add_list_protocol(*k);
    k->set_member("SubmodeCancelException", SubmodeCancelException::class_object()->self());
    k->set_member("SubmodeUnconfigException", SubmodeUnconfigException::class_object()->self());
    return k;
  }();
  return c;
}

dyn::Class* CliConfigBuilder::SubmodeCancelException::class_object() {
  static dyn::Class* c = nested_error_class("SubmodeCancelException");
  return c;
}

dyn::Class* CliConfigBuilder::SubmodeUnconfigException::class_object() {
  static dyn::Class* c = nested_error_class("SubmodeUnconfigException");
  return c;
}

// The state a submode keeps while its block is open.
struct CliConfigBuilder::OpenSubmode {
  Value submode_cmd;
  Value unconfig_cmd;
  bool cancel_empty;
  Value exit_cmd;
  dyn::Ref<dyn::List> enclosing;
};

CliConfigBuilder::CliConfigBuilder(bool unconfig, Value device)
    : unconfig_(unconfig), device_(std::move(device)) {}

Value CliConfigBuilder::indent() {
  // Indentation is applied when a block closes, so a change made inside the body also affects
  // lines gathered before it.
  if (auto own = own_get("indent")) return *own;
  return cls()->lookup("indent").value_or(Value(" "));
}

void CliConfigBuilder::set_indent(Value indent) {
  own_attrs()->set(Value("indent"), std::move(indent));
}

void CliConfigBuilder::append_line(const Value& item, const Value& unconfig_cmd, bool raw) {
  if (!dyn::truthy(item)) return;
  Value line = item;
  // In unconfig mode "mtu 9000" becomes "no mtu 9000"; a replacement is written verbatim, without
  // the prefix. Only the prefixed form requires the item to be text.
  if (unconfig_ && !raw) line = unconfig_cmd.is_none() ? concat(Value("no "), item) : unconfig_cmd;
  if (dyn::truthy(line)) data_->append(std::move(line));
}

// Returns a copy, so a builder can be appended to itself. Text is split into lines here, before
// the generic iteration is reached.
std::vector<Value> CliConfigBuilder::lines_of(const Value& items) const {
  if (const auto* other = items.as<CliConfigBuilder>()) return other->data_->items;
  if (items.as<CliConfig>()) return text_lines(dyn::str(items));
  if (items.is_str()) return text_lines(items.as_str());
  return dyn::iterate(items);
}

void CliConfigBuilder::append_block(const Value& items, const Value& indent) {
  std::vector<Value> lines = lines_of(items);
  if (dyn::truthy(indent)) {
    // A bool has to be told apart from a text: true selects the builder's own unit, while a text
    // is itself the prefix. Blank lines stay blank.
    Value unit = indent.is_bool() ? this->indent() : indent;
    for (Value& line : lines)
      if (dyn::truthy(line)) line = concat(unit, line);
  }
  data_->items.insert(data_->items.end(), lines.begin(), lines.end());
}

CliConfigBuilder::OpenSubmode CliConfigBuilder::enter_submode(const Value& submode_cmd,
                                                              const SubmodeOptions& options) {
  // The default for cancel_empty is fixed here, but leave_submode reads the unconfig mode again at
  // exit, so a body that switches the mode affects the outcome.
  OpenSubmode mode{submode_cmd, options.unconfig_cmd, options.cancel_empty.value_or(unconfig_),
                   options.exit_cmd, std::exchange(data_, dyn::List::make())};
  submode_stack_->append(submode_cmd);
  return mode;
}

void CliConfigBuilder::leave_submode(OpenSubmode& mode) {
  // The stack and the enclosing level are restored before anything is appended, so that an error
  // while appending still leaves the block closed.
  // The command popped is the one written, should the body have changed the stack.
  auto& stack = submode_stack_->items;
  if (stack.empty()) throw dyn::IndexError("pop from empty list");
  mode.submode_cmd = std::move(stack.back());
  stack.pop_back();
  dyn::Ref<dyn::List> gathered = std::exchange(data_, mode.enclosing);
  // Gathered lines always write the block. An empty one is written in full only in configuration
  // mode without cancellation; in unconfig mode it is either dropped or negated below.
  if (!gathered->items.empty() || (!mode.cancel_empty && !unconfig_)) {
    // Without a command there is no block to open: the lines join the enclosing level unindented
    // and no exit command is written.
    if (!dyn::truthy(mode.submode_cmd)) return append_block(Value(gathered));
    // Raw, because the submode must still be entered to unconfigure its contents. "interface Eth1"
    // holding "no mtu" gives "interface Eth1", " no mtu", " exit" with the default options; each
    // further enclosing submode adds one more unit.
    append_line(mode.submode_cmd, dyn::None, /*raw=*/true);
    append_block(Value(gathered), true);
    if (dyn::truthy(mode.exit_cmd)) append_block(dyn::list({mode.exit_cmd}), true);
  } else if (!mode.cancel_empty) {
    // Reached only in unconfig mode, so an empty "vlan 10" becomes "no vlan 10" or its replacement
    // command.
    append_line(mode.submode_cmd, mode.unconfig_cmd);
  }
}

void CliConfigBuilder::submode_context(const Value& submode_cmd, const SubmodeOptions& options,
                                       const std::function<void()>& body) {
  OpenSubmode mode = enter_submode(submode_cmd, options);
  std::exception_ptr error;
  try {
    body();
  } catch (const SubmodeCancelException&) {
    data_ = dyn::List::make();
    mode.cancel_empty = true;
  } catch (const SubmodeUnconfigException&) {
    data_ = dyn::List::make();
    mode.cancel_empty = false;
  } catch (...) {
    // Held back until the block is folded, so the lines gathered before the failure are kept in
    // the enclosing level.
    error = std::current_exception();
  }
  leave_submode(mode);
  if (error) std::rethrow_exception(error);
}

void CliConfigBuilder::submode_cancel() {
  if (submode_stack_->items.empty())
    throw dyn::RuntimeError("submode_cancel called outside a submode context");
  throw SubmodeCancelException(dyn::Args{submode_stack_->items.back()});
}

void CliConfigBuilder::submode_unconfig() {
  if (submode_stack_->items.empty())
    throw dyn::RuntimeError("submode_unconfig called outside a submode context");
  // Outside unconfig mode the emptied block would be written as a plain submode with its exit
  // command, the opposite of removing it.
  if (!unconfig_) throw dyn::RuntimeError("submode_unconfig called with unconfig mode not turned on");
  throw SubmodeUnconfigException(dyn::Args{submode_stack_->items.back()});
}

std::string CliConfigBuilder::joinlines() const {
  std::string text;
  const auto& lines = data_->items;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].is_str())
      throw dyn::TypeError("sequence item " + std::to_string(i) + ": expected str instance, " +
                           dyn::type_name(lines[i]) + " found");
    if (i) text += '\n';
    text += lines[i].as_str();
  }
  return text;
}

bool CliConfigBuilder::contains(const Value& line) const {
  // Identity is tried first, so a value that does not equal itself is still found.
  for (const Value& v : data_->items)
    if (v.is(line) || v == line) return true;
  return false;
}

void CliConfigBuilder::extend(const Value& lines) {
  const auto* other = lines.as<CliConfigBuilder>();
  // Copied before the insertion, since inserting a vector's own range into itself is undefined;
  // extending a builder with itself doubles its lines.
  std::vector<Value> items = other ? other->data_->items : dyn::iterate(lines);
  data_->items.insert(data_->items.end(), items.begin(), items.end());
}

void CliConfigBuilder::repr_into(std::string& out) {
  // Joined before anything is written, so a line that is not text throws with the output
  // untouched.
  std::string text = joinlines();
  out += "<" + cls()->name() + ": ";
  dyn::repr_text_into(out, text);
  out += ">";
}

bool CliConfigBuilder::equals(const Value& other) {
  if (const auto* b = other.as<CliConfigBuilder>()) return data_->equals(Value(b->data_));
  return data_->equals(other);
}

std::size_t CliConfigBuilder::hash_value() {
  throw dyn::TypeError("unhashable type: '" + cls()->name() + "'");
}

}  // namespace zavik::conf::base

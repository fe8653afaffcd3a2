// The show-output checker and the filler: construction, attribute pairs, the run and its verdict,
// error records and the diagnosis text.
#include <algorithm>

#include "dyn/logging.hpp"
#include "dyn/re.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "zavik/tablescan/_tablescan.hpp"

namespace zavik::tablescan {

using dyn::Value;

namespace {

constexpr std::size_t kMarkerColumn = 80;

// Member 0 or 1 of a pair, with the language's errors for pairs that are too short.
Value member(const Value& pair, int i) {
  return dyn::getitem(pair, Value(i));
}

std::string message_text(const Value& record) {
  return dyn::str(dyn::getitem(record, Value(1)));
}

}  // namespace

// --- Construction ---------------------------------------------------------------------------------

dyn::Ref<oper_check> oper_check::make(const Options& options) {
  auto c = std::make_shared<oper_check>();
  c->init(options);
  return c;
}

std::string oper_check::missing_device_message() const {
  return "Neither 'device' nor 'device_output' has been passed when calling '" + cls()->name() + "'";
}

// Common first step of both init() methods: their device checks read raw_cli_, and
// process_attrvalpairs() may record an error in the list made here.
void oper_check::start(const Value& attrvalpairs, const Value& device_output, const Value& given_command,
                       const Value& refresh) {
  if (attrvalpairs.is_none())
    throw dyn::TypeError("'" + cls()->name() + "' missing 1 required positional argument: 'attrvalpairs'");
  raw_cli_ = device_output;
  errors_ = dyn::List::make();
  show_command = given_command;
  refresh_cache = refresh;
  refresh_cache_init = refresh;
}

void oper_check::init(const Options& o) {
  start(o.attrvalpairs, o.device_output, o.show_command, o.refresh_cache);
  // Without a device, only a non-empty str can stand in for it; other values, even a non-empty
  // list, are turned down. oper_fill::init() goes by truth instead.
  if (o.device.is_none() && !(raw_cli_.is_str() && !raw_cli_.as_str().empty()))
    throw dyn::AttributeError(missing_device_message());
  bind_device(o.device, o.device_conn_alias, o.device_os);
  fill_ = Value(false);
  skip_ = Value(false);
  negate_ = o.negate;
  process_attrvalpairs(o.attrvalpairs, device_os, true);
}

// Splits the pairs into the parallel lists attributes_ and values_, putting them in the tags'
// declaration order first if `reorder` is set. With tags a, b, c declared, the pairs (c, 1), (a,
// 2) become attributes [a, c] and values [2, 1]. Pairs naming the same tag keep their relative
// order.
void oper_check::process_attrvalpairs(const Value& attrvalpairs, const Value& os, bool reorder) {
  std::vector<Value> pairs = dyn::iterate(attrvalpairs);
  auto ordered = dyn::List::make();
  if (reorder && !core::glb_regex_tags().empty()) {
    for (const Value& tag : dyn::iterate(core::glb_regex_tags().getitem(os)))
      for (const Value& pair : pairs)
        if (member(pair, 0) == tag) ordered->append(pair);
  }
  // A pair whose tag is not declared for the OS is never picked up, which leaves `ordered` shorter
  // than `pairs`; the given order is then used for all of them, so no pair is lost.
  bool reordered = ordered->size() == pairs.size();
  Value in_force = reordered ? Value(ordered) : attrvalpairs;
  const std::vector<Value>& chosen = reordered ? ordered->items : pairs;
  // Only the first pair's type is looked at. Returning from here leaves attributes_ and values_
  // unset, which parse() and text() test for.
  if (chosen.empty() || !chosen.front().as<dyn::Tuple>()) {
    error(Value("attrvalpairs is invalid " + dyn::str(in_force)));
    return;
  }
  auto attributes = dyn::List::make(), values = dyn::List::make();
  for (const Value& pair : chosen) {
    attributes->append(member(pair, 0));
    values->append(member(pair, 1));
  }
  attributes_ = Value(attributes);
  values_ = Value(values);
  values_debug_ = values_;
}

// --- The run --------------------------------------------------------------------------------------

Value oper_check::result(const Value& outcome) const {
  return dyn::truthy(negate_) ? Value(!dyn::truthy(outcome)) : outcome;
}

// Keeps the records, each a [line, message] list, sorted by line. The sort is stable, so records
// with equal lines stay in the order in which they were added.
void oper_check::error(Value msg, Value line) {
  errors_->append(dyn::list({std::move(line), std::move(msg)}));
  std::stable_sort(errors_->items.begin(), errors_->items.end(), [](const Value& a, const Value& b) {
    return dyn::less(dyn::getitem(a, Value(0)), dyn::getitem(b, Value(0)));
  });
}

bool oper_check::parse() {
  if (!attributes_ || !values_) {
    // The pairs were rejected at construction: the run cannot start, and the rejection stays the
    // diagnosis.
    std::string why =
        errors_->items.empty() ? std::string() : " (" + message_text(errors_->items.front()) + ")";
    throw dyn::AttributeError("'" + cls()->name() + "' object has no attribute '_attributes'" + why);
  }
  // Replaced only after the check above, which reads the rejection; from here on a repeated run
  // does not carry the messages of an earlier one.
  errors_ = dyn::List::make();
  for (const Value& attribute : dyn::iterate(*attributes_)) {
    if (!dyn::truthy(core::get_regex(device_os, attribute))) {
      logger().warning("No regular expression defined for attribute %s", {attribute});
      // Bypasses result(), so a negated check fails here as well.
      return false;
    }
  }
  if (dyn::truthy(raw_cli_))
    core::text_to_parse().set(device_name(), raw_cli_);
  else
    fetch_output(self());
  Value name = device_name();
  // Kept for text(), which prefers it to whatever the dictionary holds under the name by then.
  parsed_text_ = core::text_to_parse().getitem(name);
  auto parser = core::parser_gen_t::make(device_os, *attributes_, *values_, fill_, name, skip_);
  core::parser_gen_t::Outcome outcome = parser->validate();
  if (outcome.ok) return dyn::truthy(result(Value(true)));

  error(Value(outcome.message));
  error(Value("Node: " + dyn::str(name) + ", Show command: " + dyn::str(show_command)));
  // text() appends the output with its markers only when this is True; refresh_cache_init still
  // holds the caller's value.
  refresh_cache = Value(true);
  std::vector<Value> attributes = dyn::iterate(*attributes_);
  bool all_found = true;
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    const Value* entry = outcome.results->find(attributes[i]);
    if (!entry) {
      all_found = false;
      error(Value("Attribute " + dyn::str(attributes[i]) +
                  " not found in the show command (or tablescan stopped before at an error)"));
    } else if (!(*entry == Value(true))) {
      error(Value("Attribute " + dyn::str(attributes[i]) + " has value '" +
                  dyn::str(dyn::getitem(*entry, Value("value"))) + "' (expected '" +
                  dyn::str(dyn::getitem(*values_, Value(i))) + "')"),
            dyn::getitem(*entry, Value("line")));
    }
  }
  // A negated check passes only on values it saw: an attribute it could not find proves nothing.
  if (dyn::truthy(negate_) && !all_found) return false;
  // A negated check gets here only if every attribute was found and the run still failed, for
  // instance on a differing value; the answer is then true.
  return dyn::truthy(result(Value(false)));
}

// --- The diagnosis --------------------------------------------------------------------------------

std::string oper_check::text() {
  std::string out = "Tablescan attributes : ";
  if (!attributes_ || !values_debug_) {
    out += "(missing: attrvalpairs was rejected, _attributes and _values were never set)";
  } else {
    std::size_t count = dyn::len(*attributes_);
    for (std::size_t i = 0; i < count; ++i) {
      out += dyn::str(dyn::getitem(*attributes_, Value(i))) + " : " +
             dyn::str(dyn::getitem(*values_debug_, Value(i))) + " - ";
    }
  }
  if (errors_->items.empty()) return out;
  out += "\n\n: Diagnosis : \n";
  for (std::size_t i = 0; i < errors_->items.size(); ++i) {
    if (i) out += "\n";
    out += message_text(errors_->items[i]);
  }
  if (!attributes_) return out;
  Value stored = parsed_text_ ? *parsed_text_ : core::text_to_parse().getitem(device_name());
  if (stored.is_none() || !(refresh_cache == Value(true))) return out;
  out += "\n";
  std::string stored_text = dyn::str(stored);
  std::size_t number = 0;
  // Lines are counted from 0 and compared with the records' line members, so the split has to stay
  // at "\n" as in the parser.
  for (std::string_view line : dyn::unicode::split(stored_text, '\n')) {
    out += line;
    for (const Value& record : errors_->items) {
      if (!(dyn::getitem(record, Value(0)) == Value(number))) continue;
      // Width is counted in characters, not bytes: a line of 62 characters gets 18 blanks, one of
      // 80 or more gets its marker straight after the text.
      std::size_t width = dyn::unicode::length(line);
      if (width < kMarkerColumn) out.append(kMarkerColumn - width, ' ');
      out += "<=== " + message_text(record);
      // One marker per line: further messages for the same line appear only in the list above.
      break;
    }
    out += "\n";
    ++number;
  }
  return out;
}

// --- The filler -----------------------------------------------------------------------------------

dyn::Ref<oper_fill> oper_fill::make(const Options& options) {
  auto f = std::make_shared<oper_fill>();
  f->init(options);
  return f;
}

void oper_fill::init(const Options& o) {
  start(o.attrvalpairs, o.device_output, o.show_command, o.refresh_cache);
  bool device_given = dyn::truthy(o.device);
  if (!device_given && !dyn::truthy(raw_cli_)) throw dyn::AttributeError(missing_device_message());
  bind_device(device_given ? o.device : Value(), o.device_conn_alias, o.device_os);
  fill_ = Value(true);
  skip_ = o.skip;
  negate_ = Value(false);
  if (!dyn::truthy(o.regex_tag_fill_pattern)) return process_attrvalpairs(o.attrvalpairs, device_os, true);

  std::vector<Value> named;
  for (const Value& pair : dyn::iterate(o.attrvalpairs)) named.push_back(member(pair, 0));
  Value declared = core::glb_regex_tags().getitem(device_os);
  // Matching begins at the tag's start, so the ".*" lets the pattern stand further in: "mtu"
  // selects "intf.mtu".
  auto selector = dyn::re::compile(".*" + dyn::str(o.regex_tag_fill_pattern));
  std::vector<Value> added;
  for (const Value& tag : dyn::iterate(declared)) {
    dyn::re::MatchView m;
    if (tag.is_str() && selector->match(tag.as_str(), m)) added.push_back(tag);
  }
  for (const Value& tag : added) {
    if (std::find(named.begin(), named.end(), tag) != named.end()) continue;
    Value pair = dyn::tuple({tag, Value()});
    // The new pairs are appended to the passed object itself, so it is longer after construction;
    // the None value asks the parser to fill the tag.
    if (auto* l = o.attrvalpairs.as<dyn::List>())
      l->append(pair);
    else
      dyn::call_method(o.attrvalpairs, "append", {pair});
  }
  // No reordering here: the named pairs stay in front in the given order, and the added ones
  // follow in declaration order.
  process_attrvalpairs(o.attrvalpairs, device_os, false);
}

}  // namespace zavik::tablescan

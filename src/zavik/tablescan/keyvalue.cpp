// The key/value parser: tagged values of a show output found line by line, checked against their
// expected values or kept as filled values (the rules are in core.hpp).
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dyn/re.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "zavik/tablescan/core.hpp"
#include "zavik/tablescan/detail.hpp"

namespace zavik::tablescan::core {

using dyn::Value;

namespace {

using Patterns = std::vector<dyn::Ref<dyn::re::Pattern>>;

// An attribute's entry may be one string or a sequence of strings, compiled in the order given. An
// empty entry throws, so the result holds at least one pattern. The Run constructor calls this for
// each attribute, so a missing expression is reported before the output is read.
Patterns patterns_of(const Value& os, const Value& attribute) {
  Value rx = get_regex(os, attribute);
  if (!dyn::truthy(rx))
    throw dyn::ValueError("No regular expression defined for attribute " + dyn::str(attribute) +
                          " under OS " + dyn::repr(os));
  Patterns out;
  if (rx.is_str()) {
    out.push_back(dyn::re::compile(rx.as_str()));
  } else {
    for (const Value& one : *detail::sequence_items(rx)) out.push_back(dyn::re::compile(one.as_str()));
  }
  return out;
}

// The value a tag's expressions find on a line, without the blanks around it.
std::optional<std::string_view> value_on(const Patterns& patterns, std::string_view line) {
  dyn::re::MatchView m;
  for (const auto& p : patterns) {
    if (!p->match(line, m)) continue;
    // The group named "value" wins, then group 1, then the whole match. With
    // `(up|down)\s+(?P<value>\d+)` the line "up 12" gives "12" and not "up". The first pattern
    // that matches decides; later ones are not tried.
    std::size_t named = p->group_number("value");
    std::size_t g = named != dyn::re::npos ? named : (p->groups() >= 1 ? 1 : 0);
    return detail::trimmed(m.group(g));
  }
  return std::nullopt;
}

// A tuple lists alternatives, nested tuples included, and an empty one matches nothing. Other
// values are compared as text: the number 10 equals "10" but not "010". A list is not a set of
// alternatives; its string form is compared.
bool matches(std::string_view parsed, const Value& expected) {
  if (auto* alternatives = expected.as<dyn::Tuple>()) {
    for (const Value& one : alternatives->items())
      if (matches(parsed, one)) return true;
    return false;
  }
  return expected.is_str() ? parsed == expected.as_str() : parsed == dyn::str(expected);
}

struct Found {
  std::size_t line;
  std::string_view value;
};

// Searches the half-open range [from, to). A `from` at or past `to` finds nothing, as when a tag
// is looked for again after a match on the section's last line.
std::optional<Found> first_match(const Patterns& patterns, const std::vector<std::string_view>& lines,
                                 std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (auto v = value_on(patterns, lines[i])) return Found{i, *v};
  return std::nullopt;
}

Value mismatch_record(const Found& f) {
  return Value(dyn::Dict::of({{Value("value"), Value(f.value)}, {Value("line"), Value(f.line)}}));
}

// What the attributes other than the anchor give in one section.
struct SectionResult {
  std::vector<std::pair<std::size_t, Value>> entries;  // attribute position -> entry
  std::vector<std::pair<Value, std::string_view>> fills;
  std::vector<std::string> mismatched, not_found;
  bool ok() const { return mismatched.empty() && not_found.empty(); }
};

// One run over the lines of the output.
class Run {
 public:
  // Both lists are kept by reference and must outlive the Run. patterns_[i] belongs to
  // attributes_[i]. The anchor, stopped_ and results_ are not cleared between calls, so one Run
  // serves one text.
  Run(const Value& os, const std::vector<Value>& attributes, const std::vector<Value>& values, bool skip)
      : attributes_(attributes), values_(values), skip_(skip) {
    for (const Value& a : attributes_) patterns_.push_back(patterns_of(os, a));
  }

  // The outcome, and the values to keep as filled.
  std::pair<parser_gen_t::Outcome, std::vector<std::pair<Value, std::string_view>>> operator()(
      std::string_view text) {
    lines_ = detail::lines_of(text);
    // The anchor is the first attribute with an expected value: for (None, "10", None) it is
    // number 1. If all are None, the whole output is searched as one section.
    for (std::size_t i = 0; i < values_.size() && !anchor_; ++i)
      if (!values_[i].is_none()) anchor_ = i;
    if (!anchor_) {
      SectionResult whole = section(0, lines_.size());
      return {outcome(whole), whole.fills};
    }
    std::vector<std::size_t> starts = anchor_lines();
    // An empty SectionResult counts as ok by itself; the outcome still fails because anchor_lines
    // has set stopped_.
    if (starts.empty()) return {outcome(SectionResult{}), {}};
    // The first section in which every attribute matches; else the first one, to explain.
    std::optional<SectionResult> first;
    for (std::size_t start : starts) {
      SectionResult r = anchored_section(start);
      if (r.ok()) return {outcome(r), r.fills};
      if (!first) first = std::move(r);
    }
    // Trying later sections moved start_ and end_. They go back to the first section because
    // outcome() puts them in the message. The values found there are returned too, though the run
    // failed.
    start_ = starts.front();
    end_ = section_end(start_);
    return {outcome(*first), first->fills};
  }

 private:
  // The lines where the anchor stands with its expected value; when there is none, the run stops
  // and says why.
  std::vector<std::size_t> anchor_lines() {
    std::size_t a = *anchor_;
    std::vector<std::size_t> starts;
    std::optional<Found> candidate;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      auto v = value_on(patterns_[a], lines_[i]);
      if (!v) continue;
      if (!candidate) candidate = Found{i, *v};
      if (matches(*v, values_[a])) starts.push_back(i);
    }
    std::string tag = dyn::str(attributes_[a]);
    if (starts.empty() && candidate) {
      record(a, mismatch_record(*candidate));
      stopped_ = "no line of the output has " + tag + " " + dyn::repr(values_[a]);
    } else if (starts.empty()) {
      stopped_ = "no line of the output matches " + tag;
    } else {
      anchor_text_ = tag + " " + dyn::repr(values_[a]);
    }
    return starts;
  }

  std::size_t section_end(std::size_t start) const {
    auto next = first_match(patterns_[*anchor_], lines_, start + 1, lines_.size());
    return next ? next->line : lines_.size();
  }

  SectionResult anchored_section(std::size_t start) {
    start_ = start;
    end_ = section_end(start);
    std::map<std::string, std::size_t> last_line{{dyn::str(attributes_[*anchor_]), start}};
    SectionResult r = section(start, end_, std::move(last_line));
    // section() leaves the anchor out. Its entry goes in front, so the results name it first even
    // when attributes to fill stand before it.
    r.entries.insert(r.entries.begin(), std::pair<std::size_t, Value>(*anchor_, Value(true)));
    return r;
  }

  // Every attribute but the anchor, looked for in lines [from, to); an attribute named again takes
  // the next match after its previous one.
  SectionResult section(std::size_t from, std::size_t to, std::map<std::string, std::size_t> last_line = {}) {
    SectionResult r;
    for (std::size_t i = 0; i < attributes_.size(); ++i) {
      // An unset anchor_ equals no index, so a run without an anchor skips nothing.
      if (i == anchor_) continue;
      std::string tag = dyn::str(attributes_[i]);
      auto last = last_line.find(tag);
      auto found = first_match(patterns_[i], lines_, last == last_line.end() ? from : last->second + 1, to);
      if (!found) {
        // With skip_ a missing attribute leaves neither a failure nor an entry in the results.
        if (!skip_) r.not_found.push_back(tag);
        continue;
      }
      last_line[tag] = found->line;
      if (values_[i].is_none()) {
        r.fills.emplace_back(attributes_[i], found->value);
        r.entries.emplace_back(i, Value(true));
      } else if (matches(found->value, values_[i])) {
        r.entries.emplace_back(i, Value(true));
      } else {
        r.mismatched.push_back(tag);
        r.entries.emplace_back(i, mismatch_record(*found));
      }
    }
    return r;
  }

  // An attribute named twice shows its first failure.
  void record(std::size_t i, Value entry) {
    // insert leaves an entry that is already there. A stored true gives way to a later mismatch; a
    // stored mismatch stays, whatever follows.
    auto [slot, added] = results_->insert(attributes_[i], entry);
    if (!added && slot->is(Value(true))) *slot = std::move(entry);
  }

  parser_gen_t::Outcome outcome(const SectionResult& r) {
    for (const auto& [i, entry] : r.entries) record(i, entry);
    parser_gen_t::Outcome out;
    out.results = results_;
    out.ok = stopped_.empty() && r.ok();
    if (out.ok) return out;
    std::vector<std::string> parts;
    if (!stopped_.empty()) parts.push_back(stopped_);
    if (!r.mismatched.empty()) parts.push_back("mismatched " + dyn::unicode::join(r.mismatched, ", "));
    if (!r.not_found.empty()) parts.push_back("not found " + dyn::unicode::join(r.not_found, ", "));
    out.message = "tablescan: " + parts[0];
    for (std::size_t k = 1; k < parts.size(); ++k) out.message += "; " + parts[k];
    if (!anchor_text_.empty()) {
      std::string lines = end_ - start_ == 1
                              ? "line " + std::to_string(start_)
                              : "lines " + std::to_string(start_) + "-" + std::to_string(end_ - 1);
      out.message += " (in the section of " + anchor_text_ + ", " + lines + ")";
    }
    return out;
  }

  const std::vector<Value>& attributes_;
  const std::vector<Value>& values_;
  bool skip_;
  std::vector<Patterns> patterns_;
  std::vector<std::string_view> lines_;
  std::optional<std::size_t> anchor_;
  std::size_t start_ = 0, end_ = 0;
  std::string stopped_, anchor_text_;
  dyn::Ref<dyn::Dict> results_ = dyn::Dict::make();
};

const std::vector<Value>& items_of(const Value& v, const char* what) {
  const std::vector<Value>* items = detail::sequence_items(v);
  if (!items) throw dyn::TypeError(std::string(what) + " must be a list, not " + dyn::type_name(v));
  return *items;
}

}  // namespace

dyn::Ref<parser_gen_t> parser_gen_t::make(Value os, Value attributes, Value values, Value fill,
                                          Value device_name, Value skip) {
  auto p = std::make_shared<parser_gen_t>();
  p->init(std::move(os), std::move(attributes), std::move(values), std::move(fill), std::move(device_name),
          std::move(skip));
  return p;
}

void parser_gen_t::init(Value os, Value attributes, Value values, Value fill, Value device_name, Value skip) {
  os_ = std::move(os);
  attributes_ = std::move(attributes);
  values_ = std::move(values);
  fill_ = dyn::truthy(fill);
  device_name_ = std::move(device_name);
  skip_ = dyn::truthy(skip);
}

parser_gen_t::Outcome parser_gen_t::validate() {
  const auto& attributes = items_of(attributes_, "the attributes");
  const auto& values = items_of(values_, "the expected values");
  if (attributes.size() != values.size())
    throw dyn::ValueError("the attributes and the expected values differ in number");
  Run run(os_, attributes, values, skip_);
  Value text = text_to_parse().getitem(device_name_);
  if (!text.is_str())
    throw dyn::TypeError("the output stored for " + dyn::repr(device_name_) + " is " + dyn::type_name(text) +
                         ", not str");
  // The fills are views into `text`, which has to live until the loop below has turned them into
  // Values.
  auto [outcome, fills] = run(text.as_str());
  Value* per_device = ext_dictio().find(device_name_);
  // A fill run first drops what earlier runs kept for the attributes without an expected value, so
  // a tag not found this time does not show an old value.
  if (fill_ && per_device)
    for (std::size_t i = 0; i < attributes.size(); ++i)
      if (auto* earlier = per_device->as<dyn::Dict>(); earlier && values[i].is_none())
        earlier->erase(attributes[i]);
  if (!fills.empty() && !per_device)
    per_device = ext_dictio().insert(device_name_, Value(dyn::Dict::make())).first;
  // A tag filled twice keeps its first value. Any fill also means that per_device was found or has
  // just been created.
  std::set<std::string> kept;
  for (const auto& [tag, value] : fills)
    if (kept.insert(dyn::str(tag)).second) dyn::setitem(*per_device, tag, Value(value));
  return outcome;
}

}  // namespace zavik::tablescan::core

/*
 * Compares two sequences item by item after flattening both, and explains a difference as a diff
 * from the actual to the expected items. The constructor fixes the two lists; test() only compares
 * them, and dump() runs the matcher when the last recorded result is false. The listing goes down
 * through append_listing(), append_diff_line() and append_slice(), which all write into one buffer
 * handed along by reference. format_diff_line() offers the middle step on its own to outside
 * callers.
 */
#include "zavik/truthkit/sequence.hpp"

#include <algorithm>

#include "dyn/range.hpp"
#include "dyn/sequence_matcher.hpp"
#include "dyn/text.hpp"
#include "zavik/truthkit/detail.hpp"

namespace zavik::truthkit {

using dyn::Args;
using dyn::Value;

namespace {

// A position of a slice made to fit a sequence of `size` items, as slicing does: negative
// positions count from the end, and positions outside are clipped.
std::int64_t clip(std::int64_t pos, std::int64_t size) {
  // With five items, -2 becomes 3, -9 becomes 0 and 8 becomes 5.
  if (pos < 0) pos = std::max<std::int64_t>(pos + size, 0);
  return std::min(pos, size);
}

// Accepts bools as integers, so true means 1. Used both for the context count and for positions
// handed in by dynamic callers.
std::int64_t slice_index(const Value& v) {
  if (!v.is_int() && !v.is_bool())
    throw dyn::TypeError("slice indices must be integers or None or have an __index__ method");
  return static_cast<std::int64_t>(v.as_int());
}

// About the length of the text form of a list of these items (exact for plain texts), so that a
// dump of long sequences is written into one buffer rather than copied as it grows.
std::size_t text_length_estimate(const std::vector<Value>& items) {
  // Two for the brackets, then for each item its text with two quotes, or a guess of eight, and
  // two for the separator. ['ab', 7] is estimated at 2 + 6 + 10 = 18. A wrong guess affects only
  // how often the buffer grows, never the text.
  std::size_t n = 2;
  for (const Value& v : items) n += (v.is_str() ? v.as_str().size() + 2 : 8) + 2;
  return n;
}

}  // namespace

bool is_sequence(const Value& v) {
  return v.is_str() || v.as<dyn::List>() || v.as<dyn::Tuple>() || v.as<dyn::Range>();
}

dyn::Ref<IsSequenceEqualDiffPredicate> IsSequenceEqualDiffPredicate::make(Value actual_sequence,
                                                                          Value expected_sequence,
                                                                          Value context_lines) {
  return detail::made<IsSequenceEqualDiffPredicate>(std::move(actual_sequence), std::move(expected_sequence),
                                                    std::move(context_lines));
}

void IsSequenceEqualDiffPredicate::init(Value actual_sequence, Value expected_sequence, Value context_lines) {
  // Both arguments are checked before any member is assigned. Since the lists are stored
  // flattened, [1, [2, 3]] and [1, 2, 3] test as equal.
  if (!is_sequence(actual_sequence)) throw dyn::ValueError("actual_sequence is not a sequence");
  if (!is_sequence(expected_sequence)) throw dyn::ValueError("expected_sequence is not a sequence");
  actual_ = dyn::List::make(flatten_all(actual_sequence));
  expected_ = dyn::List::make(flatten_all(expected_sequence));
  context_lines_ = std::move(context_lines);
  // There is no entry for "replace", because append_diff_line() writes a replacement as a deletion
  // followed by an insertion.
  diff_char_ = dyn::Dict::of(
      {{Value("insert"), Value("+")}, {Value("equal"), Value(" ")}, {Value("delete"), Value("-")}});
}

Value IsSequenceEqualDiffPredicate::test() {
  // Wrapped as values so that the language's own list equality decides.
  return Value(Value(actual_) == Value(expected_));
}

void IsSequenceEqualDiffPredicate::append_mark(std::string& out, std::string_view tag) const {
  // Written in the str form, since the repr form would put quotes around the mark.
  dyn::str_into(out, dyn::getitem(Value(diff_char_), Value(tag)));
}

void IsSequenceEqualDiffPredicate::append_slice(std::string& out, const dyn::List& items, std::int64_t lo,
                                                std::int64_t hi) const {
  auto size = static_cast<std::int64_t>(items.items.size());
  // Clipping keeps the indexing below within bounds for any positions a caller gives. If the start
  // is not before the stop, the line is "[]".
  lo = clip(lo, size);
  hi = clip(hi, size);
  out += '[';
  for (std::int64_t i = lo; i < hi; ++i) {
    if (i > lo) out += ", ";
    dyn::repr_into(out, items.items[static_cast<std::size_t>(i)]);
  }
  out += "]\n";
}

void IsSequenceEqualDiffPredicate::append_diff_line(std::string& out, std::string_view tag, std::int64_t i1,
                                                    std::int64_t i2, std::int64_t j1, std::int64_t j2) const {
  // Both tags read the expected side, so i1 and i2 play no part here.
  if (tag == "insert" || tag == "equal") {
    append_mark(out, tag);
    append_slice(out, *expected_, j1, j2);
  } else if (tag == "delete") {
    append_mark(out, tag);
    append_slice(out, *actual_, i1, i2);
  } else if (tag == "replace") {
    // Replacing 2 by 9 gives the two lines "-[2]" and "+[9]", the old run first.
    append_mark(out, "delete");
    append_slice(out, *actual_, i1, i2);
    append_mark(out, "insert");
    append_slice(out, *expected_, j1, j2);
  } else {
    // format_diff_line() takes its tag from the caller, so an unknown one can arrive here.
    throw dyn::KeyError(Value(std::string(tag)));
  }
}

std::string IsSequenceEqualDiffPredicate::format_diff_line(std::string_view tag, std::int64_t i1,
                                                           std::int64_t i2, std::int64_t j1,
                                                           std::int64_t j2) const {
  std::string out;
  append_diff_line(out, tag, i1, i2, j1, j2);
  return out;
}

// For actual [1, 2, 3] and expected [1, 9, 3] with one line of context, the lines are "@@ -[0:1],
// +[0:1] @@", " [1]", "-[2]", "+[9]" and " [3]".
void IsSequenceEqualDiffPredicate::append_listing(std::string& out) {
  auto matcher = dyn::SequenceMatcher::of_values(actual_->items, expected_->items);
  auto line = [&](const dyn::Opcode& op) {
    append_diff_line(out, dyn::tag_name(op.tag), op.i1, op.i2, op.j1, op.j2);
  };
  if (!dyn::truthy(context_lines_)) {
    for (const dyn::Opcode& op : matcher.opcodes()) line(op);
    return;
  }
  // init() does not check the type of the context count, so a count that tests true but is no
  // integer raises its TypeError only here, when a false result is dumped.
  for (const auto& group : matcher.grouped_opcodes(slice_index(context_lines_))) {
    // The header takes its positions from this opcode alone and does not span the whole hunk.
    // front() relies on each group having at least one opcode.
    const dyn::Opcode& first = group.front();
    out += "@@ -[" + std::to_string(first.i1) + ":" + std::to_string(first.i2) + "], +[" +
           std::to_string(first.j1) + ":" + std::to_string(first.j2) + "] @@\n";
    for (const dyn::Opcode& op : group) line(op);
  }
}

std::string IsSequenceEqualDiffPredicate::dump() {
  // Built in one text: with long sequences, the two lists alone are megabytes. The listing shows
  // each item at most once more, so twice the lists' length is room enough (and costs nothing
  // until it is written).
  std::string text = cls()->name() + " (\n(test if actual ";
  // The extra 64 bytes leave room for fixed words around the lists.
  text.reserve(2 * (text_length_estimate(actual_->items) + text_length_estimate(expected_->items)) + 64);
  dyn::repr_into(text, Value(actual_));
  text += " \n== expected ";
  dyn::repr_into(text, Value(expected_));
  text += ")";
  const auto& outcome = last_result();
  // The matcher is run only for a false result; the other two outcomes return before it.
  if (!outcome) return text + ", \nNotTestedYet)";
  if (*outcome) return text + ", \nAreEqual)";
  text += ", \nAreNotEqual : (\n";
  append_listing(text);
  // Closes the parenthesis of the listing and then the one opened after the class name.
  text += "))";
  return text;
}

dyn::Class* IsSequenceEqualDiffPredicate::class_object() {
  static dyn::Class* c = [] {
    using P = IsSequenceEqualDiffPredicate;
    auto* k = detail::predicate_class<P>("IsSequenceEqualDiffPredicate", Predicate::class_object());
    // The default of one context line repeats the default argument of the C++ make().
    k->def("__init__", {{"self"}, {"actual_sequence"}, {"expected_sequence"}, {"context_lines", Value(1)}},
           [](Args& a) {
             detail::self<P>(a[0]).init(a[1], a[2], a[3]);
             return Value();
           });
    k->def("format_diff_line", {{"self"}, {"tag"}, {"i1"}, {"i2"}, {"j1"}, {"j2"}}, [](Args& a) {
      // A tag that is no text gets the same kind of error as an unknown text tag, before as_str()
      // is called on it.
      if (!a[1].is_str()) throw dyn::KeyError(a[1]);
      return Value(detail::self<P>(a[0]).format_diff_line(a[1].as_str(), slice_index(a[2]), slice_index(a[3]),
                                                          slice_index(a[4]), slice_index(a[5])));
    });
    detail::attribute<P>(k, "actual_sequence", [](P& p) { return p.actual_sequence(); });
    detail::attribute<P>(k, "expected_sequence", [](P& p) { return p.expected_sequence(); });
    detail::attribute<P>(k, "context_lines", [](P& p) { return p.context_lines(); });
    detail::attribute<P>(k, "diff_char", [](P& p) { return p.diff_char(); });
    return k;
  }();
  return c;
}

}  // namespace zavik::truthkit

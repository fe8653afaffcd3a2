/*
 * Implements the predicates that combine or examine other values and publishes each one as a class
 * object of the dynamic layer. An AND or OR flattens its arguments once in init(); each test then
 * goes through walk(), which rebuilds the three result lists that dump() and remove_last_passed()
 * read afterwards. What those two show or remove therefore depends on the last test. The
 * membership predicates keep their operands and ask the container anew at each test. The
 * class_object() functions wrap the same init() and accessors that C++ callers use.
 */
#include "zavik/truthkit/logic.hpp"

#include "dyn/logging.hpp"
#include "dyn/range.hpp"
#include "dyn/text.hpp"
#include "zavik/truthkit/detail.hpp"

namespace zavik::truthkit {

using dyn::Args;
using dyn::Value;

namespace {

// The objects of a group, each explained, joined so that they line up under the group's label.
std::string group_text(const dyn::List& objects) {
  std::string out;
  for (std::size_t i = 0; i < objects.items.size(); ++i) {
    // Ten blanks match the width of the labels "passed  : " and "untested: ", so later objects
    // start in the column of the first. An empty group gives an empty text.
    if (i) out += "\n          ";
    out += explain(objects.items[i]);
  }
  return out;
}

// `v + 1` with the language's arithmetic and errors.
Value plus_one(const Value& v) {
  // A bool counts as an integer here, so true gives 2.
  if (v.is_int() || v.is_bool()) return Value(v.as_int() + 1);
  if (v.is_float()) return Value(v.as_float() + 1.0);
  // Text gets its own message because the language reports a failed concatenation differently from
  // other unsupported operands.
  if (v.is_str()) throw dyn::TypeError("can only concatenate str (not \"int\") to str");
  throw dyn::TypeError("unsupported operand type(s) for +: '" + dyn::type_name(v) + "' and 'int'");
}

// "(start, stop)" of one range argument.
std::string range_text(const Value& argument) {
  Value start, stop;
  if (auto* r = argument.as<dyn::Range>()) {
    start = Value(r->start());
    stop = Value(r->stop());
  } else {
    // Only the two end elements are read, so [3, 4, 7] shows as "(3, 8)" although 5 is no member.
    // Adding one turns the inclusive last element into an exclusive stop, in line with the ranges
    // above.
    start = dyn::getitem(argument, Value(0));
    stop = plus_one(dyn::getitem(argument, Value(-1)));
  }
  return "(" + dyn::str(start) + ", " + dyn::str(stop) + ")";
}

}  // namespace

// --- AND and OR -----------------------------------------------------------------------------------

void SeriesPredicate::init(const Args& test_args) {
  // The arguments are wrapped in one tuple because flatten_all() takes a single value.
  object_list_ = dyn::List::make(flatten_all(Value(dyn::Tuple::make(test_args))));
  last_passed_ = dyn::List::make();
  last_failed_ = dyn::List::make();
  // Sharing the list lets a dump before the first test show every object as untested. It is
  // harmless to object_list_ because walk() puts a copy in its place before erasing anything.
  last_untested_ = object_list_;
}

// AND passes false as the decisive outcome and OR passes true. For an AND over [true, false,
// true], the first object goes to the passed list and the second to the failed list, the walk
// returns false, and the third stays in the untested list.
bool SeriesPredicate::walk(bool decisive) {
  // The copy is essential: the loop consumes this list from the front, and without it object_list_
  // would be empty after the first test.
  last_untested_ = dyn::List::make(object_list_->items);
  last_failed_ = dyn::List::make();
  last_passed_ = dyn::List::make();
  std::string announce = std::string(series_name()) + " is checking predicate: ";
  while (!last_untested_->items.empty()) {
    // Held in a local because the next statement erases the element. An object whose dump or test
    // throws has already left the untested list and is in neither of the other two.
    Value object = last_untested_->items.front();
    last_untested_->items.erase(last_untested_->items.begin());
    // Built whether or not debug output is on: a dump that fails, fails the test.
    std::string message =
        announce + (detail::has_dump(object) ? explain(object) + ", " + dyn::str(object) : dyn::str(object));
    logger().debug(message);
    bool outcome = dyn::truthy(object);
    (outcome ? last_passed_ : last_failed_)->append(object);
    // Checked after the object is filed, so the deciding object is listed with its group.
    if (outcome == decisive) return outcome;
  }
  // Reached when no object was decisive, which includes an empty series: AND then gives true and
  // OR gives false.
  return !decisive;
}

std::string SeriesPredicate::dump() {
  return std::string(series_name()) + " (\npassed  : " + group_text(*last_passed_) +
         ",\n\nfailed  : " + group_text(*last_failed_) + ",\n\nuntested: " + group_text(*last_untested_) +
         ")";
}

dyn::Ref<AndPredicate> AndPredicate::make(const Args& test_args) {
  return detail::made<AndPredicate>(test_args);
}

// Each passed entry removes at most one element, so duplicates go one for one. After an AND walk
// over [a, b, c] in which a passed and b failed, [b, c] remains. The result lists themselves are
// left as they were.
void AndPredicate::remove_last_passed() {
  std::vector<Value>& objects = object_list_->items;
  for (const Value& passed : last_passed_->items) {
    for (auto it = objects.begin(); it != objects.end(); ++it) {
      // Identity comes first, so the same object is found without running its equality.
      if (it->is(passed) || *it == passed) {
        objects.erase(it);
        // Leaving the inner loop at once is required, since the erase has invalidated the
        // iterator.
        break;
      }
    }
  }
}

dyn::Ref<OrPredicate> OrPredicate::make(const Args& test_args) {
  return detail::made<OrPredicate>(test_args);
}

// --- NOT, membership, ranges ----------------------------------------------------------------------

dyn::Ref<NotPredicate> NotPredicate::make(Value object_to_test) {
  return detail::made<NotPredicate>(std::move(object_to_test));
}

std::string NotPredicate::dump() {
  return "NotPredicate (" + explain(object_to_test_) + ")";
}

dyn::Ref<InPredicate> InPredicate::make(Value candidate_member_object, Value sequence) {
  return detail::made<InPredicate>(std::move(candidate_member_object), std::move(sequence));
}

void InPredicate::init(Value candidate_member_object, Value sequence) {
  candidate_ = std::move(candidate_member_object);
  sequence_ = std::move(sequence);
}

Value InPredicate::test() {
  return Value(dyn::contains(sequence_, candidate_));
}

std::string InPredicate::dump() {
  return "InPredicate (" + dyn::str(candidate_) + ", " + dyn::str(sequence_) + ")";
}

dyn::Ref<InRangePredicate> InRangePredicate::make(Value number, Args ranges) {
  return detail::made<InRangePredicate>(std::move(number), std::move(ranges));
}

void InRangePredicate::init(Value number, Args ranges) {
  number_ = std::move(number);
  // Kept as a tuple, which may be empty; test() then gives false.
  args_ = dyn::Tuple::make(std::move(ranges));
}

Value InRangePredicate::test() {
  // The first argument that contains the number settles the result, and later ones are not asked.
  for (const Value& argument : args_->items()) {
    auto* r = argument.as<dyn::Range>();
    if (r ? r->contains(number_) : dyn::contains(argument, number_)) return Value(true);
  }
  return Value(false);
}

// The two opening parentheses close separately: one after the ranges, the other after the outcome.
// For 5 and range(1, 10) before any test the text is "InRangePredicate ((5 in (1, 10)) ,
// \nNotTestedYet)".
std::string InRangePredicate::dump() {
  std::string text = "InRangePredicate ((" + dyn::str(number_) + " in ";
  const char* delimiter = "";
  for (const Value& argument : args_->items()) {
    text += delimiter + range_text(argument);
    delimiter = ", ";
  }
  text += ")";
  // Tells three states apart: empty while no result is recorded, otherwise the recorded true or
  // false.
  const auto& outcome = last_result();
  text += !outcome ? " , \nNotTestedYet" : *outcome ? ", \nInRange" : ", \nNotInRange";
  return text + ")";
}

// --- Class objects --------------------------------------------------------------------------------

namespace {

// A parameter of this kind arrives in its slot as one tuple, which is why the constructors below
// unpack it with as<dyn::Tuple>().
constexpr dyn::Param::Kind kVarPositional = dyn::Param::Kind::VarPositional;

// Registers what AND and OR have in common. SeriesPredicate has no class object of its own to
// inherit these members from, so they are added to each concrete class, with T naming the type
// that self is converted to.
template <class T>
void series_members(dyn::Class* k) {
  k->def("__init__", {{"self"}, {"test_args", std::nullopt, kVarPositional}}, [](Args& a) {
    detail::self<T>(a[0]).init(a[1].as<dyn::Tuple>()->items());
    return Value();
  });
  detail::attribute<T>(k, "object_list", [](T& p) { return p.object_list(); });
  detail::attribute<T>(k, "last_passed", [](T& p) { return p.last_passed(); });
  detail::attribute<T>(k, "last_failed", [](T& p) { return p.last_failed(); });
  detail::attribute<T>(k, "last_untested", [](T& p) { return p.last_untested(); });
}

}  // namespace

// The class is built once, by the initializer of the static, and later calls return the same
// pointer. Asking for the base's class object inside the initializer makes sure that the base
// exists first.
dyn::Class* AndPredicate::class_object() {
  static dyn::Class* c = [] {
    auto* k = detail::predicate_class<AndPredicate>("AndPredicate", Predicate::class_object(),
                                                    "Logical AND of a series of objects.");
    series_members<AndPredicate>(k);
    // Registered for AND alone; the OR class has no such method.
    k->def("remove_last_passed", {{"self"}}, [](Args& a) {
      detail::self<AndPredicate>(a[0]).remove_last_passed();
      return Value();
    });
    return k;
  }();
  return c;
}

dyn::Class* OrPredicate::class_object() {
  static dyn::Class* c = [] {
    auto* k = detail::predicate_class<OrPredicate>("OrPredicate", Predicate::class_object(),
                                                   "Logical OR of a series of objects.");
    series_members<OrPredicate>(k);
    return k;
  }();
  return c;
}

dyn::Class* NotPredicate::class_object() {
  static dyn::Class* c = [] {
    auto* k = detail::predicate_class<NotPredicate>("NotPredicate", Predicate::class_object(),
                                                    "Logical NOT of an object");
    k->def("__init__", {{"self"}, {"object_to_test"}}, [](Args& a) {
      detail::self<NotPredicate>(a[0]).init(a[1]);
      return Value();
    });
    detail::attribute<NotPredicate>(k, "object_to_test", [](NotPredicate& p) { return p.object_to_test(); });
    return k;
  }();
  return c;
}

dyn::Class* InPredicate::class_object() {
  static dyn::Class* c = [] {
    auto* k = detail::predicate_class<InPredicate>(
        "InPredicate", Predicate::class_object(),
        "Predicate that tests membership of a candidate object in a sequence");
    k->def("__init__", {{"self"}, {"candidate_member_object"}, {"sequence"}}, [](Args& a) {
      detail::self<InPredicate>(a[0]).init(a[1], a[2]);
      return Value();
    });
    detail::attribute<InPredicate>(k, "candidate_member_object",
                                   [](InPredicate& p) { return p.candidate_member_object(); });
    detail::attribute<InPredicate>(k, "sequence", [](InPredicate& p) { return p.sequence(); });
    return k;
  }();
  return c;
}

dyn::Class* InRangePredicate::class_object() {
  static dyn::Class* c = [] {
    auto* k = detail::predicate_class<InRangePredicate>(
        "InRangePredicate", Predicate::class_object(),
        "Verifies that a given integer belongs to one or more user-specified ranges.\n"
        "Ranges are half-open: the stop value itself lies outside the range.");
    k->def("__init__", {{"self"}, {"number"}, {"args", std::nullopt, kVarPositional}}, [](Args& a) {
      // Slot 1 is the number and slot 2 the tuple of all remaining arguments.
      detail::self<InRangePredicate>(a[0]).init(a[1], a[2].as<dyn::Tuple>()->items());
      return Value();
    });
    detail::attribute<InRangePredicate>(k, "number", [](InRangePredicate& p) { return p.number(); });
    detail::attribute<InRangePredicate>(k, "args", [](InRangePredicate& p) { return p.args(); });
    return k;
  }();
  return c;
}

}  // namespace zavik::truthkit

/*
 * Calls a stored function afresh at each test, compares the result with an expected value, and can
 * write the same call out as text. The predicate's init keeps the function and its arguments; test
 * calls with them and leaves the result behind, which dump then shows without calling again. The
 * text of the call comes from binding the arguments to the function's signature, so it names every
 * parameter. The class object offers the same init and the stored values to the dynamic world.
 */
#include "zavik/truthkit/call.hpp"

#include <algorithm>

#include "dyn/signature.hpp"
#include "dyn/text.hpp"
#include "zavik/truthkit/detail.hpp"

namespace zavik::truthkit {

using dyn::Args;
using dyn::Value;

namespace {

// A bound method goes by the name of the function it wraps, without its object. Any other callable
// is asked for `__name__`, and a failing lookup passes out of print_func.
std::string name_of(const Value& func) {
  if (auto* f = func.as<dyn::Function>()) return f->name();
  if (auto* m = func.as<dyn::BoundMethod>()) return name_of(m->function());
  return dyn::str(dyn::getattr(func, "__name__"));
}

}  // namespace

std::string print_func(const Value& func, const Args& args, const dyn::Kwargs& kwargs) {
  std::vector<dyn::Param> params = dyn::signature_of(func);
  auto bound = dyn::bind_signature(params, args, kwargs);
  // Defaulted parameters the call leaves out follow the ones it gives, in declaration order.
  std::size_t given = bound.size();
  for (const dyn::Param& param : params) {
    // Only the first `given` entries are searched, because the loop itself appends to `bound`;
    // begin() is taken anew on each pass since an append may move the storage. For f(x, y=2, z=3)
    // called with 1 and z=5, `bound` starts as x, z and y is appended: "f (x=1, z=5, y=2)".
    bool present = std::any_of(bound.begin(), bound.begin() + static_cast<std::ptrdiff_t>(given),
                               [&](const auto& b) { return b.first == param.name; });
    if (!present && param.default_value) bound.emplace_back(param.name, *param.default_value);
  }
  std::string text = name_of(func) + " (";
  for (std::size_t i = 0; i < bound.size(); ++i) {
    if (i) text += ", ";
    text += bound[i].first + "=";
    dyn::repr_into(text, bound[i].second);
  }
  return text + ")";
}

dyn::Ref<FunctionCallEqualsPredicate> FunctionCallEqualsPredicate::make(Value function,
                                                                        Value expected_function_result,
                                                                        Args args, dyn::Kwargs kwargs) {
  return detail::made<FunctionCallEqualsPredicate>(std::move(function), std::move(expected_function_result),
                                                   std::move(args), kwargs);
}

void FunctionCallEqualsPredicate::init(Value function, Value expected_function_result, Args args,
                                       const dyn::Kwargs& kwargs) {
  func_ = std::move(function);
  expected_ = std::move(expected_function_result);
  args_ = dyn::Tuple::make(std::move(args));
  kwargs_ = dyn::Dict::make();
  for (const auto& [name, value] : kwargs) kwargs_->set(Value(name), value);
  // `__init__` may run again on an existing object, so the result of the earlier function is
  // dropped.
  last_function_result_ = Value();
}

Value FunctionCallEqualsPredicate::test() {
  // The result is stored before it is compared, so dump can show it after a failure. If the
  // function raises, the result of the previous call stays in place.
  last_function_result_ = dyn::call(func_, args_->items(), dyn::Kwargs::from_dict(Value(kwargs_)));
  return Value(last_function_result_ == expected_);
}

std::string FunctionCallEqualsPredicate::dump() {
  // The call text is built anew for each dump, so arguments that do not fit the function raise
  // from here, even before the first test.
  std::string text = "FunctionCallEqualsPredicate (\n(" +
                     print_func(func_, args_->items(), dyn::Kwargs::from_dict(Value(kwargs_))) +
                     " \n== " + dyn::str(expected_) + ")";
  const auto& outcome = last_result();
  if (!outcome) return text + " , \nNotTestedYet)";
  if (*outcome) return text + ", \nComparisonSucceeded)";
  // The actual and expected values appear in str form while the call's arguments use repr: a text
  // argument is quoted, a text result is not.
  return text + ", \nComparisonFailed (actual = " + dyn::str(last_function_result_) + "))";
}

dyn::Class* FunctionCallEqualsPredicate::class_object() {
  static dyn::Class* c = [] {
    using P = FunctionCallEqualsPredicate;
    auto* k = detail::predicate_class<P>("FunctionCallEqualsPredicate", Predicate::class_object());
    k->def("__init__",
           {{"self"},
            {"function"},
            {"expected_function_result"},
            {"args", std::nullopt, dyn::Param::Kind::VarPositional},
            {"kwargs", std::nullopt, dyn::Param::Kind::VarKeyword}},
           [](Args& a) {
             // The two collectors arrive as single values: a[3] is the tuple of extra positional
             // arguments and a[4] the dict of extra keywords.
             detail::self<P>(a[0]).init(a[1], a[2], a[3].as<dyn::Tuple>()->items(),
                                        dyn::Kwargs::from_dict(a[4]));
             return Value();
           });
    detail::attribute<P>(k, "func", [](P& p) { return p.func(); });
    detail::attribute<P>(k, "expected_function_result", [](P& p) { return p.expected_function_result(); });
    detail::attribute<P>(k, "args", [](P& p) { return p.args(); });
    detail::attribute<P>(k, "kwargs", [](P& p) { return p.kwargs(); });
    detail::attribute<P>(k, "last_function_result", [](P& p) { return p.last_function_result(); });
    return k;
  }();
  return c;
}

}  // namespace zavik::truthkit

// A predicate over the result of a function called with stored arguments, and the readable text of
// such a call.
#pragma once

#include "dyn/containers.hpp"
#include "zavik/truthkit/_truthkit.hpp"

namespace zavik::truthkit {

// The text of the call of `func` with `args` and `kwargs`, without calling it: the function's
// name, a blank, and in parentheses "name=repr" for every parameter the call gives a value to (in
// declaration order, a collector as its tuple or dict), then for every defaulted parameter the call
// leaves out (again in declaration order): "f (a=1, c=5, b=2)". Arguments that do not fit the
// parameters raise the TypeError of the binding; a callable without a parameter list raises
// ValueError.
std::string print_func(const dyn::Value& func, const dyn::Args& args = {}, const dyn::Kwargs& kwargs = {});

// Tests true when the function, called with the stored arguments at each test, returns a value
// equal to the expected one.
class FunctionCallEqualsPredicate : public Predicate {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<FunctionCallEqualsPredicate> make(dyn::Value function, dyn::Value expected_function_result,
                                                    dyn::Args args = {}, dyn::Kwargs kwargs = {});
  void init(dyn::Value function, dyn::Value expected_function_result, dyn::Args args,
            const dyn::Kwargs& kwargs);

  // Calls the function (the stored arguments are handed over as they are) and compares its result,
  // on the left, with the expected one.
  dyn::Value test() override;
  // "FunctionCallEqualsPredicate (\n({call text} \n== {expected})" and the outcome:
  // " , \nNotTestedYet", ", \nComparisonSucceeded" or ", \nComparisonFailed (actual = {result})",
  // then ")".
  std::string dump() override;

  const dyn::Value& func() const { return func_; }
  const dyn::Value& expected_function_result() const { return expected_; }
  const dyn::Ref<dyn::Tuple>& args() const { return args_; }
  const dyn::Ref<dyn::Dict>& kwargs() const { return kwargs_; }
  // The result of the last call; none before the first test.
  const dyn::Value& last_function_result() const { return last_function_result_; }

 private:
  dyn::Value func_, expected_, last_function_result_;
  dyn::Ref<dyn::Tuple> args_ = dyn::Tuple::make();
  dyn::Ref<dyn::Dict> kwargs_ = dyn::Dict::make();
};

}  // namespace zavik::truthkit

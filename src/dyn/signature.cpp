/*
 * Lists the parameters a caller can fill for a function, bound method or class, and matches
 * arguments to such a list without calling anything. bind_signature walks the parameters once:
 * positional values first, then keywords for what is left, then leftover keywords into the
 * collector. Parameters left to their defaults are absent from the result.
 */
#include "dyn/signature.hpp"

#include <algorithm>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"

namespace dyn {

namespace {

using Kind = Param::Kind;

// A leading positional collector stays, since it absorbs the instance and still accepts further
// values.
std::vector<Param> without_first(std::vector<Param> params) {
  if (!params.empty() && params.front().kind != Kind::VarPositional) params.erase(params.begin());
  return params;
}

[[noreturn]] void no_signature(const Value& callable) {
  throw ValueError("no signature found for " + repr(callable));
}

bool is_positional(Kind k) {
  return k == Kind::PositionalOnly || k == Kind::PositionalOrKeyword;
}

}  // namespace

std::vector<Param> signature_of(const Value& callable) {
  if (auto* f = callable.as<Function>()) return f->params();
  if (auto* m = callable.as<BoundMethod>()) {
    auto* f = m->function().as<Function>();
    if (!f) no_signature(callable);
    return without_first(f->params());
  }
  if (auto* c = callable.as<Class>()) {
    // Only an __init__ that is a Function has parameters to read; otherwise this is a ValueError.
    auto init = c->lookup("__init__");
    if (!init || !init->as<Function>()) no_signature(callable);
    return without_first(init->as<Function>()->params());
  }
  no_signature(callable);
}

std::vector<std::pair<std::string, Value>> bind_signature(const std::vector<Param>& params, Args args,
                                                          Kwargs kwargs) {
  std::vector<std::pair<std::string, Value>> bound;
  std::size_t p = 0;
  // Positional values fill the positional parameters in order; the rest go to the collector.
  std::size_t a = 0;
  for (; a < args.size(); ++a, ++p) {
    if (p == params.size() || !is_positional(params[p].kind)) {
      // Stops with p on the collector. For (x, *rest) given 1, 2, 3, x takes 1, the loop ends with
      // a = 1 and p = 1, and rest gets (2, 3).
      if (p < params.size() && params[p].kind == Kind::VarPositional) break;
      throw TypeError("too many positional arguments");
    }
    // A positional-only name is exempt: a keyword of the same name stays in kwargs and can still
    // reach the keyword collector.
    if (params[p].kind != Kind::PositionalOnly && kwargs.contains(params[p].name))
      throw TypeError("multiple values for argument '" + params[p].name + "'");
    bound.emplace_back(params[p].name, std::move(args[a]));
  }
  if (a < args.size()) {
    bound.emplace_back(params[p].name, Value(Tuple::make(Args(std::make_move_iterator(args.begin() + a),
                                                              std::make_move_iterator(args.end())))));
    ++p;
  }
  // Keywords fill the parameters that are left, in declaration order.
  const Param* collector = nullptr;
  for (; p < params.size(); ++p) {
    const Param& param = params[p];
    if (param.kind == Kind::VarKeyword) {
      collector = &param;
      continue;
    }
    // Reached only when no positional values were left over, so the collector is left out, not
    // bound to an empty tuple.
    if (param.kind == Kind::VarPositional) continue;
    // Popping matters: whatever remains in kwargs after the loop matched no parameter.
    std::optional<Value> value = kwargs.pop(param.name);
    if (!value) {
      if (!param.default_value) throw TypeError("missing a required argument: '" + param.name + "'");
      continue;
    }
    if (param.kind == Kind::PositionalOnly)
      throw TypeError("'" + param.name + "' parameter is positional only, but was passed as a keyword");
    bound.emplace_back(param.name, std::move(*value));
  }
  if (!kwargs.empty()) {
    if (!collector) throw TypeError("got an unexpected keyword argument '" + kwargs.begin()->first + "'");
    auto rest = Dict::make();
    for (auto& [name, value] : kwargs) rest->set(Value(name), value);
    // The collector comes last among the parameters, so its place in the binding is at the end.
    bound.emplace_back(collector->name, Value(rest));
  }
  return bound;
}

}  // namespace dyn

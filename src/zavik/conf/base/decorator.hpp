// Entry and exit tracing of operations: every call of a traced operation leaves a debug record
// when it starts, showing its arguments, and one when it ends, showing the returned value or the
// error. Arguments, results and errors pass through unchanged.
#pragma once

#include <functional>
#include <string_view>

#include "dyn/object.hpp"

namespace zavik::conf::base {

// A new wrapper around `func` that traces each call. The wrapper carries the name, qualified name,
// module, description and own attributes of `func`, and `func` itself as `__wrapped__`; read as a
// class member it is bound like any function, so the object comes first among the arguments.
dyn::Value log_it(const dyn::Value& func);

// The tracing of one call, for operations written in C++: logs the entry line for `name`, `args`
// and `kwargs`, runs `body`, logs the exit line, and returns what `body` returned or lets its error
// continue. Both records go to the logger "zavik.conf.base.decorator" at debug level, each framed
// by a banner; the lines are built on every call, whatever the level.
dyn::Value log_call(std::string_view name, const dyn::Args& args, const dyn::Kwargs& kwargs,
                    const std::function<dyn::Value()>& body);

// Whether the records of log_call reach any handler now. An operation whose arguments all have a
// representation that cannot fail (so that building the lines has no effect of its own) may run
// its body directly when this is false, sparing the cost of the lines on hot paths.
bool tracing_enabled();

}  // namespace zavik::conf::base

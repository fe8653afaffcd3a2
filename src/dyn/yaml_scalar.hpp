// Scalar typing shared by the YAML loader and dumper: which type a plain scalar resolves to under
// the YAML 1.1 rules of the language's safe loader, and the constructors of those types.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "dyn/value.hpp"

namespace dyn::yaml::detail {

enum class Tag : std::uint8_t { Str, Null, Bool, Int, Float, Timestamp, Merge, Value };

// The type of a plain scalar (the loader's implicit resolution). `Merge` is `<<` and `Value` is
// `=`; both are keys only.
Tag resolve_plain(std::string_view text);

// The constructors of the language's safe loader. They also serve explicit tags (`!!int 0o17`),
// so they accept what the resolver would not pick, and fail as the language does: ValueError for
// a bad number, KeyError for an unknown boolean word, IndexError for an empty number.
Value construct_int(std::string_view text);
Value construct_float(std::string_view text);
Value construct_bool(std::string_view text);
// A dyn::Date or dyn::DateTime; nullopt when the text is no timestamp. ValueError for an
// impossible date or time.
std::optional<Value> construct_timestamp(std::string_view text);

}  // namespace dyn::yaml::detail

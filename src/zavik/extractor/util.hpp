// Helpers of the extractor package (module zavik.extractor.util).
#pragma once

#include "dyn/value.hpp"

namespace dyn {
class Dict;
class Module;
}  // namespace dyn

namespace zavik::extractor {

// Merges `b` into `a` in place and returns `a`. For each key of `b`, in order:
// - both `a` and `b` hold a dict under the key: that pair is merged the same way, recursively;
// - `a` does not hold the key: `a` takes `b`'s value itself (not a copy);
// - `a` holds the key and the two values are not both dicts: with `ignore_update` true `a` keeps
//   its value, with `ignore_update` false `b`'s value replaces it.
// Keys and values are written through `a`'s own item write, so a dict type with rules of its own
// (credentials wrapping their items, say) applies them. Merging a dict into itself changes nothing,
// and a pair of dicts already being merged further up is not merged again, so self-containing dicts
// end the descent instead of recursing for ever.
dyn::Dict& merge_dict(dyn::Dict& a, dyn::Dict& b, bool ignore_update = false);
// The same on values; TypeError "merge_dict() arguments must be dicts, not 'NoneType'" when
// either is not a dict.
dyn::Value merge_dict(const dyn::Value& a, const dyn::Value& b, bool ignore_update = false);

// Fills the module `zavik.extractor.util`: merge_dict(a, b, ignore_update=False).
void init_util_module(dyn::Module& m);

}  // namespace zavik::extractor

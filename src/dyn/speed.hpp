// The runtime's speed tricks, in one place. Code outside the runtime asks for these operations
// instead of reading the runtime's internals (a text's cached hash or address, a dict's slots) or
// calling compiler built-ins and memory advice itself.
//
// The rule: a trick is used only where a representative benchmark shows a gain, and its comment
// names that benchmark and the figure (bench/parse_bench: the 100,000-route table parsed and
// checked against its schema; bench/schema_bench: the schema check alone). A trick that no longer
// shows its gain is removed rather than kept "just in case".
#pragma once

#include <cstddef>

#include "dyn/value.hpp"

namespace dyn::speed {

// --- Key matching ------------------------------------------------------------------------------
//
// For code that matches the keys of many data dicts against a fixed set of keys (the parser schema
// engine): an output repeats the same few key texts thousands of times, so a key is known by the
// address of its shared text once it has been matched, and two texts of different cached hashes
// differ without comparing their bytes. bench/schema_bench: the check of the 100,000-route table
// took 1.6 times as long with keys compared by their texts alone.

// The identity of a text key: the same for two values sharing one text, and never the same for
// two different texts while a value holding each is kept; null for a key that is not a text.
inline const void* text_identity(const Value& key) {
  return key.is_str() ? static_cast<const void*>(key.str_ref().get()) : nullptr;
}

// Whether two dict keys are the same key (the language's equality), settled by identity or by
// the texts' cached hashes (a text that is a dict's key has its hash cached) before any byte is
// compared.
inline bool same_key(const Value& a, const Value& b) {
  if (a.is_str() && b.is_str()) {
    const auto& x = a.str_ref();
    const auto& y = b.str_ref();
    if (x == y) return true;
    if (x->hash && y->hash && x->hash != y->hash) return false;
    return x->text == y->text;
  }
  if (a.is_str() || b.is_str()) return false;
  return a == b;
}

// --- Memory --------------------------------------------------------------------------------------

// The size of a huge page, the unit of `map_pages`.
inline constexpr std::size_t kHugePage = std::size_t(2) << 20;

// Fresh zeroed memory of `bytes` rounded up to whole huge pages, aligned to a huge page; null when
// the system maps none. With `huge` the system is asked to back it with huge pages (advice only:
// without them it works the same), so that a large result touches a few hundred pages instead of
// tens of thousands. bench/parse_bench: the 100,000-route table took 12% longer without the advice
// on its large dict buffers and pool chunks.
void* map_pages(std::size_t bytes, bool huge);
// Gives back memory of `map_pages(bytes, ...)`, with the same `bytes`.
void unmap_pages(void* pages, std::size_t bytes) noexcept;

// Asks the processor to bring in the cache line at `p` ahead of a read: for a walk over many
// entries that reads what each refers to (a dict's representation, a few entries ahead).
// bench/runtime_bench: the representation of a 100,000-entry dict took 1.3 times as long without.
inline void prefetch(const void* p) {
  __builtin_prefetch(p);
}

}  // namespace dyn::speed

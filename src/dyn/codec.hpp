// The binary codec: values, errors and registered objects as bytes, for results that cross a
// process boundary and for files such as snapshots.
//
// It is data only. Decoding builds the language's plain values (None, bool, int, float, text,
// list, tuple, dict, set), errors of registered error classes, and objects of classes registered
// here with a codec; nothing else is ever constructed from the bytes. Malformed, truncated,
// oversized or too deeply nested input raises DecodeError and never allocates more than a small
// multiple of the input's size.
//
// An object met twice in one encoded graph comes back as one shared object, and cycles through
// mutable containers and two-step objects come back as cycles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "dyn/errors.hpp"

namespace dyn::codec {

DYN_ERROR(DecodeError, ValueError)

// The format version written into every header; decoding refuses any other.
inline constexpr std::uint8_t kVersion = 1;
// The deepest nesting of containers, objects and errors that is encoded or decoded. Like the
// language's own recursion limit, it keeps every recursive walk of such data (this codec, text
// forms, comparisons, copies, freeing) well inside a thread's stack, sanitizers included.
inline constexpr std::size_t kMaxDepth = 1000;

// How the objects of one registered class become bytes and come back. `encode` gives the
// object's state as a value that the codec can encode itself. The object is restored either in
// one step by `restore` (state to object: the object exists only once its state is decoded, so
// its state cannot lead back to it), or in two steps by `create` and `fill` (a bare object first,
// so that its state may refer back to it, then its state).
struct ObjectCodec {
  using Encode = std::function<Value(Object& object)>;
  using Restore = std::function<ObjRef(const Value& state)>;
  using Create = std::function<ObjRef()>;
  using Fill = std::function<void(Object& object, const Value& state)>;

  static ObjectCodec one_step(Encode encode, Restore restore) {
    return ObjectCodec{std::move(encode), std::move(restore), nullptr, nullptr};
  }
  static ObjectCodec two_step(Encode encode, Create create, Fill fill) {
    return ObjectCodec{std::move(encode), nullptr, std::move(create), std::move(fill)};
  }

  Encode encode;
  Restore restore;
  Create create;
  Fill fill;
};

// The stable tag of a class in encoded data: its module and qualified name ("pkg.mod.Qual").
std::string class_tag(const Class& cls);

// Registers the codec of the objects whose class is exactly `cls` (a run-time subclass of it needs
// a registration of its own). Registering a class again replaces its codec.
void register_codec(Class* cls, ObjectCodec codec);
// Registers `cls` with the two-step codec that suits most objects: the own attribute table as the
// state, a bare instance from the class's allocator, then the attributes set again.
void register_attrs_class(Class* cls);
// Registers `cls`, a subclass of Dict whose objects hold nothing but their entries, with a two-step
// codec: a bare instance from the class's allocator, then the entries set again.
void register_dict_class(Class* cls);
// Removes a registration (tests).
void unregister_codec(const Class* cls);

// Encodes a value with the header. Values that have no encoding (functions, objects of classes
// without a codec, texts over 4 GiB) raise TypeError; nesting deeper than kMaxDepth raises
// RecursionError.
//
// Errors keep their kind, arguments, own attributes, frames, cause and context; an error whose
// class is not registered comes back as its nearest registered base class. State held in C++
// fields of an error type is not kept.
std::string encode(const Value& value);
// The same encoding, written after `head` in one buffer.
std::string encode(const Value& value, std::string head);
// Makes what encoding builds on its first use (the built-in classes it tells apart), so that
// processes forked afterwards share it rather than each building its own.
void prepare();
// Decodes bytes made by `encode`. Anything else raises DecodeError.
Value decode(std::string_view data);

// Writes the encoded value to a file, completely or not at all: a temporary file beside it is
// written and then renamed over it. Failures raise OSError.
void save(const std::string& path, const Value& value);
// Reads a file written by `save`. A missing file raises FileNotFoundError; bad contents raise
// DecodeError.
Value load(const std::string& path);

}  // namespace dyn::codec

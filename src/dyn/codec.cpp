#include "dyn/codec.hpp"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <msgpack.hpp>

#include "dyn/containers.hpp"
#include "dyn/files.hpp"

namespace dyn::codec {

DYN_DEFINE_ERROR(DecodeError, "dyn.codec", ValueError)

// Wire format: the magic bytes, one version byte, then the value as a flat stream of msgpack
// items. Scalars are plain msgpack items (nil, bool, int, float64, str). Everything else starts
// with an operation: a msgpack ext item whose type is the operation and whose payload is empty
// (except for big integers), followed by the operation's own items. The stream has no msgpack
// arrays or maps, so the decoder reads one small item at a time and never trusts a length
// before the bytes it announces are there.
//
// Heap objects are numbered in the order in which they are remembered, and a later occurrence is
// a reference to that number. Mutable containers, two-step objects and errors are remembered
// before their contents (so their contents may lead back to them); tuples and one-step objects
// after their contents. When the contents of a tuple or one-step object lead back to it, the
// encoder meets it again inside and encodes it there in full; the outer occurrence is then
// marked superseded: its contents are read and dropped, and a reference follows.
namespace {

constexpr std::string_view kMagic = "ZVKD";

// Encoding and decoding recurse once per nesting level; keeping the work of each kind out of the
// dispatching function keeps each level's stack frame small, so kMaxDepth levels fit in a stack.
#define NOINLINE [[gnu::noinline]]

enum Op : std::int8_t {
  kBigInt = 1,   // payload: 16 bytes, big-endian two's complement
  kList = 2,     // count, items
  kTuple = 3,    // count, items
  kDict = 4,     // count, key and value pairs
  kSet = 5,      // count, items
  kRef = 6,      // number of an object remembered earlier
  kObject = 7,   // tag, state (restored in one step)
  kObject2 = 8,  // tag, state (restored in two steps)
  kError = 9,    // class tags, arguments, cause, context, suppress flag, frames, attributes
  kClass = 10,   // tag of a registered class
};
constexpr std::int8_t kSuperseded = 0x40;

// --- Registry --------------------------------------------------------------------------------

struct Registry {
  std::mutex lock;
  std::map<const Class*, ObjectCodec> by_class;
  std::map<std::string, Class*, std::less<>> by_tag;
};

Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

std::optional<ObjectCodec> codec_of(const Class* cls) {
  auto& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.by_class.find(cls);
  if (it == r.by_class.end()) return std::nullopt;
  return it->second;
}

Class* class_by_tag(std::string_view tag) {
  auto& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.by_tag.find(tag);
  return it == r.by_tag.end() ? nullptr : it->second;
}

bool is_error_class(const Class& c) {
  return c.is_subclass_of(BaseException::class_object());
}

// --- Encoder ---------------------------------------------------------------------------------

class Encoder {
 public:
  explicit Encoder(std::string head = {}) : out_{std::move(head)} {}

  std::string run(const Value& v) {
    out_.data.append(kMagic);
    out_.data.push_back(static_cast<char>(kVersion));
    value(v);
    return std::move(out_.data);
  }

 private:
  struct Sink {
    std::string data;
    void write(const char* p, std::size_t n) { data.append(p, n); }
  };

  struct Nesting {
    explicit Nesting(std::size_t& d) : depth(d) {
      if (++depth > kMaxDepth) {
        --depth;
        throw RecursionError("maximum nesting depth exceeded while encoding");
      }
    }
    ~Nesting() { --depth; }
    std::size_t& depth;
  };

  // Writes an operation item; returns the position of its type byte.
  std::size_t op(Op o) {
    pk_.pack_ext(0, o);
    return out_.data.size() - 1;
  }
  void count(std::size_t n) { pk_.pack_uint64(n); }
  void text(std::string_view s) {
    if (s.size() > std::numeric_limits<std::uint32_t>::max()) throw TypeError("text too long to encode");
    pk_.pack_str(static_cast<std::uint32_t>(s.size()));
    pk_.pack_str_body(s.data(), static_cast<std::uint32_t>(s.size()));
  }
  // The number of an object encoded before, or npos. The first few are looked up in kept_ itself;
  // the index is built only once there are more.
  std::size_t remembered(const Object* o) const {
    if (memo_.empty()) {
      for (std::size_t i = 0; i < kept_.size(); ++i)
        if (kept_[i].obj() == o) return i;
      return npos;
    }
    auto it = memo_.find(o);
    return it == memo_.end() ? npos : it->second;
  }
  void remember(const Value& v) {
    kept_.push_back(v);
    if (kept_.size() <= kScannedObjects) return;
    if (memo_.empty()) {
      for (std::size_t i = 0; i < kept_.size(); ++i) memo_.emplace(kept_[i].obj(), i);
    } else {
      memo_.emplace(v.obj(), kept_.size() - 1);
    }
  }
  // After the contents of a tuple or one-step object: when they led back to it, it is already
  // encoded inside them, and this occurrence becomes a reference to that one.
  void finish_late(std::size_t op_pos, const Value& v) {
    std::size_t earlier = remembered(v.obj());
    if (earlier == npos) return remember(v);
    out_.data[op_pos] = static_cast<char>(out_.data[op_pos] | kSuperseded);
    op(kRef);
    count(earlier);
  }

  void value(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::None:
        pk_.pack_nil();
        return;
      case Value::Kind::Bool:
        v.as_bool() ? pk_.pack_true() : pk_.pack_false();
        return;
      case Value::Kind::Int:
        return integer(v.as_int());
      case Value::Kind::Float:
        return float64(v.as_float());
      case Value::Kind::Str:
        return text(v.as_str());
      case Value::Kind::Object:
        return object(v);
    }
  }

  // Always as a msgpack float64: the packer's pack_double writes integral values as integers,
  // which would lose the kind (and the sign of -0.0).
  void float64(double f) {
    auto bits = std::bit_cast<std::uint64_t>(f);
    char bytes[9];
    bytes[0] = static_cast<char>(0xcb);
    for (int k = 8; k >= 1; --k, bits >>= 8) bytes[k] = static_cast<char>(bits & 0xff);
    out_.write(bytes, sizeof bytes);
  }

  void integer(Int i) {
    if (i >= std::numeric_limits<std::int64_t>::min() && i <= std::numeric_limits<std::int64_t>::max()) {
      pk_.pack_int64(static_cast<std::int64_t>(i));
    } else if (i > 0 && i <= static_cast<Int>(std::numeric_limits<std::uint64_t>::max())) {
      pk_.pack_uint64(static_cast<std::uint64_t>(i));
    } else {
      char bytes[16];
      auto u = static_cast<unsigned __int128>(i);
      for (int k = 15; k >= 0; --k, u >>= 8) bytes[k] = static_cast<char>(u & 0xff);
      pk_.pack_ext(sizeof bytes, kBigInt);
      pk_.pack_ext_body(bytes, sizeof bytes);
    }
  }

  void object(const Value& v) {
    Object* o = v.obj();
    if (std::size_t earlier = remembered(o); earlier != npos) {
      op(kRef);
      return count(earlier);
    }
    Nesting nesting(depth_);
    Class* c = o->cls();
    if (c == List::class_object()) return list(v, static_cast<List&>(*o));
    if (c == Tuple::class_object()) return tuple(v, static_cast<Tuple&>(*o));
    if (c == Dict::class_object()) return dict(v, static_cast<Dict&>(*o));
    if (c == Set::class_object()) return set(v, static_cast<Set&>(*o));
    if (auto codec = codec_of(c)) return registered(v, *c, *codec);
    if (auto* e = dynamic_cast<BaseException*>(o)) return error(v, *e);
    if (auto* k = dynamic_cast<Class*>(o)) return class_ref(*k);
    throw TypeError("cannot encode '" + class_tag(*c) + "' object");
  }

  NOINLINE void list(const Value& v, List& l) {
    op(kList);
    remember(v);
    count(l.items.size());
    for (std::size_t i = 0; i < l.items.size(); ++i) value(l.items[i]);
  }

  NOINLINE void tuple(const Value& v, Tuple& t) {
    std::size_t pos = op(kTuple);
    count(t.size());
    for (const Value& item : t.items()) value(item);
    finish_late(pos, v);
  }

  NOINLINE void dict(const Value& v, Dict& d) {
    op(kDict);
    remember(v);
    count(d.size());
    for (auto [key, item] : d.items()) {
      value(key);
      value(item);
    }
  }

  NOINLINE void set(const Value& v, Set& s) {
    op(kSet);
    remember(v);
    std::vector<Value> items = s.values();
    count(items.size());
    for (const Value& item : items) value(item);
  }

  NOINLINE void registered(const Value& v, const Class& c, const ObjectCodec& codec) {
    if (codec.restore) {
      std::size_t pos = op(kObject);
      text(class_tag(c));
      value(codec.encode(*v.obj()));
      return finish_late(pos, v);
    }
    op(kObject2);
    text(class_tag(c));
    remember(v);
    value(codec.encode(*v.obj()));
  }

  NOINLINE void error(const Value& v, BaseException& e) {
    op(kError);
    // The class and its error bases, nearest first, so that a reader that does not know the
    // class itself can fall back to a base it knows.
    std::vector<std::string> tags;
    for (Class* c : e.cls()->mro())
      if (is_error_class(*c)) tags.push_back(class_tag(*c));
    count(tags.size());
    for (const auto& t : tags) text(t);
    remember(v);
    count(e.args().size());
    for (const Value& a : e.args()) value(a);
    value(e.cause ? Value(ObjRef(e.cause)) : Value());
    value(e.context ? Value(ObjRef(e.context)) : Value());
    e.suppress_context ? pk_.pack_true() : pk_.pack_false();
    count(e.frames.size());
    for (const auto& f : e.frames) text(f);
    Dict* attrs = e.own_attrs();
    if (attrs && !attrs->empty())
      value(Value(std::static_pointer_cast<Object>(attrs->shared_from_this())));
    else
      pk_.pack_nil();
  }

  NOINLINE void class_ref(Class& k) {
    std::string tag = class_tag(k);
    if (class_by_tag(tag) != &k && !(is_error_class(k) && find_error_class(tag) == &k))
      throw TypeError("cannot encode the class '" + tag + "': it is not registered");
    op(kClass);
    text(tag);
  }

  Sink out_;
  msgpack::packer<Sink> pk_{out_};
  static constexpr std::size_t kScannedObjects = 16;
  static constexpr std::size_t npos = std::string_view::npos;
  std::unordered_map<const Object*, std::uint64_t> memo_;  // filled past kScannedObjects
  // Every remembered object stays alive until the end, so that no address is reused by a state
  // value made during encoding.
  std::vector<Value> kept_;
  std::size_t depth_ = 0;
};

// --- Decoder ---------------------------------------------------------------------------------

struct Item {
  enum class Type { Nil, Bool, UInt, NegInt, Float, Str, Ext };
  Type type = Type::Nil;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::int8_t ext_type = 0;
  std::string_view bytes;  // text, or ext payload
};

// Receives one msgpack item. Containers and binaries are not part of the format: reading stops.
struct ItemVisitor : msgpack::null_visitor {
  Item& item;
  bool truncated = false;
  explicit ItemVisitor(Item& it) : item(it) {}

  bool visit_nil() { return set(Item::Type::Nil); }
  bool visit_boolean(bool v) {
    item.b = v;
    return set(Item::Type::Bool);
  }
  bool visit_positive_integer(std::uint64_t v) {
    item.u = v;
    return set(Item::Type::UInt);
  }
  bool visit_negative_integer(std::int64_t v) {
    item.i = v;
    return set(Item::Type::NegInt);
  }
  bool visit_float32(float v) { return visit_float64(v); }
  bool visit_float64(double v) {
    item.f = v;
    return set(Item::Type::Float);
  }
  bool visit_str(const char* v, std::uint32_t size) {
    item.bytes = std::string_view(v, size);
    return set(Item::Type::Str);
  }
  bool visit_ext(const char* v, std::uint32_t size) {
    item.ext_type = static_cast<std::int8_t>(v[0]);
    item.bytes = std::string_view(v + 1, size - 1);
    return set(Item::Type::Ext);
  }
  bool visit_bin(const char*, std::uint32_t) { return false; }
  bool start_array(std::uint32_t) { return false; }
  bool start_map(std::uint32_t) { return false; }
  void insufficient_bytes(std::size_t, std::size_t) { truncated = true; }

 private:
  bool set(Item::Type t) {
    item.type = t;
    return true;
  }
};

[[noreturn]] void fail(const std::string& why) {
  throw DecodeError(why);
}

// --- Cycles left behind -----------------------------------------------------------------------

// Calls `f` with every value that `o` holds in a way this codec can see: container items, error
// fields, and own attributes (when the attribute table is the object's alone).
template <class F>
void for_each_held(Object& o, const F& f) {
  if (auto* l = dynamic_cast<List*>(&o)) {
    for (const Value& v : l->items) f(v);
  } else if (auto* t = dynamic_cast<Tuple*>(&o)) {
    for (const Value& v : t->items()) f(v);
  } else if (auto* d = dynamic_cast<Dict*>(&o)) {
    for (auto [k, v] : d->items()) {
      f(k);
      f(v);
    }
  } else if (auto* s = dynamic_cast<Set*>(&o)) {
    for (const Value& v : s->values()) f(v);
  }
  if (auto* e = dynamic_cast<BaseException*>(&o)) {
    for (const Value& v : e->args()) f(v);
    if (e->cause) f(Value(e->cause));
    if (e->context) f(Value(e->context));
  }
  if (o.has_own_attrs()) {
    Dict* attrs = o.own_attrs();
    if (attrs->shared_from_this().use_count() == 2)
      for (auto [k, v] : attrs->items()) f(v);
  }
}

void empty(Object& o) {
  if (auto* l = dynamic_cast<List*>(&o)) l->items.clear();
  if (auto* d = dynamic_cast<Dict*>(&o)) d->clear();
  if (auto* s = dynamic_cast<Set*>(&o))
    for (const Value& v : s->values()) s->discard(v);
  if (auto* e = dynamic_cast<BaseException*>(&o)) {
    e->set_args({});
    e->cause = nullptr;
    e->context = nullptr;
  }
  if (o.has_own_attrs()) o.own_attrs()->clear();
}

// Decoding can leave reference cycles that nothing outside them holds: parts of a stream that
// are read and dropped (a superseded occurrence, a dict key given twice, a state a factory
// ignores, everything made before a failure). Reference counting alone never frees them. Among
// the decoded objects (`decoded`, each element holding one reference), those held from outside
// the decoded objects are found by subtracting the references the decoded objects hold among
// themselves, as a cycle collector does; everything they do not reach is garbage and is emptied,
// which breaks its cycles. References this codec cannot see (C++ fields of restored objects)
// count as held from outside, so nothing reachable is ever emptied.
void free_unreachable_cycles(const std::vector<Value>& decoded) {
  std::unordered_map<Object*, long> outside;
  for (const Value& v : decoded) outside[v.obj()] -= 1;
  for (auto& [o, refs] : outside) refs += o->shared_from_this().use_count() - 1;
  for (auto& [o, refs] : outside)
    for_each_held(*o, [&](const Value& held) {
      if (auto it = outside.find(held.obj()); it != outside.end()) --it->second;
    });
  std::vector<Object*> todo;
  std::unordered_set<Object*> live;
  for (auto& [o, refs] : outside)
    if (refs > 0 && live.insert(o).second) todo.push_back(o);
  while (!todo.empty()) {
    Object* o = todo.back();
    todo.pop_back();
    for_each_held(*o, [&](const Value& held) {
      if (outside.count(held.obj()) && live.insert(held.obj()).second) todo.push_back(held.obj());
    });
  }
  for (auto& [o, refs] : outside)
    if (!live.count(o)) empty(*o);
}

// Sets the own attributes of a restored object from a dict of them (or None for none).
void fill_attributes(Object& o, const Value& attrs) {
  if (attrs.is_none()) return;
  auto* d = attrs.as<Dict>();
  Dict* own = o.own_attrs();
  if (!d || attrs.obj()->cls() != Dict::class_object() || !own) fail("malformed input: bad attributes");
  for (auto [k, v] : d->items()) {
    if (!k.is_str()) fail("malformed input: an attribute name is no text");
    own->set(k, v);
  }
}

class Decoder {
 public:
  explicit Decoder(std::string_view data)
      : data_(data), budget_(16 * static_cast<std::uint64_t>(data.size()) + 65536) {}

  Value run() {
    if (data_.size() < kMagic.size() + 1 || data_.substr(0, kMagic.size()) != kMagic)
      fail("not an encoded value (bad magic bytes)");
    auto version = static_cast<std::uint8_t>(data_[kMagic.size()]);
    if (version != kVersion)
      fail("unsupported encoding version " + std::to_string(version) + " (this program reads version " +
           std::to_string(kVersion) + ")");
    pos_ = kMagic.size() + 1;
    try {
      Value v = value();
      if (pos_ != data_.size()) fail("trailing bytes after the encoded value");
      free_unreachable_cycles(memo_);
      return v;
    } catch (...) {
      free_unreachable_cycles(memo_);
      throw;
    }
  }

 private:
  struct Nesting {
    explicit Nesting(std::size_t& d) : depth(d) {
      if (++depth > kMaxDepth) {
        --depth;
        fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
      }
    }
    ~Nesting() { --depth; }
    std::size_t& depth;
  };

  Item next() {
    if (pos_ >= data_.size()) fail("truncated input");
    Item item;
    ItemVisitor visitor(item);
    std::size_t off = pos_;
    bool ok = false;
    try {
      ok = msgpack::parse(data_.data(), data_.size(), off, visitor);
    } catch (const std::exception&) {
      ok = false;
    }
    if (!ok) fail(visitor.truncated ? "truncated input" : "malformed input at byte " + std::to_string(pos_));
    pos_ = off;
    return item;
  }

  std::uint64_t number() {
    Item item = next();
    if (item.type != Item::Type::UInt) fail("malformed input: a count was expected");
    return item.u;
  }
  // A count of items that follow: each takes at least one byte.
  std::uint64_t count() {
    std::uint64_t n = number();
    if (n > data_.size() - pos_) fail("length " + std::to_string(n) + " exceeds the remaining input");
    return n;
  }
  std::string text() {
    Item item = next();
    if (item.type != Item::Type::Str) fail("malformed input: a text was expected");
    return std::string(item.bytes);
  }
  bool boolean() {
    Item item = next();
    if (item.type != Item::Type::Bool) fail("malformed input: a boolean was expected");
    return item.b;
  }

  Value value() {
    Item item = next();
    switch (item.type) {
      case Item::Type::Nil:
        return Value();
      case Item::Type::Bool:
        return Value(item.b);
      case Item::Type::UInt:
        return Value(static_cast<Int>(item.u));
      case Item::Type::NegInt:
        return Value(static_cast<Int>(item.i));
      case Item::Type::Float:
        return Value(item.f);
      case Item::Type::Str:
        return Value(std::string(item.bytes));
      case Item::Type::Ext:
        return operation(item);
    }
    fail("malformed input");
  }

  Value operation(const Item& item) {
    bool superseded = item.ext_type & kSuperseded;
    auto o = static_cast<Op>(item.ext_type & ~kSuperseded);
    if (superseded && o != kTuple && o != kObject) fail("malformed input: bad operation");
    if (o == kBigInt) return big_int(item.bytes);
    if (!item.bytes.empty()) fail("malformed input: bad operation");
    if (o == kRef) return reference();
    if (o == kClass) return class_ref();
    Nesting nesting(depth_);
    switch (o) {
      case kList:
        return list();
      case kTuple:
        return tuple(superseded);
      case kDict:
        return dict();
      case kSet:
        return set();
      case kObject:
        return object(superseded);
      case kObject2:
        return object2();
      case kError:
        return error();
      default:
        fail("malformed input: unknown operation " + std::to_string(item.ext_type));
    }
  }

  NOINLINE Value big_int(std::string_view bytes) {
    if (bytes.size() != 16) fail("malformed input: bad integer");
    unsigned __int128 u = 0;
    for (char b : bytes) u = (u << 8) | static_cast<unsigned char>(b);
    return Value(static_cast<Int>(u));
  }

  void remember(const Value& v) { memo_.push_back(v); }
  NOINLINE Value reference() {
    std::uint64_t index = number();
    if (index >= memo_.size()) fail("malformed input: reference to an unknown object");
    return memo_[index];
  }

  NOINLINE Value class_ref() {
    std::string tag = text();
    Class* c = class_by_tag(tag);
    if (!c) c = find_error_class(tag);
    if (!c) fail("unknown class '" + tag + "'");
    return c->self();
  }

  NOINLINE Value list() {
    auto l = List::make();
    Value v(l);
    remember(v);
    for (std::uint64_t n = count(); n > 0; --n) l->items.push_back(value());
    return v;
  }

  NOINLINE Value tuple(bool superseded) {
    std::vector<Value> items;
    std::uint64_t weight = 1;
    for (std::uint64_t n = count(); n > 0; --n) {
      items.push_back(value());
      weight = saturating_add(weight, weight_of(items.back()));
    }
    if (superseded) return value();
    auto t = Tuple::make(std::move(items));
    tuple_weight_[t.get()] = weight;
    Value v(t);
    remember(v);
    return v;
  }

  NOINLINE Value dict() {
    auto d = Dict::make();
    Value v(d);
    remember(v);
    for (std::uint64_t n = count(); n > 0; --n) {
      Value key = value();
      Value item = value();
      charge_key(key);
      d->set(std::move(key), std::move(item));
    }
    return v;
  }

  NOINLINE Value set() {
    auto s = Set::make();
    Value v(s);
    remember(v);
    for (std::uint64_t n = count(); n > 0; --n) {
      Value item = value();
      charge_key(item);
      s->add(std::move(item));
    }
    return v;
  }

  ObjectCodec codec_for(const std::string& tag, Class*& cls) {
    cls = class_by_tag(tag);
    std::optional<ObjectCodec> codec = cls ? codec_of(cls) : std::nullopt;
    if (!codec) fail("unknown object tag '" + tag + "'");
    return *codec;
  }

  template <class F>
  static auto restoring(const std::string& tag, F&& f) {
    try {
      return f();
    } catch (const DecodeError&) {
      throw;
    } catch (const Exception& e) {
      raise_from(DecodeError("cannot restore a '" + tag + "' object: " + e.text()), e);
    }
  }

  NOINLINE Value object(bool superseded) {
    std::string tag = text();
    Class* cls = nullptr;
    ObjectCodec codec = codec_for(tag, cls);
    if (!codec.restore) fail("'" + tag + "' objects are not restored in one step");
    Value state = value();
    if (superseded) return value();
    ObjRef o = restoring(tag, [&] { return codec.restore(state); });
    if (!o || o->cls() != cls) fail("the factory of '" + tag + "' made no '" + tag + "' object");
    Value v(o);
    remember(v);
    return v;
  }

  NOINLINE Value object2() {
    std::string tag = text();
    Class* cls = nullptr;
    ObjectCodec codec = codec_for(tag, cls);
    if (!codec.create || !codec.fill) fail("'" + tag + "' objects are not restored in two steps");
    ObjRef o = restoring(tag, [&] { return codec.create(); });
    if (!o || o->cls() != cls) fail("the factory of '" + tag + "' made no '" + tag + "' object");
    Value v(o);
    remember(v);
    Value state = value();
    restoring(tag, [&] { codec.fill(*o, state); });
    return v;
  }

  NOINLINE Value error() {
    Class* cls = nullptr;
    std::string first;
    for (std::uint64_t n = count(); n > 0; --n) {
      std::string tag = text();
      if (first.empty()) first = tag;
      if (!cls) cls = find_error_class(tag);
    }
    if (!cls) fail("unknown error class '" + first + "'");
    auto e = std::dynamic_pointer_cast<BaseException>(cls->allocate());
    if (!e) fail("the error class '" + first + "' makes no errors");
    Value v(std::static_pointer_cast<Object>(e));
    remember(v);
    unfinished_errors_.insert(e.get());
    Args args;
    for (std::uint64_t n = count(); n > 0; --n) args.push_back(value());
    e->set_args(std::move(args));
    e->cause = chained_error();
    e->context = chained_error();
    e->suppress_context = boolean();
    for (std::uint64_t n = count(); n > 0; --n) e->frames.push_back(text());
    fill_attributes(*e, value());
    unfinished_errors_.erase(e.get());
    return v;
  }

  // A cause or context: no error, or an error already complete. An error still being read is
  // refused, since pointing at it would close a cycle in the chain that tracebacks follow.
  NOINLINE Ref<BaseException> chained_error() {
    Value v = value();
    if (v.is_none()) return nullptr;
    auto e = v.ref<BaseException>();
    if (!e) fail("malformed input: the cause or context of an error is no error");
    if (unfinished_errors_.count(e.get())) fail("malformed input: cyclic chain of errors");
    return e;
  }

  static std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
  }
  // The work of hashing or comparing a value, counted in nodes: tuples are hashed item by item,
  // and shared tuples inside tuples count each time they appear.
  std::uint64_t weight_of(const Value& v) const {
    if (auto* t = v.as<Tuple>()) {
      auto it = tuple_weight_.find(t);
      if (it != tuple_weight_.end()) return it->second;
    }
    return 1;
  }
  // Hashing keys is the only work of decoding that can grow faster than the input (tuples
  // sharing tuples); a fixed budget proportional to the input bounds it.
  void charge_key(const Value& key) {
    std::uint64_t w = weight_of(key);
    if (w > budget_) fail("keys too costly to rebuild");
    budget_ -= w;
    try {
      (void)hash(key);
    } catch (const TypeError&) {
      fail("unhashable key of type '" + type_name(key) + "'");
    }
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::uint64_t budget_;
  std::vector<Value> memo_;
  std::unordered_map<const Tuple*, std::uint64_t> tuple_weight_;
  std::unordered_set<const BaseException*> unfinished_errors_;
};

}  // namespace

std::string class_tag(const Class& cls) {
  return cls.module() + "." + cls.qualname();
}

void register_codec(Class* cls, ObjectCodec codec) {
  if (!codec.encode || !(codec.restore || (codec.create && codec.fill)))
    throw ValueError("an object codec needs encode and either restore or create and fill");
  auto& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.by_tag[class_tag(*cls)] = cls;
  r.by_class[cls] = std::move(codec);
}

void register_attrs_class(Class* cls) {
  register_codec(cls, ObjectCodec::two_step(
                          [](Object& o) -> Value {
                            Dict* attrs = o.own_attrs();
                            if (!attrs) return Value();
                            return Value(std::static_pointer_cast<Object>(attrs->shared_from_this()));
                          },
                          [cls] { return cls->allocate(); },
                          [](Object& o, const Value& state) { fill_attributes(o, state); }));
}

void register_dict_class(Class* cls) {
  register_codec(cls, ObjectCodec::two_step(
                          [](Object& o) -> Value {
                            auto entries = Dict::make();
                            for (auto [k, v] : static_cast<Dict&>(o).items()) entries->set(k, v);
                            return Value(entries);
                          },
                          [cls] { return cls->allocate(); },
                          [](Object& o, const Value& state) {
                            auto* entries = state.as<Dict>();
                            if (!entries || state.obj()->cls() != Dict::class_object())
                              fail("malformed input: bad dict entries");
                            auto& d = static_cast<Dict&>(o);
                            for (auto [k, v] : entries->items()) d.set(k, v);
                          }));
}

void unregister_codec(const Class* cls) {
  auto& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.by_class.erase(cls);
  for (auto it = r.by_tag.begin(); it != r.by_tag.end(); ++it)
    if (it->second == cls) {
      r.by_tag.erase(it);
      break;
    }
}

std::string encode(const Value& value) {
  return Encoder().run(value);
}

std::string encode(const Value& value, std::string head) {
  return Encoder(std::move(head)).run(value);
}

void prepare() {
  (void)List::class_object();
  (void)Tuple::class_object();
  (void)Dict::class_object();
  (void)Set::class_object();
  (void)BaseException::class_object();
}

Value decode(std::string_view data) {
  (void)DecodeError::class_object();  // so that a decode error sent back by a worker is known
  return Decoder(data).run();
}

void save(const std::string& path, const Value& value) {
  write_file_atomically(path, encode(value));
}

Value load(const std::string& path) {
  return decode(read_file(path));
}

}  // namespace dyn::codec

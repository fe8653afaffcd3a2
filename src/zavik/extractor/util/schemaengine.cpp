#include "zavik/extractor/util/schemaengine.hpp"

#include <typeinfo>
#include <unordered_map>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/re.hpp"
#include "dyn/speed.hpp"
#include "dyn/text.hpp"
#include "zavik/extractor/util/exceptions.hpp"

namespace zavik::extractor::util {

using dyn::Value;

namespace {

constexpr const char* kModule = "zavik.extractor.util.schemaengine";

// --- Markers -----------------------------------------------------------------------------------

// A marker holds the values it was made from; the engine reads them when it compiles a schema.
class Marker : public dyn::Object {
 public:
  std::vector<Value> parts;

  bool has_own_attrs() const override { return false; }
  void repr_into(std::string& out) override {
    out += cls()->name();
    out += '(';
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) out += ", ";
      dyn::repr_into(out, parts[i]);
    }
    out += ')';
  }
};

#define SCHEMA_MARKER(Name)            \
  class Name##Marker : public Marker { \
    DYN_CLASS_DECL                     \
  };
SCHEMA_MARKER(Optional)
SCHEMA_MARKER(Any)
SCHEMA_MARKER(Use)
SCHEMA_MARKER(Or)
SCHEMA_MARKER(And)
SCHEMA_MARKER(ListOf)
#undef SCHEMA_MARKER

// Markers are made from the runtime with the arguments their parameter list takes; `init` checks
// them and stores them as the marker's parts.
template <class M>
dyn::Class* marker_class(const char* name, std::vector<dyn::Param> params,
                         std::function<std::vector<Value>(dyn::Args&)> init) {
  auto* k =
      dyn::Class::builtin(name, kModule, {dyn::Object::class_object()}, [] { return std::make_shared<M>(); });
  params.insert(params.begin(), dyn::Param{"self"});
  k->def("__init__", std::move(params), [init = std::move(init)](dyn::Args& a) {
    dyn::self_as<M>(a[0])->parts = init(a);
    return Value();
  });
  return k;
}

std::vector<Value> at_least_one(const char* marker, const Value& items) {
  std::vector<Value> parts = dyn::iterate(items);
  if (parts.empty()) throw dyn::TypeError(std::string(marker) + "() needs at least one schema");
  return parts;
}

constexpr auto kVar = dyn::Param::Kind::VarPositional;

}  // namespace

dyn::Class* OptionalMarker::class_object() {
  static dyn::Class* c = marker_class<OptionalMarker>("Optional", {{"key"}},
                                                      [](dyn::Args& a) { return std::vector<Value>{a[1]}; });
  return c;
}

dyn::Class* AnyMarker::class_object() {
  static dyn::Class* c = marker_class<AnyMarker>("Any", {}, [](dyn::Args&) { return std::vector<Value>{}; });
  return c;
}

dyn::Class* UseMarker::class_object() {
  static dyn::Class* c = marker_class<UseMarker>("Use", {{"callable"}}, [](dyn::Args& a) {
    if (!dyn::callable(a[1]))
      throw dyn::TypeError("Use() needs a callable, not '" + dyn::type_name(a[1]) + "'");
    return std::vector<Value>{a[1]};
  });
  return c;
}

dyn::Class* OrMarker::class_object() {
  static dyn::Class* c = marker_class<OrMarker>("Or", {{"alternatives", std::nullopt, kVar}},
                                                [](dyn::Args& a) { return at_least_one("Or", a[1]); });
  return c;
}

dyn::Class* AndMarker::class_object() {
  static dyn::Class* c = marker_class<AndMarker>("And", {{"steps", std::nullopt, kVar}},
                                                 [](dyn::Args& a) { return at_least_one("And", a[1]); });
  return c;
}

dyn::Class* ListOfMarker::class_object() {
  static dyn::Class* c = marker_class<ListOfMarker>("ListOf", {{"schema"}},
                                                    [](dyn::Args& a) { return std::vector<Value>{a[1]}; });
  return c;
}

// --- The compiled schema -----------------------------------------------------------------------

namespace schema_detail {

enum class Kind : std::uint8_t { Any, Type, Literal, Dict, List, ListOf, Or, And, Use, Check };
// The common types get a test of the value's kind; any other class is tested with isinstance.
enum class TypeKind : std::uint8_t { Str, Int, Float, Bool, List, Dict, Other };

struct Node;
using NodePtr = std::unique_ptr<Node>;

struct KeyEntry {
  Value key;
  NodePtr value;
  bool required;
  std::size_t hash;  // of the key, so that a text key is compared with few texts
};

struct Node {
  Kind kind;
  TypeKind type = TypeKind::Other;
  dyn::Class* cls = nullptr;
  Value value;                 // the literal, the callable, or the class
  std::vector<NodePtr> items;  // Or, And, List items, ListOf element
  // Dict: literal keys in schema order (scanned when few, else found through the index), and
  // non-literal keys with their value schemas in schema order.
  std::vector<KeyEntry> literals;
  std::unordered_map<Value, std::size_t, dyn::ValueHash> index;
  std::vector<std::pair<NodePtr, NodePtr>> patterns;
  std::size_t required = 0;
  // Dict: the place of its first literal key among all the schema's literal keys (a validation
  // remembers per literal key a data text found equal to it).
  std::size_t first_slot = 0;
  // Dict without literal keys whose only key schema is `Any()` or a type: its keys are tested by
  // kind alone and its values share this schema.
  const Node* shared_value = nullptr;

  explicit Node(Kind k) : kind(k) {}
};

}  // namespace schema_detail

namespace {

using schema_detail::KeyEntry;
using schema_detail::Kind;
using schema_detail::Node;
using schema_detail::NodePtr;
using schema_detail::TypeKind;

TypeKind type_kind(const dyn::Class* c) {
  if (c == dyn::type_of(Value(""))) return TypeKind::Str;
  if (c == dyn::type_of(Value(0))) return TypeKind::Int;
  if (c == dyn::type_of(Value(0.0))) return TypeKind::Float;
  if (c == dyn::type_of(Value(false))) return TypeKind::Bool;
  if (c == dyn::List::class_object()) return TypeKind::List;
  if (c == dyn::Dict::class_object()) return TypeKind::Dict;
  return TypeKind::Other;
}

NodePtr compile(const Value& s);

// A dict key that stands for itself (rather than for a set of keys) is looked up by equality.
bool is_literal_key(const Value& k) {
  return !k.as<Marker>() && !k.as<dyn::Class>() && !(k.is_object() && dyn::callable(k));
}

void add_literal(Node& n, const Value& key, NodePtr value, bool required) {
  if (!n.index.emplace(key, n.literals.size()).second)
    throw dyn::TypeError("the schema names the key " + dyn::repr(key) + " twice");
  n.literals.push_back(KeyEntry{key, std::move(value), required, dyn::hash(key)});
  if (required) ++n.required;
}

NodePtr compile_dict(dyn::Dict& d) {
  auto n = std::make_unique<Node>(Kind::Dict);
  for (auto [k, v] : d.items()) {
    Value key = k;
    bool required = true;
    if (auto* opt = key.as<OptionalMarker>()) {
      key = opt->parts.at(0);
      required = false;
    }
    if (is_literal_key(key))
      add_literal(*n, key, compile(v), required);
    else
      n->patterns.emplace_back(compile(key), compile(v));
  }
  if (n->literals.empty() && n->patterns.size() == 1) {
    Kind key_kind = n->patterns.front().first->kind;
    if (key_kind == Kind::Any || key_kind == Kind::Type) n->shared_value = n->patterns.front().second.get();
  }
  return n;
}

NodePtr compile_items(Kind kind, const std::vector<Value>& items) {
  auto n = std::make_unique<Node>(kind);
  for (const Value& item : items) n->items.push_back(compile(item));
  return n;
}

NodePtr compile_marker(const Marker& m, const Value& s) {
  if (dynamic_cast<const OptionalMarker*>(&m)) return compile(m.parts.at(0));
  if (dynamic_cast<const AnyMarker*>(&m)) return std::make_unique<Node>(Kind::Any);
  if (dynamic_cast<const OrMarker*>(&m)) return compile_items(Kind::Or, m.parts);
  if (dynamic_cast<const AndMarker*>(&m)) return compile_items(Kind::And, m.parts);
  if (dynamic_cast<const ListOfMarker*>(&m)) return compile_items(Kind::ListOf, m.parts);
  if (dynamic_cast<const UseMarker*>(&m)) {
    auto n = std::make_unique<Node>(Kind::Use);
    n->value = m.parts.at(0);
    return n;
  }
  throw dyn::TypeError("not a schema: " + dyn::repr(s));
}

// Gives each dict its place among the literal keys of the whole schema, from `first` on; returns
// the place after the last one.
std::size_t number_literal_keys(Node& n, std::size_t first) {
  n.first_slot = first;
  std::size_t next = first + n.literals.size();
  for (KeyEntry& e : n.literals) next = number_literal_keys(*e.value, next);
  for (auto& [key, value] : n.patterns) next = number_literal_keys(*value, number_literal_keys(*key, next));
  for (NodePtr& item : n.items) next = number_literal_keys(*item, next);
  return next;
}

NodePtr compile(const Value& s) {
  if (auto* m = s.as<Marker>()) return compile_marker(*m, s);
  if (auto* c = s.as<dyn::Class>()) {
    auto n = std::make_unique<Node>(Kind::Type);
    n->cls = c;
    n->type = type_kind(c);
    n->value = s;
    return n;
  }
  if (auto* d = s.as<dyn::Dict>()) return compile_dict(*d);
  if (auto* l = s.as<dyn::List>()) return compile_items(Kind::List, l->items);
  auto n = std::make_unique<Node>(s.is_object() && dyn::callable(s) ? Kind::Check : Kind::Literal);
  n->value = s;
  return n;
}

// --- Validation --------------------------------------------------------------------------------

// One step of the path from the top of the data: a dict key, or a list position. The steps are
// frames on the stack of the walk, each linked to the one above it, so that a step costs a store
// and the path is only gathered when a failure is described.
struct Step {
  const Step* up;
  const Value* key = nullptr;
  std::size_t index = 0;
};

enum class FailKind : std::uint8_t { Unsupported, Missing, Type, Other };

// The message is `before`, the path's text, then `after`.
struct Failure {
  FailKind kind = FailKind::Other;
  std::string before, after;
  Value path;
  dyn::Ref<dyn::BaseException> cause;
};

// What one validation carries along. While `quiet` is positive (an alternative is being tried, a
// key is being tested against a key schema) failures are only reported as false, never described.
struct Walk {
  explicit Walk(std::size_t literal_keys) : seen(literal_keys, nullptr), held(literal_keys) {}

  const Step* path = nullptr;        // the innermost step
  std::vector<const Node*> matched;  // per dict level, the value schema of each data key
  // Per literal key of the schema, the first data text found equal to it, held so that its
  // address stays its own: outputs repeat the same key texts, which are then known by address.
  std::vector<const void*> seen;  // text identities (dyn::speed::text_identity)
  std::vector<Value> held;
  int quiet = 0;
  Failure failure;
};

// Enters one level of the path for as long as it lives; `at` moves it from key to key.
class PathStep {
 public:
  explicit PathStep(Walk& w) : w_(w), step_{w.path} { w.path = &step_; }
  ~PathStep() { w_.path = step_.up; }
  PathStep(const PathStep&) = delete;
  PathStep& operator=(const PathStep&) = delete;
  void at(const Value& key) { step_.key = &key; }
  void at(std::size_t index) { step_.index = index; }

 private:
  Walk& w_;
  Step step_;
};

Value path_value(const Walk& w, const Value* last = nullptr) {
  std::vector<Value> keys;
  if (last) keys.push_back(*last);
  for (const Step* s = w.path; s; s = s->up)
    keys.push_back(s->key ? *s->key : Value(static_cast<dyn::Int>(s->index)));
  return Value(dyn::List::make(std::vector<Value>(keys.rbegin(), keys.rend())));
}

// The value as a message shows it: scalars by their representation (long texts cut short),
// containers by their type alone, so that a message never holds a whole output.
std::string got_text(const Value& v) {
  std::string out = "got '" + dyn::type_name(v) + "'";
  if (v.is_object()) return out;
  std::string r = dyn::repr(v);
  if (r.size() > 80) {
    std::size_t cut = 77;
    while (cut > 0 && (static_cast<unsigned char>(r[cut]) & 0xC0) == 0x80) --cut;  // keep whole characters
    r = r.substr(0, cut) + "...";
  }
  return out + " (" + r + ")";
}

std::string message(const Failure& f) {
  return f.before + dyn::repr(f.path) + f.after;
}

bool fail(Walk& w, FailKind kind, std::string before, std::string after = {}, const Value* last = nullptr,
          dyn::Ref<dyn::BaseException> cause = nullptr) {
  w.failure.kind = kind;
  w.failure.before = std::move(before);
  w.failure.after = std::move(after);
  w.failure.path = path_value(w, last);
  w.failure.cause = std::move(cause);
  return false;
}

// A value of the wrong type or value; `n` is the type or the literal asked for.
bool fail_expected(Walk& w, const Node& n, const Value& got) {
  if (w.quiet) return false;
  std::string expected = n.kind == Kind::Literal ? "the value " + dyn::repr(n.value)
                         : n.kind == Kind::Dict  ? std::string("'dict'")
                         : n.cls                 ? "'" + n.cls->name() + "'"
                                                 : std::string("'list'");
  return fail(w, FailKind::Type, "Expected " + expected + " at path ", ", " + got_text(got));
}

// The container behind a value. Outputs are nearly always plain dicts and lists, whose exact type
// is tested before the general cast.
template <class T>
T* container(const Value& v) {
  dyn::Object* o = v.obj();
  if (!o) return nullptr;
  if (typeid(*o) == typeid(T)) return static_cast<T*>(o);
  return dynamic_cast<T*>(o);
}

[[gnu::always_inline]] inline bool is_type(const Node& n, const Value& v) {
  switch (n.type) {
    case TypeKind::Str:
      return v.is_str();
    case TypeKind::Int:
      return v.is_int() || v.is_bool();
    case TypeKind::Float:
      return v.is_float();
    case TypeKind::Bool:
      return v.is_bool();
    case TypeKind::List:
      return container<dyn::List>(v) != nullptr;
    case TypeKind::Dict:
      return container<dyn::Dict>(v) != nullptr;
    case TypeKind::Other:
      break;
  }
  return dyn::isinstance(v, n.cls);
}

bool check_node(const Node& n, Value& v, Walk& w);

// Most values of an output are scalars checked against a type: that test is made here, in the
// caller's loop.
[[gnu::always_inline]] inline bool check(const Node& n, Value& v, Walk& w) {
  if (n.kind == Kind::Type && n.type != TypeKind::Other && is_type(n, v)) return true;
  return check_node(n, v, w);
}

// Whether a non-literal key schema accepts a data key. Keys are tested, never converted.
bool accepts_key(const Node& n, const Value& key, Walk& w) {
  if (n.kind == Kind::Any) return true;
  if (n.kind == Kind::Type) return is_type(n, key);
  Value probe = key;
  ++w.quiet;
  bool ok = check(n, probe, w);
  --w.quiet;
  return ok;
}

// Few literal keys are found faster by comparing texts than by hashing.
constexpr std::size_t kScanLimit = 8;

// A data text key has its hash cached (it is a dict's key): the literals are scanned by hash, and
// only a text of the same hash is compared.
constexpr std::size_t kHashScanLimit = 32;

const KeyEntry* find_literal_by_hash(const Node& n, const Value& key) {
  if (key.is_str() && n.literals.size() <= kHashScanLimit) {
    std::size_t h = dyn::hash(key);
    for (const KeyEntry& e : n.literals)
      if (e.hash == h && dyn::speed::same_key(e.key, key)) return &e;
    return nullptr;
  }
  if (n.literals.size() <= kScanLimit) {
    for (const KeyEntry& e : n.literals)
      if (dyn::speed::same_key(e.key, key)) return &e;
    return nullptr;
  }
  auto it = n.index.find(key);
  return it == n.index.end() ? nullptr : &n.literals[it->second];
}

// Matches the keys of one data dict to the schema's keys, counting the required ones met.
//
// A text key that is the very text first found equal to a literal is known by its address (an
// output repeats the same key texts); any other key is looked up by hash. Keys mostly come in the
// schema's order, so the literal after the one last matched is tried first.
class KeyMatcher {
 public:
  KeyMatcher(const Node& n, Walk& w) : n_(n), w_(w), seen_(w.seen.data() + n.first_slot) {}

  // The value schema of the key, or null when no key schema accepts it.
  const Node* value_schema(const Value& key) {
    if (const KeyEntry* e = find_literal(key)) {
      if (e->required) ++required_seen_;
      return e->value.get();
    }
    for (const auto& [key_schema, value] : n_.patterns)
      if (accepts_key(*key_schema, key, w_)) return value.get();
    return nullptr;
  }

  std::size_t required_seen() const { return required_seen_; }

 private:
  const KeyEntry* find_literal(const Value& key) {
    if (n_.literals.empty()) return nullptr;
    if (!key.is_str()) return find_literal_by_hash(n_, key);
    const void* text = dyn::speed::text_identity(key);
    if (n_.literals.size() <= kHashScanLimit)
      if (const KeyEntry* e = find_known(text)) return e;
    const KeyEntry* e = find_literal_by_hash(n_, key);
    if (e) remember(static_cast<std::size_t>(e - n_.literals.data()), key);
    return e;
  }

  const KeyEntry* find_known(const void* text) {
    const std::size_t count = n_.literals.size();
    std::size_t i = next_ < count && seen_[next_] == text ? next_ : 0;
    while (i < count && seen_[i] != text) ++i;
    if (i == count) return nullptr;
    next_ = i + 1;
    return &n_.literals[i];
  }

  void remember(std::size_t literal, const Value& key) {
    std::size_t slot = n_.first_slot + literal;
    if (w_.seen[slot]) return;
    w_.seen[slot] = dyn::speed::text_identity(key);
    w_.held[slot] = key;
  }

  const Node& n_;
  Walk& w_;
  const void* const* seen_;
  std::size_t required_seen_ = 0;
  std::size_t next_ = 0;  // the literal after the one last matched
};

bool report_missing(const Node& n, dyn::Dict& d, Walk& w) {
  for (const KeyEntry& e : n.literals)
    if (e.required && !d.find(e.key))
      return w.quiet ? false : fail(w, FailKind::Missing, "Missing key at path ", {}, &e.key);
  return false;
}

bool fail_unsupported(Walk& w, const Value& key) {
  return w.quiet ? false : fail(w, FailKind::Unsupported, "Unsupported key at path ", {}, &key);
}

// A dict whose keys one kind test settles (or none) and whose values share one schema: no key
// needs a lookup, and no key is required.
bool check_uniform_dict(const Node& n, dyn::Dict& d, Walk& w) {
  const Node& key_schema = *n.patterns.front().first;
  if (key_schema.kind == Kind::Type)
    for (auto [key, value] : d.items())
      if (!is_type(key_schema, key)) return fail_unsupported(w, key);
  PathStep step(w);
  for (auto [key, value] : d.items()) {
    step.at(key);
    if (!check(*n.shared_value, value, w)) return false;
  }
  return true;
}

// Every data key is matched to its schema first (unsupported keys), then required keys are
// checked (missing keys), then the values are checked in the data's order.
bool check_dict(const Node& n, Value& v, Walk& w) {
  auto* d = container<dyn::Dict>(v);
  if (!d) return fail_expected(w, n, v);
  if (n.shared_value) return check_uniform_dict(n, *d, w);
  const std::size_t base = w.matched.size();
  KeyMatcher keys(n, w);
  for (auto [key, value] : d->items()) {
    const Node* target = keys.value_schema(key);
    if (!target) {
      w.matched.resize(base);
      return fail_unsupported(w, key);
    }
    w.matched.push_back(target);
  }
  bool ok = keys.required_seen() == n.required || report_missing(n, *d, w);
  PathStep step(w);
  std::size_t i = base;
  for (auto it = d->items().begin(); ok && it != d->items().end(); ++it, ++i) {
    auto [key, value] = *it;
    step.at(key);
    ok = check(*w.matched[i], value, w);
  }
  w.matched.resize(base);
  return ok;
}

// Whether checking against `n` may change the value (alternatives that may are tried on a copy).
bool converts(const Node& n) {
  return n.kind != Kind::Any && n.kind != Kind::Type && n.kind != Kind::Literal;
}

// An element of a list schema passes when one of the items passes it; the last item tried
// describes the failure.
bool check_element(const std::vector<NodePtr>& items, Value& element, Walk& w) {
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (!converts(*items[i])) {
      ++w.quiet;
      bool ok = check(*items[i], element, w);
      --w.quiet;
      if (ok) return true;
      continue;
    }
    Value probe = element;
    ++w.quiet;
    bool ok = check(*items[i], probe, w);
    --w.quiet;
    if (ok) {
      element = std::move(probe);
      return true;
    }
  }
  if (items.empty()) return w.quiet ? false : fail(w, FailKind::Other, "No schema for the element at path ");
  return check(*items.back(), element, w);
}

bool check_elements(const std::vector<NodePtr>& items, std::vector<Value>& elements, Walk& w) {
  PathStep step(w);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    step.at(i);
    if (!check_element(items, elements[i], w)) return false;
  }
  return true;
}

// Lists are converted in place; a tuple, which cannot change, is replaced when an element was
// converted.
bool check_sequence(const Node& n, Value& v, Walk& w) {
  if (auto* l = container<dyn::List>(v)) return check_elements(n.items, l->items, w);
  auto* t = container<dyn::Tuple>(v);
  if (!t) return fail_expected(w, n, v);
  std::vector<Value> elements = t->items();
  if (!check_elements(n.items, elements, w)) return false;
  for (std::size_t i = 0; i < elements.size(); ++i)
    if (!elements[i].is(t->items()[i])) {
      v = Value(dyn::Tuple::make(std::move(elements)));
      break;
    }
  return true;
}

bool check_or(const Node& n, Value& v, Walk& w) {
  if (check_element(n.items, v, w)) return true;
  if (w.quiet) return false;
  std::string last = message(w.failure);
  return fail(w, FailKind::Other, "No alternative fits at path ", " (last one: " + last + ")");
}

bool check_and(const Node& n, Value& v, Walk& w) {
  for (const NodePtr& step : n.items)
    if (!check(*step, v, w)) return false;
  return true;
}

// A callable as messages name it: by its name when it has one.
std::string callable_name(const Value& f) {
  Value name = dyn::getattr(f, "__name__", Value());
  return name.is_str() ? dyn::repr(name) : dyn::repr(f);
}

// Calls a conversion or a check; an ordinary error of the callable is a failure of the schema.
bool call_user(const Node& n, Value& v, Walk& w, Value& result) {
  try {
    result = dyn::call(n.value, {v});
    return true;
  } catch (const dyn::Exception& e) {
    if (w.quiet) return false;
    std::string what = n.kind == Kind::Use ? "Conversion " : "Check ";
    return fail(w, FailKind::Other, what + callable_name(n.value) + " failed at path ",
                ", " + got_text(v) + ": " + e.kind_and_text(), nullptr, e.clone());
  }
}

bool check_use(const Node& n, Value& v, Walk& w) {
  Value result;
  if (!call_user(n, v, w, result)) return false;
  v = std::move(result);
  return true;
}

bool check_callable(const Node& n, Value& v, Walk& w) {
  Value result;
  if (!call_user(n, v, w, result)) return false;
  if (dyn::truthy(result) || w.quiet) return dyn::truthy(result);
  return fail(w, FailKind::Other, "Check " + callable_name(n.value) + " failed at path ", ", " + got_text(v));
}

bool check_node(const Node& n, Value& v, Walk& w) {
  switch (n.kind) {
    case Kind::Any:
      return true;
    case Kind::Type:
      return is_type(n, v) || fail_expected(w, n, v);
    case Kind::Literal:
      return v == n.value || fail_expected(w, n, v);
    case Kind::Dict:
      return check_dict(n, v, w);
    case Kind::List:
      return check_sequence(n, v, w);
    case Kind::ListOf:
      return check_sequence(n, v, w);
    case Kind::Or:
      return check_or(n, v, w);
    case Kind::And:
      return check_and(n, v, w);
    case Kind::Use:
      return check_use(n, v, w);
    case Kind::Check:
      return check_callable(n, v, w);
  }
  return false;
}

template <class E>
[[noreturn]] void throw_failure(Failure& f) {
  E error(message(f), f.path);
  if (f.cause) {
    error.cause = f.cause;
    error.suppress_context = true;
  }
  throw error;
}

[[noreturn]] void raise(Failure& f) {
  switch (f.kind) {
    case FailKind::Unsupported:
      throw_failure<SchemaUnsupportedKeyError>(f);
    case FailKind::Missing:
      throw_failure<SchemaMissingKeyError>(f);
    case FailKind::Type:
      throw_failure<SchemaTypeError>(f);
    case FailKind::Other:
      break;
  }
  throw_failure<SchemaError>(f);
}

bool is_empty(const Value& data) {
  if (data.is_none()) return true;
  if (auto* d = data.as<dyn::Dict>()) return d->len() == 0;
  if (auto* l = data.as<dyn::List>()) return l->items.empty();
  if (auto* t = data.as<dyn::Tuple>()) return t->size() == 0;
  return false;
}

}  // namespace

Schema::Schema(const Value& structure)
    : root_(compile(structure)), literal_keys_(number_literal_keys(*root_, 0)) {}
Schema::~Schema() = default;
Schema::Schema(Schema&&) noexcept = default;
Schema& Schema::operator=(Schema&&) noexcept = default;

Value Schema::validate(const Value& data) const {
  dyn::re::InternalMatching internal;
  if (is_empty(data)) throw SchemaEmptyParserError("The parser output is empty", Value(dyn::List::make()));
  Walk w(literal_keys_);
  w.matched.reserve(256);
  Value out = data;
  if (!check(*root_, out, w)) raise(w.failure);
  return out;
}

// --- Path --------------------------------------------------------------------------------------

struct Path::Impl {
  std::vector<Value> keys;
  // Compiled on first use as a pattern side: a Path made from an entry's keys is only matched
  // against, and its keys need not be valid patterns.
  mutable std::vector<dyn::Ref<dyn::re::Pattern>> patterns;
};

Path::Path(const Value& keys) : impl_(std::make_unique<Impl>()) {
  if (!keys.as<dyn::List>() && !keys.as<dyn::Tuple>())
    throw dyn::TypeError("a key path is a list or a tuple, not '" + dyn::type_name(keys) + "'");
  impl_->keys = dyn::iterate(keys);
}
Path::~Path() = default;
Path::Path(Path&&) noexcept = default;
Path& Path::operator=(Path&&) noexcept = default;

namespace {

// The items of a key path, read in place when it is a list or a tuple.
const std::vector<Value>& path_items(const Value& path, std::vector<Value>& scratch) {
  if (auto* l = path.as<dyn::List>()) return l->items;
  if (auto* t = path.as<dyn::Tuple>()) return t->items();
  scratch = dyn::iterate(path);
  return scratch;
}

bool starts_with_pattern(const dyn::re::Pattern& p, const Value& key, dyn::re::MatchView& m) {
  if (key.is_str()) return p.match(key.as_str(), m);
  return p.match(dyn::str(key), m);
}

}  // namespace

bool Path::matches(const Value& entry_path) const {
  std::vector<Value> scratch;
  const std::vector<Value>& entry = path_items(entry_path, scratch);
  if (entry.size() != impl_->keys.size()) return false;
  if (impl_->patterns.size() != impl_->keys.size()) {
    std::vector<dyn::Ref<dyn::re::Pattern>> patterns;
    for (const Value& k : impl_->keys) patterns.push_back(dyn::re::compile(dyn::str(k)));
    impl_->patterns = std::move(patterns);
  }
  dyn::re::MatchView m;
  for (std::size_t i = 0; i < entry.size(); ++i)
    if (!starts_with_pattern(*impl_->patterns[i], entry[i], m)) return false;
  return true;
}

// --- C++ marker constructors -------------------------------------------------------------------

namespace {

template <class M>
Value marker(std::vector<Value> parts) {
  auto m = std::make_shared<M>();
  m->parts = std::move(parts);
  return Value(m);
}

Value class_value(dyn::Class* c) {
  return c->self();
}

}  // namespace

Value Optional(const Value& key) {
  return marker<OptionalMarker>({key});
}
Value Any() {
  return marker<AnyMarker>({});
}
Value Use(const Value& callable) {
  return dyn::call(UseMarker::class_object()->self(), {callable});
}
Value Or(std::vector<Value> alternatives) {
  return dyn::call(OrMarker::class_object()->self(), std::move(alternatives));
}
Value And(std::vector<Value> steps) {
  return dyn::call(AndMarker::class_object()->self(), std::move(steps));
}
Value ListOf(const Value& element) {
  return marker<ListOfMarker>({element});
}

Value schema_dict(std::initializer_list<std::pair<Value, Value>> entries) {
  return dyn::dict(entries);
}

Value type_str() {
  return class_value(dyn::type_of(Value("")));
}
Value type_int() {
  return class_value(dyn::type_of(Value(0)));
}
Value type_float() {
  return class_value(dyn::type_of(Value(0.0)));
}
Value type_bool() {
  return class_value(dyn::type_of(Value(false)));
}
Value type_list() {
  return class_value(dyn::List::class_object());
}
Value type_dict() {
  return class_value(dyn::Dict::class_object());
}

// --- Runtime classes ---------------------------------------------------------------------------

namespace {

// `Schema(structure)`: compiled when made, so that a bad structure fails at once.
class SchemaObject : public dyn::Object {
  DYN_CLASS_DECL
 public:
  explicit SchemaObject(Value structure) : structure_(structure), schema_(structure) {}
  const Value& structure() const { return structure_; }
  const Schema& schema() const { return schema_; }
  bool has_own_attrs() const override { return false; }
  void repr_into(std::string& out) override {
    out += "Schema(";
    dyn::repr_into(out, structure_);
    out += ')';
  }

 private:
  Value structure_;
  Schema schema_;
};

// `Path(keys)`: `left == right` holds when the left path's patterns match the right path's keys.
class PathObject : public dyn::Object {
  DYN_CLASS_DECL
 public:
  explicit PathObject(Value keys) : keys_(keys), path_(keys) {}
  const Value& keys() const { return keys_; }
  bool has_own_attrs() const override { return false; }
  bool equals(const Value& other) override {
    auto* p = other.as<PathObject>();
    return p && path_.matches(p->keys_);
  }
  std::size_t hash_value() override { throw dyn::TypeError("unhashable type: 'Path'"); }
  void repr_into(std::string& out) override {
    out += "Path(";
    dyn::repr_into(out, keys_);
    out += ')';
  }

 private:
  Value keys_;
  Path path_;
};

template <class T>
void def_new(dyn::Class* k, const char* param) {
  auto make = dyn::Function::make("__new__", {{"cls"}, {param}},
                                  [](dyn::Args& a) { return Value(std::make_shared<T>(a[1])); });
  k->set_member("__new__", Value(std::make_shared<dyn::StaticMethod>(Value(make))));
  k->set_member("__init__",
                Value(dyn::Function::raw("__init__", [](dyn::Args&, dyn::Kwargs&) { return Value(); })));
}

}  // namespace

dyn::Class* SchemaObject::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Schema", kModule, {dyn::Object::class_object()});
    def_new<SchemaObject>(k, "schema");
    k->def("validate", {{"self"}, {"data"}},
           [](dyn::Args& a) { return dyn::self_as<SchemaObject>(a[0])->schema().validate(a[1]); });
    k->set_member("schema", Value(dyn::Property::make([](const Value& self) {
                    return dyn::self_as<SchemaObject>(self)->structure();
                  })));
    return k;
  }();
  return c;
}

dyn::Class* PathObject::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Path", kModule, {dyn::Object::class_object()});
    def_new<PathObject>(k, "keys");
    k->set_member(
        "keys",
        Value(dyn::Property::make([](const Value& self) { return dyn::self_as<PathObject>(self)->keys(); })));
    return k;
  }();
  return c;
}

void init_schemaengine_module(dyn::Module& m) {
  for (dyn::Class* c : {SchemaObject::class_object(), PathObject::class_object(),
                        OptionalMarker::class_object(), AnyMarker::class_object(), UseMarker::class_object(),
                        OrMarker::class_object(), AndMarker::class_object(), ListOfMarker::class_object()})
    m.set(c->name(), c->self());
}

}  // namespace zavik::extractor::util

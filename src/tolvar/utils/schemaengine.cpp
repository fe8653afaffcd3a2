/*
 * Reads a structure value into a tree of nodes once, when a Schema is constructed, and walks that
 * tree beside the data in each call of validate. read_structure and read_mapping build the tree
 * and refuse with TypeError what they cannot interpret; check picks the rule by a node's kind and
 * recurses through check_mapping and check_alternatives. One path vector is shared by the whole
 * walk: a key is pushed before its value is checked and popped after success, so an error raised
 * further down finds the full key path in it.
 */
#include "tolvar/utils/schemaengine.hpp"

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"

namespace tolvar::utils {

using dyn::Value;
using Path = std::vector<Value>;

namespace {

constexpr const char* kModule = "tolvar.utils.schemaengine";
constexpr auto kVarPositional = dyn::Param::Kind::VarPositional;

// --- Markers -----------------------------------------------------------------------------------
//
// Each marker keeps what it was made from, typed; the engine reads it when it reads a structure.
// Markers are compared and hashed by identity, so two `Optional('a')` are two keys of a dict.

class OptionalMarker : public dyn::Object {
  DYN_CLASS_DECL
 public:
  Value key;
  bool has_own_attrs() const override { return false; }
  void repr_into(std::string& out) override {
    out += "Optional(";
    dyn::repr_into(out, key);
    out += ')';
  }
};

// Holds no data, because its place gives the meaning: as a dict key it is the catch-all row, as a
// value it accepts whatever is there.
class AnyMarker : public dyn::Object {
  DYN_CLASS_DECL
 public:
  bool has_own_attrs() const override { return false; }
  void repr_into(std::string& out) override { out += "Any()"; }
};

class UseMarker : public dyn::Object {
  DYN_CLASS_DECL
 public:
  Value callable;
  bool has_own_attrs() const override { return false; }
  void repr_into(std::string& out) override {
    out += "Use(";
    dyn::repr_into(out, callable);
    out += ')';
  }
};

class OrMarker : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // Kept in argument order, which is also the order in which they are tried.
  std::vector<Value> alternatives;
  bool has_own_attrs() const override { return false; }
  void repr_into(std::string& out) override {
    out += "Or(";
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
      if (i) out += ", ";
      dyn::repr_into(out, alternatives[i]);
    }
    out += ')';
  }
};

// The factory makes an empty marker; `__init__` fills its field in a second step. The C++
// functions further down skip `__init__` and set the field themselves.
template <class M>
dyn::Class* marker_class(const char* name) {
  return dyn::Class::builtin(name, kModule, {dyn::Object::class_object()},
                             [] { return std::make_shared<M>(); });
}

// Shared by `__init__` and the C++ function Use, so both refuse a wrong argument when the marker
// is made and not at the first validation.
void set_use_callable(UseMarker& m, const Value& callable) {
  if (!dyn::callable(callable))
    throw dyn::TypeError("Use() takes a callable, not '" + dyn::type_name(callable) + "'");
  m.callable = callable;
}

}  // namespace

dyn::Class* OptionalMarker::class_object() {
  // Built on the first call and kept for the life of the program, so later calls give the same
  // class pointer and nothing depends on the order in which static objects are set up.
  static dyn::Class* c = [] {
    auto* k = marker_class<OptionalMarker>("Optional");
    k->def("__init__", {{"self"}, {"key"}}, [](dyn::Args& a) {
      dyn::self_as<OptionalMarker>(a[0])->key = a[1];
      return Value();
    });
    return k;
  }();
  return c;
}

dyn::Class* AnyMarker::class_object() {
  static dyn::Class* c = marker_class<AnyMarker>("Any");
  return c;
}

dyn::Class* UseMarker::class_object() {
  static dyn::Class* c = [] {
    auto* k = marker_class<UseMarker>("Use");
    k->def("__init__", {{"self"}, {"callable"}}, [](dyn::Args& a) {
      set_use_callable(*dyn::self_as<UseMarker>(a[0]), a[1]);
      return Value();
    });
    return k;
  }();
  return c;
}

dyn::Class* OrMarker::class_object() {
  static dyn::Class* c = [] {
    auto* k = marker_class<OrMarker>("Or");
    k->def("__init__", {{"self"}, {"alternatives", std::nullopt, kVarPositional}}, [](dyn::Args& a) {
      // The variadic arguments arrive as one tuple in a[1]. An `Or()` without arguments leaves the
      // vector empty; such a marker matches no data.
      dyn::self_as<OrMarker>(a[0])->alternatives = a[1].as<dyn::Tuple>()->items();
      return Value();
    });
    return k;
  }();
  return c;
}

// Takes the key without looking at it; whether it can be hashed is tested when read_mapping meets
// the marker.
Value Optional(const Value& key) {
  auto m = std::make_shared<OptionalMarker>();
  m->key = key;
  return m;
}

Value Any() {
  return std::make_shared<AnyMarker>();
}

Value Use(const Value& callable) {
  auto m = std::make_shared<UseMarker>();
  set_use_callable(*m, callable);
  return m;
}

Value Or(std::vector<Value> alternatives) {
  auto m = std::make_shared<OrMarker>();
  m->alternatives = std::move(alternatives);
  return m;
}

// Takes the class from a sample value, so the structure holds the same class object that type_of
// reports for data. The next three functions work alike.
Value type_str() {
  return dyn::type_of(Value(""))->self();
}
Value type_int() {
  return dyn::type_of(Value(0))->self();
}
Value type_float() {
  return dyn::type_of(Value(0.0))->self();
}
Value type_bool() {
  return dyn::type_of(Value(false))->self();
}
Value type_list() {
  return dyn::List::class_object()->self();
}

// --- Errors ------------------------------------------------------------------------------------

DYN_DEFINE_ERROR(SchemaError, kModule, dyn::Exception)

std::string path_text(const Path& path) {
  if (path.empty()) return "(top level)";
  std::string out;
  for (const Value& key : path) {
    if (!out.empty()) out += " / ";
    dyn::str_into(out, key);
  }
  return out;
}

std::string shown(const Value& v) {
  std::string out = "'" + dyn::type_name(v) + "'";
  // For an object the type name has to do, since its representation could be a whole nested dict
  // or list.
  if (v.is_object()) return out;
  std::string r = dyn::repr(v);
  constexpr std::size_t kLongest = 60;
  if (r.size() > kLongest) {
    // Leaves room for the three dots: at most 57 bytes of text plus "..." make 60. If a two-byte
    // character fills bytes 56 and 57, the cut steps back from 57 to 56 and the result has 59
    // bytes.
    std::size_t cut = kLongest - 3;
    while (cut && (static_cast<unsigned char>(r[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    r = r.substr(0, cut) + "...";
  }
  return out + " (" + r + ")";
}

// Returns the error instead of throwing it, so that convert can attach a cause first. The `path`
// attribute is also read by the engine itself: check_alternatives compares its length.
SchemaError schema_error(const Path& path, const std::string& reason) {
  SchemaError e(path_text(path) + ": " + reason);
  e.setattr("path", dyn::List::make(path));
  e.setattr("reason", Value(reason));
  return e;
}

// --- The structure as the engine reads it -------------------------------------------------------

namespace schema_detail {

enum class Kind : std::uint8_t { Anything, Type, Literal, Mapping, Alternatives, Conversion };

// Can hold a Node through a pointer only, because Node is still an incomplete type here.
struct Row {
  Value key;
  bool required;
  std::unique_ptr<Node> value;
};

// The kind decides which of the other fields are filled; the rest stay empty. A node owns its
// children, so destroying the root frees the tree.
struct Node {
  Kind kind;
  Value value;                                      // the class, the literal or the callable
  std::vector<Row> rows;                            // Mapping: the named rows, in structure order
  std::unique_ptr<Node> catch_all;                  // Mapping: the `Any()` row's value, if any
  std::vector<std::unique_ptr<Node>> alternatives;  // Alternatives, in order
};

}  // namespace schema_detail

namespace {

using schema_detail::Kind;
using schema_detail::Node;

// Declared ahead because read_mapping and read_structure call each other for nested dicts.
std::unique_ptr<Node> read_structure(const Value& s);

std::unique_ptr<Node> node_of(Kind kind, Value value = {}) {
  auto n = std::make_unique<Node>();
  n->kind = kind;
  n->value = std::move(value);
  return n;
}

// The order of the tests matters: markers are objects too, so the branch that refuses objects must
// come after the two marker branches.
std::unique_ptr<Node> read_mapping(const dyn::Dict& d) {
  auto n = node_of(Kind::Mapping);
  for (const auto& [key, value] : d.items()) {
    if (key.as<AnyMarker>()) {
      // Two `Any()` keys can stand in one dict, since markers compare by identity, so the dict
      // itself does not catch the repetition.
      if (n->catch_all) throw dyn::TypeError("a mapping of a schema takes one Any() key at most");
      n->catch_all = read_structure(value);
    } else if (auto* opt = key.as<OptionalMarker>()) {
      // Called for its exception alone. The dict hashed the marker and not the key inside it, so
      // an unhashable key would otherwise get through.
      dyn::hash(opt->key);  // a named key must be one that data can hold
      n->rows.push_back({opt->key, false, read_structure(value)});
    } else if (key.is_object()) {
      throw dyn::TypeError("a schema key must be a literal, Optional(key) or Any(), not " + dyn::repr(key));
    } else {
      n->rows.push_back({key, true, read_structure(value)});
    }
  }
  return n;
}

// Scalars become literals last, after the known objects have been picked out. What reaches the
// final throw is an object without a meaning in this position, such as an `Optional` used as a
// value.
std::unique_ptr<Node> read_structure(const Value& s) {
  if (auto* d = s.as<dyn::Dict>()) return read_mapping(*d);
  if (s.as<AnyMarker>()) return node_of(Kind::Anything);
  if (auto* use = s.as<UseMarker>()) return node_of(Kind::Conversion, use->callable);
  if (auto* alt = s.as<OrMarker>()) {
    auto n = node_of(Kind::Alternatives);
    for (const Value& a : alt->alternatives) n->alternatives.push_back(read_structure(a));
    return n;
  }
  if (s.as<dyn::Class>()) return node_of(Kind::Type, s);
  if (!s.is_object()) return node_of(Kind::Literal, s);
  throw dyn::TypeError("a schema cannot hold " + dyn::repr(s));
}

// --- Checking ----------------------------------------------------------------------------------

std::string callable_name(const Value& f) {
  // Falls back to the representation for callables without a `__name__`.
  return dyn::str(dyn::getattr(f, "__name__", Value(dyn::repr(f))));
}

// Words for the "expected ..." part of an error. `Or(type_int(), "auto")` gives "'int' or 'auto'";
// nested alternatives run on in the same chain, and an empty `Or()` gives "nothing".
std::string described(const Node& n) {
  switch (n.kind) {
    case Kind::Anything:
      return "any value";
    case Kind::Type:
      return "'" + n.value.as<dyn::Class>()->name() + "'";
    case Kind::Literal:
      return dyn::repr(n.value);
    case Kind::Mapping:
      return "'dict'";
    case Kind::Conversion:
      return "a value that " + callable_name(n.value) + " takes";
    case Kind::Alternatives:
      break;
  }
  std::string out;
  for (std::size_t i = 0; i < n.alternatives.size(); ++i) {
    if (i) out += " or ";
    out += described(*n.alternatives[i]);
  }
  return out.empty() ? "nothing" : out;
}

// Marked noreturn so that functions returning a Value, such as check_alternatives, may end with
// this call.
[[noreturn]] void fail_expected(const Node& n, const Value& data, const Path& path) {
  throw schema_error(path, "expected " + described(n) + ", got " + shown(data));
}

// A boolean is no integer here, although the language's bool derives from int.
bool of_type(const Value& v, const dyn::Class* cls) {
  // This applies to the int class itself. For other classes isinstance decides, so instances of
  // derived classes pass as well.
  if (cls == dyn::type_of(Value(0))) return v.is_int();
  return dyn::isinstance(v, cls);
}

Value check(const Node& n, const Value& data, Path& path);

// Called when row_for found nothing, which implies that there is no catch-all row; the named rows
// are therefore the complete list.
std::string allowed_keys(const Node& n) {
  if (n.rows.empty()) return "unknown key; this mapping takes no keys";
  std::string out = "unknown key; allowed keys: ";
  for (std::size_t i = 0; i < n.rows.size(); ++i) {
    if (i) out += ", ";
    dyn::str_into(out, n.rows[i].key);
  }
  return out;
}

// The first equal row wins: if a dict names both 'a' and `Optional('a')`, the one that stands
// first checks the value. Null means that the key is not allowed.
const Node* row_for(const Node& n, const Value& key) {
  for (const auto& row : n.rows)
    if (row.key == key) return row.value.get();
  return n.catch_all.get();
}

// Goes through the data's keys first and looks for absent ones afterwards. With 'a' required, the
// data {'b': 1} is reported for the unknown 'b' and not for the missing 'a'.
Value check_mapping(const Node& n, const Value& data, Path& path) {
  auto* d = data.as<dyn::Dict>();
  if (!d) fail_expected(n, data, path);
  auto out = dyn::Dict::make(d->size());
  for (const auto& [key, value] : d->items()) {
    const Node* row = row_for(n, key);
    // Pushed before the test for a missing row, so that the error names the refused key. If the
    // check throws, the pop below is skipped and the key stays in the path.
    path.push_back(key);
    if (!row) throw schema_error(path, allowed_keys(n));
    out->set(key, check(*row, value, path));
    path.pop_back();
  }
  for (const auto& row : n.rows) {
    if (!row.required || d->find(row.key)) continue;
    path.push_back(row.key);
    throw schema_error(path, "missing required key");
  }
  return out;
}

// For {'count': 'x'} against Or(type_str(), {'count': type_int()}) at the top level, the first
// alternative fails at depth 0 and the second at depth 1. The second error is raised, naming
// 'count', because it got further into the data.
Value check_alternatives(const Node& n, const Value& data, Path& path) {
  const std::size_t depth = path.size();
  dyn::Ref<dyn::BaseException> deepest;
  std::size_t deepest_depth = depth;
  for (const auto& alt : n.alternatives) {
    try {
      // Callables run while an alternative is tried. If it fails later on, their results are
      // dropped, but the calls have been made.
      return check(*alt, data, path);
    } catch (SchemaError& e) {
      // An alternative that got inside the value (a mapping whose key failed) explains the failure
      // better than the list of what was expected here.
      std::size_t reached = dyn::len(e.getattribute("path"));
      // Strictly greater, so among failures of equal depth the earliest alternative's error is
      // kept.
      if (reached > deepest_depth) {
        deepest = e.clone();
        deepest_depth = reached;
      }
      // The throw skipped the pops in check_mapping. Without this the next alternative would
      // report keys left over from the failed one.
      path.resize(depth);
    }
  }
  if (deepest) deepest->raise();
  fail_expected(n, data, path);
}

// A SchemaError thrown by the callable is wrapped like other errors, since it derives from
// Exception. Exceptions outside that class pass through unchanged.
Value convert(const Node& n, const Value& data, const Path& path) {
  try {
    return dyn::call(n.value, {data});
  } catch (const dyn::Exception& e) {
    SchemaError error = schema_error(path, callable_name(n.value) + " failed: " + e.kind_and_text());
    // Cause and suppressed context are set as `raise ... from e` sets them in Python.
    error.cause = e.clone();
    error.suppress_context = true;
    throw error;
  }
}

Value check(const Node& n, const Value& data, Path& path) {
  switch (n.kind) {
    case Kind::Anything:
      return data;
    case Kind::Type:
      if (!of_type(data, n.value.as<dyn::Class>())) fail_expected(n, data, path);
      return data;
    case Kind::Literal:
      // The type is compared first: a literal 1 refuses 1.0 and True, which equality alone could
      // let through.
      if (dyn::type_of(data) != dyn::type_of(n.value) || !(data == n.value)) fail_expected(n, data, path);
      return data;
    case Kind::Mapping:
      return check_mapping(n, data, path);
    case Kind::Alternatives:
      return check_alternatives(n, data, path);
    case Kind::Conversion:
      return convert(n, data, path);
  }
  // Not reached for the kinds listed above, as each case returns or throws.
  return data;
}

}  // namespace

// --- Schema ------------------------------------------------------------------------------------

Schema::Schema(const Value& structure) : structure_(structure), root_(read_structure(structure)) {}
// The destructor and the moves are defined here because the header declares Node without its body,
// and unique_ptr needs the complete type to delete it.
Schema::~Schema() = default;
Schema::Schema(Schema&&) noexcept = default;
Schema& Schema::operator=(Schema&&) noexcept = default;

Value Schema::validate(const Value& data) const {
  // A fresh path for each call: a failed check leaves keys in it, and they must not reach the next
  // validation.
  Path path;
  return check(*root_, data, path);
}

// --- The module --------------------------------------------------------------------------------

namespace {

class SchemaObject : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // Empty between the factory call and `__init__`; get turns a use in that state into a TypeError.
  std::optional<Schema> schema;
  bool has_own_attrs() const override { return false; }
  const Schema& get() const {
    if (!schema) throw dyn::TypeError("Schema object was never given its schema");
    return *schema;
  }
};

}  // namespace

dyn::Class* SchemaObject::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Schema", kModule, {dyn::Object::class_object()},
                                  [] { return std::make_shared<SchemaObject>(); });
    k->def("__init__", {{"self"}, {"schema"}}, [](dyn::Args& a) {
      // If the structure is refused, the TypeError leaves the optional empty. A second `__init__`
      // replaces the earlier schema.
      dyn::self_as<SchemaObject>(a[0])->schema.emplace(a[1]);
      return Value();
    });
    k->def("validate", {{"self"}, {"data"}},
           [](dyn::Args& a) { return dyn::self_as<SchemaObject>(a[0])->get().validate(a[1]); });
    k->set_member("schema", dyn::Property::make([](const Value& self) {
                    return dyn::self_as<SchemaObject>(self)->get().structure();
                  }));
    return k;
  }();
  return c;
}

void init_schemaengine_module(dyn::Module& m) {
  for (dyn::Class* c :
       {SchemaObject::class_object(), OptionalMarker::class_object(), AnyMarker::class_object(),
        UseMarker::class_object(), OrMarker::class_object(), SchemaError::class_object()})
    m.set(c->name(), c->self());
}

void register_schemaengine_module() {
  // The parent name is registered before its child, and skipped if it is already in the catalog.
  if (!dyn::is_registered("tolvar.utils")) dyn::register_module({"tolvar.utils", true, nullptr});
  dyn::register_module({kModule, false, init_schemaengine_module});
}

}  // namespace tolvar::utils

/*
 * Builds the runtime classes of the parsing errors and puts them in their module. Each class
 * object is a function-local static, made on the first call and then shared, and asking for a
 * derived class first builds its base. The allocators create the matching C++ type, so an error
 * made from the runtime can be handled in C++ by its own kind.
 */
#include "zavik/extractor/util/exceptions.hpp"

#include "dyn/module.hpp"

namespace zavik::extractor::util {

using dyn::Value;

namespace {

constexpr const char* kModule = "zavik.extractor.util.exceptions";

// Schema errors read `path` and `parser` as None until they are given.
dyn::Class* schema_error_class(const char* name, dyn::Class* base, dyn::Class::Allocator alloc) {
  auto* k = dyn::register_error_class(dyn::Class::builtin(name, kModule, {base}, std::move(alloc)));
  return k;
}

}  // namespace

dyn::Class* SchemaError::class_object() {
  static dyn::Class* c = [] {
    auto* k = schema_error_class("SchemaError", dyn::Exception::class_object(),
                                 [] { return std::make_shared<SchemaError>(); });
    // These None defaults sit on the base class, where the specific kinds inherit them; a path set
    // on one error does not alter them.
    k->set_member("path", Value());
    k->set_member("parser", Value());
    return k;
  }();
  return c;
}

// The message is the sole positional argument; the path is stored as an attribute of this object
// and stays out of the arguments.
SchemaError::SchemaError(std::string message, Value path)
    : dyn::Exception(dyn::Args{Value(std::move(message))}) {
  setattr("path", std::move(path));
}

// An error built without a path has no entry in its own table, and the result is then None.
Value SchemaError::path() const {
  // Read from the own table: a caught error is a copy that no shared pointer owns.
  return const_cast<SchemaError*>(this)->own_get("path").value_or(Value());
}

// SchemaError is the base of each class defined here, so a handler for it also catches the
// specific kinds.
#define ZAVIK_DEFINE_SCHEMA_ERROR(Name)                                                                  \
  dyn::Class* Name::class_object() {                                                                     \
    static dyn::Class* c =                                                                               \
        schema_error_class(#Name, SchemaError::class_object(), [] { return std::make_shared<Name>(); }); \
    return c;                                                                                            \
  }

ZAVIK_DEFINE_SCHEMA_ERROR(SchemaEmptyParserError)
ZAVIK_DEFINE_SCHEMA_ERROR(SchemaMissingKeyError)
ZAVIK_DEFINE_SCHEMA_ERROR(SchemaUnsupportedKeyError)
ZAVIK_DEFINE_SCHEMA_ERROR(SchemaTypeError)

#undef ZAVIK_DEFINE_SCHEMA_ERROR

DYN_DEFINE_ERROR(InvalidCommandError, kModule, dyn::Exception)

dyn::Class* ParseSelectedKeysException::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::register_error_class(
        dyn::Class::builtin("ParseSelectedKeysException", kModule, {dyn::Exception::class_object()},
                            [] { return std::make_shared<ParseSelectedKeysException>(); }));
    // key_unmatched follows the variable positional parameter, so it can be given by keyword only.
    // Called with "x" and key_unmatched=["a"], it stores "x" as the arguments and ["a"] as the
    // attribute.
    k->def("__init__",
           {{"self"}, {"args", std::nullopt, dyn::Param::Kind::VarPositional}, {"key_unmatched", Value()}},
           [](dyn::Args& a) {
             auto* e = dyn::self_as<ParseSelectedKeysException>(a[0]);
             e->set_args(dyn::iterate(a[1]));
             // An explicit None counts as not given: no attribute is set here.
             if (!a[2].is_none()) e->setattr("key_unmatched", a[2]);
             return Value();
           });
    return k;
  }();
  return c;
}

void init_exceptions_module(dyn::Module& m) {
  for (dyn::Class* c : {SchemaError::class_object(), SchemaEmptyParserError::class_object(),
                        SchemaMissingKeyError::class_object(), SchemaUnsupportedKeyError::class_object(),
                        SchemaTypeError::class_object(), InvalidCommandError::class_object(),
                        ParseSelectedKeysException::class_object()})
    m.set(c->name(), c->self());
}

}  // namespace zavik::extractor::util

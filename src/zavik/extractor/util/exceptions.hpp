// The errors of parsing (module zavik.extractor.util.exceptions): what the schema engine raises for
// output that does not fit a parser's schema, and what the parser base raises for a command the
// device rejected or keys that a caller selected and the output does not hold.
#pragma once

#include "dyn/errors.hpp"

namespace dyn {
class Module;
}

namespace zavik::extractor::util {

// A parser's output failed its schema check. The specific kinds below derive from it; this kind
// itself covers the rest (a value of the wrong type, a failed conversion, no alternative fitting).
// Each carries `path`, the key path (a list of keys) where the check failed, and `parser`, the
// parser object when the parse pipeline filled it (None until then).
class SchemaError : public dyn::Exception {
  DYN_CLASS_DECL
 public:
  SchemaError() = default;
  explicit SchemaError(dyn::Args args) : dyn::Exception(std::move(args)) {}
  // The message, with the path given apart so that it is also readable as `path`.
  SchemaError(std::string message, dyn::Value path);
  dyn::Value path() const;
  dyn::Ref<dyn::BaseException> clone() const override { return std::make_shared<SchemaError>(*this); }
  [[noreturn]] void raise() const override { throw *this; }
};

#define ZAVIK_SCHEMA_ERROR(Name)                                                                      \
  class Name : public SchemaError {                                                                   \
    DYN_CLASS_DECL                                                                                    \
   public:                                                                                            \
    using SchemaError::SchemaError;                                                                   \
    ::dyn::Ref<::dyn::BaseException> clone() const override { return std::make_shared<Name>(*this); } \
    [[noreturn]] void raise() const override { throw *this; }                                         \
  };

// The output is empty: the parser found nothing in what the device printed.
ZAVIK_SCHEMA_ERROR(SchemaEmptyParserError)
// A key that the schema requires is not in the output; `path` is the missing key's path.
ZAVIK_SCHEMA_ERROR(SchemaMissingKeyError)
// The output holds a key that the schema does not allow; `path` is that key's path.
ZAVIK_SCHEMA_ERROR(SchemaUnsupportedKeyError)
// A value does not have the type or the value that the schema asks for.
ZAVIK_SCHEMA_ERROR(SchemaTypeError)

#undef ZAVIK_SCHEMA_ERROR

// The device rejected the command the parser ran.
DYN_ERROR(InvalidCommandError, dyn::Exception)
// A selected key path matched nothing in the output. Built bare, or with the keyword
// `key_unmatched`, which it then keeps as an attribute of that name.
DYN_ERROR(ParseSelectedKeysException, dyn::Exception)

// Fills the module zavik.extractor.util.exceptions.
void init_exceptions_module(dyn::Module& m);

}  // namespace zavik::extractor::util

/*
 * Defines the connection layer's exception types as classes of the object system.
 * SubCommandFailure has no fields of its own for its message and the device output: they are the
 * first two exception arguments, and text and output read them from there.
 */
#include "trasko/errors.hpp"

#include "dyn/text.hpp"

namespace trasko {

namespace {
constexpr const char* kModule = "trasko.core.errors";
}

dyn::Class* SubCommandFailure::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::register_error_class(
        dyn::Class::builtin("SubCommandFailure", kModule, {dyn::Exception::class_object()},
                            [] { return std::make_shared<SubCommandFailure>(); }));
    k->set_member("output", dyn::Value(dyn::Property::make([](const dyn::Value& s) {
                    return dyn::Value(dyn::self_as<SubCommandFailure>(s)->output());
                  })));
    return k;
  }();
  return c;
}

std::string SubCommandFailure::text() const {
  return args_.empty() ? std::string() : dyn::str(args_[0]);
}

std::string SubCommandFailure::output() const {
  // A failure raised with a message alone has an empty output.
  return args_.size() < 2 ? std::string() : dyn::str(args_[1]);
}

DYN_DEFINE_ERROR(SubCommandTimeout, kModule, dyn::TimeoutError)
DYN_DEFINE_ERROR(ConnectionError, kModule, dyn::Exception)

}  // namespace trasko

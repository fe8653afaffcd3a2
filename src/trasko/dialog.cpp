/*
 * Makes Statement and Dialog usable as classes of the object system and turns a statement into a
 * line typed on a session. Their `__init__` methods forward to the C++ `init`, statements_of
 * flattens a `reply` argument into a plain vector, and answer works out and sends one statement's
 * reply. Matching patterns against the session's output, and acting on loop_continue and
 * continue_timer, is left to the caller.
 */
#include "trasko/dialog.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"

namespace trasko {

using dyn::Value;

namespace {
constexpr const char* kModule = "trasko.dialog";
}

dyn::Class* Statement::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Statement", kModule, {dyn::Object::class_object()},
                                  [] { return std::make_shared<Statement>(); });
    k->def("__init__",
           {{"self"},
            {"pattern"},
            {"action", Value()},
            {"args", Value()},
            {"loop_continue", Value(false)},
            {"continue_timer", Value(true)}},
           [](dyn::Args& a) {
             // Checked before as_str reads the value, so that a wrong argument raises TypeError
             // and leaves the object as it was.
             if (!a[1].is_str()) throw dyn::TypeError("a statement's pattern must be a text");
             dyn::self_as<Statement>(a[0])->init(a[1].as_str(), a[2], a[3], dyn::truthy(a[4]),
                                                 dyn::truthy(a[5]));
             return Value();
           });
    k->set_member("pattern", Value(dyn::Property::make([](const Value& s) {
                    return Value(dyn::self_as<Statement>(s)->compiled()->pattern());
                  })));
    k->set_member(
        "action",
        Value(dyn::Property::make([](const Value& s) { return dyn::self_as<Statement>(s)->action(); })));
    k->set_member("loop_continue", Value(dyn::Property::make([](const Value& s) {
                    return Value(dyn::self_as<Statement>(s)->loop_continue());
                  })));
    k->set_member("continue_timer", Value(dyn::Property::make([](const Value& s) {
                    return Value(dyn::self_as<Statement>(s)->continue_timer());
                  })));
    return k;
  }();
  return c;
}

void Statement::init(std::string pattern, Value action, Value args, bool loop_continue, bool continue_timer) {
  // Compiled first, so that an exception from a bad pattern leaves the other fields unchanged.
  compiled_ = dyn::re::compile(pattern);
  action_ = std::move(action);
  args_ = std::move(args);
  loop_continue_ = loop_continue;
  continue_timer_ = continue_timer;
}

void Statement::repr_into(std::string& out) {
  out += "<Statement ";
  // The factory makes an empty object that `init` fills later; until then there is no pattern to
  // show, and an empty text stands in for it.
  dyn::repr_into(out, Value(compiled_ ? compiled_->pattern() : std::string()));
  out += ">";
}

dyn::Class* Dialog::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Dialog", kModule, {dyn::Object::class_object()},
                                  [] { return std::make_shared<Dialog>(); });
    k->def("__init__", {{"self"}, {"statements", Value()}}, [](dyn::Args& a) {
      dyn::self_as<Dialog>(a[0])->init(a[1]);
      return Value();
    });
    k->def("append", {{"self"}, {"statement"}}, [](dyn::Args& a) {
      dyn::self_as<Dialog>(a[0])->append(a[1]);
      return Value();
    });
    k->def("__len__", {{"self"}}, [](dyn::Args& a) {
      return Value(static_cast<dyn::Int>(dyn::self_as<Dialog>(a[0])->statements().size()));
    });
    return k;
  }();
  return c;
}

void Dialog::init(const Value& statements) {
  // Running `__init__` again replaces the statements instead of adding to them.
  statements_.clear();
  if (statements.is_none()) return;
  for (const Value& s : dyn::iterate(statements)) append(s);
}

void Dialog::append(const Value& statement) {
  // The reference is null for a value that is not a Statement; refusing it here keeps null entries
  // out of statements_.
  auto ref = statement.ref<Statement>();
  if (!ref) throw dyn::TypeError("a dialog holds Statement objects, not '" + dyn::type_name(statement) + "'");
  statements_.push_back(std::move(ref));
}

std::vector<dyn::Ref<Statement>> statements_of(const Value& reply) {
  if (reply.is_none()) return {};
  if (auto* d = reply.as<Dialog>()) return d->statements();
  // A single value goes through append too, so a wrong `reply` raises the same TypeError as a
  // wrong dialog entry.
  Dialog one;
  one.append(reply);
  return one.statements();
}

void answer(Session& session, const Statement& statement) {
  Value action = statement.action();
  if (!action.is_str() && dyn::callable(action))
    action = dyn::call(action, {}, dyn::Kwargs::from_dict(statement.args()));
  // Reached with None either from the statement itself or as a callable's result; nothing is sent
  // then, whereas an empty text still sends a line end.
  if (action.is_none()) return;
  // "sendline(y)" is the action language's way of writing "send the line y".
  std::string text = dyn::str(action);
  // The prefix takes 9 characters and the bracket 1: "sendline(y)" has 11, so substr(9, 1) gives
  // "y", and "sendline()" gives an empty line.
  if (text.rfind("sendline(", 0) == 0 && text.back() == ')') text = text.substr(9, text.size() - 10);
  session.sendline(text);
}

void init_dialog_module(dyn::Module& m) {
  m.set("Statement", Statement::class_object()->self());
  m.set("Dialog", Dialog::class_object()->self());
}

}  // namespace trasko

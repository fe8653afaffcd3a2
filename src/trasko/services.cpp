/*
 * Builds the callable services of a connection and runs their commands. A call gathers its dialog,
 * timeout and error patterns, each falling back to the service's own where it has one, then hands
 * the command to the connection and has the output checked against the patterns. The services
 * differ only in the body their class binds to `__call__`. A service refers to its connection
 * weakly and locks it for the length of a call.
 */
#include "trasko/services.hpp"

#include <array>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/re.hpp"
#include "dyn/text.hpp"
#include "trasko/connection.hpp"
#include "trasko/errors.hpp"

namespace trasko {

using dyn::Value;

namespace {

constexpr const char* kModule = "trasko.services";
constexpr double kDefaultTimeout = 60;

// What a call works with once its optional arguments are settled.
struct CallArgs {
  std::vector<dyn::Ref<Statement>> dialog;
  double timeout;
  Value errors;
};

// The reply, timeout and error patterns of a call (a[2..4]), else the service's own.
CallArgs call_args(const Value& self, const dyn::Args& a) {
  // The attributes are read at each call, so a changed `timeout` takes effect from the next call
  // on. The type check below covers the attribute as well as the argument.
  Value timeout = a[3].is_none() ? dyn::getattr(self, "timeout") : a[3];
  if (!timeout.is_int() && !timeout.is_float())
    throw dyn::TypeError("a service timeout is a number of seconds, not '" + dyn::type_name(timeout) + "'");
  // Patterns given with the call replace the service's list for that call; they are not added to
  // it.
  return {statements_of(a[2]), timeout.as_float(),
          a[4].is_none() ? dyn::getattr(self, "error_pattern") : a[4]};
}

Value run_execute(const Value& self, dyn::Args& a) {
  dyn::re::InternalMatching internal;
  auto conn = dyn::self_as<Service>(self)->connection();
  CallArgs c = call_args(self, a);
  // The output is checked before the next command is sent, so the first rejected command ends the
  // call by exception. The commands after it are not run, and the outputs collected so far are
  // lost.
  auto one = [&](const std::string& command) {
    std::string out = conn->run(command, c.dialog, c.timeout);
    check_errors("Command " + dyn::repr(Value(command)) + " on " + conn->where(), out, c.errors);
    return Value(out);
  };
  if (a[1].is_str()) return one(a[1].as_str());
  // Several commands: their outputs by command, in order.
  auto outputs = dyn::Dict::make();
  // A command listed twice runs twice, but the dictionary keeps one entry for it, with the later
  // output.
  for (const Value& command : dyn::iterate(a[1])) outputs->setitem(command, one(dyn::str(command)));
  return Value(outputs);
}

Value run_configure(const Value& self, dyn::Args& a) {
  dyn::re::InternalMatching internal;
  auto conn = dyn::self_as<Service>(self)->connection();
  CallArgs c = call_args(self, a);
  // The patterns go along to `configure_lines` instead of being checked here, unlike in the other
  // two services.
  return Value(conn->configure_lines(config_lines(a[1]), c.dialog, c.timeout, c.errors));
}

Value run_traceroute(const Value& self, dyn::Args& a) {
  dyn::re::InternalMatching internal;
  auto conn = dyn::self_as<Service>(self)->connection();
  CallArgs c = call_args(self, a);
  std::string command = "traceroute " + dyn::str(a[1]);
  std::string out = conn->run(command, c.dialog, c.timeout);
  check_errors("Command " + dyn::repr(Value(command)) + " on " + conn->where(), out, c.errors);
  return Value(out);
}

dyn::Class* service_class(Service::Kind kind) {
  using Body = Value (*)(const Value&, dyn::Args&);
  struct Entry {
    const char* name;
    const char* first;
    Body body;
  };
  // Indexed by the value of `Service::Kind`, so the order must follow the enum: Configure is 1 and
  // finds the second entry. A new kind needs its entry at the same position, and both array sizes
  // raised.
  static const std::array<Entry, 3> entries{{{"Execute", "command", run_execute},
                                             {"Configure", "config", run_configure},
                                             {"Traceroute", "addr", run_traceroute}}};
  static const std::array<dyn::Class*, 3> classes = [] {
    std::array<dyn::Class*, 3> out{};
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto* k = dyn::Class::builtin(entries[i].name, kModule, {Service::class_object()});
      Body body = entries[i].body;
      // The parameter order fixes the positions that `call_args` and the bodies read: `reply` is
      // a[2], `timeout` a[3] and `error_pattern` a[4]. The None defaults are what triggers the
      // fallback.
      k->def("__call__",
             {{"self"},
              {entries[i].first},
              {"reply", Value()},
              {"timeout", Value()},
              {"error_pattern", Value()}},
             [body](dyn::Args& a) { return body(a[0], a); });
      out[i] = k;
    }
    return out;
  }();
  return classes[static_cast<std::size_t>(kind)];
}

}  // namespace

dyn::Class* ErrorPatterns::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("ErrorPatterns", kModule, {dyn::List::class_object()},
                                  [] { return std::make_shared<ErrorPatterns>(); });
    auto self = [](dyn::Args& a) { return dyn::self_as<ErrorPatterns>(a[0]); };
    k->def("append", {{"self"}, {"pattern"}}, [self](dyn::Args& a) {
      self(a)->append(a[1]);
      return Value();
    });
    k->def("extend", {{"self"}, {"patterns"}}, [self](dyn::Args& a) {
      auto* me = self(a);
      for (const Value& p : dyn::iterate(a[1])) me->append(p);
      return Value();
    });
    k->def("remove", {{"self"}, {"pattern"}}, [self](dyn::Args& a) {
      auto& items = self(a)->items;
      for (auto it = items.begin(); it != items.end(); ++it)
        if (*it == a[1]) {
          // Erasing invalidates the iterator, so the function returns at once. Only the first
          // equal pattern goes; a duplicate further on stays.
          items.erase(it);
          return Value();
        }
      throw dyn::ValueError("list.remove(x): x not in list");
    });
    k->def("clear", {{"self"}}, [self](dyn::Args& a) {
      self(a)->items.clear();
      return Value();
    });
    return k;
  }();
  return c;
}

dyn::Class* Service::class_object() {
  static dyn::Class* c = dyn::Class::builtin("Service", kModule, {dyn::Object::class_object()});
  return c;
}

Value Service::make(Kind kind, const std::shared_ptr<Connection>& connection) {
  auto s = std::make_shared<Service>();
  // Replaces the general class by the one for this kind, which is where `__call__` is defined.
  s->set_class(service_class(kind));
  s->connection_ = connection;
  Value v(s);
  dyn::setattr(v, "timeout", Value(kDefaultTimeout));
  // Each service gets a list of its own, filled from the OS family, so patterns added to `execute`
  // affect neither `configure` nor other connections.
  auto patterns = std::make_shared<ErrorPatterns>();
  for (const std::string& p : connection->os().error_patterns) patterns->append(Value(p));
  dyn::setattr(v, "error_pattern", Value(patterns));
  return v;
}

std::shared_ptr<Connection> Service::connection() const {
  // The returned pointer shares ownership, so the connection cannot go away while a call is using
  // it.
  auto c = connection_.lock();
  if (!c) throw ConnectionError("the connection of this service no longer exists");
  return c;
}

void install_services(Connection& connection) {
  // The connection must already be owned by a `shared_ptr`, so this cannot be called from its
  // constructor.
  auto conn = std::static_pointer_cast<Connection>(connection.shared_from_this());
  Value me(conn);
  dyn::setattr(me, "execute", Service::make(Service::Kind::Execute, conn));
  dyn::setattr(me, "configure", Service::make(Service::Kind::Configure, conn));
  dyn::setattr(me, "traceroute", Service::make(Service::Kind::Traceroute, conn));
}

std::vector<std::string> config_lines(const Value& config) {
  std::vector<std::string> lines;
  // Strips line ends and trailing spaces but keeps indentation: " no shutdown \r" becomes " no
  // shutdown". A line of spaces only ends up empty and is dropped.
  auto add = [&](std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.find_first_not_of(' ') != std::string::npos) lines.push_back(std::move(line));
  };
  if (config.is_str()) {
    std::string_view text = config.as_str();
    // For "a\nb" the pieces start at 0 and 2, and the next start, 4, ends the loop. The test is
    // `<=` because a start equal to the size is valid: after a final newline it gives an empty
    // piece, which `add` drops.
    for (std::size_t start = 0; start <= text.size();) {
      std::size_t eol = text.find('\n', start);
      if (eol == std::string_view::npos) eol = text.size();
      add(std::string(text.substr(start, eol - start)));
      start = eol + 1;
    }
    return lines;
  }
  // Items of an iterable are taken as whole lines and are not split at newlines.
  for (const Value& line : dyn::iterate(config)) add(dyn::str(line));
  return lines;
}

}  // namespace trasko

/*
 * Reaches a device's console by running a program such as ssh or telnet in a Session, logs in by
 * answering its questions, then sends commands and reads until the prompt returns. connection_argv
 * turns settings into the program's arguments; LoginDialog holds the state of one login and is
 * driven either by a blocking loop for one session or by log_in_together for several. Sessions
 * started ahead wait in a process-wide list until open asks for the same device, connection name
 * and arguments. initialise and configure_lines send their lines through run, which relies on the
 * session standing at its prompt.
 */
#include "trasko/connection.hpp"

#include <cmath>
#include <cstdlib>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/numtext.hpp"
#include "dyn/text.hpp"
#include "trasko/errors.hpp"
#include "trasko/services.hpp"

namespace trasko {

using dyn::Value;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Limits a login started ahead, and stands in when open gets no timeout; in that case it is also
// the limit for each initial command.
constexpr double kLoginSeconds = 60;
// How long a session that missed its timeout gets to show a prompt again after an interrupt.
constexpr milliseconds kRecovery{1000};

// The \Z ties the question to the end of what has arrived. A banner line such as "Last login: Mon"
// therefore does not count as a question, because text follows the colon.
const Pattern& username_re() {
  static Pattern p = dyn::re::compile(R"((?:[Uu]sername|[Ll]ogin): ?\Z)");
  return p;
}
const Pattern& password_re() {
  static Pattern p = dyn::re::compile(R"([Pp]assword: ?\Z)");
  return p;
}
const Pattern& login_failure_re() {
  static Pattern p = dyn::re::compile(R"(% ?Authentication failed|Permission denied|Login incorrect)");
  return p;
}
const Pattern& enable_failure_re() {
  static Pattern p = dyn::re::compile(R"(% ?(?:Bad secrets|Access denied))");
  return p;
}

// Fractions of a millisecond are dropped and negative times become 0: 1.5 gives 1500 and -2 gives
// 0.
milliseconds to_ms(double seconds) {
  return milliseconds(static_cast<long long>(std::max(0.0, seconds) * 1000));
}

// Whole numbers lose their fraction for messages: 60.0 gives "60", 2.5 gives "2.5".
std::string seconds_text(double s) {
  return s == std::floor(s) ? std::to_string(static_cast<long long>(s)) : dyn::float_repr(s);
}

// None becomes the empty text, so callers test a missing setting and an empty one in the same way.
std::string text_of(const Value& v) {
  return v.is_none() ? std::string() : dyn::str(v);
}

// Why a program that ended during the login ended, from what it wrote.
std::string closed_reason(const std::string& output) {
  // The order of this table decides, not the order in the output. For a changed key ssh writes
  // both the warning and "Host key verification failed", so the more exact entry has to stand
  // first.
  static const std::pair<const char*, const char*> known[] = {
      {"Could not resolve hostname", "unknown host"},
      {"Name or service not known", "unknown host"},
      {"Unknown host", "unknown host"},
      {"Connection refused", "connection refused"},
      {"REMOTE HOST IDENTIFICATION HAS CHANGED", "the host key has changed"},
      {"Host key verification failed", "host key verification failed (unknown or changed host key)"},
      {"Permission denied", "wrong credentials"},
      {"Connection timed out", "connection timed out"},
      {"No route to host", "no route to host"},
  };
  for (const auto& [text, reason] : known)
    if (output.find(text) != std::string::npos) return reason;
  return "the connection closed before a prompt";
}

// The output as callers see it: "\n" line ends, without the echoed command and the line end
// before the prompt.
std::string clean_output(std::string text, const std::string& command) {
  // With the command "show", the text "show\r\r\nok\r\n" first becomes "show\nok\n", then loses
  // its echo line and its last line end, which leaves "ok".
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A run of carriage returns is dropped when a line feed follows it. Elsewhere it is kept,
    // since it does not belong to a line end.
    if (text[i] == '\r') {
      std::size_t j = i;
      while (j < text.size() && text[j] == '\r') ++j;
      if (j < text.size() && text[j] == '\n') {
        i = j - 1;
        continue;
      }
    }
    out += text[i];
  }
  std::size_t eol = out.find('\n');
  // A view into `out`, so it must not be used after the erase below. Without a line end it covers
  // the whole text.
  std::string_view first = std::string_view(out).substr(0, eol);
  while (!first.empty() && first.back() == ' ') first.remove_suffix(1);
  if (!command.empty() && first == command) out.erase(0, eol == std::string::npos ? out.size() : eol + 1);
  // Removes one line end at most, so a blank line that the command itself printed last is kept:
  // "a\n\n" becomes "a\n".
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// ssh and telnet would read an argument that begins with a dash as an option and not as an
// address, port or user name.
bool option_like(const std::string& s) {
  return !s.empty() && s[0] == '-';
}

// The login of one session, one answer at a time, so that one thread can drive several sessions'
// logins at once: the user name and password questions are answered from the credentials; a
// device that then shows its unprivileged prompt is sent `enable` and its secret, up to the
// privileged prompt. `react` takes what the session showed; the dialog ends done or failed, with
// why it failed.
class LoginDialog {
 public:
  // The time limit starts to run here, not at the first read. The session and the OS family are
  // held by pointer and must outlive the dialog.
  LoginDialog(Session& session, const OsFamily& os, Pattern prompt, Value credentials, milliseconds limit)
      : session_(&session),
        os_(&os),
        prompt_(std::move(prompt)),
        credentials_(std::move(credentials)),
        limit_(limit),
        deadline_(Clock::now() + limit) {}

  Session& session() { return *session_; }
  Clock::time_point deadline() const { return deadline_; }
  milliseconds left() const {
    return std::max(std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now()), milliseconds(0));
  }
  // A non-empty failure text is itself the mark of a failed login, so fail must be given some
  // text.
  bool finished() const { return done_ || !failure_.empty(); }
  const std::string& failure() const { return failure_; }

  // The position in the list is the index that the react functions test, so order and tests must
  // change together. Ask for the list again after each react, as the enable step uses a different
  // one.
  std::vector<Pattern> patterns() const {
    if (enabling_) return {password_re(), prompt_, enable_failure_re()};
    return {username_re(), password_re(), login_failure_re(), prompt_};
  }

  void react(const Expected& got) {
    if (enabling_)
      react_enable(got);
    else
      react_login(got);
  }

 private:
  void react_login(const Expected& got) {
    if (got.kind == Expected::Kind::Closed) return fail(closed_reason(got.before));
    if (got.kind == Expected::Kind::Timeout)
      return fail("no prompt within " + seconds_text(limit_.count() / 1000.0) + " seconds");
    // Each question is answered once. Seeing it again after the answer was sent means that the
    // device refused it, and repeating the same credentials would not help.
    if (got.index == 2 || (got.index == 0 && sent_user_) || (got.index == 1 && sent_password_))
      return fail("wrong credentials");
    if (got.index == 3) {
      // An OS family without an exec prompt has no enable step, so its first prompt ends the
      // login. Otherwise the prompt just matched tells whether the session is still unprivileged.
      if (os_->exec_prompt.empty() || !dyn::re::search(os_->exec_prompt, session_->last_match())) {
        done_ = true;
        return;
      }
      // From here on index 0 means the password question and index 1 the prompt, no longer the
      // user name and the password.
      enabling_ = true;
      session_->sendline("enable");
      return;
    }
    // The index is 0 or 1 at this point. A missing "default" entry yields None, which the outer
    // lookup passes on, so both gaps end in the failure below.
    Value value = setting_of(setting_of(credentials_, "default"), got.index == 0 ? "username" : "password");
    if (value.is_none())
      return fail(std::string("the device asks for a ") + (got.index == 0 ? "user name" : "password") +
                  " and the credentials give none");
    if (got.index == 0) {
      session_->sendline(dyn::str(value));
      sent_user_ = true;
    } else {
      session_->send_secret_line(dyn::str(value));
      sent_password_ = true;
    }
  }

  // Entered only when exec_prompt is not empty, as react_login checked. A device that wants no
  // secret shows its privileged prompt at once and the login ends without one being sent.
  void react_enable(const Expected& got) {
    if (got.kind == Expected::Kind::Closed) return fail("the connection closed during enable");
    if (got.kind == Expected::Kind::Timeout) return fail("no prompt after enable");
    if (got.index == 2 || (got.index == 0 && sent_secret_)) return fail("wrong enable secret");
    if (got.index == 1) {
      // The same unprivileged prompt after `enable` means that the device did not raise the level.
      if (dyn::re::search(os_->exec_prompt, got.match)) return fail("enable refused");
      done_ = true;
      return;
    }
    Value secret = setting_of(setting_of(credentials_, "enable"), "password");
    // Without a separate enable password the login password is tried.
    if (secret.is_none()) secret = setting_of(setting_of(credentials_, "default"), "password");
    if (secret.is_none()) return fail("enable asks for a secret and the credentials give none");
    session_->send_secret_line(dyn::str(secret));
    sent_secret_ = true;
  }

  void fail(std::string why) { failure_ = std::move(why); }

  Session* session_;
  const OsFamily* os_;
  Pattern prompt_;
  Value credentials_;
  milliseconds limit_;
  Clock::time_point deadline_;
  bool enabling_ = false, sent_user_ = false, sent_password_ = false, sent_secret_ = false, done_ = false;
  std::string failure_;
};

// Drives these logins at once from the calling thread: each session is read as its output arrives
// and answered as soon as it asks, so that the devices' logins overlap. Returns when every login
// has ended, done or failed (a login past its time limit fails).
void log_in_together(std::vector<LoginDialog>& logins) {
  // Each round answers all that the sessions have ready, then sleeps until one of the unfinished
  // ones has output or the nearest deadline comes. Finished logins drop out of the waiting list.
  for (;;) {
    std::vector<Session*> waiting;
    auto next = Clock::time_point::max();
    for (LoginDialog& login : logins) {
      while (!login.finished()) {
        std::optional<Expected> got = login.session().look(login.patterns());
        if (got) {
          login.react(*got);
          continue;
        }
        // The clock is read after the output, so an answer that has already arrived still counts
        // past the deadline.
        if (Clock::now() >= login.deadline()) login.react(Expected{});
        break;
      }
      if (login.finished()) continue;
      waiting.push_back(&login.session());
      next = std::min(next, login.deadline());
    }
    if (waiting.empty()) return;
    // Rounded up: rounding down would give waits of 0 ms during the last fraction before a
    // deadline and turn the loop into a busy one.
    Session::wait_any(waiting, std::chrono::ceil<milliseconds>(next - Clock::now()));
  }
}

}  // namespace

// A None mapping and a missing key both give None, so calls can be nested without tests in
// between. Errors other than a failed lookup pass through.
Value setting_of(const Value& mapping, const char* key) {
  if (mapping.is_none()) return Value();
  try {
    return dyn::getitem(mapping, Value(key));
  } catch (const dyn::LookupError&) {
    return Value();
  }
}

// Goes from the general to the specific: testbed, device, connection block. Entries are replaced
// whole and not merged inside: if the testbed's "default" has a user name and a password and the
// device's "default" has a password only, the user name is gone. Gives None when no level names
// any.
Value credentials_of(const Value& device, const Value& block) {
  Value testbed = dyn::getattr(device, "testbed", Value());
  const Value levels[] = {testbed.is_none() ? Value() : dyn::getattr(testbed, "credentials", Value()),
                          dyn::getattr(device, "credentials", Value()), setting_of(block, "credentials")};
  auto merged = dyn::Dict::make();
  for (const Value& level : levels) {
    if (!level.as<dyn::Dict>()) continue;
    for (const Value& name : dyn::iterate(level)) merged->set(name, dyn::getitem(level, name));
  }
  return merged->size() == 0 ? Value() : Value(merged);
}

dyn::Class* Connection::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Connection", "trasko.connection", {dyn::Object::class_object()});
    auto self = [](dyn::Args& a) { return dyn::self_as<Connection>(a[0]); };
    k->def("is_connected", {{"self"}}, [self](dyn::Args& a) { return Value(self(a)->is_connected()); });
    k->def("disconnect", {{"self"}}, [self](dyn::Args& a) {
      self(a)->disconnect();
      return Value();
    });
    k->set_member(
        "via",
        Value(dyn::Property::make([](const Value& s) { return Value(dyn::self_as<Connection>(s)->via()); })));
    // Asks the session at each read, like the method is_connected, so the two agree.
    k->set_member("connected", Value(dyn::Property::make([](const Value& s) {
                    return Value(dyn::self_as<Connection>(s)->is_connected());
                  })));
    return k;
  }();
  return c;
}

namespace {

// "device 'R1' (connection 'cli')".
std::string where_text(const std::string& device_name, const std::string& via) {
  // Kept apart from Connection::where because prestart needs the same wording before a Connection
  // exists.
  return "device " + dyn::repr(Value(device_name)) + " (connection " + dyn::repr(Value(via)) + ")";
}

}  // namespace

std::string Connection::where() const {
  return where_text(device_name_, via_);
}

void Connection::repr_into(std::string& out) {
  out += "<Connection " + where() + " at " + dyn::address_text(this) + ">";
}

// Does not return; open relies on that when it goes on without a test. The session may still be
// null, since some refusals come before the program is started.
void Connection::fail_connect(const std::string& why) {
  if (session_) session_->close();
  throw ConnectionError("Failed to connect to " + where() + ": " + why);
}

// A 'command' setting takes precedence: its items are the whole argument list, and protocol,
// address and credentials are not read.
std::vector<std::string> connection_argv(const Value& block, const Value& credentials,
                                         const std::string& where) {
  // Declares a return type although it throws, so that callers can write `return refuse(...)`.
  auto refuse = [&](const std::string& why) -> std::vector<std::string> {
    throw ConnectionError("Failed to connect to " + where + ": " + why);
  };
  std::vector<std::string> argv;
  Value command = setting_of(block, "command");
  if (!command.is_none()) {
    // Iterating over a text would make each character an argument of its own.
    if (command.is_str()) return refuse("'command' must be a list of arguments");
    for (const Value& a : dyn::iterate(command)) argv.push_back(dyn::str(a));
    if (argv.empty()) return refuse("'command' is empty");
    return argv;
  }
  std::string protocol = text_of(setting_of(block, "protocol"));
  std::string ip = text_of(setting_of(block, "ip"));
  std::string port = text_of(setting_of(block, "port"));
  if (ip.empty()) return refuse("no 'ip' and no 'command' given");
  if (option_like(ip) || option_like(port)) return refuse("invalid address or port");
  if (protocol == "telnet") {
    argv = {"telnet", ip};
    if (!port.empty()) argv.push_back(port);
    return argv;
  }
  if (protocol != "ssh") return refuse("unknown protocol " + dyn::repr(Value(protocol)));
  std::string user = text_of(setting_of(setting_of(credentials, "default"), "username"));
  if (option_like(user)) return refuse("invalid user name");
  // A missing setting means that the key is checked; it takes an explicit false value to turn the
  // check off.
  bool check =
      setting_of(block, "host_key_check").is_none() || dyn::truthy(setting_of(block, "host_key_check"));
  std::string known = text_of(setting_of(block, "known_hosts"));
  if (known.empty())
    known = std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.ssh/known_hosts";
  // -tt makes ssh allocate a terminal even when its own input is none. One password prompt suits
  // LoginDialog, which answers the question once and takes a repeat as wrong credentials.
  argv = {"ssh", "-tt", "-p", port.empty() ? "22" : port};
  for (std::string opt : {"StrictHostKeyChecking=" + std::string(check ? "yes" : "no"),
                          "UserKnownHostsFile=" + (check ? known : std::string("/dev/null")),
                          std::string("NumberOfPasswordPrompts=1")}) {
    argv.push_back("-o");
    argv.push_back(opt);
  }
  // Placed before the destination, where ssh expects its options. ssh keeps the first value it
  // gets for an option, so an entry here does not override the ones set above.
  Value extra = setting_of(block, "ssh_options");
  if (!extra.is_none())
    for (const Value& o : dyn::iterate(extra)) argv.push_back(dyn::str(o));
  // Without a user name ssh chooses one by its own rules.
  argv.push_back(user.empty() ? ip : user + "@" + ip);
  return argv;
}

namespace {

// The console output of a device goes to its `log`, at info level, when that logger wants it.
std::function<void(std::string_view)> console_log(const Value& device) {
  // An absent or foreign `log` gives an empty function. The returned function shares ownership of
  // the logger, so it may outlive the device's attribute.
  Value log = dyn::getattr(device, "log", Value());
  auto logger = std::dynamic_pointer_cast<dyn::logging::Logger>(log.object());
  if (!logger) return nullptr;
  return [logger](std::string_view text) {
    // The level is asked for each piece of text, so a change takes effect during an open session.
    // The text goes in as an argument of "%s", so a percent sign in device output is not read as a
    // format.
    if (logger->isEnabledFor(dyn::logging::INFO)) logger->info("%s", {Value(std::string(text))});
  };
}

}  // namespace

namespace {

// Programs started and logged in ahead of their connection, waiting to be taken over; `failure`
// says why a login failed.
struct Prestarted {
  Value device;
  std::string via;
  std::vector<std::string> argv;
  std::unique_ptr<Session> session;
  std::string failure = {};
};

// Entries own their running sessions until open takes them or end_prestarted clears the list.
std::vector<Prestarted>& prestarted() {
  static std::vector<Prestarted> waiting;
  return waiting;
}

// The program started ahead for this device, connection and program, if any.
std::optional<Prestarted> take_prestarted(const Value& device, const std::string& via,
                                          const std::vector<std::string>& argv) {
  auto& waiting = prestarted();
  for (auto it = waiting.begin(); it != waiting.end(); ++it) {
    // The device is compared by identity. Comparing the arguments too means that a setting changed
    // since the start, such as the port, finds no match and open starts a new program.
    if (it->device.obj() != device.obj() || it->via != via || it->argv != argv) continue;
    // Moved out before the erase, which would destroy the session along with the entry.
    Prestarted taken = std::move(*it);
    waiting.erase(it);
    return taken;
  }
  return std::nullopt;
}

// The prompt pattern of a device's OS family.
Pattern prompt_of(const OsFamily& os) {
  return dyn::re::compile(os.prompt);
}

}  // namespace

void Connection::prestart(const std::vector<std::pair<Value, std::string>>& targets) {
  dyn::re::InternalMatching internal;
  // Logins and list entries are added in pairs, and a target that is skipped or throws adds
  // neither. So logins[i] belongs to entry first + i, even when older entries are still waiting.
  std::size_t first = prestarted().size();
  std::vector<LoginDialog> logins;
  for (const auto& [device, via] : targets) {
    Value block = setting_of(dyn::getattr(device, "connections", Value()), via.c_str());
    if (block.is_none()) continue;
    try {
      std::string where = where_text(text_of(dyn::getattr(device, "name", Value())), via);
      Value credentials = credentials_of(device, block);
      std::vector<std::string> argv = connection_argv(block, credentials, where);
      const OsFamily& os = os_family(text_of(dyn::getattr(device, "os", Value())));
      SessionOptions held;
      // Where the transcript should go is settled when open takes the session over and calls
      // set_transcript.
      held.hold_transcript = true;
      auto session = std::make_unique<Session>(argv, std::move(held));
      // The dialog points at the Session object itself, whose address stays the same when the
      // unique_ptr moves into the list on the next statement.
      logins.emplace_back(*session, os, prompt_of(os), credentials, to_ms(kLoginSeconds));
      prestarted().push_back({device, via, std::move(argv), std::move(session)});
    } catch (const dyn::Exception&) {
      // Left for the device's own connect to report.
    }
  }
  log_in_together(logins);
  // An empty text records a login that succeeded.
  for (std::size_t i = 0; i < logins.size(); ++i) prestarted()[first + i].failure = logins[i].failure();
}

void Connection::end_prestarted() {
  prestarted().clear();
}

// The arguments are worked out before the list is searched, because they are part of what
// identifies a session started ahead.
dyn::Ref<Connection> Connection::open(const Value& device, const ConnectOptions& options) {
  dyn::re::InternalMatching internal;
  auto c = std::make_shared<Connection>();
  c->device_name_ = text_of(dyn::getattr(device, "name", Value()));
  c->via_ = options.via;
  Value block = setting_of(dyn::getattr(device, "connections", Value()), options.via.c_str());
  if (block.is_none()) c->fail_connect("the device has no such connection");
  c->os_ = &os_family(text_of(dyn::getattr(device, "os", Value())));
  c->prompt_ = prompt_of(*c->os_);
  Value credentials = credentials_of(device, block);
  std::vector<std::string> argv = connection_argv(block, credentials, c->where());
  SessionOptions transcript{options.logfile, options.log_stdout, console_log(device)};
  std::optional<Prestarted> ahead = take_prestarted(device, options.via, argv);
  try {
    if (ahead) {
      c->session_ = std::move(ahead->session);
      c->session_->set_transcript(std::move(transcript));
    } else {
      c->session_ = std::make_unique<Session>(argv, std::move(transcript));
    }
  } catch (const dyn::OSError& e) {
    c->fail_connect(e.text());
  }
  // For a session started ahead the login has already run under its own limit, so this value then
  // applies to the initial commands alone.
  double limit = options.timeout.value_or(kLoginSeconds);
  // A login that failed ahead is reported and not repeated here. Its entry has left the list, so
  // another open starts a new program.
  if (ahead && !ahead->failure.empty()) c->fail_connect(ahead->failure);
  if (!ahead) c->login(credentials, to_ms(limit));
  // Has to come before initialise, which reads `configure` from the connection.
  install_services(*c);
  c->initialise(options, limit);
  return c;
}

// The timeout holds for each command, not for all together. A command that fails throws out of
// here, so the ones after it are not sent.
void Connection::initialise(const ConnectOptions& options, double timeout) {
  const Value& exec = options.init_exec_commands;
  // None selects the OS family's own commands; a given value replaces them and does not add to
  // them.
  for (const std::string& command : exec.is_none() ? os_->init_commands : config_lines(exec))
    run(command, {}, timeout);
  const Value& config = options.init_config_commands;
  if (!config.is_none() && dyn::truthy(config))
    configure_lines(config_lines(config), {}, timeout,
                    dyn::getattr(dyn::getattr(self(), "configure"), "error_pattern"));
}

void Connection::login(const Value& credentials, milliseconds limit) {
  // The patterns are fetched anew on each turn because an answer can start the enable step. Once
  // no time is left, expect waits 0 ms and its timeout result ends the loop.
  LoginDialog login(*session_, *os_, prompt_, credentials, limit);
  while (!login.finished()) login.react(session_->expect(login.patterns(), login.left()));
  if (!login.failure().empty()) fail_connect(login.failure());
}

// Leaves by an exception on both ways, which run relies on: a closed session gives
// ConnectionError, a timeout gives SubCommandTimeout.
void Connection::fail_command(const std::string& command, const Expected& got, double timeout) {
  if (got.kind == Expected::Kind::Closed) {
    session_->close();
    throw ConnectionError(where() + " closed the session during " + dyn::repr(Value(command)));
  }
  // An interrupt may bring the prompt back; else the session is unusable and is ended.
  session_->send("\x03");
  // Reading up to the prompt also takes in what the interrupted command still wrote. If that
  // succeeds, the session stays open and the caller may go on after catching the timeout.
  if (session_->expect({prompt_}, kRecovery).kind != Expected::Kind::Matched) session_->close();
  throw SubCommandTimeout("Command " + dyn::repr(Value(command)) + " on " + where() +
                          " did not finish within " + seconds_text(timeout) + " seconds");
}

// Sends one command and collects what comes before the prompt, answering the dialog's questions on
// the way. The prompt itself is left out of the result but stays available as the session's last
// match.
std::string Connection::run(const std::string& command, const std::vector<dyn::Ref<Statement>>& dialog,
                            double timeout) {
  if (!is_connected()) throw ConnectionError(where() + " is not connected");
  // Text that came in since the last command would otherwise count as this one's output, and an
  // old prompt in it would end the read at once.
  session_->discard_pending();
  // The prompt holds index 0, so statement i of the dialog answers to index i + 1.
  std::vector<Pattern> patterns{prompt_};
  for (const auto& s : dialog) patterns.push_back(s->compiled());
  std::string text;
  milliseconds limit = to_ms(timeout);
  auto deadline = Clock::now() + limit;
  session_->sendline(command);
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    Expected got = session_->expect(patterns, std::max(left, milliseconds(0)));
    if (got.kind != Expected::Kind::Matched) fail_command(command, got, timeout);
    text += got.before;
    if (got.index == 0) break;
    // The question belongs to the output, so it is added back after the text before it.
    text += got.match;
    const Statement& s = *dialog[static_cast<std::size_t>(got.index - 1)];
    answer(*session_, s);
    // Leaves the prompt as the sole pattern: after such a statement no further question is
    // answered.
    if (!s.loop_continue()) patterns.resize(1);
    // Grants the full limit again: with 60 seconds and an answer at second 50, the command may run
    // until second 110.
    if (s.continue_timer()) deadline = Clock::now() + limit;
  }
  return clean_output(std::move(text), command);
}

std::string Connection::configure_lines(const std::vector<std::string>& lines,
                                        const std::vector<dyn::Ref<Statement>>& dialog, double timeout,
                                        const Value& errors) {
  // An OS family without an enter command has no configuration mode.
  if (os_->config_enter.empty())
    throw SubCommandFailure("configure is not supported on " + where() + " (os family " + os_->name + ")",
                            "");
  std::string transcript;
  auto step = [&](const std::string& line, const std::vector<dyn::Ref<Statement>>& answers) {
    // Must be read before run, which replaces the last match with the prompt that follows the
    // command.
    std::string prompt = session_->last_match();
    std::string out = run(line, answers, timeout);
    // run strips prompt and echo, so both are put back to make the text read like the console.
    // Prompt "R1(config)#" and line "hostname R2" give "R1(config)#hostname R2" and then the
    // output, if any.
    transcript += prompt + line + "\n" + (out.empty() ? "" : out + "\n");
    return out;
  };
  step(os_->config_enter, {});
  for (const std::string& line : lines) {
    // Checked line by line, so a refused line keeps the following ones from being sent. Lines
    // before it have already reached the device.
    std::string out = step(line, dialog);
    try {
      check_errors("Configuration line " + dyn::repr(Value(line)) + " on " + where(), out, errors);
    } catch (const SubCommandFailure&) {
      // Leaves configuration mode before the error goes on, so that the next command does not
      // start inside it. On a closed session run would throw its own error and hide the real one.
      if (is_connected()) run(os_->config_exit, {}, timeout);
      throw;
    }
  }
  step(os_->config_exit, {});
  // Closes the text with the prompt that the exit command led to.
  transcript += session_->last_match();
  return clean_output(std::move(transcript), "");
}

bool Connection::is_connected() {
  return session_ && session_->alive();
}

void Connection::disconnect() {
  if (session_) session_->close();
}

// None turns the check off. Patterns are searched anywhere in the output and the first match
// throws, carrying the output along.
void check_errors(const std::string& what, const std::string& output, const Value& patterns) {
  if (patterns.is_none()) return;
  for (const Value& p : dyn::iterate(patterns)) {
    std::string text = dyn::str(p);
    if (dyn::re::search(text, output))
      throw SubCommandFailure(
          what + " failed: its output matches the error pattern " + dyn::repr(Value(text)), output);
  }
}

void init_connection_module(dyn::Module& m) {
  m.set("Connection", Connection::class_object()->self());
}

}  // namespace trasko

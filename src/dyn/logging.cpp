/*
 * Carries log calls to their output. A call that passes isEnabledFor becomes a LogRecord;
 * call_handlers gathers the handlers of the logger and its ancestors under the table lock, and
 * each then formats and writes the record under the emission lock, so output is serial across
 * threads. One Manager, made on first use, holds the logger tree, the locks and the process-wide
 * settings. Code that needs both locks takes the emission lock first. Ordinary errors raised while
 * emitting are reported on standard error instead of reaching the code that logged.
 */
#include "dyn/logging.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "dyn/containers.hpp"
#include "dyn/files.hpp"
#include "dyn/format.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"

namespace dyn::logging {

namespace {

// The lock every handler emits under. A handler that logs while emitting takes it again, so it is
// re-entrant per thread; a plain mutex with a per-thread depth (rather than a recursive mutex) can
// be released by the child after fork, where the thread has a new kernel id.
class EmitLock {
 public:
  void lock() {
    // Nested calls in one thread just count: the first takes the mutex, an inner one raises the
    // depth from 1 to 2, and the mutex is freed when the count is back at 0.
    if (depth_++ == 0) m_.lock();
  }
  void unlock() {
    if (--depth_ == 0) m_.unlock();
  }

 private:
  std::mutex m_;
  // Static, so a thread has one count for all EmitLock objects. This fits the single lock held by
  // Manager; a second object would see a depth that belongs to the first.
  static thread_local int depth_;
};
thread_local int EmitLock::depth_ = 0;

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The time the logging system started, for relativeCreated.
double start_time() {
  // Fixed by the first call. manager() calls it while setting up, so that the count does not start
  // at the first formatted record.
  static const double t = now_seconds();
  return t;
}

}  // namespace

// The table of loggers, the process-wide settings and the locks. Made once and never destroyed,
// so records logged while the process exits still find it.
class Manager {
 public:
  // Not re-entrant: while holding it, call nothing that takes it again, such as getLogger,
  // handlers() or addHandler().
  std::mutex table_lock;  // loggers, handler lists, the last-resort handler
  EmitLock emit_lock;
  // Ordered, because adopt_children relies on names with one prefix standing together. Loggers are
  // added and not removed, which keeps the plain parent pointers between them valid.
  std::map<std::string, Ref<Logger>, std::less<>> loggers;
  Ref<Logger> root = std::make_shared<Logger>("root", WARNING);
  std::atomic<int> disable{NOTSET};
  Ref<Handler> last_resort = [] {
    auto h = StreamHandler::make(stderr);
    h->setLevel(WARNING);
    return h;
  }();
  // Weak, so registering does not keep a handler alive; dead entries are swept in flush_buffered.
  // A handler that stops buffering keeps its entry, and flushing it again does no harm.
  std::vector<std::weak_ptr<Handler>> buffered;  // the handlers that may hold records back

  Ref<Logger> get(std::string_view name);
  // Writes out what the buffered handlers hold. Takes the table lock: not while holding it.
  void flush_buffered();

 private:
  Logger* nearest_ancestor(std::string_view name) const;
  void adopt_children(Logger& logger);
};

namespace {

// The process's id, kept rather than asked for per record; a forked child sets its own.
std::atomic<long>& pid_cache() {
  static std::atomic<long> pid{static_cast<long>(getpid())};
  return pid;
}

Manager& manager();

long process_id() {
  manager();  // the child of a fork renews the cache from the handler registered with the manager
  return pid_cache().load(std::memory_order_relaxed);
}

Manager& manager() {
  static Manager* m = [] {
    start_time();
    // Both locks are taken before fork and released on both sides: the child starts with them
    // free whatever other threads were doing. Emission first, as emitting may reach the table.
    // Buffered records are written out in between, while no record can be emitted: the child's
    // copies of the buffers are empty, and nothing can be written twice.
    pthread_atfork(
        [] {
          Manager& mm = manager();
          mm.emit_lock.lock();
          // Before table_lock is taken, as it takes that lock itself. The handlers' flush() takes
          // emit_lock again, which its depth count allows.
          mm.flush_buffered();
          mm.table_lock.lock();
        },
        [] {
          Manager& mm = manager();
          mm.table_lock.unlock();
          mm.emit_lock.unlock();
        },
        [] {
          Manager& mm = manager();
          mm.table_lock.unlock();
          mm.emit_lock.unlock();
          // Records, the main thread's name and the handlers' buffering all go by this number, so
          // the child needs its own.
          pid_cache().store(getpid(), std::memory_order_relaxed);
        });
    return new Manager();
  }();
  return *m;
}

}  // namespace

Logger* Manager::nearest_ancestor(std::string_view name) const {
  // For 'a.b.c' tries 'a.b', then 'a', then falls back to the root; levels without a logger are
  // passed over. The caller holds table_lock.
  for (std::size_t dot = name.rfind('.'); dot != std::string_view::npos; dot = name.rfind('.', dot - 1)) {
    auto it = loggers.find(name.substr(0, dot));
    if (it != loggers.end()) return it->second.get();
    // A name with a leading dot ends here: dot - 1 would wrap to the largest value and start the
    // search again from the end, without end.
    if (dot == 0) break;
  }
  return root.get();
}

// Existing loggers below the new one whose nearest ancestor was above it now hang from it.
void Manager::adopt_children(Logger& logger) {
  std::string prefix = logger.name() + ".";
  for (auto it = loggers.lower_bound(prefix); it != loggers.end() && it->first.starts_with(prefix); ++it) {
    Logger* parent = it->second->parent();
    // When 'a' is made after 'a.b.c', the latter still hangs from the root and is moved. Had 'a.b'
    // existed, its name would start with 'a.' and 'a.b.c' would stay under it.
    if (!parent->name().starts_with(prefix)) it->second->parent_.store(&logger);
  }
}

void Manager::flush_buffered() {
  std::vector<Ref<Handler>> live;
  {
    // Strong references are taken under the lock and flushed after it is released: flush() needs
    // the emission lock, which must not be waited for while the table lock is held.
    std::lock_guard<std::mutex> guard(table_lock);
    std::erase_if(buffered, [](const std::weak_ptr<Handler>& w) { return w.expired(); });
    for (const auto& w : buffered)
      if (Ref<Handler> h = w.lock()) live.push_back(std::move(h));
  }
  for (const Ref<Handler>& h : live) h->flush();
}

Ref<Logger> Manager::get(std::string_view name) {
  if (name.empty() || name == "root") return root;
  std::lock_guard<std::mutex> guard(table_lock);
  if (auto it = loggers.find(name); it != loggers.end()) return it->second;
  auto logger = std::make_shared<Logger>(std::string(name));
  // The parent comes before the children are moved. Effective levels are read up the chain without
  // the lock, and a reader reaching a new logger with no parent yet would stop there.
  logger->parent_.store(nearest_ancestor(name));
  adopt_children(*logger);
  loggers.emplace(std::string(name), logger);
  return logger;
}

// --- Levels --------------------------------------------------------------------------------------

namespace {
const std::vector<std::pair<std::string_view, int>>& level_names() {
  static const std::vector<std::pair<std::string_view, int>> names = {
      {"CRITICAL", CRITICAL}, {"FATAL", CRITICAL}, {"ERROR", ERROR}, {"WARN", WARNING},
      {"WARNING", WARNING},   {"INFO", INFO},      {"DEBUG", DEBUG}, {"NOTSET", NOTSET}};
  return names;
}
}  // namespace

std::string getLevelName(int level) {
  switch (level) {
    case CRITICAL:
      return "CRITICAL";
    case ERROR:
      return "ERROR";
    case WARNING:
      return "WARNING";
    case INFO:
      return "INFO";
    case DEBUG:
      return "DEBUG";
    case NOTSET:
      return "NOTSET";
  }
  return "Level " + std::to_string(level);
}

int checkLevel(const Value& level) {
  if (level.is_int() || level.is_bool()) return static_cast<int>(level.as_int());
  if (level.is_str()) {
    // Names are matched exactly, so 'info' is unknown; FATAL and WARN are accepted as other names
    // for CRITICAL and WARNING.
    for (const auto& [name, number] : level_names())
      if (name == level.as_str()) return number;
    throw ValueError("Unknown level: " + repr(level));
  }
  throw TypeError("Level not an integer or a valid string: " + repr(level));
}

// --- Records and formatters ----------------------------------------------------------------------

const std::string& LogRecord::cachedMessage() {
  // Made once and shared by the handlers the record reaches. If formatting throws, the message
  // stays unset and the next handler tries afresh.
  if (!message) message = getMessage();
  return *message;
}

std::string LogRecord::getMessage() const {
  // Without arguments the text is not a template, so '100%' can be logged as it is.
  if (args.empty()) return msg;
  if (args.size() == 1) {
    // A single non-empty dict is the mapping itself, so '%(user)s' finds its key; otherwise the
    // arguments are passed as a sequence.
    if (auto* d = args[0].as<Dict>(); d && d->len() != 0) return percent_format(msg, args[0]);
  }
  return percent_format(msg, args);
}

Class* Formatter::class_object() {
  static Class* c = Class::builtin("Formatter", "logging", {Object::class_object()});
  return c;
}

Formatter::Formatter(std::string fmt, std::string datefmt)
    : fmt_(std::move(fmt)), datefmt_(std::move(datefmt)) {
  // Collects the names between '%(' and ')', repeats included: '%(levelname)s %(message)s' gives
  // levelname and message. A '%(' without a closing bracket ends the scan, and percent_format
  // judges it later.
  for (std::size_t at = fmt_.find("%("); at != std::string::npos; at = fmt_.find("%(", at + 2)) {
    std::size_t close = fmt_.find(')', at);
    if (close == std::string::npos) break;
    fields_.push_back(Value(fmt_.substr(at + 2, close - at - 2)));
  }
  pieces_ = plain_pieces(fmt_);
}

namespace {

std::string_view base_name(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string thread_name() {
  // On Linux the first thread's id equals the process id. The name is that of the calling thread,
  // so it fits the record when it is formatted by the thread that logged.
  pid_t tid = gettid();
  return tid == process_id() ? "MainThread" : "Thread-" + std::to_string(tid);
}

// The record's field `name`; nothing for an unknown name (or "asctime" without `asctime`).
std::optional<Value> record_field(const LogRecord& r, std::string_view name, const std::string& message,
                                  const std::string* asctime) {
  std::string_view filename = base_name(r.where.file_name());
  if (name == "name") return Value(r.name);
  if (name == "msg") return Value(r.msg);
  if (name == "args") return Value(Tuple::make(r.args));
  if (name == "levelname") return Value(r.levelname);
  if (name == "levelno") return Value(r.levelno);
  if (name == "pathname") return Value(r.where.file_name());
  if (name == "filename") return Value(filename);
  if (name == "module") return Value(filename.substr(0, filename.rfind('.')));
  if (name == "exc_info") return r.exc_info ? Value(r.exc_info) : Value();
  if (name == "exc_text") return r.exc_text.empty() ? Value() : Value(r.exc_text);
  if (name == "stack_info" || name == "taskName") return None;
  if (name == "lineno") return Value(static_cast<Int>(r.where.line()));
  if (name == "funcName") return Value(r.where.function_name());
  if (name == "created") return Value(r.created);
  // The fraction of the second, cut down to whole milliseconds but kept a float: 12.3456 gives
  // 345.0.
  if (name == "msecs")
    return Value(static_cast<double>(static_cast<long>((r.created - static_cast<long>(r.created)) * 1000)));
  if (name == "relativeCreated") return Value((r.created - start_time()) * 1000);
  if (name == "thread") return Value(static_cast<Int>(r.thread));
  if (name == "threadName") return Value(thread_name());
  if (name == "processName") return Value("MainProcess");
  if (name == "process") return Value(static_cast<Int>(r.process));
  if (name == "message") return Value(message);
  if (name == "asctime" && asctime) return Value(*asctime);
  return std::nullopt;
}

// The record's fields that a %-template names (`wanted`), by those names. A record is formatted
// for every handler it reaches, so only the fields asked for are made: the thread's name alone
// costs two system calls. (12,000 records of a job's log: 180 ms to 60 ms.)
Value record_fields(const LogRecord& r, const std::string& message, const std::string* asctime,
                    const std::vector<Value>& wanted) {
  auto d = Dict::make(wanted.size());
  for (const Value& key : wanted) {
    if (d->find(key)) continue;
    // An unknown field is left out: the template's KeyError.
    if (std::optional<Value> v = record_field(r, key.as_str(), message, asctime)) d->set(key, std::move(*v));
  }
  return Value(d);
}

std::string strftime_text(std::string_view fmt, const std::tm& tm) {
  if (fmt.empty()) return {};
  std::string f(fmt);
  for (std::size_t size = 64; size <= 64 * 1024; size *= 4) {
    std::string buf(size, '\0');
    // strftime gives 0 both when the buffer is too small and when the result is empty, so the size
    // grows from 64 to 65536 bytes before the text is taken to be empty.
    std::size_t n = std::strftime(buf.data(), buf.size(), f.c_str(), &tm);
    if (n > 0) return buf.substr(0, n);
  }
  return {};
}

// The names `record_field` knows.
bool is_record_field(std::string_view name) {
  // Has to agree with record_field: render() dereferences that function's result without a test
  // for names accepted here.
  static constexpr std::string_view names[] = {
      "name",       "msg",         "args",     "levelname", "levelno",         "pathname",
      "filename",   "module",      "exc_info", "exc_text",  "stack_info",      "taskName",
      "lineno",     "funcName",    "created",  "msecs",     "relativeCreated", "thread",
      "threadName", "processName", "process",  "message",   "asctime"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

}  // namespace

std::vector<Formatter::Piece> Formatter::plain_pieces(std::string_view fmt) {
  std::vector<Piece> pieces;
  std::string literal;
  auto end_literal = [&] {
    if (!literal.empty()) pieces.push_back({std::move(literal), false});
    literal.clear();
  };
  for (std::size_t at = 0; at < fmt.size(); ++at) {
    if (fmt[at] != '%') {
      literal += fmt[at];
    } else if (fmt.substr(at, 2) == "%%") {
      literal += '%';
      ++at;
    } else {
      std::size_t close = fmt.find(')', at);
      // Anything but a plain '%(name)s', such as '%(levelname)-8s' or '%d', gives no pieces and
      // leaves the template to percent_format. The npos test precedes substr(close), which would
      // throw on it.
      if (fmt.substr(at, 2) != "%(" || close == std::string_view::npos || fmt.substr(close, 2) != ")s")
        return {};
      std::string_view name = fmt.substr(at + 2, close - at - 2);
      if (!is_record_field(name)) return {};
      end_literal();
      pieces.push_back({std::string(name), true});
      at = close + 1;
    }
  }
  end_literal();
  return pieces;
}

std::string Formatter::render(LogRecord& record, const std::string& message) {
  std::optional<std::string> asctime;
  if (usesTime()) asctime = formatTime(record, datefmt_);
  const std::string* time = asctime ? &*asctime : nullptr;
  if (pieces_.empty()) {
    try {
      return percent_format(fmt_, record_fields(record, message, time, fields_));
    } catch (const KeyError& e) {
      throw ValueError("Formatting field not found in record: " + e.text());
    }
  }
  // The plain template's fields are written as their text forms, as "%s" would; the texts a log
  // line is made of are taken as they are.
  std::string s;
  s.reserve(fmt_.size() + message.size() + 64);
  for (const Piece& piece : pieces_) {
    if (!piece.field)
      s += piece.text;
    else if (piece.text == "message")
      s += message;
    else if (piece.text == "asctime")
      s += *asctime;
    else if (piece.text == "name")
      s += record.name;
    else if (piece.text == "levelname")
      s += record.levelname;
    else
      s += str(*record_field(record, piece.text, message, time));
  }
  return s;
}

std::string Formatter::format(LogRecord& record) {
  const std::string& message = record.cachedMessage();
  std::string s = fmt_ == "%(message)s" ? message : render(record, message);
  // Kept in the record, so later handlers reuse the text made by the first one's formatter.
  if (record.exc_info && record.exc_text.empty()) record.exc_text = formatException(*record.exc_info);
  if (!record.exc_text.empty()) {
    if (s.empty() || s.back() != '\n') s += '\n';
    s += record.exc_text;
  }
  return s;
}

std::string Formatter::formatTime(const LogRecord& record, std::string_view datefmt) const {
  auto seconds = static_cast<std::time_t>(record.created);
  std::tm tm{};
  if (!datefmt.empty()) {
    localtime_r(&seconds, &tm);
    return strftime_text(datefmt, tm);
  }
  // Records come many to a second, each formatted for every handler: the text of the second is
  // made once. (A job's 12,000 records through two handlers: 24,000 local-time conversions less.)
  thread_local std::time_t last_seconds = -1;
  thread_local std::string last_text;
  if (seconds != last_seconds) {
    localtime_r(&seconds, &tm);
    last_text = strftime_text("%Y-%m-%d %H:%M:%S", tm);
    last_seconds = seconds;
  }
  char msecs[8];
  std::snprintf(msecs, sizeof msecs, ",%03d",
                static_cast<int>((record.created - static_cast<double>(seconds)) * 1000));
  return last_text + msecs;
}

std::string Formatter::formatException(const BaseException& e) const {
  std::string text = format_exception(e);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// --- Handlers ------------------------------------------------------------------------------------

Class* Handler::class_object() {
  static Class* c = Class::builtin("Handler", "logging", {Object::class_object()});
  return c;
}
Class* StreamHandler::class_object() {
  static Class* c = Class::builtin("StreamHandler", "logging", {Handler::class_object()});
  return c;
}
Class* FileHandler::class_object() {
  static Class* c = Class::builtin("FileHandler", "logging", {StreamHandler::class_object()});
  return c;
}
Class* NullHandler::class_object() {
  static Class* c = Class::builtin("NullHandler", "logging", {Handler::class_object()});
  return c;
}
Class* CaptureHandler::class_object() {
  static Class* c = Class::builtin("CaptureHandler", "logging", {Handler::class_object()});
  return c;
}

std::string Handler::format(LogRecord& record) {
  static const Ref<Formatter> plain = Formatter::make();
  return formatter_ ? formatter_->format(record) : plain->format(record);
}

void Handler::handle(LogRecord& record) {
  std::lock_guard<EmitLock> guard(manager().emit_lock);
  // A failing handler must not break the code that logged, so ordinary errors are reported and
  // dropped. The middle clause lets the language's exceptions outside Exception go on, ahead of
  // the std::exception clause, which might otherwise take them.
  try {
    emit(record);
  } catch (const Exception&) {
    handleError(record);
  } catch (const BaseException&) {
    throw;
  } catch (const std::exception&) {
    handleError(record);
  }
}

void Handler::handleError(const LogRecord& record) {
  std::string text = "--- Logging error ---\n" + format_exception(*current_error());
  try {
    text +=
        "Message: " + repr_text(record.msg) + "\nArguments: " + repr(Value(Tuple::make(record.args))) + "\n";
  } catch (const Exception&) {
    // The arguments may be what failed in the first place.
    text +=
        "Unable to print the message and arguments - possible formatting error.\n"
        "Use the traceback above to help find the error.\n";
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

namespace {

// Whether text shown by write_stdout left the last line of standard output open.
std::atomic<bool> stdout_line_open{false};

}  // namespace

void write_stdout(std::string_view text) {
  if (text.empty()) return;
  std::lock_guard<EmitLock> guard(manager().emit_lock);
  // The text goes straight to the descriptor, so what stdio still holds is written first to keep
  // the order. The emission lock keeps records from landing in between.
  std::fflush(stdout);
  write_all(STDOUT_FILENO, text);
  stdout_line_open.store(text.back() != '\n');
}

void StreamHandler::emit(LogRecord& record) {
  if (!stream_) return;
  std::string text = format(record) + terminator;
  // Text such as '50%' without a line break leaves the line open; the next record on standard
  // output then begins with a line break, and exchange() clears the flag so that it happens once.
  if (stream_ == stdout && stdout_line_open.exchange(false)) text.insert(0, 1, '\n');
  write(text);
}

void StreamHandler::write(std::string_view text) {
  if (!stream_) return;
  // Standard output may hold records back: they go first when both streams reach one place.
  if (stream_ == stderr) std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stream_);
  if (!buffered()) std::fflush(stream_);
}

void StreamHandler::flush() {
  std::lock_guard<EmitLock> guard(manager().emit_lock);
  if (stream_) std::fflush(stream_);
}

bool StreamHandler::buffered() const {
  // A forked child has another id, so an inherited setting counts as off there and its records are
  // flushed one by one. 0 stands for off.
  return buffering_process_ != 0 && buffering_process_ == process_id();
}

void StreamHandler::setBuffered(bool buffered) {
  if (buffered == this->buffered()) return;
  if (!buffered) {
    flush();
    buffering_process_ = 0;
    return;
  }
  // Emission lock first, then the table lock, as before a fork; the other order could deadlock.
  // shared_from_this() requires that a shared pointer already owns the handler, so this cannot be
  // called from a constructor.
  Manager& m = manager();
  std::lock_guard<EmitLock> emitting(m.emit_lock);
  std::lock_guard<std::mutex> guard(m.table_lock);
  m.buffered.push_back(std::static_pointer_cast<Handler>(shared_from_this()));
  buffering_process_ = process_id();
}

namespace {

[[noreturn]] void raise_os_error(int err, const std::string& path) {
  std::string text = "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " + repr_text(path);
  switch (err) {
    case ENOENT:
      throw FileNotFoundError(text);
    case EACCES:
    case EPERM:
      throw PermissionError(text);
    case EEXIST:
      throw FileExistsError(text);
    default:
      throw OSError(text);
  }
}

// The C modes of the language's text modes; the files are closed on exec ("e").
const char* c_mode(std::string_view mode) {
  if (mode == "a") return "ae";
  if (mode == "w") return "we";
  if (mode == "x") return "wxe";
  return nullptr;
}

}  // namespace

// The path is made absolute at once, so a later change of directory does not move a delayed open
// to another file. The mode is checked here even then, as open() hands c_mode's result to fopen
// untested.
FileHandler::FileHandler(std::string filename, std::string mode, bool delay)
    : path_(std::filesystem::absolute(filename).lexically_normal().string()), mode_(std::move(mode)) {
  if (!c_mode(mode_)) throw ValueError("invalid mode: " + repr_text(mode_));
  if (!delay) open();
}

void FileHandler::open() {
  std::FILE* f = std::fopen(path_.c_str(), c_mode(mode_));
  // Thrown before file_ or the stream is touched, so a failed open leaves the handler as it was.
  if (!f) raise_os_error(errno, path_);
  file_.reset(f);
  set_stream(f);
}

// The first record opens the file after a delayed start. After close(), mode 'a' opens it again,
// while in mode 'w' the record is dropped.
void FileHandler::emit(LogRecord& record) {
  // A file opened for writing afresh is not opened again after close: that would empty it.
  if (!file_ && (mode_ != "w" || !closed_)) open();
  if (file_) StreamHandler::emit(record);
}

void FileHandler::close() {
  std::lock_guard<EmitLock> guard(manager().emit_lock);
  set_stream(nullptr);
  file_.reset();
  closed_ = true;
}

void CaptureHandler::emit(LogRecord& record) {
  records_.push_back({record.levelno, record.levelname, record.name, format(record)});
}

std::vector<std::string> CaptureHandler::messages() const {
  std::vector<std::string> out;
  out.reserve(records_.size());
  for (const auto& r : records_) out.push_back(r.message);
  return out;
}

// --- Loggers -------------------------------------------------------------------------------------

namespace {

Logger& as_logger(const Value& self) {
  return *self.as<Logger>();
}

Ref<List> checked_handler_list(const Value& v) {
  // The same list object is handed back, not a copy, so the logger shares it with the code that
  // set it.
  auto list = v.ref<List>();
  if (!list) throw TypeError("handlers must be a list, not '" + type_name(v) + "'");
  for (const Value& item : list->items)
    if (!item.as<Handler>())
      throw TypeError("handlers must be Handler objects, not '" + type_name(item) + "'");
  return list;
}

// The language's logger attributes, so that dynamic code can read and set them.
void add_logger_members(Class* c) {
  c->set_member("name", Value(Property::make([](const Value& s) { return Value(as_logger(s).name()); })));
  c->set_member("parent", Value(Property::make([](const Value& s) {
                  Logger* p = as_logger(s).parent();
                  return p ? p->self() : Value();
                })));
  // Setters convert first: level takes a number or a name through checkLevel, the two flags below
  // take any value by its truth.
  c->set_member("level",
                Value(Property::make([](const Value& s) { return Value(as_logger(s).level()); },
                                     [](const Value& s, Value v) { as_logger(s).setLevel(checkLevel(v)); })));
  c->set_member("propagate",
                Value(Property::make([](const Value& s) { return Value(as_logger(s).propagate()); },
                                     [](const Value& s, Value v) { as_logger(s).setPropagate(truthy(v)); })));
  c->set_member("disabled",
                Value(Property::make([](const Value& s) { return Value(as_logger(s).disabled()); },
                                     [](const Value& s, Value v) { as_logger(s).setDisabled(truthy(v)); })));
  c->set_member("handlers",
                Value(Property::make(
                    [](const Value& s) { return Value(as_logger(s).handlers()); },
                    [](const Value& s, Value v) { as_logger(s).setHandlers(checked_handler_list(v)); })));
}

}  // namespace

Class* Logger::class_object() {
  static Class* c = [] {
    Class* k = Class::builtin("Logger", "logging", {Object::class_object()});
    add_logger_members(k);
    return k;
  }();
  return c;
}

Logger::Logger(std::string name, int level)
    : name_(std::move(name)), level_(level), handlers_(List::make()) {}

int Logger::getEffectiveLevel() const {
  // Level 0 means unset and passes the question up: 'a.b' without a level under 'a' at WARNING
  // gives WARNING. propagate plays no part here.
  for (const Logger* l = this; l; l = l->parent())
    if (int level = l->level()) return level;
  return NOTSET;
}

bool Logger::isEnabledFor(int level) const {
  if (disabled()) return false;
  // disable(ERROR) silences ERROR itself and everything below, whatever the loggers' own levels.
  if (manager().disable.load(std::memory_order_relaxed) >= level) return false;
  return level >= getEffectiveLevel();
}

Ref<List> Logger::handlers() const {
  // Guards the copying of the reference; what is returned is the logger's live list.
  std::lock_guard<std::mutex> guard(manager().table_lock);
  return handlers_;
}

void Logger::setHandlers(Ref<List> handlers) {
  checked_handler_list(Value(handlers));
  std::lock_guard<std::mutex> guard(manager().table_lock);
  handlers_ = std::move(handlers);
}

void Logger::addHandler(const Ref<Handler>& h) {
  std::lock_guard<std::mutex> guard(manager().table_lock);
  // Compared by identity, so adding a handler twice has no effect.
  for (const Value& v : handlers_->items)
    if (v.obj() == h.get()) return;
  handlers_->append(Value(h));
}

void Logger::removeHandler(const Ref<Handler>& h) {
  std::lock_guard<std::mutex> guard(manager().table_lock);
  auto& items = handlers_->items;
  for (auto it = items.begin(); it != items.end(); ++it)
    if (it->obj() == h.get()) {
      items.erase(it);
      return;
    }
}

bool Logger::hasHandlers() const {
  std::lock_guard<std::mutex> guard(manager().table_lock);
  // Reads handlers_ directly, as handlers() would take table_lock a second time. A logger that
  // does not propagate ends the climb after its own handlers were counted.
  for (const Logger* l = this; l; l = l->propagate() ? l->parent() : nullptr)
    if (l->handlers_->size()) return true;
  return false;
}

Ref<Logger> Logger::getChild(std::string_view suffix) const {
  // Children of the root carry the bare suffix: 'a', not 'root.a'.
  if (parent() == nullptr) return getLogger(suffix);
  return getLogger(name_ + "." + std::string(suffix));
}

void Logger::exception(std::string_view msg, Args args, Where where) {
  if (!isEnabledFor(ERROR)) return;
  // Outside a catch clause there is no current exception and the record goes out without a
  // traceback.
  log_record(ERROR, msg, std::move(args), std::current_exception() ? current_error() : nullptr, where);
}

void Logger::log_record(int level, std::string_view msg, Args args, Ref<BaseException> exc_info,
                        const Where& where) {
  // No level test is made here, so callers have to ask isEnabledFor first, as exception() does.
  LogRecord record{.name = name_,
                   .levelno = level,
                   .levelname = getLevelName(level),
                   .msg = std::string(msg),
                   .args = std::move(args),
                   .exc_info = std::move(exc_info),
                   .exc_text = {},
                   .where = where,
                   .created = now_seconds(),
                   .process = process_id(),
                   .thread = static_cast<unsigned long>(pthread_self()),
                   .message = {}};
  handle(record);
}

void Logger::handle(LogRecord& record) {
  // Tests disabled but not the level, so a record handed in directly passes whatever the logger's
  // level.
  if (!disabled()) call_handlers(record);
}

void Logger::call_handlers(LogRecord& record) {
  Manager& m = manager();
  // Holds references, so a handler removed by another thread meanwhile stays alive until it has
  // run.
  std::vector<Ref<Handler>> chosen;
  {
    std::lock_guard<std::mutex> guard(m.table_lock);
    // Counts handlers whatever their levels. With one handler at ERROR an INFO record reaches
    // nobody, yet the last resort stays silent, since it steps in when the chain has no handlers
    // at all.
    std::size_t found = 0;
    for (const Logger* l = this; l; l = l->propagate() ? l->parent() : nullptr) {
      found += l->handlers_->size();
      for (const Value& v : l->handlers_->items)
        if (auto h = v.ref<Handler>(); h && record.levelno >= h->level()) chosen.push_back(std::move(h));
    }
    if (found == 0 && m.last_resort && record.levelno >= m.last_resort->level())
      chosen.push_back(m.last_resort);
  }
  // Handlers run outside the table lock: one may well look up a logger.
  for (const auto& h : chosen) h->handle(record);
}

void Logger::repr_into(std::string& out) {
  out += parent() ? "<Logger " : "<RootLogger ";
  out += name_ + " (" + getLevelName(getEffectiveLevel()) + ")>";
}

Ref<Logger> getLogger(std::string_view name) {
  return manager().get(name);
}

Logger& root() {
  return *manager().root;
}

void flush() {
  manager().flush_buffered();
}

void disable(int level) {
  manager().disable.store(level, std::memory_order_relaxed);
}

Ref<Handler> lastResort() {
  Manager& m = manager();
  std::lock_guard<std::mutex> guard(m.table_lock);
  return m.last_resort;
}

void setLastResort(Ref<Handler> h) {
  Manager& m = manager();
  std::lock_guard<std::mutex> guard(m.table_lock);
  // Null turns the last resort off: call_handlers tests for it.
  m.last_resort = std::move(h);
}

// --- Warnings through logging --------------------------------------------------------------------

namespace {

void log_warning(const warnings::WarningMessage& w) {
  auto logger = getLogger("py.warnings");
  // The NullHandler counts as a handler, so warnings nobody listens to do not fall to the last
  // resort.
  if (!logger->handlers()->size()) logger->addHandler(NullHandler::make());
  logger->warning("%s", {Value(warnings::formatwarning(w))});
}

struct WarningCapture {
  std::mutex lock;
  bool on = false;
  warnings::ShowHook saved;
};

WarningCapture& warning_capture() {
  static auto* c = new WarningCapture();
  return *c;
}

}  // namespace

void captureWarnings(bool capture) {
  WarningCapture& c = warning_capture();
  std::lock_guard<std::mutex> guard(c.lock);
  // The flag makes repeated calls harmless: a second captureWarnings(true) would otherwise save
  // log_warning itself as the earlier hook and lose the real one.
  if (capture && !c.on) {
    c.saved = warnings::set_showwarning(log_warning);
    c.on = true;
  } else if (!capture && c.on) {
    warnings::set_showwarning(std::move(c.saved));
    c.on = false;
  }
}

// --- Capture for tests ---------------------------------------------------------------------------

CaptureLogs::CaptureLogs(std::string_view logger, int level)
    : logger_(getLogger(logger)),
      handler_(CaptureHandler::make()),
      saved_handlers_(logger_->handlers()),
      saved_level_(logger_->level()),
      saved_propagate_(logger_->propagate()) {
  handler_->setLevel(level);
  // The old settings were saved in the initialisers. The list is replaced and propagation turned
  // off, so for the time being no other handler in the chain sees the records.
  logger_->setHandlers(List::of({Value(handler_)}));
  logger_->setLevel(level);
  logger_->setPropagate(false);
}

CaptureLogs::~CaptureLogs() {
  // The very list saved comes back, so handlers added during the capture go with the temporary
  // list.
  logger_->setHandlers(saved_handlers_);
  logger_->setLevel(saved_level_);
  logger_->setPropagate(saved_propagate_);
}

}  // namespace dyn::logging

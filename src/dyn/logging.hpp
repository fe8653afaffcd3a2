// The language's logging package: a hierarchy of loggers named by dotted paths, numeric levels,
// handlers (whole lists, saved and restored by callers), formatters with %-templates, and a
// last-resort handler for records that find no handler at all.
//
// Records are formatted only when a handler emits them, so `log->debug("x %r", {v})` costs a level
// test when debug output is off, and a record's message is made once however many handlers
// format it. There are no background threads, and the locks are taken around fork() and released
// on both sides, so a forked child can log at once.
//
// Stream handlers write each record at once unless told to buffer (`StreamHandler::setBuffered`):
// then records wait in the stream's buffer until `flush()` is called for all buffered handlers or
// for the one, the handler is closed, the process forks (the parent flushes first, so a child never
// inherits records to write twice) or exits. A forked child writes its own records at once, as it
// may end without flushing.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "dyn/errors.hpp"

namespace dyn {
class List;
}

namespace dyn::logging {

inline constexpr int NOTSET = 0;
inline constexpr int DEBUG = 10;
inline constexpr int INFO = 20;
inline constexpr int WARNING = 30;
inline constexpr int ERROR = 40;
inline constexpr int CRITICAL = 50;

// The place in the C++ source that logged a record (the language's pathname, lineno and funcName).
using Where = std::source_location;

// "DEBUG", "INFO", ...; "Level {n}" for a number without a name.
std::string getLevelName(int level);
// A level given as a number or as a level name ("DEBUG", "WARN", ...). An unknown name raises
// ValueError "Unknown level: 'x'"; other kinds raise TypeError.
int checkLevel(const Value& level);

// One logging event. Handlers and formatters get it by reference: the first formatter that
// renders the error text keeps it in `exc_text` for the others.
struct LogRecord {
  std::string name;
  int levelno = NOTSET;
  std::string levelname;
  std::string msg;
  Args args;
  Ref<BaseException> exc_info;
  std::string exc_text;
  Where where;
  double created = 0;  // seconds since the epoch
  long process = 0;
  unsigned long thread = 0;

  // The message as the first formatter made it, for the others. Whoever changes `msg` or `args`
  // of a record (a copy made to log something else) empties it.
  std::optional<std::string> message;

  // The message: `msg` filled from `args` as a %-template (a single non-empty dict fills
  // "%(name)s" fields), or `msg` unchanged when there are no args.
  std::string getMessage() const;
  // `getMessage()` once: kept in `message` for the next formatter.
  const std::string& cachedMessage();
};

// Turns a record into text with a %-template over the record's fields: name, levelno, levelname,
// message, asctime, msg, args, pathname, filename, module, lineno, funcName, created, msecs,
// relativeCreated, thread, threadName, process, processName. The error text, if any, follows on
// the next lines.
class Formatter : public Object {
  DYN_CLASS_DECL
 public:
  explicit Formatter(std::string fmt = "%(message)s", std::string datefmt = {});
  static Ref<Formatter> make(std::string fmt = "%(message)s", std::string datefmt = {}) {
    return std::make_shared<Formatter>(std::move(fmt), std::move(datefmt));
  }

  const std::string& fmt() const { return fmt_; }
  const std::string& datefmt() const { return datefmt_; }
  bool usesTime() const { return fmt_.find("%(asctime)") != std::string::npos; }

  virtual std::string format(LogRecord& record);
  // The local time of the record: strftime(datefmt) when given, else "2024-01-31 12:00:00,123".
  virtual std::string formatTime(const LogRecord& record, std::string_view datefmt) const;
  // The traceback text of the error, without the final line break.
  virtual std::string formatException(const BaseException& e) const;

 private:
  // A piece of the template: literal text, or a record field written as its text ("%(name)s").
  struct Piece {
    std::string text;  // the literal, or the field's name
    bool field;
  };
  // The pieces of a plain template; none for any other.
  static std::vector<Piece> plain_pieces(std::string_view fmt);
  // The template filled from the record's fields, `message` among them.
  std::string render(LogRecord& record, const std::string& message);

  std::string fmt_, datefmt_;
  // The field names the template refers to (as the keys of the record's fields): a record fills
  // only these.
  std::vector<Value> fields_;
  // The template cut into pieces, when it has only plain "%(name)s" fields of known names and "%%":
  // a record is then written straight from its fields. Empty for any other template, which goes
  // through the %-formatter.
  std::vector<Piece> pieces_;
};

// Where records go. `handle` emits a record under the process-wide emission lock; an error while
// formatting or writing is reported on standard error ("--- Logging error ---") and never reaches
// the code that logged.
class Handler : public Object {
  DYN_CLASS_DECL
 public:
  int level() const { return level_.load(std::memory_order_relaxed); }
  void setLevel(int level) { level_.store(level, std::memory_order_relaxed); }
  const Ref<Formatter>& formatter() const { return formatter_; }
  void setFormatter(Ref<Formatter> f) { formatter_ = std::move(f); }

  // The record as text: through the formatter, or "%(message)s" (plus the error text) without one.
  std::string format(LogRecord& record);
  void handle(LogRecord& record);
  virtual void emit(LogRecord& record) = 0;
  virtual void flush() {}
  virtual void close() {}
  virtual void handleError(const LogRecord& record);

 private:
  std::atomic<int> level_{NOTSET};
  Ref<Formatter> formatter_;
};

// Standard output is shared by log records and by text shown as it arrives (a device's dialogue):
// such text goes through `write_stdout`, which remembers whether it left a line open, and a record
// shown on standard output after it then starts on a line of its own.
void write_stdout(std::string_view text);

// Writes each record and a line break to a C stream (standard error by default), flushing it unless
// buffered. On standard output, a record starts on a new line when `write_stdout` left one open.
class StreamHandler : public Handler {
  DYN_CLASS_DECL
 public:
  explicit StreamHandler(std::FILE* stream = stderr) : stream_(stream) {}
  static Ref<StreamHandler> make(std::FILE* stream = stderr) {
    return std::make_shared<StreamHandler>(stream);
  }

  std::string terminator = "\n";
  std::FILE* stream() const { return stream_; }
  void emit(LogRecord& record) override;
  void flush() override;
  // Whether records wait in the stream's buffer (see the top of this file) in this process.
  bool buffered() const;
  void setBuffered(bool buffered);

 protected:
  void set_stream(std::FILE* stream) { stream_ = stream; }
  // Writes `text` to the stream, flushed at once unless buffered.
  void write(std::string_view text);

 private:
  std::FILE* stream_;           // not owned
  long buffering_process_ = 0;  // the process in which records are buffered; 0: none
};

// Writes records to a file opened with `mode` ("a" or "w"; UTF-8), at once or, with `delay`, at the
// first record. The file is closed on exec, so spawned programs do not inherit it.
class FileHandler : public StreamHandler {
  DYN_CLASS_DECL
 public:
  // An unusable mode raises ValueError "invalid mode: 'q'"; a file that cannot be opened raises
  // OSError (FileNotFoundError, PermissionError) "[Errno 2] No such file or directory: '/x/y'".
  FileHandler(std::string filename, std::string mode = "a", bool delay = false);
  static Ref<FileHandler> make(std::string filename, std::string mode = "a", bool delay = false) {
    return std::make_shared<FileHandler>(std::move(filename), std::move(mode), delay);
  }
  // The absolute path of the file.
  const std::string& baseFilename() const { return path_; }
  void emit(LogRecord& record) override;
  void close() override;

 private:
  void open();

  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::string path_, mode_;
  std::unique_ptr<std::FILE, Closer> file_;
  bool closed_ = false;
};

// Drops every record (a library's way of saying "someone else decides where these go").
class NullHandler : public Handler {
  DYN_CLASS_DECL
 public:
  static Ref<NullHandler> make() { return std::make_shared<NullHandler>(); }
  void emit(LogRecord&) override {}
};

// Keeps the records it receives, for tests: level, logger name and the formatted message.
class CaptureHandler : public Handler {
  DYN_CLASS_DECL
 public:
  struct Captured {
    int levelno;
    std::string levelname;
    std::string name;
    std::string message;
  };
  static Ref<CaptureHandler> make() { return std::make_shared<CaptureHandler>(); }

  void emit(LogRecord& record) override;
  const std::vector<Captured>& records() const { return records_; }
  std::vector<std::string> messages() const;
  void clear() { records_.clear(); }

 private:
  std::vector<Captured> records_;
};

// A named logger. Loggers are made by getLogger and live as long as the process.
class Logger : public Object {
  DYN_CLASS_DECL
 public:
  explicit Logger(std::string name, int level = NOTSET);

  const std::string& name() const { return name_; }
  // The nearest existing ancestor; null for the root logger.
  Logger* parent() const { return parent_.load(std::memory_order_acquire); }

  int level() const { return level_.load(std::memory_order_relaxed); }
  void setLevel(int level) { level_.store(level, std::memory_order_relaxed); }
  // The first level that is not NOTSET, from this logger up to the root.
  int getEffectiveLevel() const;
  bool isEnabledFor(int level) const;

  bool propagate() const { return propagate_.load(std::memory_order_relaxed); }
  void setPropagate(bool p) { propagate_.store(p, std::memory_order_relaxed); }
  bool disabled() const { return disabled_.load(std::memory_order_relaxed); }
  void setDisabled(bool d) { disabled_.store(d, std::memory_order_relaxed); }

  // The handler list itself (shared, as the language's `logger.handlers`): callers may keep it and
  // put it back later with setHandlers. Change it while no other thread logs through this logger.
  Ref<List> handlers() const;
  // Replaces the list; every item must be a Handler (TypeError otherwise).
  void setHandlers(Ref<List> handlers);
  void addHandler(const Ref<Handler>& h);  // once: adding a handler already there does nothing
  void removeHandler(const Ref<Handler>& h);
  // Whether this logger or an ancestor reached by propagation has a handler.
  bool hasHandlers() const;
  Ref<Logger> getChild(std::string_view suffix) const;

  void debug(std::string_view msg, Args args = {}, Where where = Where::current()) {
    if (isEnabledFor(DEBUG)) log_record(DEBUG, msg, std::move(args), nullptr, where);
  }
  void info(std::string_view msg, Args args = {}, Where where = Where::current()) {
    if (isEnabledFor(INFO)) log_record(INFO, msg, std::move(args), nullptr, where);
  }
  void warning(std::string_view msg, Args args = {}, Where where = Where::current()) {
    if (isEnabledFor(WARNING)) log_record(WARNING, msg, std::move(args), nullptr, where);
  }
  void error(std::string_view msg, Args args = {}, Where where = Where::current()) {
    if (isEnabledFor(ERROR)) log_record(ERROR, msg, std::move(args), nullptr, where);
  }
  void critical(std::string_view msg, Args args = {}, Where where = Where::current()) {
    if (isEnabledFor(CRITICAL)) log_record(CRITICAL, msg, std::move(args), nullptr, where);
  }
  // At ERROR, with the traceback of the error being handled (call it inside a catch block).
  void exception(std::string_view msg, Args args = {}, Where where = Where::current());
  // Any level, with an optional error whose traceback follows the message (the language's exc_info).
  void log(int level, std::string_view msg, Args args = {}, Ref<BaseException> exc_info = nullptr,
           Where where = Where::current()) {
    if (isEnabledFor(level)) log_record(level, msg, std::move(args), std::move(exc_info), where);
  }

  // Passes a record to the handlers of this logger and of its ancestors, up to the first logger that
  // does not propagate; with no handler on the way, to the last-resort handler.
  void handle(LogRecord& record);

  void repr_into(std::string& out) override;  // "<Logger a.b (DEBUG)>"
  bool has_own_attrs() const override { return false; }

 private:
  friend class Manager;
  void log_record(int level, std::string_view msg, Args args, Ref<BaseException> exc_info,
                  const Where& where);
  void call_handlers(LogRecord& record);

  const std::string name_;
  std::atomic<Logger*> parent_{nullptr};
  std::atomic<int> level_;
  std::atomic<bool> propagate_{true};
  std::atomic<bool> disabled_{false};
  Ref<List> handlers_;  // guarded by the logger table's lock
};

// The logger of a dotted name, made on first request together with its place in the hierarchy
// ("a.b" becomes the parent of an existing "a.b.c"). "" and "root" give the root logger, whose
// level is WARNING at start.
Ref<Logger> getLogger(std::string_view name = {});
Logger& root();

// Writes out what every buffered stream handler holds.
void flush();

// Drops every record at `level` or below, whatever the loggers say (NOTSET lifts it).
void disable(int level = CRITICAL);

// The handler used when a record finds no handler: WARNING and above, just the message, to
// standard error. Null turns it off.
Ref<Handler> lastResort();
void setLastResort(Ref<Handler> h);

// Shows warnings through the logger "py.warnings" at WARNING instead of on standard error (true),
// or puts back the way they were shown before (false).
void captureWarnings(bool capture);

// For tests: sends the records of one logger to a CaptureHandler while the guard lives. The
// logger's handlers become just the capture handler, its level `level`, and it stops propagating;
// all three are put back when the guard ends.
class CaptureLogs {
 public:
  explicit CaptureLogs(std::string_view logger = {}, int level = DEBUG);
  ~CaptureLogs();
  CaptureLogs(const CaptureLogs&) = delete;
  CaptureLogs& operator=(const CaptureLogs&) = delete;

  CaptureHandler& handler() { return *handler_; }
  const std::vector<CaptureHandler::Captured>& records() const { return handler_->records(); }
  std::vector<std::string> messages() const { return handler_->messages(); }

 private:
  Ref<Logger> logger_;
  Ref<CaptureHandler> handler_;
  Ref<List> saved_handlers_;
  int saved_level_;
  bool saved_propagate_;
};

}  // namespace dyn::logging

/*
 * Writes log records and device output into one file without letting them run into each other.
 * Records come in through emit and device output through the Dialogue handler, which passes it to
 * write_dialogue. Both paths share speaking_ and line_open_, which tell whether a heading or a
 * line break is due.
 */
#include "tolvar/log/tasklog.hpp"

#include <cstdio>

namespace tolvar::log {

using dyn::logging::LogRecord;

dyn::Class* TaskLogHandler::class_object() {
  static dyn::Class* c = dyn::Class::builtin("TaskLogHandler", "tolvar.log.tasklog",
                                             {dyn::logging::FileHandler::class_object()});
  return c;
}

// Hands what a device said to the task log it belongs to.
class TaskLogHandler::Dialogue : public dyn::logging::Handler {
  DYN_CLASS_DECL
 public:
  explicit Dialogue(dyn::Ref<TaskLogHandler> log) : log_(std::move(log)) {}
  void emit(LogRecord& record) override { log_->write_dialogue(record); }

 private:
  // Keeps the task log alive as long as its dialogue handler is in use.
  dyn::Ref<TaskLogHandler> log_;
};

dyn::Class* TaskLogHandler::Dialogue::class_object() {
  static dyn::Class* c =
      dyn::Class::builtin("TaskLogDialogue", "tolvar.log.tasklog", {dyn::logging::Handler::class_object()});
  return c;
}

TaskLogHandler::TaskLogHandler(std::string filename) : FileHandler(std::move(filename), "w") {}

void TaskLogHandler::emit(LogRecord& record) {
  if (line_open_) write("\n");
  line_open_ = false;
  speaking_.clear();
  FileHandler::emit(record);
}

dyn::Ref<dyn::logging::Handler> TaskLogHandler::dialogue() {
  // shared_from_this needs the handler to be owned by a shared_ptr, as make provides.
  return std::make_shared<Dialogue>(std::static_pointer_cast<TaskLogHandler>(shared_from_this()));
}

void TaskLogHandler::write_dialogue(LogRecord& record) {
  std::string text = record.getMessage();
  if (text.empty()) return;
  if (record.name != speaking_) {
    // A copy is changed, leaving the caller's record intact; the cached message is reset so that
    // "console:" gets formatted.
    LogRecord heading = record;
    heading.msg = "console:";
    heading.args.clear();
    heading.message.reset();
    write((line_open_ ? "\n" : "") + format(heading) + "\n");
    speaking_ = record.name;
  }
  write(text);
  line_open_ = text.back() != '\n';
  // What a device says is in the file as it arrives, with the records before it.
  if (std::FILE* file = stream()) std::fflush(file);
}

}  // namespace tolvar::log

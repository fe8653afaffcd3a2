// The task log of a run (TaskLog.txt): the run's log records and, between them, what the devices
// said.
//
// Contract
// - `TaskLogHandler` writes the records it is given into its file, as a file handler does, each
//   starting on a line of its own.
// - Its `dialogue()` handler, put on the logger "tolvar.topology.device" where the console output
//   of every device meets (tolvar/topology/device.cpp), writes that output into the same file as
//   it arrived, as a connection log holds it: the commands the device echoed, their output and its
//   prompts, secrets already masked by the connection. It is flushed as it arrives, with the
//   records before it, even when the task log is buffered.
// - A stretch of one device's output follows a heading line, the handler's format of a record of
//   the device's logger whose message is "console:"; it goes on, without a heading, until a record
//   or another device's output comes in between. A record after output that left a line open (a
//   prompt) starts on the next line.
#pragma once

#include <string>

#include "dyn/logging.hpp"

namespace tolvar::log {

class TaskLogHandler : public dyn::logging::FileHandler {
  DYN_CLASS_DECL
 public:
  // Opens `filename` afresh (emptied).
  explicit TaskLogHandler(std::string filename);
  static dyn::Ref<TaskLogHandler> make(std::string filename) {
    return std::make_shared<TaskLogHandler>(std::move(filename));
  }

  void emit(dyn::logging::LogRecord& record) override;
  // The handler that writes the devices' dialogue into this one's file.
  dyn::Ref<dyn::logging::Handler> dialogue();

 private:
  class Dialogue;
  void write_dialogue(dyn::logging::LogRecord& record);

  std::string speaking_;  // the logger whose output was written last; empty after a record
  bool line_open_ = false;
};

}  // namespace tolvar::log

// A session with a program running under a pseudo-terminal: the program is started from an
// argument vector (never through a shell), its output is read without blocking and searched for
// patterns, and what arrives can be copied to a transcript file and to standard output.
//
// The only state shared with the program is the terminal's file descriptor, so a forked child
// that inherits the session can use it and the parent can go on with it afterwards; only the
// process that opened the session ends the program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dyn/re.hpp"

namespace trasko {

using Pattern = dyn::Ref<dyn::re::Pattern>;

struct SessionOptions {
  std::string logfile;      // the transcript file (appended to), or none
  bool log_stdout = false;  // also copy the transcript to standard output (dyn::logging::write_stdout)
  // Also hands the transcript, piece by piece as it arrives, to this (the device's console log).
  std::function<void(std::string_view)> on_transcript = nullptr;
  // With no place for the transcript yet, keeps it until `set_transcript` gives one (a session
  // started and logged in ahead of its connection).
  bool hold_transcript = false;
};

// What `expect` found.
struct Expected {
  enum class Kind { Matched, Timeout, Closed } kind = Kind::Timeout;
  int index = -1;      // the pattern that matched
  std::string before;  // the text read before the match (all of it on timeout or close)
  std::string match;   // the matched text
};

class Session {
 public:
  // Starts `argv[0]` (found on PATH) with the arguments under a new pseudo-terminal. Throws
  // dyn::OSError naming the program when it cannot be started, and KeyboardInterrupt once the
  // process has been asked to stop (dyn/children.hpp).
  Session(const std::vector<std::string>& argv, SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Sets where the transcript goes from now on (a session started before its connection was
  // opened); what a session holding its transcript has read so far goes there first. Throws
  // dyn::OSError when the transcript file cannot be opened.
  void set_transcript(SessionOptions options);

  // Writes text to the program; false when the program has gone.
  bool send(std::string_view text);
  bool sendline(std::string_view text) { return send(std::string(text) + "\r"); }
  // Sends a secret and a line end: the transcript shows "******" in its place. Devices turn the
  // echo off while they ask; should one echo it anyway, the transcript masks the secret's text,
  // also when it arrives split over several reads.
  bool send_secret_line(std::string_view secret);

  // Reads until one of `patterns` is found in the text received since the last match (the
  // earliest match wins; on a tie the first pattern), the timeout passes, or the program closes
  // the terminal. The text up to the end of the match is consumed. A match begins at most 4 KiB
  // before the end of the text that the previous read of the same call had brought.
  Expected expect(const std::vector<Pattern>& patterns, std::chrono::milliseconds timeout);
  // The same look without waiting: reads what has arrived, and gives the match (consumed as by
  // `expect`), or Closed when the program has closed the terminal and nothing matches, or nothing
  // when no pattern matches yet (the text stays for the next look).
  std::optional<Expected> look(const std::vector<Pattern>& patterns);
  // Waits until one of `sessions` has output to read or has closed, at most `timeout`.
  static void wait_any(const std::vector<Session*>& sessions, std::chrono::milliseconds timeout);
  // Drops whatever has arrived and not been read yet.
  void discard_pending();
  // The text of the last match (the prompt, after a command).
  const std::string& last_match() const { return last_match_; }

  // Whether the program still runs and the terminal is open.
  bool alive();
  pid_t pid() const { return pid_; }
  // Ends the program (hang-up, then terminate, then kill after a grace period) and reaps it. In a
  // forked child that inherited the session, only closes the child's copy of the terminal.
  void close();

 private:
  enum class Fill { Data, Quiet, Closed };
  Fill fill(int wait_ms);
  // Takes the earliest match of `patterns` in the text received, searched from `from`, into
  // `found`; false when none matches.
  bool take_match(const std::vector<Pattern>& patterns, std::size_t from, Expected& found);
  // Everything received, with the kind of the end (timeout or close), emptying the buffer.
  Expected take_rest(Expected::Kind kind);
  // Copies what arrived to the transcript, secrets masked; `write_transcript` writes it out.
  void transcribe(std::string_view text);
  void flush_transcript();
  void write_transcript(std::string_view text);
  bool reap(std::chrono::milliseconds grace);

  int fd_ = -1;
  int log_fd_ = -1;
  pid_t pid_ = -1;
  pid_t owner_ = -1;
  bool log_stdout_ = false;
  std::function<void(std::string_view)> on_transcript_;
  bool exited_ = false;
  bool hung_up_ = false;   // the program's side of the terminal has closed
  bool recorded_ = false;  // among the process's children (dyn::children), which may end it first
  std::string buffer_;
  std::string last_match_;
  std::vector<std::string> secrets_;
  std::string held_;  // the end of the transcript held back: it may begin a secret
  bool hold_ = false;
  std::string pending_;  // the transcript kept while it has no place (hold_transcript)
};

}  // namespace trasko

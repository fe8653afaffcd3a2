// Whole-file reads and writes with the language's OSError texts. A file written here is written
// completely or not at all: a temporary file beside it, then a rename.
#pragma once

#include <string>
#include <string_view>

namespace dyn {

// An open file descriptor owned by its holder: closed when it goes out of scope, handed over by
// moving, never copied. -1 holds nothing.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; 0, or -1 with errno set by the close (where a delayed write error may surface).
  int close();

 private:
  int fd_ = -1;
};

// Writes all of `bytes` to `fd`: again after an interrupted call, and after waiting for room when a
// non-blocking `fd` is full. False, with errno set, when a write fails otherwise.
bool write_all(int fd, std::string_view bytes);

// Raises the OSError kind for `err` (FileNotFoundError, FileExistsError, PermissionError, else
// OSError) with the language's text "[Errno 2] No such file or directory: 'path'".
[[noreturn]] void raise_os_error(int err, const std::string& path);
std::string read_file(const std::string& path);
// A file being written completely or not at all: the bytes go to a new file beside `path`, which
// `commit` then renames over `path` (keeping the mode of a file it replaces). Until the commit,
// `path` is as it was; a file given up (destroyed without a commit, or a failed commit) leaves no
// temporary file behind. The data reaches the disk before the rename; with `durable` false that
// wait is skipped (about 10 ms a file on a busy disk), for files that can be made again from
// others: readers still see the old file or the whole new one, but a crash of the machine may
// leave either. Errors are the language's OSError kinds, naming `path`.
class AtomicFile {
 public:
  explicit AtomicFile(std::string path, bool durable = true);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::string& path() const { return path_; }
  // Appends `bytes` to the new file.
  void write(std::string_view bytes);
  // Makes the new file `path`. Once only.
  void commit();

 private:
  std::string path_, temporary_;
  bool durable_, replacing_ = false;
  unsigned mode_ = 0;  // of the file replaced
  FileDescriptor fd_;
};

// Creates the directory and every missing parent; an existing directory is fine. The OSError
// kind of the first that cannot be made otherwise ("[Errno 20] Not a directory: 'f/x'").
void make_directories(const std::string& dir);
// The same for a directory that a command is to write into, checked before the command's work
// starts: one it could not write into is also an OSError (PermissionError), so that a run never
// fails only when it writes its results.
void make_output_directory(const std::string& dir);
// Replaces `path` with `data`, as an AtomicFile does.
void write_file_atomically(const std::string& path, std::string_view data, bool durable = true);

// `name` made fit to be one component of a file's path: each path separator ('/') and NUL becomes
// `replacement`. The one rule for names that outside values give files (devices, features,
// commands); it keeps the file names that earlier runs wrote.
std::string file_safe_name(std::string name, char replacement = '-');

// The absolute path of the running program's file (links resolved); OSError when the system does
// not tell it.
std::string program_path();
namespace detail {
// Removes the temporary file of a write in progress in this process, if any, so that an
// interrupted process leaves no part of a file behind. Safe to call from a signal handler.
void remove_pending_temporary() noexcept;
}  // namespace detail

}  // namespace dyn

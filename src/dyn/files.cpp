/*
 * Reads whole files, replaces files atomically and turns errno values into the language's OSError
 * kinds. An atomic write creates a temporary file in the target's directory, fills it, and at
 * commit renames it over the target; without a successful commit the destructor unlinks it. The
 * temporary's name is also kept in a process-wide buffer with a flag, which is how cleanup from a
 * signal handler finds it.
 */
#include "dyn/files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "dyn/errors.hpp"
#include "dyn/text.hpp"

namespace dyn {

[[noreturn]] void raise_os_error(int err, const std::string& path) {
  std::string text = "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " + repr_text(path);
  switch (err) {
    case ENOENT:
      throw FileNotFoundError(text);
    case EEXIST:
      throw FileExistsError(text);
    case EACCES:
    case EPERM:
      throw PermissionError(text);
    default:
      throw OSError(text);
  }
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this test, a self-move would close the descriptor that should be kept.
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  close();
}

int FileDescriptor::close() {
  if (fd_ < 0) return 0;
  // The descriptor is given up before the system call, so even after a failed close a second one
  // does nothing and cannot hit a reused number.
  return ::close(release());
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Waits without a time limit. The result of poll is not needed, because the next write
      // reports any error itself.
      pollfd room{fd, POLLOUT, 0};
      ::poll(&room, 1, -1);
      continue;
    }
    if (n <= 0) return false;
    // A write may take only part: if 4 of 10 bytes are accepted, the loop goes on with the other
    // 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void make_directories(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) raise_os_error(ec.value(), dir);
}

void make_output_directory(const std::string& dir) {
  make_directories(dir);
  // Creating an entry in a directory needs both write and search permission on it.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) raise_os_error(errno, dir);
}

std::string read_file(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) raise_os_error(errno, path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) raise_os_error(errno, path);
  // A directory can be opened for reading, so it has to be turned away here.
  if (S_ISDIR(st.st_mode)) raise_os_error(EISDIR, path);
  // One byte more than the size, so that a file read whole ends with a read of nothing.
  std::string data(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    // Reached when the file holds more than its reported size. With a size of 0 the buffer goes
    // from 1 byte to 4096, then 8192. Growing first also keeps the read count above zero, so a
    // result of 0 means end of file.
    if (used == data.size()) data.resize(std::max<std::size_t>(4096, data.size() * 2));
    ssize_t n = ::read(fd.get(), data.data() + used, data.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) raise_os_error(errno, path);
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  data.resize(used);
  return data;
}

namespace {

// Creates a new file beside `path` (the kernel applies the umask to its mode); returns its name.
std::pair<int, std::string> create_temporary(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  auto slash = path.rfind('/');
  // The same directory keeps the rename within one file system; a path without a slash gives a
  // name in the current directory.
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  for (;;) {
    std::string name = dir + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return {fd, std::move(name)};
    // A name that already exists just leads to the next counter value; other failures are reported
    // with the target's path.
    if (errno != EEXIST) raise_os_error(errno, path);
  }
}

// The temporary file of the write in progress, for a signal handler to remove: its name is copied
// into a fixed buffer before the flag is raised.
char pending_temporary[4096];
std::atomic<bool> has_pending_temporary{false};

void mark_pending(const std::string& name) {
  // A name too long for the buffer is not recorded; the destructor still removes that file.
  if (name.size() >= sizeof pending_temporary) return;
  std::memcpy(pending_temporary, name.c_str(), name.size() + 1);
  has_pending_temporary.store(true);
}

}  // namespace

AtomicFile::AtomicFile(std::string path, bool durable) : path_(std::move(path)), durable_(durable) {
  struct stat old {};
  replacing_ = ::stat(path_.c_str(), &old) == 0;
  // Checked before the temporary is created, because a constructor that throws runs no destructor
  // to remove it.
  if (replacing_ && S_ISDIR(old.st_mode)) raise_os_error(EISDIR, path_);
  // Keeps the permission, set-id and sticky bits and drops the file type.
  mode_ = old.st_mode & 07777;
  auto [fd, temporary] = create_temporary(path_);
  fd_ = FileDescriptor(fd);
  temporary_ = std::move(temporary);
  mark_pending(temporary_);
}

AtomicFile::~AtomicFile() {
  if (temporary_.empty()) return;  // committed
  fd_.close();
  ::unlink(temporary_.c_str());
  has_pending_temporary.store(false);
}

void AtomicFile::write(std::string_view bytes) {
  if (!write_all(fd_.get(), bytes)) raise_os_error(errno, path_);
}

void AtomicFile::commit() {
  // The order matters: the mode and sync need the open descriptor, the sync must precede the
  // rename, and close can still report a write error, so the rename comes last.
  auto finish = [&]() -> int {
    if (replacing_ && ::fchmod(fd_.get(), mode_) != 0) return errno;
    if (durable_ && ::fsync(fd_.get()) != 0) return errno;
    if (fd_.close() != 0) return errno;
    return ::rename(temporary_.c_str(), path_.c_str()) == 0 ? 0 : errno;
  };
  if (int err = finish()) raise_os_error(err, path_);  // the destructor removes the temporary
  // An empty name tells the destructor that there is nothing left to remove.
  temporary_.clear();
  has_pending_temporary.store(false);
}

void write_file_atomically(const std::string& path, std::string_view data, bool durable) {
  AtomicFile file(path, durable);
  file.write(data);
  file.commit();
}

std::string file_safe_name(std::string name, char replacement) {
  for (char& c : name)
    if (c == '/' || c == '\0') c = replacement;
  return name;
}

std::string program_path() {
  constexpr const char* kSelf = "/proc/self/exe";
  std::string path(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(kSelf, path.data(), path.size());
    if (n < 0) raise_os_error(errno, kSelf);
    // readlink cuts a long path without an error, so only a result shorter than the buffer is
    // known to be whole; 256 bytes in a 256-byte buffer means another try with 512.
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);  // possibly cut short: read again into more room
  }
}

namespace detail {

void remove_pending_temporary() noexcept {
  // The exchange lets only one caller take the pending name, and unlink may be called from a
  // signal handler.
  if (has_pending_temporary.exchange(false)) ::unlink(pending_temporary);
}

}  // namespace detail

}  // namespace dyn

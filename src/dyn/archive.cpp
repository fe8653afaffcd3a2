#include "dyn/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "dyn/errors.hpp"
#include "dyn/files.hpp"
#include "dyn/shared_library.hpp"
#include "dyn/text.hpp"

namespace dyn {

namespace fs = std::filesystem;

namespace {

// One member of the archive: its name inside the archive and where its content comes from.
struct Entry {
  std::string name;  // directories end in "/"
  fs::path source;
  bool is_dir;
};

// A zip file holding no member at all: only the end-of-central-directory record.
constexpr std::string_view kEmptyZip{"PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22};

[[noreturn]] void raise_fs_error(const std::error_code& ec, const fs::path& path) {
  raise_os_error(ec.value(), path.string());
}

bool inside(const fs::path& path, const fs::path& root) {
  auto [root_end, _] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

// Walks the tree below `root` (a canonical path, so every path built under it is canonical too
// until a link is met) and lists its members, leaving out the archive being written.
class TreeWalk {
 public:
  TreeWalk(fs::path root, fs::path archive) : root_(std::move(root)), archive_(std::move(archive)) {}

  std::vector<Entry> entries() {
    visit(root_, "");
    return std::move(entries_);
  }

 private:
  void visit(const fs::path& dir, const std::string& prefix) {
    for (const fs::path& child : sorted_children(dir)) {
      std::string name = prefix + child.filename().string();
      std::error_code ec;
      fs::file_status st = fs::symlink_status(child, ec);
      if (ec) raise_fs_error(ec, child);
      if (fs::is_symlink(st)) {
        add_link(child, name);
      } else if (fs::is_directory(st)) {
        entries_.push_back({name + "/", child, true});
        visit(child, name + "/");
      } else if (fs::is_regular_file(st)) {
        add_file(child, child, name);
      }
    }
  }

  // Follows a link only to a place inside the tree; a linked directory becomes an entry of its
  // own but is not descended into, so link cycles cannot make the walk endless.
  void add_link(const fs::path& link, const std::string& name) {
    std::error_code ec;
    fs::path target = fs::canonical(link, ec);
    if (ec || !inside(target, root_)) return;
    fs::file_status st = fs::status(target, ec);
    if (ec) return;
    if (fs::is_directory(st)) {
      entries_.push_back({name + "/", target, true});
    } else if (fs::is_regular_file(st)) {
      add_file(link, target, name);
    }
  }

  // The content is read when the archive is written; opening it now reports an unreadable file
  // with its own path instead of as a failure of the archive.
  void add_file(const fs::path& path, const fs::path& resolved, const std::string& name) {
    if (resolved == archive_) return;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) raise_os_error(errno, path.string());
    ::close(fd);
    entries_.push_back({name, path, false});
  }

  static std::vector<fs::path> sorted_children(const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::path> children;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      children.push_back(it->path());
    if (ec) raise_fs_error(ec, dir);
    std::sort(children.begin(), children.end());
    return children;
  }

  fs::path root_, archive_;
  std::vector<Entry> entries_;
};

// The libzip functions used here. libzip, with the compression and cryptography libraries it
// pulls in, is loaded when the first archive is written rather than by every run of the program.
struct ZipApi {
  SharedLibrary lib = SharedLibrary::load({"libzip.so.4", "libzip.so"});
  DYN_LIBRARY_FUNCTION(lib, zip_open);
  DYN_LIBRARY_FUNCTION(lib, zip_close);
  DYN_LIBRARY_FUNCTION(lib, zip_discard);
  DYN_LIBRARY_FUNCTION(lib, zip_dir_add);
  DYN_LIBRARY_FUNCTION(lib, zip_file_add);
  DYN_LIBRARY_FUNCTION(lib, zip_file_set_mtime);
  DYN_LIBRARY_FUNCTION(lib, zip_set_file_compression);
  DYN_LIBRARY_FUNCTION(lib, zip_source_file);
  DYN_LIBRARY_FUNCTION(lib, zip_source_free);
  DYN_LIBRARY_FUNCTION(lib, zip_get_error);
  DYN_LIBRARY_FUNCTION(lib, zip_error_init_with_code);
  DYN_LIBRARY_FUNCTION(lib, zip_error_fini);
  DYN_LIBRARY_FUNCTION(lib, zip_error_system_type);
  DYN_LIBRARY_FUNCTION(lib, zip_error_code_system);
  DYN_LIBRARY_FUNCTION(lib, zip_error_strerror);
};

// Loaded once; a failed load raises OSError here and is tried again on the next archive.
const ZipApi& libzip() {
  static const ZipApi api;
  return api;
}

// What libzip reported, copied out of its error record.
struct ZipFailure {
  int system_error;  // errno, or 0 when libzip's error is none of the system's
  std::string message;

  explicit ZipFailure(zip_error_t* error)
      : system_error(
            libzip().zip_error_system_type(error) == ZIP_ET_SYS ? libzip().zip_error_code_system(error) : 0),
        message(libzip().zip_error_strerror(error)) {}

  [[noreturn]] void raise(const std::string& path) const {
    if (system_error != 0) raise_os_error(system_error, path);
    throw OSError(message + ": " + repr_text(path));
  }
};

// An archive being built; dropped unwritten unless commit() succeeds.
class ZipWriter {
 public:
  explicit ZipWriter(std::string path) : path_(std::move(path)) {
    int code = 0;
    // Truncating: an archive of the same name is replaced, whatever it holds.
    archive_ = libzip().zip_open(path_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive_) {
      zip_error_t error;
      libzip().zip_error_init_with_code(&error, code);
      ZipFailure failure(&error);
      libzip().zip_error_fini(&error);
      failure.raise(path_);
    }
  }
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  ~ZipWriter() {
    if (archive_) libzip().zip_discard(archive_);
  }

  void add(const Entry& entry) {
    zip_int64_t index = entry.is_dir ? add_dir(entry) : add_file(entry);
    if (index < 0) fail();
    struct stat st {};
    if (entry.is_dir && ::stat(entry.source.c_str(), &st) == 0)
      libzip().zip_file_set_mtime(archive_, static_cast<zip_uint64_t>(index), st.st_mtime, 0);
  }

  // libzip writes to a temporary file beside the archive and renames it into place, so a failed
  // write leaves the earlier archive (or none) and no partial file.
  void commit() {
    if (libzip().zip_close(archive_) != 0) fail();
    archive_ = nullptr;
  }

 private:
  zip_int64_t add_dir(const Entry& entry) {
    return libzip().zip_dir_add(archive_, entry.name.c_str(), ZIP_FL_ENC_GUESS);
  }

  zip_int64_t add_file(const Entry& entry) {
    zip_source_t* source = libzip().zip_source_file(archive_, entry.source.c_str(), 0, 0);
    if (!source) return -1;
    zip_int64_t index = libzip().zip_file_add(archive_, entry.name.c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
      libzip().zip_source_free(source);
      return -1;
    }
    if (libzip().zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
      return -1;
    return index;
  }

  [[noreturn]] void fail() { ZipFailure(libzip().zip_get_error(archive_)).raise(path_); }

  std::string path_;
  zip_t* archive_ = nullptr;
};

fs::path checked_root(const std::string& root_dir) {
  std::error_code ec;
  fs::path root = fs::canonical(root_dir, ec);
  if (ec) raise_os_error(ec.value(), root_dir);
  if (!fs::is_directory(root, ec)) raise_os_error(ENOTDIR, root_dir);
  return root;
}

// Creates the archive's directory when missing; returns the archive's canonical path.
fs::path prepared_archive_path(const std::string& archive) {
  fs::path path = fs::absolute(archive);
  fs::path parent = path.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) raise_fs_error(ec, parent);
  fs::path canonical_parent = fs::canonical(parent, ec);
  if (ec) raise_fs_error(ec, parent);
  fs::path result = canonical_parent / path.filename();
  if (fs::is_directory(result, ec)) raise_os_error(EISDIR, archive);
  return result;
}

}  // namespace

std::string make_archive(const std::string& base_name, std::string_view format, const std::string& root_dir) {
  if (format != "zip") throw ValueError("unknown archive format '" + std::string(format) + "'");
  fs::path root = checked_root(root_dir);
  std::string archive = base_name + ".zip";
  fs::path archive_path = prepared_archive_path(archive);
  std::vector<Entry> entries = TreeWalk(root, archive_path).entries();
  // libzip writes no file at all for an archive without members; an empty tree still gets its
  // (empty) archive, as a caller that goes on to read it expects.
  if (entries.empty()) {
    write_file_atomically(archive_path.string(), kEmptyZip);
    return archive;
  }
  ZipWriter writer(archive_path.string());
  for (const Entry& entry : entries) writer.add(entry);
  writer.commit();
  return archive;
}

}  // namespace dyn

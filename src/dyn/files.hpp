// Whole-file reads and writes with the language's OSError texts. A file written here is written
// completely or not at all: a temporary file beside it, then a rename.
#pragma once

#include <string>
#include <string_view>

namespace dyn {

// Raises the OSError kind for `err` (FileNotFoundError, FileExistsError, PermissionError, else
// OSError) with the language's text "[Errno 2] No such file or directory: 'path'".
[[noreturn]] void raise_os_error(int err, const std::string& path);
std::string read_file(const std::string& path);
// Replaces `path` with `data`, keeping the mode of the file it replaces; on failure the old file
// stays and no temporary file is left behind. The data reaches the disk before the rename; with
// `durable` false that wait is skipped (about 10 ms a file on a busy disk), for files that can be
// made again from others: readers still see the old file or the whole new one, but a crash of the
// machine may leave either.
void write_file_atomically(const std::string& path, std::string_view data, bool durable = true);

namespace detail {
// Removes the temporary file of a write in progress in this process, if any, so that an
// interrupted process leaves no part of a file behind. Safe to call from a signal handler.
void remove_pending_temporary() noexcept;
}  // namespace detail

}  // namespace dyn

// Archives of a directory tree (the language's shutil.make_archive), zip format only.
#pragma once

#include <string>
#include <string_view>

namespace dyn {

// Packs every file and directory under `root_dir` into `base_name` + ".zip" and returns that path.
// Entry names are relative to `root_dir` with "/" separators, directories ending in "/", in a
// depth-first walk with the names of each directory sorted; files are deflated. An archive of the
// same name is replaced, written completely or not at all, and its parent directory is created
// when missing. An archive that lies inside the tree it packs leaves itself out.
//
// Symbolic links are followed only when they resolve inside `root_dir` (a link to a directory is
// stored as that directory's entry, not descended into); links that leave the tree or lead nowhere
// are left out, so a planted link never carries outside files into an archive. Other special files
// (pipes, sockets, devices) are left out too.
//
// Errors: ValueError "unknown archive format '{format}'" for any format but "zip"; the OSError
// kinds with the path concerned (a missing or unreadable root, directory or file, a parent that
// cannot be made, an archive that cannot be written).
std::string make_archive(const std::string& base_name, std::string_view format, const std::string& root_dir);

}  // namespace dyn

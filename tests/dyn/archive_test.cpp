/*
 * Packs small directory trees with dyn::make_archive and compares the resulting zip, member by
 * member, with an exact expected list. A test fills root_, which lies inside a temporary directory
 * of its own, and passes a target path without extension. The result is read back with libzip
 * directly, so the check does not lean on the code under test. Most archives are written outside
 * root_, where they cannot become part of the tree; one test puts the archive inside it on
 * purpose. The last test covers the refusals.
 */
#include "dyn/archive.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "dyn/errors.hpp"

namespace fs = std::filesystem;

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

class Archive : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() overwrites the six X in place, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "archive_test.XXXXXX").string();
    tmp_ = ::mkdtemp(pattern.data());
    root_ = tmp_ / "out";
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(tmp_); }

  static void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // anything is packed.
    std::ofstream(path, std::ios::binary) << content;
  }

  // The archive's members in archive order, with their contents ("" for directories); also checks
  // that every file member is deflated and that the archive passes libzip's consistency check.
  static Members read_back(const std::string& path) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    EXPECT_NE(za, nullptr) << "libzip error " << err << " opening " << path;
    // EXPECT_NE only records the failure and goes on; without this return the calls below would
    // get a null archive.
    if (!za) return {};
    Members members;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
      zip_stat_t st;
      zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
      std::string name = st.name, content(st.size, '\0');
      // A directory member is known by its trailing slash; it has no data, so its compression
      // method is not checked.
      if (!name.ends_with("/")) {
        EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << name;
      }
      zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
      EXPECT_EQ(zip_fread(f, content.data(), content.size()), static_cast<zip_int64_t>(content.size()));
      zip_fclose(f);
      members.emplace_back(name, content);
    }
    zip_discard(za);
    return members;
  }

  // The extension is left to make_archive: base(tmp_) names tmp_/snapshot, and the file written is
  // tmp_/snapshot.zip.
  std::string base(const fs::path& where) { return (where / "snapshot").string(); }

  fs::path tmp_, root_;
};

TEST_F(Archive, HoldsTheWholeTreeRelativeToTheRoot) {
  write(root_ / "r1_show_version_console.txt", "Version 1\n");
  write(root_ / "sub" / "b.json", "{}");
  write(root_ / "sub" / "deeper" / "c.txt", std::string(5000, 'x'));
  // No file path implies this directory, so it shows up only if directories are members in their
  // own right.
  fs::create_directories(root_ / "empty");

  std::string archive = dyn::make_archive(base(tmp_ / "arch"), "zip", root_.string());

  EXPECT_EQ(archive, base(tmp_ / "arch") + ".zip");
  // Vectors compare in order, so this also fixes the sequence: names ascending, each directory
  // before its contents.
  EXPECT_EQ(read_back(archive), (Members{{"empty/", ""},
                                         {"r1_show_version_console.txt", "Version 1\n"},
                                         {"sub/", ""},
                                         {"sub/b.json", "{}"},
                                         {"sub/deeper/", ""},
                                         {"sub/deeper/c.txt", std::string(5000, 'x')}}));
}

// The archive written into the directory it packs must not try to pack itself, neither the first
// time nor when it replaces the one a previous run left there.
TEST_F(Archive, InsideItsOwnTreeLeavesItselfOut) {
  write(root_ / "a.txt", "first");
  std::string archive = dyn::make_archive(base(root_), "zip", root_.string());
  EXPECT_EQ(read_back(archive), (Members{{"a.txt", "first"}}));

  write(root_ / "b.txt", "second");
  archive = dyn::make_archive(base(root_), "zip", root_.string());
  EXPECT_EQ(read_back(archive), (Members{{"a.txt", "first"}, {"b.txt", "second"}}));
  // Nothing but the archive itself is left beside the packed files.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 3);
}

TEST_F(Archive, ReplacesAnArchiveOfTheSameName) {
  const std::string target = base(tmp_) + ".zip";
  for (const std::string& previous : {std::string("not a zip at all"), std::string()}) {
    SCOPED_TRACE(previous);
    write(root_ / "old.txt", "old");
    if (previous.empty()) {
      // In this second round root_ still has new.txt from the first, so this archive holds new.txt
      // and old.txt. If the next call added to it instead of replacing it, old.txt would survive.
      dyn::make_archive(base(tmp_), "zip", root_.string());  // a real archive with other members
    } else {
      write(target, previous);
    }
    fs::remove(root_ / "old.txt");
    write(root_ / "new.txt", "new");
    dyn::make_archive(base(tmp_), "zip", root_.string());
    EXPECT_EQ(read_back(target), (Members{{"new.txt", "new"}}));
  }
}

TEST_F(Archive, CreatesTheMissingParentDirectory) {
  write(root_ / "a.txt", "a");
  // Two levels are missing here, archives and today below it.
  std::string archive = dyn::make_archive(base(tmp_ / "archives" / "today"), "zip", root_.string());
  EXPECT_TRUE(fs::is_regular_file(archive));
  EXPECT_EQ(read_back(archive), (Members{{"a.txt", "a"}}));
}

// libzip leaves no file behind for an archive without members; an empty tree still gets one.
TEST_F(Archive, EmptyTreeGivesAnEmptyArchive) {
  std::string archive = dyn::make_archive(base(tmp_), "zip", root_.string());
  EXPECT_TRUE(fs::is_regular_file(archive));
  EXPECT_EQ(read_back(archive), Members{});
}

TEST_F(Archive, FollowsLinksOnlyInsideTheTree) {
  write(root_ / "real.txt", "inside");
  write(tmp_ / "secret.txt", "outside");
  fs::create_directories(root_ / "dir");
  fs::create_symlink(root_ / "real.txt", root_ / "alias.txt");
  // A relative target is resolved from the link's own directory, so this one leads to
  // tmp_/secret.txt, outside the tree.
  fs::create_symlink("../secret.txt", root_ / "leak.txt");
  fs::create_symlink(tmp_, root_ / "leakdir");
  fs::create_symlink(root_ / "missing", root_ / "dangling");
  // Seen from dir, ".." is root_ itself: inside the tree, but descending into it would lead back
  // to dir without end. It is expected as the bare member dir/loop/.
  fs::create_symlink("..", root_ / "dir" / "loop");

  std::string archive = dyn::make_archive(base(tmp_), "zip", root_.string());
  EXPECT_EQ(read_back(archive),
            (Members{{"alias.txt", "inside"}, {"dir/", ""}, {"dir/loop/", ""}, {"real.txt", "inside"}}));
}

TEST_F(Archive, Errors) {
  write(tmp_ / "plain.txt", "x");
  fs::create_directories(tmp_ / "taken.zip");
  const std::string missing = (tmp_ / "missing").string(), plain = (tmp_ / "plain.txt").string();
  // The inner handler checks the text and throws again, so that EXPECT_THROW still sees the error
  // and its type. If nothing is thrown, EXPECT_THROW fails.
  EXPECT_THROW(
      {
        try {
          dyn::make_archive(base(tmp_), "tar", root_.string());
        } catch (const dyn::ValueError& e) {
          EXPECT_EQ(e.text(), "unknown archive format 'tar'");
          throw;
        }
      },
      dyn::ValueError);
  EXPECT_THROW(
      {
        try {
          dyn::make_archive(base(tmp_), "zip", missing);
        } catch (const dyn::FileNotFoundError& e) {
          EXPECT_EQ(e.text(), "[Errno 2] No such file or directory: '" + missing + "'");
          throw;
        }
      },
      dyn::FileNotFoundError);
  EXPECT_THROW(
      {
        try {
          dyn::make_archive(base(tmp_), "zip", plain);
        } catch (const dyn::OSError& e) {
          EXPECT_EQ(e.text(), "[Errno 20] Not a directory: '" + plain + "'");
          throw;
        }
      },
      dyn::OSError);
  // The target taken.zip exists as a directory, which a file cannot replace.
  EXPECT_THROW(dyn::make_archive((tmp_ / "taken").string(), "zip", root_.string()), dyn::OSError);
  // The target's parent is a regular file, so it cannot be created as a directory.
  EXPECT_THROW(dyn::make_archive((tmp_ / "plain.txt" / "snapshot").string(), "zip", root_.string()),
               dyn::OSError);
}

}  // namespace

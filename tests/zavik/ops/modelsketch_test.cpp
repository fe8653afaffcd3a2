// The feature-model schema generator, run as a program on folders of saved wiki pages; the file it
// writes is compared byte for byte with golden files.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the child the same
// environment as the test.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The data folder comes from a macro set by the build, so the tests don't depend on the directory
// they are started from.
const fs::path kData = fs::path(ZAVIK_TEST_DATA) / "modelsketch";
constexpr const char* kOutput = "ops_schema.py";

// Binary mode keeps every byte, including carriage returns, for the comparison with golden files.
// A file that can't be opened reads as an empty string, so missing output shows up as a mismatch.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the text is written out before a
// program started afterwards reads it.
void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Owns a fresh folder and deletes it with its contents at the end of the scope. Copying is
// disabled because two owners would delete the same folder.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string and not a
    // literal.
    std::string tmpl = (fs::temp_directory_path() / "modelsketch-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A status of -1 means that the program did not start or did not exit normally, for example
// because a signal ended it.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs the program with `args` in the working directory `cwd`.
Outcome run_in(const fs::path& cwd, const std::vector<std::string>& args) {
  // The captured output goes to its own folder, so `cwd` holds just what the program leaves there,
  // which the listing and is_empty checks rely on. Files also avoid the deadlock of a pipe that
  // fills up while the test waits.
  TempDir logs;
  const std::string out = (logs.path() / "out").string(), err = (logs.path() / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The directory changes in the child only; the test process stays where it is.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> words{MODELSKETCH_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of `words`, which must therefore not change or go away before the
  // spawn. The list has to end with a null pointer.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  Outcome run;
  // posix_spawn returns an error number instead of setting errno; on a nonzero result there is no
  // child to wait for and the status stays -1.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // Read after the wait, when the child has finished writing, and before `logs` deletes the files
  // on return.
  run.out = read(out);
  run.err = read(err);
  return run;
}

// The names a folder holds, in the order the system lists them.
std::vector<std::string> listing(const fs::path& dir) {
  // Deliberately unsorted: the test of page order compares the program's output with this order.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

// The text ends at the closing brace with no newline after it.
const std::string kEmptySchema =
    "from zavik.extractor.util.schemaengine import Any\n"
    "\n"
    "class Ops_structure:\n"
    "\n"
    "    ops_schema = {\n"
    "    }";

// --- Golden outputs -------------------------------------------------------------------------------

TEST(Modelsketch, WritesTheGoldenFileForEachFolderOfPages) {
  struct Case {
    const char* folder;
    const char* golden;
  };
  // worked: one page, one block, beside AAA.htm. ignored: only AAA.htm and Template.htm. pages:
  // every rewrite rule on one page saved with CR LF. template: template.htm is read beside
  // Template.htm, its blocks assign nothing. hidden: ".hidden", saved with lone CRs. plain: a name
  // without a dot, no code blocks.
  const Case cases[] = {{"worked", "worked.py"},     {"ignored", "empty.py"}, {"pages", "pages.py"},
                        {"template", "template.py"}, {"hidden", "hidden.py"}, {"plain", "plain.py"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    TempDir cwd;
    // An earlier file is replaced whole.
    write(cwd.path() / kOutput, std::string(5000, 'x'));
    Outcome run = run_in(cwd.path(), {"--html_path", (kData / c.folder).string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read(cwd.path() / kOutput), read(kData / "expected" / c.golden));
    // The output must be the sole file in the folder, so a leftover working file would fail the
    // case.
    EXPECT_EQ(listing(cwd.path()), std::vector<std::string>{kOutput});
  }
}

// Both runs use the same `cwd`, so the second also replaces the first one's file. They pass the
// folder in the two accepted forms, as a separate word and after an equals sign.
TEST(Modelsketch, TheWorkedLayoutAndAnEmptyFolderGiveTheirExactLines) {
  TempDir cwd, empty;
  ASSERT_EQ(run_in(cwd.path(), {"--html_path", empty.path().string()}).status, 0);
  EXPECT_EQ(read(cwd.path() / kOutput), kEmptySchema);

  ASSERT_EQ(run_in(cwd.path(), {"--html_path=" + (kData / "worked").string()}).status, 0);
  EXPECT_EQ(read(cwd.path() / kOutput),
            "from zavik.extractor.util.schemaengine import Any\n"
            "\n"
            "class Ops_structure:\n"
            "\n"
            "    ops_schema = {\n"
            "        'acl': {\n"
            "            'info': {\n"
            "                'name': Any(),\n"
            "            },\n"
            "        },\n"
            "    }");
}

TEST(Modelsketch, PagesFollowTheDirectoryListingNotTheirNames) {
  TempDir cwd, pages;
  // The names mix capitals, small letters, one without a dot and one with two dots, so sorting
  // them in the program would be likely to show.
  for (const char* name : {"Zeta.htm", "alpha.htm", "Mid.x.htm", "b", "Ccc.htm"})
    fs::copy_file(kData / "plain" / "Ospf", pages.path() / name);
  std::string expected =
      "from zavik.extractor.util.schemaengine import Any\n\nclass Ops_structure:\n\n    ops_schema = {\n";
  for (const std::string& name : listing(pages.path())) {
    // The feature name ends at the first dot, so Mid.x.htm gives mid. For b, find returns npos and
    // substr takes the whole name.
    std::string feature = name.substr(0, name.find('.'));
    // tolower is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    for (char& ch : feature) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    expected += "        '" + feature + "': {\n        },\n\n";
  }
  // Each entry was added with a blank line after it, but the last has none. Erasing its two
  // newlines and adding one puts the closing brace on the very next line.
  expected.erase(expected.size() - 2);
  expected += "\n    }";

  ASSERT_EQ(run_in(cwd.path(), {"--html_path", pages.path().string()}).status, 0);
  EXPECT_EQ(read(cwd.path() / kOutput), expected);
}

// --- Command line -------------------------------------------------------------------------------

TEST(Modelsketch, AnythingButOneFolderOptionIsAUsageError) {
  const std::string folder = (kData / "worked").string();
  // In order: no arguments, the option without its value, an unknown option, a stray word, and the
  // folder without the option.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--html_path"}, {"--html_path", folder, "--extra"}, {"--html_path", folder, "more"}, {folder}};
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    TempDir cwd;
    Outcome run = run_in(cwd.path(), args);
    // Status 2 marks a wrong command line, as opposed to 1 for a run that fails on its input.
    EXPECT_EQ(run.status, 2);
    // Only the start is compared, since the words after "error: " depend on the case.
    EXPECT_EQ(run.err.rfind("usage: modelsketch [-h] --html_path HTML_PATH\nmodelsketch: error: ", 0), 0u)
        << run.err;
    EXPECT_TRUE(fs::is_empty(cwd.path()));
  }
}

// Help goes to standard output with status 0, and no schema is written although no folder was
// given.
TEST(Modelsketch, HelpNamesTheOptionAndTheFileWritten) {
  TempDir cwd;
  Outcome run = run_in(cwd.path(), {"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("path to the folder of html files"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("ops_schema.py"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::is_empty(cwd.path()));
}

// --- Failures leave an earlier file as it was -----------------------------------------------------

TEST(Modelsketch, AFailedRunLeavesTheEarlierFileUntouched) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> pages;  // name, content ("/" makes a folder)
    std::string error;
  };
  // A page the generator accepts elsewhere, so in the cases about names the file name alone causes
  // the failure.
  const std::string page = read(kData / "plain" / "Ospf");
  // In the UTF-8 case the opening tag takes 35 bytes and "self." five more, so the bad byte 0xff
  // sits at offset 40, counted from zero.
  const std::vector<Case> cases = {
      {"a sub-folder", {{"Acl.htm", page}, {"old", "/"}}, "OSError: [Errno 21] Is a directory: '"},
      {"a page that is not UTF-8",
       {{"Arp.htm", "<pre class=\"syntaxhighlighter-pre\">self.\xff</pre>"}},
       "UnicodeError: 'utf-8' codec can't decode byte 0xff in position 40 of '"},
      {"a quote in a name", {{"It's.htm", page}}, "ValueError: page file name \"It's.htm\" holds a quote"},
      {"a backslash in a name",
       {{"A\\b.htm", page}},
       "ValueError: page file name 'A\\\\b.htm' holds a quote"},
      {"a control character in a name",
       {{"Tab\t.htm", page}},
       "ValueError: page file name 'Tab\\t.htm' holds"},
      {"a name that is not UTF-8", {{"Bad\xe9.htm", page}}, "ValueError: page file name 'Bad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir cwd, folder;
    for (const auto& [name, content] : c.pages) {
      if (content == "/")
        fs::create_directory(folder.path() / name);
      else
        write(folder.path() / name, content);
    }
    write(cwd.path() / kOutput, "earlier");
    Outcome run = run_in(cwd.path(), {"--html_path", folder.path().string()});
    EXPECT_EQ(run.status, 1);
    // The comparison stops before the end of the message, because some messages go on with the
    // path of a temporary folder.
    EXPECT_EQ(run.err.rfind("modelsketch: " + c.error, 0), 0u) << run.err;
    // Opening the output for writing before the pages have been checked would empty this file and
    // fail here.
    EXPECT_EQ(read(cwd.path() / kOutput), "earlier");
    EXPECT_EQ(listing(cwd.path()), std::vector<std::string>{kOutput});
  }
}

TEST(Modelsketch, AFolderThatIsNotThereFailsTheListing) {
  TempDir cwd;
  // The path lies inside a folder created just now, so it can't exist.
  Outcome run = run_in(cwd.path(), {"--html_path", (cwd.path() / "htmls").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("FileNotFoundError: [Errno 2] No such file or directory: '"), std::string::npos)
      << run.err;
  // With no earlier file to keep, a failed run must not create one either.
  EXPECT_TRUE(fs::is_empty(cwd.path()));
}

}  // namespace

// The storage commands of a session: show the running configuration, copy, delete.
#include <string>
#include <vector>

#include "session.hpp"

namespace devsim {
namespace {

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// expanded again: "a" to "aa" in "aba" gives "aabaa" and stops. The pattern must not be empty.
std::string replace_all(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

}  // namespace

// False tells the caller that the line is no storage command, which includes a profile without
// store settings. copy() and remove() dereference those settings unchecked and rely on the test
// made here.
bool Session::store_command(const std::string& line) {
  if (!profile_.store) return false;
  const StoreSettings& settings = *profile_.store;
  if (line == settings.show) {
    terminal_.write(replace_all(fill(settings.header), "{bytes}", std::to_string(store_.config.size())));
    write_output(store_.config);
    return true;
  }
  std::vector<std::string> words = words_of(line);
  if (words.size() == 3 && words[0] == "copy") {
    copy(words[1], words[2]);
    return true;
  }
  if (words.size() == 2 && words[0] == "delete") {
    remove(words[1]);
    return true;
  }
  return false;
}

void Session::copy(const std::string& source, const std::string& destination) {
  const StoreSettings& settings = *profile_.store;
  std::string question = replace_all(fill(settings.copy_prompt), "{destination}", destination);
  // The question comes before the refusal, so a declined copy ends as aborted even where the
  // profile refuses every copy.
  if (!question_accepted(replace_all(question, "{source}", source))) {
    write_output("%Error: copy aborted");
    return;
  }
  if (!settings.refuse.empty()) {
    write_output(replace_all(fill(settings.refuse), "{source}", source));
    return;
  }
  Fetched got = fetch(source);
  if (!got.ok) {
    write_output("%Error opening " + source + " (" + got.why + ")");
    return;
  }
  if (destination == "running-config") {
    // merge() counts what it appended, not what was fetched: "a\r\n" arrives as 3 bytes but adds
    // 2.
    std::size_t added = store_.merge(got.content);
    write_output("[OK - " + std::to_string(added) + " bytes]");
    return;
  }
  store_.files[destination] = got.content;
  write_output(std::to_string(got.content.size()) + " bytes copied");
}

void Session::remove(const std::string& file) {
  std::string question = replace_all(fill(profile_.store->delete_prompt), "{file}", file);
  // Declining ends without any output, unlike in copy().
  if (!question_accepted(question)) return;
  if (store_.files.erase(file) == 0) write_output("%Error deleting " + file + " (No such file or directory)");
}

}  // namespace devsim

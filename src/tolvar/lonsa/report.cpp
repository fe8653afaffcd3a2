/*
 * Turns the record of a finished run into a JSON results report and an HTML page. Both walk the
 * same tasks and their trees of result nodes recursively and share summary for the counts. The
 * JSON side is written piece by piece through a buffer into an AtomicFile, while the page is built
 * as one string and returned. run_result gives the verdict of the whole run from its tasks.
 */
#include "tolvar/lonsa/report.hpp"

#include <ctime>
#include <optional>

#include "dyn/containers.hpp"
#include "dyn/files.hpp"
#include "dyn/json.hpp"
#include "dyn/unicode.hpp"

namespace tolvar::lonsa {

using dyn::Value;
using kadret::Result;

namespace {

std::string name_of(Result::Code code) {
  return std::string(kadret::result_of(code).as<Result>()->name());
}

// Works character by character in one pass, so the ampersands it inserts are not escaped again:
// "a<b & c" becomes "a&lt;b &amp; c".
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Rounds to milliseconds: 12.3456 gives "12.346 s".
std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f s", s);
  return buf;
}

constexpr const char* kStyle = R"(
body { font-family: sans-serif; margin: 2em; color: #222; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin-top: 1.5em; }
table.job td { padding: 0.1em 1em 0.1em 0; vertical-align: top; }
table.job td:first-child { color: #666; }
ul.tree, ul.tree ul { list-style: none; padding-left: 1.4em; margin: 0; }
ul.tree { padding-left: 0; }
li { margin: 0.15em 0; }
.verdict { display: inline-block; min-width: 5.5em; text-align: center; font-size: 0.8em; font-weight: bold;
           border-radius: 3px; padding: 0.05em 0.3em; margin-right: 0.6em; color: #fff; }
.passed { background: #2e7d32; } .passx { background: #558b2f; } .skipped { background: #757575; }
.blocked { background: #ef6c00; } .failed { background: #c62828; } .aborted { background: #6a1b9a; }
.errored { background: #b71c1c; }
.type { color: #888; font-size: 0.8em; margin-left: 0.5em; }
.reason { color: #444; margin-left: 0.6em; white-space: pre-wrap; }
pre { background: #f4f4f4; padding: 0.6em; overflow-x: auto; font-size: 0.85em; }
details > summary { cursor: pointer; }
)";

// The result's name doubles as the CSS class, so it has to match a class in kStyle for the badge
// to get its colour.
std::string badge(Result::Code code) {
  std::string n = name_of(code);
  return "<span class=\"verdict " + n + "\">" + kadret::verdict_text(code) + "</span>";
}

// Appends one list item, so the caller has to supply the surrounding list. Children get a nested
// list inside the item, and empty reasons, tracebacks and child lists leave no markup.
void tree_html(const kadret::ResultNode& node, std::string& out) {
  out += "<li>" + badge(node.result) + escape(node.label) + "<span class=\"type\">" + escape(node.type) +
         "</span>";
  if (!node.reason.empty()) out += "<span class=\"reason\">" + escape(node.reason) + "</span>";
  if (!node.traceback.empty())
    out += "<details><summary>traceback</summary><pre>" + escape(node.traceback) + "</pre></details>";
  if (!node.children.empty()) {
    out += "<ul>";
    for (const auto& c : node.children) tree_html(c, out);
    out += "</ul>";
  }
  out += "</li>\n";
}

}  // namespace

// The fraction of a second is cut off and the local time zone applies. A result that does not fit
// the 64-byte buffer makes strftime return 0, which gives an empty text.
std::string local_time(double seconds, const char* format) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

Result::Code run_result(const std::vector<Task>& tasks, bool job_failed) {
  // Starts empty so that no made-up verdict enters the roll-up. A failed job with no tasks gives
  // errored; no failure and no tasks gives passed.
  std::optional<Result::Code> out;
  if (job_failed) out = Result::Code::Errored;
  for (const Task& t : tasks) out = out ? kadret::rollup(*out, t.results.result) : t.results.result;
  return out.value_or(Result::Code::Passed);
}

std::vector<std::pair<Result::Code, int>> summary(std::span<const Task> tasks) {
  // Counting an empty list supplies the row of codes to add to. The sums go by position, so
  // count_results has to return the same codes in the same order on each call.
  std::vector<std::pair<Result::Code, int>> out = kadret::count_results({});
  for (const Task& t : tasks) {
    // Only the direct children of a task's root node are counted; steps nested deeper do not add
    // to the summary.
    std::vector<std::pair<Result::Code, int>> counts = kadret::count_results(t.results.children);
    for (std::size_t i = 0; i < out.size(); ++i) out[i].second += counts[i].second;
  }
  return out;
}

namespace {

// The report's job record and summary.
Value header_value(const RunRecord& run) {
  auto job = dyn::Dict::make();
  job->set(Value("name"), Value(run.name));
  job->set(Value("class"), Value(run.job_class));
  auto argv = dyn::List::make();
  for (const auto& w : run.argv) argv->append(Value(w));
  job->set(Value("argv"), Value(argv));
  job->set(Value("directory"), Value(run.directory));
  // An empty path is written as null, as is an empty error below.
  job->set(Value("testbed_file"), run.testbed_file.empty() ? Value() : Value(run.testbed_file));
  job->set(Value("start"), Value(run.start));
  job->set(Value("end"), Value(run.end));
  job->set(Value("elapsed"), Value(run.end - run.start));
  job->set(Value("result"), Value(name_of(run.result)));
  job->set(Value("error"), run.error.empty() ? Value() : Value(run.error));
  auto counts = dyn::Dict::make();
  for (const auto& [code, n] : summary(run.tasks)) counts->set(Value(name_of(code)), Value(n));
  return dyn::dict({{"job", Value(job)}, {"summary", Value(counts)}});
}

// The results report written as json.dump(report, indent=2) writes it, without the report ever
// held whole: the job record and the summary go through the JSON writer as one small value,
// each node of the results trees as another (its own fields, its children left out), and the
// nesting between them is written here, indented as the writer indents it. JSON texts hold no
// line breaks of their own, so a value's lines are moved right by putting blanks after each one.
class ReportFile {
 public:
  explicit ReportFile(const std::string& path) : file_(path) {}

  void write(const RunRecord& run) {
    put_value_open(header_value(run), "");
    put(",\n  \"tasks\": ");
    // An empty list is written on one line, as the JSON writer does it; the bracket and line break
    // below would differ from that.
    if (run.tasks.empty()) {
      put("[]");
    } else {
      put("[\n");
      for (std::size_t i = 0; i < run.tasks.size(); ++i) {
        if (i) put(",\n");
        put("    ");
        put_task(run.tasks[i], "    ");
      }
      put("\n  ]");
    }
    put("\n}");
    // Writes what is left in the buffer, since put passes text on only once a block is full. The
    // commit has to follow this, or the end of the report would be left out.
    file_.write(buffer_);
    file_.commit();
  }

 private:
  static constexpr std::size_t kBlock = 1 << 16;

  // Collects small pieces into writes of at least 65536 bytes; the last piece may take the buffer
  // past that size.
  void put(std::string_view text) {
    buffer_ += text;
    if (buffer_.size() >= kBlock) {
      file_.write(buffer_);
      buffer_.clear();
    }
  }

  // `v` as the writer writes it at the depth whose indentation is `indent`, its closing brace left
  // out so that members can follow.
  void put_value_open(const Value& v, const std::string& indent) {
    std::string text = dyn::json::dumps(v, options());
    // Needs a dict with at least one member: an empty one is dumped as "{}", without the line
    // break that is cut off here.
    text.resize(text.size() - 2);  // "\n}"
    std::size_t from = 0;
    // Each line break is followed by the extra indentation. At an indent of four blanks, a member
    // the writer put at column 2 lands at column 6.
    for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
      put(std::string_view(text).substr(from, nl + 1 - from));
      put(indent);
      from = nl + 1;
    }
    put(std::string_view(text).substr(from));
  }

  // With an indent of 4, "results" stands at 6, the root node's members at 8 and its child nodes
  // at 10, each level of nodes adding 4.
  void put_task(const Task& task, const std::string& indent) {
    put_value_open(dyn::dict({{"id", Value(task.id)}, {"result", Value(name_of(task.results.result))}}),
                   indent);
    put(",\n" + indent + "  \"results\": ");
    put_node(task.results, indent + "  ");
    put("\n" + indent + "}");
  }

  // The node's dict: its own fields, then its children, as kadret::to_value gives them.
  void put_node(const kadret::ResultNode& node, const std::string& indent) {
    // The copy has no children, so to_value does not convert the whole subtree again at each level
    // of the recursion.
    kadret::ResultNode own{node.uid,       node.type,  node.label, node.result, node.reason,
                           node.traceback, node.start, node.end,   {}};
    put_value_open(without_children(kadret::to_value(own)), indent);
    put(",\n" + indent + "  \"children\": ");
    if (node.children.empty()) {
      put("[]");
    } else {
      std::string inner = indent + "    ";
      put("[\n");
      for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (i) put(",\n");
        put(inner);
        put_node(node.children[i], inner);
      }
      put("\n" + indent + "  ]");
    }
    put("\n" + indent + "}");
  }

  static Value without_children(Value node) {
    // Drops the empty list that to_value put in; otherwise the key would appear twice once
    // put_node writes the real children.
    node.as<dyn::Dict>()->erase(Value("children"));
    return node;
  }

  static const dyn::json::DumpOptions& options() {
    static const dyn::json::DumpOptions o = [] {
      dyn::json::DumpOptions d;
      d.indent = 2;
      return d;
    }();
    return o;
  }

  dyn::AtomicFile file_;
  std::string buffer_;
};

}  // namespace

void write_report(const RunRecord& run, const std::string& path) {
  ReportFile(path).write(run);
}

std::string html_page(const RunRecord& run, const std::string& task_log) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                    escape(run.name) + " results</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  out += "<h1>" + badge(run.result) + escape(run.name) + "</h1>\n<table class=\"job\">\n";
  // Escapes the value but not the label, so labels have to be plain text or ready markup.
  auto row = [&](const char* k, const std::string& v) {
    out += "<tr><td>" + std::string(k) + "</td><td>" + escape(v) + "</td></tr>\n";
  };
  row("job", run.job_class);
  row("command", dyn::unicode::join(run.argv, " "));
  row("testbed", run.testbed_file.empty() ? "none" : run.testbed_file);
  row("run directory", run.directory);
  row("start", local_time(run.start, "%Y-%m-%d %H:%M:%S"));
  row("end", local_time(run.end, "%Y-%m-%d %H:%M:%S"));
  row("elapsed", seconds_text(run.end - run.start));
  out += "</table>\n";
  if (!run.error.empty()) out += "<h2>Job error</h2>\n<pre>" + escape(run.error) + "</pre>\n";
  out += "<h2>Summary</h2>\n<p>";
  // Codes with a count of zero are left out, so three passed and no failed shows only the passed
  // badge and 3.
  for (const auto& [code, n] : summary(run.tasks))
    if (n) out += badge(code) + std::to_string(n) + " ";
  out += "</p>\n";
  for (const Task& t : run.tasks) {
    // Each task gets a list of its own, because tree_html starts with a list item.
    out += "<h2>" + escape(t.id) + "</h2>\n<ul class=\"tree\">\n";
    tree_html(t.results, out);
    out += "</ul>\n";
  }
  out += "<h2>Task log</h2>\n<details open><summary>TaskLog.txt</summary><pre>" + escape(task_log) +
         "</pre></details>\n</body>\n</html>\n";
  return out;
}

}  // namespace tolvar::lonsa

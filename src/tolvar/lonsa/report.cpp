#include "tolvar/lonsa/report.hpp"

#include <ctime>
#include <optional>

#include "dyn/containers.hpp"
#include "dyn/unicode.hpp"

namespace tolvar::lonsa {

using dyn::Value;
using kadret::Result;

namespace {

std::string name_of(Result::Code code) {
  return std::string(kadret::result_of(code).as<Result>()->name());
}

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

std::string badge(Result::Code code) {
  std::string n = name_of(code);
  return "<span class=\"verdict " + n + "\">" + kadret::verdict_text(code) + "</span>";
}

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

std::string local_time(double seconds, const char* format) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

Result::Code run_result(const std::vector<Task>& tasks, bool job_failed) {
  std::optional<Result::Code> out;
  if (job_failed) out = Result::Code::Errored;
  for (const Task& t : tasks) out = out ? kadret::rollup(*out, t.results.result) : t.results.result;
  return out.value_or(Result::Code::Passed);
}

std::vector<std::pair<Result::Code, int>> summary(std::span<const Task> tasks) {
  std::vector<std::pair<Result::Code, int>> out = kadret::count_results({});
  for (const Task& t : tasks) {
    std::vector<std::pair<Result::Code, int>> counts = kadret::count_results(t.results.children);
    for (std::size_t i = 0; i < out.size(); ++i) out[i].second += counts[i].second;
  }
  return out;
}

Value report_value(const RunRecord& run) {
  auto job = dyn::Dict::make();
  job->set(Value("name"), Value(run.name));
  job->set(Value("class"), Value(run.job_class));
  auto argv = dyn::List::make();
  for (const auto& w : run.argv) argv->append(Value(w));
  job->set(Value("argv"), Value(argv));
  job->set(Value("directory"), Value(run.directory));
  job->set(Value("testbed_file"), run.testbed_file.empty() ? Value() : Value(run.testbed_file));
  job->set(Value("start"), Value(run.start));
  job->set(Value("end"), Value(run.end));
  job->set(Value("elapsed"), Value(run.end - run.start));
  job->set(Value("result"), Value(name_of(run.result)));
  job->set(Value("error"), run.error.empty() ? Value() : Value(run.error));
  auto counts = dyn::Dict::make();
  for (const auto& [code, n] : summary(run.tasks)) counts->set(Value(name_of(code)), Value(n));
  auto tasks = dyn::List::make();
  for (const Task& t : run.tasks)
    tasks->append(dyn::dict({{"id", Value(t.id)},
                             {"result", Value(name_of(t.results.result))},
                             {"results", kadret::to_value(t.results)}}));
  return dyn::dict({{"job", Value(job)}, {"summary", Value(counts)}, {"tasks", Value(tasks)}});
}

std::string html_page(const RunRecord& run, const std::string& task_log) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                    escape(run.name) + " results</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  out += "<h1>" + badge(run.result) + escape(run.name) + "</h1>\n<table class=\"job\">\n";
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
  for (const auto& [code, n] : summary(run.tasks))
    if (n) out += badge(code) + std::to_string(n) + " ";
  out += "</p>\n";
  for (const Task& t : run.tasks) {
    out += "<h2>" + escape(t.id) + "</h2>\n<ul class=\"tree\">\n";
    tree_html(t.results, out);
    out += "</ul>\n";
  }
  out += "<h2>Task log</h2>\n<details open><summary>TaskLog.txt</summary><pre>" + escape(task_log) +
         "</pre></details>\n</body>\n</html>\n";
  return out;
}

}  // namespace tolvar::lonsa

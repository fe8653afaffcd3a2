#include "tolvar/lonsa/runtime.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>

#include "dyn/children.hpp"
#include "dyn/containers.hpp"
#include "dyn/files.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/cmdline/argparse.hpp"
#include "tolvar/cmdline/argv.hpp"
#include "tolvar/kadret/sections.hpp"
#include "tolvar/log/tasklog.hpp"
#include "tolvar/lonsa/job.hpp"
#include "tolvar/lonsa/report.hpp"
#include "tolvar/topology/device.hpp"
#include "tolvar/topology/loader.hpp"

namespace tolvar::lonsa {

using dyn::Value;
using kadret::Result;

namespace {

constexpr const char* kModule = "tolvar.lonsa";
constexpr const char* kDefaultJob = "tolvar.lonsa.job.Job";
constexpr const char* kTaskLog = "TaskLog.txt";

dyn::logging::Logger& log() {
  static dyn::Ref<dyn::logging::Logger> logger = dyn::logging::getLogger("tolvar.lonsa");
  return *logger;
}

// The dotted path of the job class in `configuration`, else the runner's own.
std::string job_class_path(const Value& configuration) {
  Value at = configuration;
  for (const char* key : {"components", "job", "class"}) {
    auto* d = at.as<dyn::Dict>();
    if (!d) return kDefaultJob;
    at = d->get(Value(key));
  }
  if (at.is_none()) return kDefaultJob;
  if (!at.is_str())
    throw dyn::TypeError("the job component's class must be a dotted path, not '" + dyn::type_name(at) + "'");
  return at.as_str();
}

dyn::Ref<Job> make_job(const std::string& path) {
  Value made = dyn::call(dyn::import_attribute(path));
  auto job = made.ref<Job>();
  if (!job)
    throw dyn::TypeError("the job component '" + path + "' makes a '" + dyn::type_name(made) +
                         "', not a job");
  return job;
}

// The words that started the runner: the program's name and the words between it and `argv`.
std::string prog_of(const std::vector<std::string>& argv) {
  const std::vector<std::string>& process = cli::argv();
  if (process.empty() || process.size() < argv.size() + 1 ||
      !std::equal(argv.rbegin(), argv.rend(), process.rbegin()))
    return "tolvar run";
  std::string prog = process.front().substr(process.front().rfind('/') + 1);
  for (std::size_t i = 1; i + argv.size() < process.size(); ++i) prog += " " + process[i];
  return prog;
}

bool asks_for_help(const std::vector<std::string>& argv) {
  for (const std::string& w : argv) {
    if (w == "--") return false;
    if (w == "-h" || w == "--help") return true;
  }
  return false;
}

std::string checked_name(std::string name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    throw dyn::ValueError("the job name '" + name + "' cannot name a run directory");
  return name;
}

// A new directory "{root}/{name}.{time}", with "-2", "-3", ... when that one exists already.
std::string make_run_directory(const std::string& root, const std::string& name, double when) {
  dyn::make_output_directory(root);
  std::string base =
      (std::filesystem::path(root) / (checked_name(name) + "." + local_time(when, "%Y-%m-%d_%H-%M-%S")))
          .string();
  for (int n = 1;; ++n) {
    std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
    if (::mkdir(candidate.c_str(), 0755) == 0) return candidate;
    if (errno != EEXIST) dyn::raise_os_error(errno, candidate);
  }
}

// The root logger writes to the console and the task log while the run lasts, and the devices'
// dialogue goes to the task log too. Both outputs are buffered: the engine flushes them before it
// runs a section's or a step's code and at the verdict of each testcase, common setup or cleanup
// and script, and they are flushed before a fork and at the end.
class RunLogging {
 public:
  RunLogging(const std::string& task_log, int level)
      : saved_handlers_(dyn::logging::root().handlers()),
        saved_level_(dyn::logging::root().level()),
        devices_(topology::dialogue_logger()),
        saved_device_handlers_(devices_->handlers()) {
    console_ = dyn::logging::StreamHandler::make(stdout);
    console_->setFormatter(dyn::logging::Formatter::make("%(asctime)s: %(levelname)s: %(message)s"));
    file_ = log::TaskLogHandler::make(task_log);
    file_->setFormatter(dyn::logging::Formatter::make("%(asctime)s: %(name)s: %(levelname)s: %(message)s"));
    console_->setBuffered(true);
    file_->setBuffered(true);
    dyn::logging::root().setHandlers(dyn::List::of({Value(console_), Value(file_)}));
    dyn::logging::root().setLevel(level);
    devices_->setHandlers(dyn::List::of({Value(file_->dialogue())}));
  }
  ~RunLogging() {
    console_->setBuffered(false);
    file_->close();
    devices_->setHandlers(saved_device_handlers_);
    dyn::logging::root().setHandlers(saved_handlers_);
    dyn::logging::root().setLevel(saved_level_);
  }
  RunLogging(const RunLogging&) = delete;
  RunLogging& operator=(const RunLogging&) = delete;

  // Shows `text` on standard output whatever the log level, and keeps it in the task log.
  void report(const std::string& text) {
    dyn::logging::write_stdout(text);
    dyn::logging::LogRecord record;
    record.name = "tolvar.lonsa";
    record.levelno = dyn::logging::INFO;
    record.levelname = "INFO";
    record.msg = text.substr(0, text.size() - (text.empty() || text.back() != '\n' ? 0 : 1));
    record.created = kadret::now();
    file_->handle(record);
  }

 private:
  dyn::Ref<dyn::List> saved_handlers_;
  int saved_level_;
  dyn::Ref<dyn::logging::Logger> devices_;
  dyn::Ref<dyn::List> saved_device_handlers_;
  dyn::Ref<dyn::logging::StreamHandler> console_;
  dyn::Ref<log::TaskLogHandler> file_;
};

std::string option_text(cli::Namespace& args, std::string_view dest) {
  Value v = args.get(dest);
  return v.is_none() ? std::string() : dyn::str(v);
}

std::string trees_text(std::span<const Task> tasks) {
  std::string out;
  for (const Task& t : tasks) out += kadret::format_tree(t.results);
  return out;
}

void write_reports(const RunRecord& record) {
  write_report(record, record.directory + "/results.json");
  dyn::write_file_atomically(record.directory + "/results.txt", trees_text(record.tasks));
}

// "{dir}/{run directory name}.html", or nothing when no page is asked for.
std::string page_path(const std::string& html_dir, const std::string& directory) {
  if (html_dir.empty()) return {};
  return (std::filesystem::path(html_dir) / (std::filesystem::path(directory).filename().string() + ".html"))
      .string();
}

// What the run shows at its end: the results trees, the job's verdict and where its files are, or
// why one of them could not be written.
std::string final_report(const RunRecord& record, const std::vector<std::string>& notes,
                         const std::string& page, const std::string& report_error) {
  std::string out = "\n" + trees_text(record.tasks) + "\nJob " + record.name + ": " +
                    kadret::verdict_text(record.result) + "\n";
  for (const std::string& note : notes) out += "Note: " + note + "\n";
  if (!record.interrupted.empty())
    out += "The job was " + record.interrupted + ": what had not run shows as BLOCKED\n";
  out += "Run directory: " + record.directory + "\n";
  if (report_error.empty())
    out += "Results report: " + record.directory + "/results.json\n";
  else
    out += "The results report could not be written: " + report_error + "\n";
  if (!page.empty()) out += "HTML results: " + page + "\n";
  return out;
}

// Runs `write`; the error's "Kind: text" when it fails with an ordinary error, else empty.
std::string attempt_write(const std::function<void()>& write) {
  try {
    write();
    return {};
  } catch (const dyn::Exception& e) {
    return e.kind_and_text();
  }
}

// The words after "--" are the scripts' own: while a job runs, the process's argument list is the
// program and those words (none without "--"), so that a script that reads its own options finds
// them and never the runner's. The list is put back afterwards.
class ScriptWords {
 public:
  ScriptWords(std::vector<std::string>::const_iterator begin, std::vector<std::string>::const_iterator end)
      : saved_(cli::argv()) {
    std::vector<std::string> words{saved_.empty() ? std::string("tolvar") : saved_.front()};
    words.insert(words.end(), begin, end);
    cli::argv() = std::move(words);
  }
  ~ScriptWords() { cli::argv() = std::move(saved_); }
  ScriptWords(const ScriptWords&) = delete;
  ScriptWords& operator=(const ScriptWords&) = delete;

 private:
  std::vector<std::string> saved_;
};

// `main(self, argv=None, configuration=None)` of the dynamic world.
Value main_member(dyn::Args& a) {
  std::vector<std::string> argv;
  if (!a[1].is_none())
    for (const Value& w : dyn::iterate(a[1])) argv.push_back(dyn::str(w));
  return Value(dyn::self_as<Runtime>(a[0])->main(argv, a[2]));
}

// A name of the runtime that reads `read(runtime)` and cannot be written.
void add_readable(dyn::Class* k, const char* name, Value (*read)(Runtime&)) {
  k->set_member(
      name, Value(dyn::Property::make([read](const Value& s) { return read(*dyn::self_as<Runtime>(s)); })));
}

// `print_help`: reads as a function that prints the help the runner would print now; replaced by
// any callable, or by None for the runner's own again.
Value print_help_property() {
  auto read = [](const Value& s) {
    Runtime* rt = dyn::self_as<Runtime>(s);
    return Value(dyn::Function::make("print_help", {}, [rt](dyn::Args&) {
      if (rt->print_help)
        rt->print_help();
      else
        rt->print_help_default();
      return Value();
    }));
  };
  auto write = [](const Value& s, Value value) {
    Runtime* rt = dyn::self_as<Runtime>(s);
    if (value.is_none()) {
      rt->print_help = nullptr;
      return;
    }
    if (!dyn::callable(value))
      throw dyn::TypeError("print_help must be callable, not '" + dyn::type_name(value) + "'");
    rt->print_help = [value] { dyn::call(value); };
  };
  return Value(dyn::Property::make(read, write));
}

}  // namespace

dyn::Class* Runtime::class_object() {
  static dyn::Class* c = [] {
    dyn::Class* k = dyn::Class::builtin("Runtime", kModule, {dyn::Object::class_object()});
    k->def("main", {{"self"}, {"argv", Value()}, {"configuration", Value()}}, main_member);
    k->set_member("print_help", print_help_property());
    add_readable(k, "parser", [](Runtime& rt) { return Value(rt.parser); });
    add_readable(k, "directory",
                 [](Runtime& rt) { return rt.directory.empty() ? Value() : Value(rt.directory); });
    add_readable(k, "testbed", [](Runtime& rt) { return rt.testbed; });
    add_readable(k, "args", [](Runtime& rt) { return rt.args ? Value(rt.args) : Value(); });
    add_readable(k, "job", [](Runtime& rt) { return rt.job ? Value(rt.job) : Value(); });
    return k;
  }();
  return c;
}

Runtime::Runtime() {
  reset_parser({});
}

void Runtime::reset_parser(const std::vector<std::string>& argv) {
  parser =
      cli::ArgumentParser::make(prog_of(argv), {}, "Runs a job in a run directory of its own.",
                                "Words after '--' are not the runner's: the job's test scripts read them "
                                "as their own options.",
                                /*add_help=*/false);
  parser->add_argument({"-h", "--help"}, {.action = "store_true", .help = "show this help message and exit"});
  parser->add_argument({"--testbed-file"},
                       {.help = "the testbed file of the job's devices", .metavar = "FILE"});
  parser->add_argument({"--loglevel"}, {.default_value = Value("INFO"),
                                        .choices = {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"},
                                        .help = "the level of the log lines shown and kept (default: INFO)"});
  parser->add_argument({"--html-logs"},
                       {.help = "also write an HTML page of the results into DIR", .metavar = "DIR"});
  parser->add_argument({"--runinfo-dir"}, {.default_value = Value("runinfo"),
                                           .help = "where run directories are made (default: runinfo)",
                                           .metavar = "DIR"});
}

void Runtime::print_help_default() {
  parser->print_help(stdout);
  std::fflush(stdout);
}

int Runtime::main(const std::vector<std::string>& words, const Value& configuration) {
  auto scripts_start = std::find(words.begin(), words.end(), std::string("--"));
  const std::vector<std::string> argv(words.begin(), scripts_start);
  reset_parser(words);
  ScriptWords script_words(scripts_start == words.end() ? scripts_start : scripts_start + 1, words.end());
  std::string job_class = job_class_path(configuration);
  job = make_job(job_class);
  job->configure_parser(*parser);
  if (asks_for_help(argv)) {
    if (print_help)
      print_help();
    else
      print_help_default();
    return 0;
  }
  args = parser->parse_args(argv);
  tasks.clear();
  notes.clear();
  directory.clear();
  std::string testbed_file = option_text(*args, "testbed_file");
  testbed = testbed_file.empty() ? Value() : topology::load(Value(testbed_file));
  job->prepare(*this);

  RunRecord record;
  record.name = checked_name(job->name());
  record.job_class = job_class;
  record.testbed_file = testbed_file;
  record.argv = words;
  std::string pages = option_text(*args, "html_logs");
  if (!pages.empty()) dyn::make_output_directory(pages);
  record.start = kadret::now();
  directory = record.directory =
      make_run_directory(option_text(*args, "runinfo_dir"), record.name, record.start);
  std::string page = page_path(pages, directory), report_error, page_error;
  dyn::children::StopRequests stop_requests;
  {
    RunLogging logging(directory + "/" + kTaskLog, dyn::logging::checkLevel(args->get("loglevel")));
    log().info("Starting job %s in %s", {Value(record.name), Value(directory)});
    run_job(record);
    report_error = attempt_write([&] { write_reports(record); });
    if (!report_error.empty())
      log().error("The results report of job %s could not be written: %s",
                  {Value(record.name), Value(report_error)});
    logging.report(final_report(record, notes, page, report_error));
  }
  // Once the task log is complete and closed, the page takes it in.
  if (!page.empty()) {
    page_error = attempt_write([&] {
      dyn::write_file_atomically(page, html_page(record, dyn::read_file(directory + "/" + kTaskLog)));
    });
    if (!page_error.empty())
      dyn::logging::write_stdout("The HTML page could not be written: " + page_error + "\n");
  }
  if (int stopped = dyn::children::stop_requested()) return 128 + stopped;
  return kadret::is_success(record.result) && report_error.empty() && page_error.empty() ? 0 : 1;
}

void Runtime::run_job(RunRecord& record) {
  bool failed = false;
  try {
    job->run(*this);
  } catch (...) {
    auto error = dyn::current_error();
    // A request to stop ends the job without being an error of it.
    if (!dynamic_cast<dyn::KeyboardInterrupt*>(error.get()) || kadret::stop_reason().empty()) {
      failed = true;
      record.error = dyn::format_exception(*error);
      log().log(dyn::logging::ERROR, "The job %s ended with an error:", {Value(record.name)}, error);
    }
  }
  record.end = kadret::now();
  record.tasks = tasks;
  record.result = run_result(tasks, failed);
  record.interrupted = kadret::stop_reason();
  if (!record.interrupted.empty()) {
    record.result = kadret::rollup(record.result, Result::Code::Aborted);
    log().error("The job %s was %s", {Value(record.name), Value(record.interrupted)});
  }
}

Result::Code Runtime::run_task(kadret::TestScript& script, const kadret::RunOptions& options) {
  dyn::children::check_stop();
  if (!testbed.is_none() && !script.parameters().find(Value("testbed")))
    script.parameters().set(Value("testbed"), testbed);
  Task task{"Task-" + std::to_string(tasks.size() + 1), {}};
  log().info("Starting task %s: %s", {Value(task.id), Value(script.uid())});
  task.results = kadret::run(script, options);
  log().info("The result of task %s is => %s",
             {Value(task.id), Value(kadret::verdict_text(task.results.result))});
  tasks.push_back(std::move(task));
  return tasks.back().results.result;
}

Runtime& runtime() {
  static dyn::Ref<Runtime> the = std::make_shared<Runtime>();
  return *the;
}

void init_lonsa_module(dyn::Module& m) {
  m.set("runtime", runtime().self());
  m.set("Runtime", Runtime::class_object()->self());
}

}  // namespace tolvar::lonsa

/*
 * Defines the create command group and decides whether project templates can be rendered. Loading
 * the module fills one process-wide slot according to whether the template directory exists. The
 * reader and the test setter both import the module before they touch the slot, and
 * checkCookiecutterStatus turns an empty slot into an error.
 */
#include "zavik/cli/commands/create.hpp"

#include <filesystem>

#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "zavik/library_package.hpp"

namespace zavik::cli::commands {

namespace {

constexpr const char* kModule = "zavik.cli.commands.create";

dyn::logging::Logger& log() {
  static dyn::Ref<dyn::logging::Logger> logger = dyn::logging::getLogger(kModule);
  return *logger;
}

std::optional<create::Render>& renderer_slot() {
  static std::optional<create::Render> slot;
  return slot;
}

// The renderer is our own and always linked in; what an installation can lack is its templates.
std::optional<create::Render> bind_renderer() {
  // Only the directory itself is tested, so an empty one still counts as installed. A missing path
  // gives false, while other file system errors are thrown by this form of is_directory.
  if (!std::filesystem::is_directory(create::template_dir())) return std::nullopt;
  return
      [](const std::string& location, bool no_input, const tolvar::utils::projecttemplate::Context& extra) {
        tolvar::utils::projecttemplate::render(location, no_input, extra);
      };
}

}  // namespace

dyn::Class* CreateCommand::class_object() {
  static dyn::Class* c =
      dyn::Class::builtin("CreateCommand", kModule, {tolvar::cli::CommandWithSubcommands::class_object()},
                          [] { return std::make_shared<CreateCommand>(); });
  return c;
}

CreateCommand::CreateCommand()
    : CommandWithSubcommands({.name = "create", .help = "Create Testbed, parser, triggers, ..."}, {},
                             kCreateGroup) {}

namespace create {

std::string template_dir() {
  return libs::data_dir() + "/templates";
}

const std::optional<Render>& renderer() {
  // The import comes first because the slot is empty until the module's initialiser has run, which
  // would read as a renderer that is not installed.
  dyn::import_module(kModule);
  return renderer_slot();
}

void checkCookiecutterStatus() {
  log().info("Checking that the project-template renderer is installed");
  if (!renderer())
    throw dyn::Exception("The project-template renderer is not installed: its templates are missing from " +
                         create::template_dir() +
                         ". Install it with zavik: cmake --install <build directory>");
}

void set_renderer_for_testing(std::optional<Render> render) {
  // Loading the module now keeps a later first import from overwriting the replacement with the
  // result of bind_renderer.
  dyn::import_module(kModule);
  renderer_slot() = std::move(render);
}

}  // namespace create

void init_create_command_module(dyn::Module& m) {
  renderer_slot() = bind_renderer();
  m.set("CreateCommand", CreateCommand::class_object()->self());
  m.set("checkCookiecutterStatus",
        dyn::Value(dyn::Function::make("checkCookiecutterStatus", {}, [](dyn::Args&) {
          create::checkCookiecutterStatus();
          return dyn::Value();
        })));
}

}  // namespace zavik::cli::commands

/*
 * Finds a command by name, checks its JSON arguments and hands the reply to the caller's
 * responder. Both ways to register end in add, which throws on a missing handler or a name in use.
 * In dispatch the lookup and the argument check come first, so a handler runs only on arguments
 * that passed; a sync command answers before dispatch returns, a task from the function given to
 * spawn. The map has no lock, so registration must not overlap a dispatch on another thread.
 */
#include "shell/command_router.hpp"

#include <fmt/core.h>

#include <exception>
#include <stdexcept>
#include <utility>

#include "core/task.hpp"

namespace tavrin {
namespace {

std::unexpected<Error> invalid_args(std::string_view command, std::string_view problem) {
  return fail(fmt::format("invalid args for command {}: {}", command, problem));
}

// Missing or mistyped arguments fail the call before the handler sees it.
Result<void> check_args(std::string_view command, const std::vector<std::string>& params,
                        const nlohmann::json& args) {
  if (!args.is_object()) return invalid_args(command, "arguments must be an object");
  // Parameters are checked in their declared order and the first fault is reported. Keys that
  // aren't declared are ignored.
  for (const auto& param : params) {
    const auto found = args.find(param);
    if (found == args.end()) {
      return invalid_args(command, fmt::format("missing required key {}", param));
    }
    if (!found->is_string()) {
      return invalid_args(command, fmt::format("key {} must be a string", param));
    }
  }
  return {};
}

// A handler that throws fails its own call and nothing else.
CommandReply run_handler(const CommandRouter::Handler& handler, const nlohmann::json& args) {
  try {
    // CommandArgs only refers to args, so the caller must keep them alive until the handler
    // returns.
    return handler(CommandArgs(args));
  } catch (const std::exception& e) {
    return fail(fmt::format("command failed: {}", e.what()));
  } catch (...) {
    return fail("command failed: unknown exception");
  }
}

}  // namespace

// Throws when the key is absent or no string. Only declared parameters were checked, so asking for
// another name can fail the call through run_handler.
const std::string& CommandArgs::text(std::string_view name) const {
  return args_.at(std::string(name)).get_ref<const std::string&>();
}

void CommandRouter::add_sync(std::string name, Command command) {
  add(std::move(name), std::move(command), false);
}

void CommandRouter::add_task(std::string name, Command command) {
  add(std::move(name), std::move(command), true);
}

void CommandRouter::add(std::string name, Command command, bool task) {
  if (!command.handler) throw std::logic_error(fmt::format("command {} has no handler", name));
  // The name is copied into the map, not moved, because the error text below still needs it.
  const auto [at, added] = commands_.try_emplace(name, Entry{std::move(command), task});
  if (!added) throw std::logic_error(fmt::format("command {} registered twice", name));
}

bool CommandRouter::has(std::string_view name) const { return commands_.contains(name); }

void CommandRouter::dispatch(std::string_view name, nlohmann::json args,
                             CommandResponder respond) const {
  const auto found = commands_.find(name);
  if (found == commands_.end()) {
    respond(fail(fmt::format("command {} not found", name)));
    return;
  }
  const Entry& entry = found->second;
  // A call without arguments arrives as null; it is the empty argument object.
  if (args.is_null()) args = nlohmann::json::object();
  if (auto checked = check_args(name, entry.command.params, args); !checked) {
    respond(std::unexpected(checked.error()));
    return;
  }
  if (!entry.task) {
    respond(run_handler(entry.command.handler, args));
    return;
  }
  // The task owns copies of everything it needs, so it may outlive the router.
  spawn([handler = entry.command.handler, args = std::move(args), respond = std::move(respond)]() {
    respond(run_handler(handler, args));
  });
}

}  // namespace tavrin

#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavrin {

// A command's reply: the JSON value handed to the page, or the error text its call fails with.
using CommandReply = Result<nlohmann::json>;
// Receives the reply of one call, exactly once, on any thread.
using CommandResponder = std::function<void(CommandReply)>;

// The named arguments of one call, already checked against the command's parameters.
class CommandArgs {
 public:
  explicit CommandArgs(const nlohmann::json& args) : args_(args) {}
  // A declared text parameter.
  const std::string& text(std::string_view name) const;

 private:
  const nlohmann::json& args_;
};

// Maps command names to handlers and checks each call's arguments before anything runs. It
// knows nothing of windows: the shell hands it the name and the argument object of a call.
class CommandRouter {
 public:
  using Handler = std::function<CommandReply(const CommandArgs&)>;

  // Every parameter is required and is a text.
  struct Command {
    std::vector<std::string> params;
    Handler handler;
  };

  // Runs on the thread that delivers the call, before dispatch returns.
  void add_sync(std::string name, Command command);
  // Runs on a task of its own; dispatch returns at once.
  void add_task(std::string name, Command command);

  bool has(std::string_view name) const;

  // Checks the arguments and runs the command. An unknown name or bad arguments are answered
  // with an error and nothing runs.
  void dispatch(std::string_view name, nlohmann::json args, CommandResponder respond) const;

 private:
  struct Entry {
    Command command;
    bool task = false;
  };
  void add(std::string name, Command command, bool task);

  std::map<std::string, Entry, std::less<>> commands_;
};

}  // namespace tavrin

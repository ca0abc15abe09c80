#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrin {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kTracerWindow = "TRACER_WINDOW";

// The application handle every module receives. Implementations may be called from any thread.
class Shell {
 public:
  virtual ~Shell() = default;

  // Delivers the event with its JSON payload to every window, in the order of the calls.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Runs the script in the page of the window with that label.
  virtual void eval_script(std::string_view window, std::string script) = 0;
  // Closes the window; false when no window has that label.
  virtual bool close_window(std::string_view window) = 0;
  virtual void exit(int code) = 0;
  // The path of the executable with that name lying beside the program's own executable.
  virtual Result<std::filesystem::path> locate_beside_executable(std::string_view name) const = 0;
};

}  // namespace tavrin

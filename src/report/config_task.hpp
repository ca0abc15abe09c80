#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/task.hpp"
#include "report/report_http.hpp"

namespace tavrin {

// Where one installation run's reports go: empty until its configuration task stores the
// service's report URL. The task waits for the lock to store; the install command only tries it.
struct ReportUrlHolder {
  std::mutex mutex;
  std::string url;
};

// Longest configuration reply read. A real one is a few hundred bytes of JSON; anything far
// longer is not a configuration, and reading it whole would let a broken or hostile service fill
// the memory for as long as the request's time-out allows.
inline constexpr std::size_t kBugReportConfigReplyLimit = 64 * 1024;

// "https://{report host}/bugreport/BugReport.php"
std::string default_bug_report_config_url();

// Asks the service at `config_url` for the report URL of "{app_id}.installer" at `version`.
Result<std::string> get_bug_report_config(std::string_view app_id, std::string_view version,
                                          std::string_view config_url,
                                          const ReportTimeouts& timeouts = {});

// The configuration task's work: on success logs the URL and stores it in the holder; any error
// is dropped, leaving the holder empty.
void run_bug_report_config_task(const std::string& app_id, const std::string& version,
                                ReportUrlHolder& holder, const std::string& config_url,
                                const ReportTimeouts& timeouts = {});

// Starts the configuration task on its own thread. The install command drops the handle (the task
// runs to its own end); tests join it.
Task<void> start_bug_report_config_task(std::string app_id, std::string version,
                                        std::shared_ptr<ReportUrlHolder> holder,
                                        std::string config_url = default_bug_report_config_url(),
                                        ReportTimeouts timeouts = {});

}  // namespace tavrin

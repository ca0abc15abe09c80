#include "report/config_task.hpp"

#include <fmt/core.h>

#include <utility>

#include "core/build_settings.hpp"
#include "core/log.hpp"
#include "report/bug_report_config.hpp"
#include "util/install_paths.hpp"

namespace tavrin {

std::string default_bug_report_config_url() {
  return fmt::format("https://{}/bugreport/BugReport.php", settings::kReportHost);
}

Result<std::string> get_bug_report_config(std::string_view app_id, std::string_view version,
                                          std::string_view config_url,
                                          const ReportTimeouts& timeouts) {
  auto& log = logger(LogTarget::Report);
  const std::string identifier = installer_bundle_id(app_id);
  log.info("start get bug report config, {}, {}", identifier, version);

  // "versionNubmer" is misspelt on purpose: it is the name the service reads.
  const QueryList query = {{"appIdentifier", identifier},
                           {"versionNubmer", std::string(version)},
                           {"reqType", "getconfig"}};
  const char separator = config_url.find('?') == std::string_view::npos ? '?' : '&';
  const std::string url = fmt::format("{}{}{}", config_url, separator, form_encode(query));

  auto reply = report_client().get_bounded(url, kBugReportConfigReplyLimit, timeouts.exchange());
  if (!reply) return std::unexpected(reply.error());
  constexpr std::string_view kRefused = "Failed to get bug report config";
  if (reply->head.status < 200 || reply->head.status > 299) {
    log.info(kRefused);
    return fail(std::string(kRefused));
  }
  // A body that breaks off, is too long or does not decode ends the request without a line of its
  // own.
  if (!reply->body) return std::unexpected(reply->body.error());
  auto config = decode_bug_report_config(*reply->body);
  if (!config) return std::unexpected(config.error());
  if (!is_acceptable(*config)) {
    log.info(kRefused);
    return fail(std::string(kRefused));
  }
  return std::move(config->server_url);
}

void run_bug_report_config_task(const std::string& app_id, const std::string& version,
                                ReportUrlHolder& holder, const std::string& config_url,
                                const ReportTimeouts& timeouts) {
  auto url = get_bug_report_config(app_id, version, config_url, timeouts);
  if (!url) return;
  auto& log = logger(LogTarget::Main);
  log.info("get report url: {}", *url);
  std::lock_guard lock(holder.mutex);
  holder.url = std::move(*url);
  log.info("success get bug report config");
}

Task<void> start_bug_report_config_task(std::string app_id, std::string version,
                                        std::shared_ptr<ReportUrlHolder> holder,
                                        std::string config_url, ReportTimeouts timeouts) {
  return spawn([app_id = std::move(app_id), version = std::move(version),
                holder = std::move(holder), config_url = std::move(config_url), timeouts] {
    run_bug_report_config_task(app_id, version, *holder, config_url, timeouts);
  });
}

}  // namespace tavrin

/*
 * Finds the installer log under the home folder, compresses it and posts it with the product
 * identity as one multipart form. The steps run in a straight line and each can end the report
 * early, so the network is only touched once the log bytes and the guid are both ready.
 */
#include "report/report_upload.hpp"

#include <fmt/core.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/build_settings.hpp"
#include "core/log.hpp"
#include "core/quoted_text.hpp"
#include "report/compress_file.hpp"
#include "report/guid.hpp"
#include "util/folders.hpp"
#include "util/install_paths.hpp"

namespace tavrin {

Result<void> report_error_to_server(std::string_view url, std::string_view app_id,
                                    std::string_view name, std::string_view version,
                                    const ReportTimeouts& timeouts) {
  auto& log = logger(LogTarget::Report);
  const std::string bundle_id = installer_bundle_id(app_id);
  const std::string os_type = "mac";

  const auto home = get_home_path();
  if (home.empty()) return {};
  // Made from the request; it names the same file that logging set up at start.
  const auto log_path = InstallPaths(home, std::string(name), std::string(app_id)).log_file();
  // Logged before the existence check, so the path is on record even when nothing is sent.
  log.info("log path is {}", quote_text(log_path.string()));
  std::error_code error;
  // This overload reports trouble through the error code instead of throwing; a check that fails
  // reads as false and ends the same way as a missing log.
  if (!std::filesystem::exists(log_path, error)) return {};

  auto compressed = compress_file_to_bytes(log_path);
  if (!compressed) return std::unexpected(compressed.error());
  auto guid = new_guid();
  if (!guid) return std::unexpected(guid.error());

  // The same guid goes into the form's "guid" field, which ties the file name to the rest of the
  // report.
  const std::string file_name = fmt::format("{}-{}.zip", *guid, os_type);
  const std::vector<FormPart> form = {
      {"app_id", bundle_id, {}},
      {"app_detail_name", std::string(name), {}},
      {"app_version", std::string(version), {}},
      {"email", std::string(settings::kReporterEmail), {}},
      {"error_code", "9999", {}},
      {"os_type", os_type, {}},
      {"guid", *guid, {}},
      {"uid", "00:00:00:00:00:00", {}},
      // A gzip stream despite the ".zip" name: the service expects exactly this.
      {"upload", std::move(*compressed), file_name},
  };
  const auto head = report_client().post_form(url, form, timeouts.exchange());
  if (!head) return std::unexpected(head.error());
  if (head->status >= 200 && head->status <= 299) {
    log.info("report data sent successfully!");
  } else {
    log.info("Failed to send form data: {}", head->status);
  }
  return {};
}

}  // namespace tavrin

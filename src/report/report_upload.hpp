#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "report/report_http.hpp"

namespace tavrin {

// Uploads the installer log of "{app_id}.installer" / "{name} Installer.log", gzip-compressed,
// with the product identity as a multipart form to the report URL. No home folder, no log file
// and a refused upload all end in success; a failed compression or a request that gets no
// response is an error. The install command ignores the result either way.
Result<void> report_error_to_server(std::string_view url, std::string_view app_id,
                                    std::string_view name, std::string_view version,
                                    const ReportTimeouts& timeouts = {});

}  // namespace tavrin

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// Why a run failed, in words the page can turn into a next step for the user. Worked out where
// the evidence is (the transfer's error, the answer's status and first bytes, errno, the
// extractor's end) and carried with the error to the end of the run.
enum class CauseCode {
  Offline,         // no name resolution, no route, every address refused
  Proxy,           // the proxy refused us or asked for credentials
  CaptivePortal,   // an HTML page answered where a feed or an archive was expected
  ServerBusy,      // 503 or 429 through every try
  NotFound,        // 404 or 410
  Tls,             // a certificate problem
  Clock,           // a certificate problem while the local clock is far off the server's
  Corrupted,       // digests still wrong after every try
  DiskFull,        // no space left, or too little for what comes
  Permission,      // a folder that can't be written, the administrator prompt refused
  DamagedArchive,  // the extractor failed while the disk had room
  Signature,       // the feed's signature refused
  Other,
};

// Every code, in the order the page's list of them keeps.
inline constexpr std::array kAllCauseCodes{
    CauseCode::Offline,  CauseCode::Proxy,      CauseCode::CaptivePortal,  CauseCode::ServerBusy,
    CauseCode::NotFound, CauseCode::Tls,        CauseCode::Clock,          CauseCode::Corrupted,
    CauseCode::DiskFull, CauseCode::Permission, CauseCode::DamagedArchive, CauseCode::Signature,
    CauseCode::Other};

struct FailureCause {
  CauseCode code = CauseCode::Other;
  std::string detail;
  // For a disk too small: how many more bytes it needs.
  std::optional<std::uint64_t> missing_bytes = std::nullopt;
  // No later try can get further: a proxy wants credentials the run does not have. The tries
  // end at once instead of meeting the same refusal after pauses.
  bool final = false;

  bool operator==(const FailureCause&) const = default;
};

// The code as the page and the log spell it: "offline", "captive-portal", ...
std::string_view cause_name(CauseCode code);

// A transfer that brought no usable answer, from curl's result code.
FailureCause cause_of_transfer(int curl_code, std::string_view detail);

// An answer whose status says why; none for the statuses that say nothing of the kind.
std::optional<FailureCause> cause_of_status(long status, std::string_view url);

// Whether an answer is a web page rather than the file asked for: its type says text/html, or its
// first bytes begin like HTML whatever the type says.
bool looks_like_html(std::optional<std::string_view> content_type, std::string_view first_bytes);

// A failed file-system call, from its errno.
FailureCause cause_of_errno(int errnum, std::string_view detail);

}  // namespace tavrin

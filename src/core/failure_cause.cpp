/*
 * Turns evidence of a failure into a FailureCause: curl's result code, an HTTP status or an errno
 * each go through a switch that picks a code and keeps the caller's detail. Evidence that fits no
 * case becomes Other, except for a status, which then gives no cause at all. The HTML check only
 * answers yes or no and leaves the cause to its caller.
 */
#include "core/failure_cause.hpp"

#include <curl/curl.h>
#include <fmt/core.h>

#include <algorithm>
#include <cerrno>

#include "core/ascii.hpp"

namespace tavrin {

std::string_view cause_name(CauseCode code) {
  switch (code) {
    case CauseCode::Offline:
      return "offline";
    case CauseCode::Proxy:
      return "proxy";
    case CauseCode::CaptivePortal:
      return "captive-portal";
    case CauseCode::ServerBusy:
      return "server-busy";
    case CauseCode::NotFound:
      return "not-found";
    case CauseCode::Tls:
      return "tls";
    case CauseCode::Clock:
      return "clock";
    case CauseCode::Corrupted:
      return "corrupted";
    case CauseCode::DiskFull:
      return "disk-full";
    case CauseCode::Permission:
      return "permission";
    case CauseCode::DamagedArchive:
      return "damaged-archive";
    case CauseCode::Signature:
      return "signature";
    // Leaves the switch, so that a value outside the enum also gets "other".
    case CauseCode::Other:
      break;
  }
  return "other";
}

FailureCause cause_of_transfer(int curl_code, std::string_view detail) {
  CauseCode code = CauseCode::Other;
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      code = CauseCode::Offline;
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      code = CauseCode::Proxy;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      code = CauseCode::Tls;
      break;
    default:
      break;
  }
  return {code, std::string(detail)};
}

std::optional<FailureCause> cause_of_status(long status, std::string_view url) {
  // A lambda, so that the text is only built for a status that has a cause.
  const auto detail = [&] { return fmt::format("{} answered {}", url, status); };
  switch (status) {
    case 404:
    case 410:
      return FailureCause{CauseCode::NotFound, detail()};
    case 407:
      // Final, because asking again with the same credentials would meet the same refusal.
      return FailureCause{.code = CauseCode::Proxy, .detail = detail(), .final = true};
    case 429:
    case 503:
      return FailureCause{CauseCode::ServerBusy, detail()};
    default:
      return std::nullopt;
  }
}

bool looks_like_html(std::optional<std::string_view> content_type, std::string_view first_bytes) {
  constexpr std::string_view kBlanks = " \t\r\n";
  if (content_type) {
    // Cuts off parameters such as "; charset=utf-8"; without a semicolon, find gives npos and
    // substr keeps the whole text.
    auto type = content_type->substr(0, content_type->find(';'));
    // For a text of blanks alone the search gives npos, and min turns that into removing
    // everything.
    type.remove_prefix(std::min(type.size(), type.find_first_not_of(kBlanks)));
    // In an empty text npos + 1 wraps to 0, which leaves it empty.
    type = type.substr(0, type.find_last_not_of(kBlanks) + 1);
    if (iequals(type, "text/html")) return true;
  }
  // A UTF-8 byte order mark may stand before the markup and would hide the opening tag.
  if (first_bytes.starts_with("\xEF\xBB\xBF")) first_bytes.remove_prefix(3);
  first_bytes.remove_prefix(std::min(first_bytes.size(), first_bytes.find_first_not_of(kBlanks)));
  for (const std::string_view opening : {"<!doctype html", "<html", "<head", "<body"}) {
    if (starts_with_nocase(first_bytes, opening)) return true;
  }
  return false;
}

FailureCause cause_of_errno(int errnum, std::string_view detail) {
  switch (errnum) {
    case ENOSPC:
    case EDQUOT:
      return {CauseCode::DiskFull, std::string(detail)};
    case EACCES:
    case EPERM:
    case EROFS:
      return {CauseCode::Permission, std::string(detail)};
    default:
      return {CauseCode::Other, std::string(detail)};
  }
}

}  // namespace tavrin

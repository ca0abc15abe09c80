#include "download/validator.hpp"

namespace tavrin {

std::string resume_validator(const ResponseHead& head) {
  if (const auto etag = head.header("ETag"); etag && !etag->empty() && !etag->starts_with("W/")) {
    return *etag;
  }
  return head.header("Last-Modified").value_or(std::string());
}

}  // namespace tavrin

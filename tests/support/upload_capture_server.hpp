#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavrin::testing {

// A loopback HTTP server for upload tests that keeps every request exactly as it arrived (head
// and Content-Length body, before any multipart parsing) and answers each with one status.
class UploadCaptureServer {
 public:
  explicit UploadCaptureServer(int status);
  ~UploadCaptureServer();
  UploadCaptureServer(const UploadCaptureServer&) = delete;
  UploadCaptureServer& operator=(const UploadCaptureServer&) = delete;

  struct Request {
    std::string head;  // request line and headers, up to the blank line
    std::string body;
  };
  std::string url(std::string_view path) const;
  std::vector<Request> requests() const;

 private:
  void serve();

  int status_;
  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace tavrin::testing

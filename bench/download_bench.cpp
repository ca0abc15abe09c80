// Bench driver: "download URL DIR" fetches one address with download_file; "sha512 FILE" prints
// the file's SHA-512 (Base64). Timing is done by bench/download.sh around this process.
#include <cstdio>
#include <string>
#include <thread>

#include "core/channel.hpp"
#include "core/http_client.hpp"
#include "download/download_file.hpp"
#include "util/digest.hpp"

namespace {

// Prints the error and returns 1 on failure, 0 on success; main passes that on as the exit code.
int download(const std::string& url, const std::string& directory) {
  auto client = tavrin::create_http_client();
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().message.c_str());
    return 1;
  }
  auto [sender, receiver] = tavrin::make_channel<tavrin::ProgressMessage>(100);
  // Progress has to be taken out of the channel while the download runs, so a second thread reads
  // and drops it.
  std::thread drain([&receiver] {
    while (receiver.recv()) {
    }
  });
  // The sender is handed over, not kept: recv() gives nothing more only once no sender is left,
  // and the join below waits for that.
  auto result = tavrin::download_file("bench", url, directory, *client, {}, std::move(sender));
  drain.join();
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "download" && argc == 4) return download(argv[2], argv[3]);
  if (mode == "sha512" && argc == 3) {
    auto digest = tavrin::calc_sha512(argv[2], tavrin::DigestText::Base64);
    if (!digest) {
      std::fprintf(stderr, "%s\n", digest.error().message.c_str());
      return 1;
    }
    std::printf("%s\n", digest->c_str());
    return 0;
  }
  // An unknown mode or a wrong argument count ends here with 2, apart from the 1 of a failed run.
  std::fprintf(stderr, "usage: %s download URL DIR | sha512 FILE\n", argv[0]);
  return 2;
}

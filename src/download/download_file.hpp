#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/http_client.hpp"
#include "download/download_error.hpp"
#include "download/transfer_start.hpp"
#include "util/digest.hpp"

namespace tavrin {

// (label, bytes written so far) for the caller's progress queue.
using ProgressMessage = std::pair<std::string, std::uint64_t>;

inline constexpr std::size_t kPartQueueCapacity = 100;

// Downloads the address into `directory` under the name get_file_name gives, in up to four
// ranged parts, sending (name, bytes so far) after every chunk. When the server names a size and
// a validator, a control record beside the file ("{file name}.resume", see ResumeRecord) keeps
// the parts' progress; a later download of the same address whose record is sound for what the
// probe and the disk say resumes from it with If-Range, starting its progress at the bytes already
// there; any other record is ignored and the file starts from zero. The record goes once every
// part is whole, or when the server's file turns out to have changed. Gives the file's path only
// when this download wrote the file and every part ended whole (its last byte written, or with an
// unknown size its body ended normally); otherwise "download error", the reason in the log. The
// probe asks for the first byte and takes the size from Content-Range; a server that ignores
// Range answers with the whole length and the file comes in one stream. An answer whose
// Content-Length can't be trusted (announced_length), the probe's or a part's, fails the download
// at once. `told_size` is the size the caller was told (a feed's): when the server names none, a
// body that runs past it fails the download at once and one that ends short of it is no success.
// A failure keeps the answer that ended it when that asked to come back later (DownloadError).
DownloadResult<std::string> download_file(const std::string& name, const std::string& url,
                                          const std::filesystem::path& directory,
                                          const HttpClient& client, const HeaderList& headers,
                                          Sender<ProgressMessage> progress,
                                          std::optional<std::uint64_t> told_size = std::nullopt);

struct DownloadedFile {
  std::string path;
  // The file's digest, worked out while it was written; nothing when none was asked for or it
  // could not be (the caller then reads the file).
  std::optional<std::string> digest;
};

// download_file that also digests the file in the form asked while its parts are written, so
// the digest is ready soon after the last byte.
DownloadResult<DownloadedFile> download_file_with_digest(
    const std::string& name, const std::string& url, const std::filesystem::path& directory,
    const HttpClient& client, const HeaderList& headers, Sender<ProgressMessage> progress,
    std::optional<std::uint64_t> told_size, std::optional<DigestForm> digest);

// Whether the server answers ranges: with them a large file comes in parts, without in one
// stream.
enum class Ranges { Parts, OneStream };

// Runs the parts of the plan for `total` bytes (nullopt: unknown) at once. From zero, any old
// record goes and the target is created anew (SharedFile::create); resumed, the target is opened
// as it is. The
// journal's record is removed once every part is whole. Fails with the reason when the file can't
// be opened or any part failed. With an unknown total, the one part's body must end at
// `told_size` when that is known. With a digest form, gives the file's digest when it could be
// worked out as the parts wrote (FollowingDigest).
DownloadResult<std::optional<std::string>> download_file_concurrent(
    std::string url, HeaderList headers, std::filesystem::path target, HttpClient client,
    Sender<std::uint64_t> part_queue, std::optional<std::uint64_t> total,
    const TransferStart& start = {}, Ranges ranges = Ranges::Parts,
    std::optional<std::uint64_t> told_size = std::nullopt,
    std::optional<DigestForm> digest_form = std::nullopt);

}  // namespace tavrin

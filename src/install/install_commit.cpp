#include "install/install_commit.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/bounded_read.hpp"
#include "core/disk_flush.hpp"
#include "core/log.hpp"
#include "core/quoted_text.hpp"

namespace tavrin {
namespace {

// Far more than the moves of any release; a larger file is not a journal this program wrote.
constexpr std::size_t kJournalLimit = 4 * 1024 * 1024;

spdlog::logger& log() { return logger(LogTarget::Main); }

std::string shown(const std::filesystem::path& path) { return quote_text(path.string()); }

// Paths are bytes; JSON texts must be UTF-8. Printable ASCII stays readable, all else is %XX.
std::string encode_path(const std::filesystem::path& path) {
  std::string encoded;
  for (const unsigned char c : path.native()) {
    if (c >= 0x20 && c < 0x7f && c != '%') {
      encoded += static_cast<char>(c);
    } else {
      encoded += fmt::format("%{:02X}", c);
    }
  }
  return encoded;
}

std::optional<std::filesystem::path> decode_path(const std::string& text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t k = 1; k <= 2; ++k) {
      const char h = text[i + k];
      const int digit = h >= '0' && h <= '9' ? h - '0' : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    decoded += static_cast<char>(value);
    i += 2;
  }
  return std::filesystem::path(decoded);
}

bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto [at_folder, at_path] =
      std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return at_folder == folder.end();
}

// A path with a ".." in it may lead anywhere, whatever it starts with.
bool climbs(const std::filesystem::path& path) {
  return std::ranges::any_of(path, [](const auto& part) { return part == ".."; });
}

// Every path the journal would move from or to aside lies in a staging folder it lists, so a
// damaged or planted journal can't move anything else.
bool plausible(const CommitJournal& journal) {
  // The last move places the record: it always brings something in.
  if (journal.moves.empty() || journal.moves.back().from.empty()) return false;
  for (const auto& leftover : journal.leftovers) {
    if (!leftover.path.is_absolute() || !is_staging_name(leftover.path.filename().string()) ||
        climbs(leftover.path)) {
      return false;
    }
  }
  const auto staged = [&](const std::filesystem::path& path) {
    if (path.empty()) return true;
    if (climbs(path)) return false;
    return std::ranges::any_of(journal.leftovers,
                               [&](const auto& leftover) { return inside(path, leftover.path); });
  };
  return std::ranges::all_of(journal.moves, [&](const CommitMove& move) {
    return move.to.is_absolute() && !climbs(move.to) &&
           (!move.from.empty() || !move.aside.empty()) && staged(move.from) && staged(move.aside);
  });
}

// Whether the folder is the given one, as written or with its links resolved (staging folders
// are made beside the resolved one).
bool same_folder(const std::filesystem::path& folder, const std::filesystem::path& place) {
  const auto normal = folder.lexically_normal();
  return normal == place.lexically_normal() || normal == real_folder(place).lexically_normal();
}

// Every move ends in one of the installation's places and every staging folder lies in one, the
// administrator asked only where a place allows it: a journal planted in the user's data folder
// can't move or delete anything else, nor have the administrator's prompt do it.
bool within_places(const CommitJournal& journal, std::span<const CommitPlace> places) {
  const bool moves_in_places = std::ranges::all_of(journal.moves, [&](const CommitMove& change) {
    return std::ranges::any_of(places, [&](const CommitPlace& place) {
      return same_folder(change.to.parent_path(), place.folder) &&
             (!change.as_admin || place.as_admin) &&
             (!place.name || change.to.filename() == *place.name);
    });
  });
  return moves_in_places &&
         std::ranges::all_of(journal.leftovers, [&](const CommitLeftover& leftover) {
           return std::ranges::any_of(places, [&](const CommitPlace& place) {
             const auto& staging =
                 place.staging_parent.empty() ? place.folder : place.staging_parent;
             return same_folder(leftover.path.parent_path(), staging) &&
                    (!leftover.as_admin || place.as_admin);
           });
         });
}

Result<void> move(const CommitMove& change, const std::filesystem::path& from,
                  const std::filesystem::path& to, const CommitOptions& options) {
  if (change.as_admin) return move_entry_or_as_admin(from, to, options.move_as_user);
  return move_entry(from, to);
}

void step(const CommitOptions& options, const std::string& name) {
  if (options.after_step) options.after_step(name);
}

// The folders whose entries the moves change: flushed before the record goes in, so that the
// commit point never reaches the drive before the moves it stands for.
Result<void> flush_moved_folders(const CommitJournal& journal) {
  std::set<std::filesystem::path> folders;
  for (std::size_t i = 0; i + 1 < journal.moves.size(); ++i) {
    const auto& change = journal.moves[i];
    folders.insert(change.to.parent_path());
    if (!change.aside.empty()) folders.insert(change.aside.parent_path());
  }
  for (const auto& folder : folders) {
    if (auto flushed = flush_folder(folder); !flushed) return flushed;
  }
  return {};
}

Result<void> apply(const CommitJournal& journal, const CommitOptions& options) {
  for (std::size_t i = 0; i < journal.moves.size(); ++i) {
    const CommitMove& change = journal.moves[i];
    if (i + 1 == journal.moves.size()) {
      if (auto flushed = flush_moved_folders(journal); !flushed) return flushed;
    }
    if (!change.aside.empty()) {
      if (auto moved = move(change, change.to, change.aside, options); !moved) {
        log().error("Failed to move {} aside: {}", shown(change.to), moved.error().message);
        return moved;
      }
      log().debug("moved aside: {}", shown(change.to));
      step(options, fmt::format("aside {}", i));
    }
    if (!change.from.empty()) {
      if (auto moved = move_entry(change.from, change.to); !moved) {
        log().error("Failed to place {}: {}", shown(change.to), moved.error().message);
        return moved;
      }
      log().debug("placed: {}", shown(change.to));
      step(options, fmt::format("in {}", i));
    }
  }
  return flush_folder(journal.moves.back().to.parent_path());
}

// Puts every earlier entry back and takes every new one out, whatever part of the moves was done.
// Goes on past a move that fails, so as much as possible is back; the first error is returned.
Result<void> undo(const CommitJournal& journal, const CommitOptions& options) {
  Result<void> result;
  const auto keep_first = [&](Result<void> done, const std::filesystem::path& path) {
    if (done) return;
    log().error("Failed to put back {}: {}", shown(path), done.error().message);
    if (result) result = std::move(done);
  };
  for (auto it = journal.moves.rbegin(); it != journal.moves.rend(); ++it) {
    const CommitMove& change = *it;
    if (!change.from.empty() && !entry_exists(change.from) && entry_exists(change.to)) {
      keep_first(move_entry(change.to, change.from), change.to);
    }
    if (!change.aside.empty() && entry_exists(change.aside) && !entry_exists(change.to)) {
      keep_first(move(change, change.aside, change.to, options), change.to);
    }
  }
  return result;
}

void remove_journal(const std::filesystem::path& journal_file, const CommitOptions& options) {
  std::error_code error;
  std::filesystem::remove(journal_file, error);
  if (error) log().warn("Failed to remove {}: {}", shown(journal_file), error.message());
  static_cast<void>(flush_folder(journal_file.parent_path()));
  step(options, "journal removed");
}

void remove_leftovers(const CommitJournal& journal, const CommitOptions& options) {
  for (std::size_t i = 0; i < journal.leftovers.size(); ++i) {
    const auto& leftover = journal.leftovers[i];
    const auto removed = leftover.as_admin
                             ? remove_entry_or_as_admin(leftover.path, options.remove_as_user)
                             : remove_entry(leftover.path);
    if (!removed)
      log().warn("Failed to remove {}: {}", shown(leftover.path), removed.error().message);
    step(options, fmt::format("leftover {}", i));
  }
}

// After the commit point: what went aside is deleted, then the journal.
void finish(const std::filesystem::path& journal_file, const CommitJournal& journal,
            const CommitOptions& options) {
  remove_leftovers(journal, options);
  remove_journal(journal_file, options);
}

// Before it: everything back; the journal goes only once nothing needs the staging folders.
Result<void> roll_back(const std::filesystem::path& journal_file, const CommitJournal& journal,
                       const CommitOptions& options) {
  log().info("putting back the earlier installation");
  if (auto undone = undo(journal, options); !undone) {
    log().error(
        "the earlier installation could not be put back wholly; {} is kept for the next run",
        shown(journal_file));
    return undone;
  }
  remove_journal(journal_file, options);
  remove_leftovers(journal, options);
  return {};
}

bool committed(const CommitJournal& journal) { return !entry_exists(journal.moves.back().from); }

}  // namespace

std::string journal_text(const CommitJournal& journal) {
  nlohmann::ordered_json moves = nlohmann::ordered_json::array();
  for (const auto& change : journal.moves) {
    moves.push_back({{"from", encode_path(change.from)},
                     {"to", encode_path(change.to)},
                     {"aside", encode_path(change.aside)},
                     {"admin", change.as_admin}});
  }
  nlohmann::ordered_json leftovers = nlohmann::ordered_json::array();
  for (const auto& leftover : journal.leftovers) {
    leftovers.push_back({{"path", encode_path(leftover.path)}, {"admin", leftover.as_admin}});
  }
  return nlohmann::ordered_json{{"moves", moves}, {"leftovers", leftovers}}.dump(1);
}

Result<CommitJournal> parse_journal(std::string_view text) {
  const auto document = nlohmann::json::parse(text, nullptr, false);
  const auto damaged = [] { return fail("the installation journal is damaged"); };
  if (document.is_discarded() || !document.is_object()) return damaged();
  const auto path_at = [](const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::optional<std::filesystem::path>{};
    return decode_path(found->get<std::string>());
  };
  const auto flag_at = [](const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
  };
  CommitJournal journal;
  const auto moves = document.find("moves");
  const auto leftovers = document.find("leftovers");
  if (moves == document.end() || !moves->is_array() || leftovers == document.end() ||
      !leftovers->is_array()) {
    return damaged();
  }
  for (const auto& item : *moves) {
    if (!item.is_object()) return damaged();
    auto from = path_at(item, "from");
    auto to = path_at(item, "to");
    auto aside = path_at(item, "aside");
    if (!from || !to || !aside) return damaged();
    journal.moves.push_back({*from, *to, *aside, flag_at(item, "admin")});
  }
  for (const auto& item : *leftovers) {
    if (!item.is_object()) return damaged();
    auto path = path_at(item, "path");
    if (!path) return damaged();
    journal.leftovers.push_back({*path, flag_at(item, "admin")});
  }
  if (!plausible(journal)) return damaged();
  return journal;
}

InstallCommit::InstallCommit(std::filesystem::path journal_file)
    : journal_file_(std::move(journal_file)) {}

void InstallCommit::replace(const StagedEntry& entry, const std::filesystem::path& folder) {
  CommitMove change{entry.staged, entry.destination, {}, false};
  if (entry_exists(entry.destination)) {
    change.aside = folder / "previous" / std::to_string(journal_.moves.size());
  }
  journal_.moves.push_back(std::move(change));
}

void InstallCommit::remove(const std::filesystem::path& path) {
  if (!entry_exists(path)) return;
  const auto aside = unused_staging_path(path.parent_path(), path.stem().string());
  journal_.moves.push_back({{}, path, aside, true});
  journal_.leftovers.push_back({aside, true});
}

void InstallCommit::record(const StagedEntry& entry, const std::filesystem::path& folder) {
  record_ = {entry, folder};
}

void InstallCommit::own(StagingFolder folder) {
  journal_.leftovers.push_back({folder.path(), false});
  owned_.push_back(std::move(folder));
}

Result<void> InstallCommit::run(const CommitOptions& options) {
  if (!record_) return fail("a commit needs its record");
  replace(record_->first, record_->second);
  for (const auto& change : journal_.moves) {
    if (change.aside.empty() || change.as_admin) continue;
    std::error_code error;
    std::filesystem::create_directories(change.aside.parent_path(), error);
    if (error) return fail(os_error_text(error.value()));
  }
  // What the journal points at reaches the drive before the journal does.
  for (const auto& folder : owned_) {
    if (auto flushed = flush_tree(folder.path()); !flushed) return flushed;
  }
  if (auto written = write_file_atomically(journal_file_, journal_text(journal_)); !written) {
    log().error("Failed to write {}: {}", shown(journal_file_), written.error().message);
    return written;
  }
  // From here the journal decides what becomes of the staging folders, whatever ends this run.
  for (auto& folder : owned_) folder.keep();
  log().info("installation journal written: {} changes", journal_.moves.size());
  step(options, "journal");

  if (auto applied = apply(journal_, options); !applied) {
    static_cast<void>(roll_back(journal_file_, journal_, options));
    return applied;
  }
  log().info("installation committed");
  finish(journal_file_, journal_, options);
  return {};
}

Result<void> settle_interrupted_commit(const std::filesystem::path& journal_file,
                                       std::span<const CommitPlace> places,
                                       const CommitOptions& options) {
  if (!entry_exists(journal_file)) return {};
  log().info("found the journal of an interrupted installation: {}", shown(journal_file));
  auto text = read_file_bounded(journal_file, kJournalLimit, "the installation journal is damaged");
  auto journal = text ? parse_journal(*text) : std::unexpected(text.error());
  if (journal && !within_places(*journal, places)) {
    journal = fail("the installation journal names places outside this installation");
  }
  if (!journal) {
    // Nothing it names can be trusted; the staging leftovers go as any others would.
    log().error("{}: {}; it is removed", shown(journal_file), journal.error().message);
    remove_journal(journal_file, options);
    return {};
  }
  if (committed(*journal)) {
    log().info("the installation had reached its commit point: finishing its clean-up");
    finish(journal_file, *journal, options);
    return {};
  }
  log().info("the installation had not reached its commit point");
  return roll_back(journal_file, *journal, options);
}

}  // namespace tavrin

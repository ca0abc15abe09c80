#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "util/entry_removal.hpp"
#include "util/staging.hpp"

namespace tavrin {

// The journal of a commit under way, in the application data folder.
inline constexpr std::string_view kCommitJournalFile = "install-journal.json";

// One change of a commit: the entry at `to` goes to `aside` (when `aside` is set), then `from`
// (when set) takes its place. `as_admin`: moving may need the administrator (the copy in the
// system applications folder).
struct CommitMove {
  std::filesystem::path from;
  std::filesystem::path to;
  std::filesystem::path aside;
  bool as_admin = false;
};

// A staging folder (or an entry moved aside under a staging name) that goes once the commit is
// done or undone.
struct CommitLeftover {
  std::filesystem::path path;
  bool as_admin = false;
};

// Everything the journal holds: the moves in order (the last one places the record, and its
// being done is the commit point) and what is deleted afterwards.
struct CommitJournal {
  std::vector<CommitMove> moves;
  std::vector<CommitLeftover> leftovers;
};

struct CommitOptions {
  // The first try of a move that may need the administrator, and of the removal of what it moved
  // aside; the administrator's prompt follows when they fail.
  EntryMover move_as_user = move_entry;
  EntryRemover remove_as_user = remove_entry;
  // Told the name of each step once it is done; tests end the process there.
  std::function<void(std::string_view)> after_step;
};

// A whole installation put in place at once. Everything arrives staged (unpacked and checked
// beside its destination); the commit writes a journal of every move (flushed, after the staged
// trees), moves each earlier entry aside and the new one in, and places the record last: that
// rename is the commit point. Then what went aside, the staging folders and the journal are
// deleted. A failure before the commit point puts every earlier entry back; a kill anywhere is
// settled by the next run's `settle_interrupted_commit`. Either way the user has the whole
// earlier installation or the whole new one.
class InstallCommit {
 public:
  explicit InstallCommit(std::filesystem::path journal_file);

  // `entry.staged` replaces whatever is at its destination; the earlier entry waits in
  // `folder` (the staging folder it came from, so on the same file system).
  void replace(const StagedEntry& entry, const std::filesystem::path& folder);
  // The entry at `path`, when there is one, goes: moved aside beside it under a staging name
  // (the administrator asked when needed) and deleted after the commit point.
  void remove(const std::filesystem::path& path);
  // The record, placed last.
  void record(const StagedEntry& entry, const std::filesystem::path& folder);
  // The staging folder is deleted with the commit's other leftovers.
  void own(StagingFolder folder);

  Result<void> run(const CommitOptions& options = {});

 private:
  std::filesystem::path journal_file_;
  CommitJournal journal_;
  std::optional<std::pair<StagedEntry, std::filesystem::path>> record_;  // and its folder
  std::vector<StagingFolder> owned_;
};

// The journal's text, and the journal read back; a text that isn't one (damaged, or naming paths
// outside staging folders) is an error.
std::string journal_text(const CommitJournal& journal);
Result<CommitJournal> parse_journal(std::string_view text);

// A place where an installation's commits put entries: its folder, the one name an entry may
// have there (any, when unset), whether moving there may ask for the administrator, and where
// the staging folders for it are made (empty: in the folder itself).
struct CommitPlace {
  std::filesystem::path folder;
  std::optional<std::string> name;
  bool as_admin = false;
  std::filesystem::path staging_parent{};
};

// Finishes or undoes the commit whose journal a killed run left: before its commit point every
// earlier entry goes back and the new ones out, after it the clean-up is done. A journal whose
// moves end outside the installation's `places`, or whose staging folders lie outside them, is
// no journal of this installation: it is removed and nothing moves. No journal: nothing happens.
// An error keeps the journal for the next run.
Result<void> settle_interrupted_commit(const std::filesystem::path& journal_file,
                                       std::span<const CommitPlace> places,
                                       const CommitOptions& options = {});

}  // namespace tavrin

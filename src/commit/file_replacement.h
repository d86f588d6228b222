#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/file_system.h"
#include "files/run_error.h"
#include "textio/text_writer.h"

namespace kestro {

/// The temporary file that stands in for `target` (a path with its links already followed)
/// while its new version is written: beside it in its directory, under a name no operator
/// gives a file of their own, so that a leftover of a killed run is known as ours by its
/// name alone. "data/KESTRO.DAT" gives "data/.KESTRO.DAT.kestro-partial".
std::string temporary_path(const std::string& target);

/// The copy of the old `target` that a commit keeps until it is done, beside it:
/// "data/KESTRO.DAT" gives "data/.KESTRO.DAT.kestro-old".
std::string backup_path(const std::string& target);

/// The journal of a commit, beside the file `path` names (the link itself when it is one):
/// "KESTRO.CFG" gives ".KESTRO.CFG.kestro-journal".
std::string journal_path(const std::string& path);

/// The file a temporary, backup or journal path belongs to ("data/.KESTRO.DAT.kestro-partial"
/// and "data/.KESTRO.DAT.kestro-old" give "data/KESTRO.DAT", the journal's temporary
/// "..KESTRO.CFG.kestro-journal.kestro-partial" gives "KESTRO.CFG"); any other path is given
/// back as it is.
std::string replaced_path(const std::string& path);

/// A version of a file as a journal tells it: its size and a 64-bit digest of its bytes.
struct FileDigest {
  unsigned long long size = 0;
  unsigned long long digest = 0;
  bool operator==(const FileDigest&) const = default;
};

/// Tells a commit's caller which file the commit is working on from here on: the index of
/// its version, in the order the versions were prepared, or kJournalWork for the journal.
using VersionStep = std::function<void(std::size_t version)>;
inline constexpr std::size_t kJournalWork = static_cast<std::size_t>(-1);

/// New versions of one or more files that take the old ones' place together, all or none.
///
/// Each new version is first written and synced in full under its temporary name while
/// every old file stays as it was, and its size and digest are taken from what was written.
/// The commit then gives each old file a second name, its backup (a hard link to the old
/// file itself where the file system makes one, a byte copy where it does not), writes the
/// journal (which files are replaced, which of them existed, and the size and digest of
/// each old and new version; see doc/journal.md) under a temporary name and renames it into
/// place, so that a journal at its name is always whole, and makes all of it durable; only
/// then are the temporaries renamed into place, one after another, and the directories
/// synced. The journal's removal, made durable, is the moment the new versions count; the
/// backups go after it. Nothing writes an old file in place (a new version is always a new
/// file renamed over it, and a report that is one of the board's files is refused), so a
/// backup that is the old file itself keeps the old bytes.
///
/// A failure anywhere before that moment rolls the commit back: each file already replaced
/// gets its backup renamed over it again (a file that did not exist before is removed), and
/// the journal, backups and temporaries are removed. A crash, or a rollback that cannot
/// finish, leaves the journal: the next run's `recover_replacements` puts back, file by file,
/// what the commit made, judged by the bytes, before it reads anything. So the files are all
/// old or all new whatever happens, and they are new exactly when `commit` returned.
///
/// A symbolic link is followed (its target is replaced, the link stays), the old file's
/// permission bits (and, run by the administrator, its owner) are kept, and a file this
/// process may not write is not replaced (access denied, as writing it would be), nor is
/// anything but a regular file (a device, a FIFO). Replacement needs a directory this
/// process may write: the temporary, the backup and the renames are made there. Before
/// anything is created, what would stop the renames is looked for, so that a board that
/// can never be committed fails with nothing created: an append-only or immutable file or
/// directory (in an append-only directory a file once made stays for good) is refused as
/// access denied, and a file that is a mount point of its own (bind-mounted over the old
/// one) as a file failure.
class FileReplacements {
 public:
  /// `journal` is where the commit keeps its journal; "" puts it beside the last version's
  /// file. Like the versions' directories, the journal's is checked before the commit makes
  /// anything there.
  explicit FileReplacements(FileSystem& fs, std::string journal = "")
      : fs_(fs), journal_(std::move(journal)) {}
  /// Removes the temporary files of every version not put in place. Never throws: it
  /// runs while a failure is on its way to the run's handler.
  ~FileReplacements();
  FileReplacements(const FileReplacements&) = delete;
  FileReplacements& operator=(const FileReplacements&) = delete;

  /// Writes the new version of the file at `path` with `write_contents` to its temporary
  /// file (removing a leftover of that name first) and makes it durable. The file itself is
  /// not touched. On failure the temporary file is removed and the RunError goes on.
  void prepare(const std::string& path, const std::function<void(TextWriter&)>& write_contents);

  /// Puts every prepared version in place together (see the class). `entering` is told the
  /// version whose file each part of the work is about before it begins (kJournalWork for
  /// the journal), so that a failure can be put down to its file. On failure every
  /// file is as it was, or (when the rollback itself failed) the journal is left for the
  /// next recovery, and the RunError goes on.
  void commit(const VersionStep& entering = {});

 private:
  struct Version {
    /// The path the file was prepared by, links not followed.
    std::string named;
    std::string temporary;
    std::string target;
    std::string backup;
    /// The directory of `target` as a prefix, and what is there. Both are found when the
    /// version is prepared.
    std::string directory_name;
    PathInfo directory;
    /// Whether there was an old file; it is what a rollback puts back.
    bool had_old = false;
    PathInfo old_file;
    bool backup_made = false;
    /// The backup's inode once it is made (0 where the file system does not tell).
    unsigned long long backup_inode = 0;
    /// What the old file and the new version hold, for the journal.
    FileDigest old_version;
    FileDigest new_version;
    bool in_place = false;
  };
  /// Refuses a directory or file that would stop the commit's renames or removals.
  /// `path` is the one a refusal names: the last one looked at.
  void check_replaceable(const std::string& path, const PathInfo& directory,
                         const PathInfo* old_file) const;
  void make_backup(Version& version);
  void write_journal();
  /// Syncs each directory of the versions once, in their order; with `but_the_journals`, all
  /// but the journal's directory.
  void sync_directories(const VersionStep& entering, bool but_the_journals = false);
  /// Syncs the directory named `directory` (a version's or the journal's, which stay put
  /// while the commit lasts) through the handle its first sync opened.
  void sync_directory(const std::string& directory);
  /// Gives back every directory's handle. Never throws: its syncs are all done, or the
  /// journal is left for the next recovery.
  void close_directories() noexcept;
  /// Undoes what the commit did so far. Never throws; stops at the first call that fails,
  /// leaving the journal for the next recovery.
  void roll_back() noexcept;

  FileSystem& fs_;
  /// The journal's path (beside the last version's file when none was given) and its
  /// directory, both named when the commit begins.
  std::string journal_;
  std::string journal_directory_;
  /// The journal's temporary was made, and the journal renamed to its name.
  bool journal_begun_ = false;
  bool journal_written_ = false;
  /// Set once the commit has removed the journal: a rollback then makes it again.
  bool journal_removed_ = false;
  std::vector<Version> versions_;
  /// The directories the commit has synced, each opened at its first sync and held until
  /// the commit is over, by a name the versions or the journal keep: never copied, and room
  /// for all of them made before the first rename.
  struct OpenDirectory {
    const std::string* name;
    FileHandle handle;
  };
  std::vector<OpenDirectory> directories_;
};

/// A recovery that will not go on: something at the name of a file it would put back, or
/// the journal itself, is not what a commit of this program left there. Nothing was changed;
/// `path` is what is in the way and `reason` says, in the operator's words, what it is and
/// that the operator must look before a run can go on.
class RecoveryBlocked : public RunError {
 public:
  RecoveryBlocked(ErrorKind kind, std::string path, std::string reason)
      : RunError(RunError(kind, FileCall::none, std::move(path)).because(std::move(reason), true)) {
  }
};

/// The files a journal may name: up to `count` of them, in the order a commit prepares them, and
/// whether the `index`th is the file prepared by the path `named` whose links lead to
/// `target`. The recovery asks `owns` of every file the journal names, in that order, before
/// it touches (renames, removes, writes) any file at all, so that `owns` may take what the
/// recovery of that file needs (a lock of its directory) as it answers. Empty (no `owns`):
/// any files.
struct CommitFiles {
  std::size_t count = 0;
  /// The fewest files a whole journal may name, where a commit may leave out its last
  /// ones (a board that keeps no history); 0 for exactly `count`.
  std::size_t least = 0;
  std::function<bool(std::size_t index, const std::string& named, const std::string& target)> owns;
  explicit operator bool() const { return static_cast<bool>(owns); }
};

/// One file an unfinished commit's journal names, as the recovery found it, and what it
/// does with it.
struct RecoveredFile {
  std::string target;
  enum class Found {
    /// The old version, as before the commit (or no file, where there was none before).
    old_version,
    /// Exactly the new version the commit made.
    new_version,
    /// Neither: changed since (an edit by hand, a damaged copy), or missing.
    neither,
  };
  Found found = Found::old_version;
  enum class Action { leave, put_back_old, remove_new };
  Action action = Action::leave;
  /// There was no file before the commit.
  bool was_new = false;
};

/// What the recovery of the journal at `journal` finds and would do.
struct RecoveryPlan {
  /// The journal's path; empty when there is no journal and nothing to do.
  std::string journal;
  /// The entry at the journal's name is no file a commit made (a link, a FIFO): removed,
  /// and nothing else is done.
  bool journal_only = false;
  /// The journal could not be read whole, and every file it names is seen to be old with
  /// its temporary at its name: a commit stopped before its renames.
  bool before_renames = false;
  std::vector<RecoveredFile> files;
  /// What stops the recovery, with nothing changed, and the version it is about
  /// (kJournalWork for the journal).
  std::optional<RecoveryBlocked> blocked;
  std::size_t blocked_version = kJournalWork;
};

/// Looks at the commit that the journal at `journal` says was not finished, changing
/// nothing: it reads the journal, asks `owned` of every file it names, then decides file
/// by file from its bytes. A file that is exactly the new version the commit made gets its
/// old version back (from a backup that holds exactly the old bytes), a file the commit made
/// where there was none is removed, and a file that is still the old version is left. A file
/// that is neither (edited by hand, damaged, missing), a backup needed and not whole, a
/// backup's name taken by anything but a regular file, a file mounted over (nothing can be
/// put back over it), or a journal of other files than `owned` takes, blocks it. A journal
/// that cannot be read whole (its checksum does not hold, or it is cut short) is taken for a
/// commit stopped before its renames only when every file it names, as far as it can be
/// read, is seen to be old with its temporary still at its name; otherwise it blocks. A
/// journal of the earlier form (no new versions' digests, written by release 1.0.0) is read
/// the same way, except that a file that is not old cannot be told from an edit: it blocks.
///
/// `entering` is told the version whose file each part of the look is about.
RecoveryPlan plan_recovery(FileSystem& fs, const std::string& journal, const CommitFiles& owned,
                           const VersionStep& entering = {});

/// Finishes an unfinished commit as `plan_recovery` decides: throws its RecoveryBlocked (with
/// `entering` told the version it is about) having changed nothing, or puts every file back
/// to its old version, removes the temporaries and syncs their directories, removes the
/// journal and syncs its directory, and only then removes the backups. No journal, nothing
/// to do (and `entering` is not told). A failure throws its RunError with the work left as
/// it was, for the next run to finish: the next look finds the files already put back old.
void recover_replacements(FileSystem& fs, const std::string& journal, const CommitFiles& owned,
                          const VersionStep& entering = {});
inline void recover_replacements(FileSystem& fs, const std::string& journal) {
  recover_replacements(fs, journal, {}, {});
}

/// Removes the backup of `target` (a path with its links followed) that a commit killed
/// before its journal was written, or after the journal went, leaves behind: no journal
/// names it, so it is nobody's (a directory at its name stays, and a link goes, not what it
/// points to). A run does this once it holds the board's locks, whatever it then finds; a
/// backup that cannot be removed now is left for the next run. Only running out of memory
/// throws. (A leftover temporary is removed where a commit makes the file again.)
void remove_leftover_backup(FileSystem& fs, const std::string& target);

}  // namespace kestro

#include "commit/file_replacement.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>

#include "files/run_error.h"
#include "textio/byte_source.h"

namespace kestro {

namespace {

/// Ends the name of every temporary file: "." + the file's name + this.
constexpr std::string_view kTemporarySuffix = ".kestro-partial";
/// Ends the name of the second name of an old file that a commit keeps until it is done.
constexpr std::string_view kBackupSuffix = ".kestro-old";
/// Ends the name of a commit's journal.
constexpr std::string_view kJournalSuffix = ".kestro-journal";

/// The journal's text, as doc/journal.md gives its grammar: a header, a version line, one
/// line for each replaced file in the order the files were prepared, and a trailer that
/// counts them and holds a checksum of every byte before it. A journal of version 2 (what
/// release 1.0.0 writes) has no new versions and no checksum.
constexpr std::string_view kJournalHeader = "kestro commit journal\n";
constexpr std::string_view kJournalVersion = "version 3\n";
constexpr std::string_view kReleasedVersion = "version 2\n";

/// The most of a journal that is read: a longer one is none of ours.
constexpr std::size_t kJournalLimit = 1 << 20;

FileDigest digest_of(std::string_view bytes) { return {bytes.size(), digest_bytes(bytes)}; }

struct JournalEntry {
  std::string target;
  /// The path the file was named by, before its links were followed.
  std::string named;
  bool had_old = false;
  FileDigest old_version;
  FileDigest new_version;
};

std::string journal_text(const std::vector<JournalEntry>& entries) {
  std::string text(kJournalHeader);
  text += kJournalVersion;
  for (const JournalEntry& entry : entries) {
    text += "file ";
    text += entry.had_old ? "1 " : "0 ";
    text += std::to_string(entry.target.size()) + " " + entry.target + " " +
            std::to_string(entry.old_version.size) + " " +
            std::to_string(entry.old_version.digest) + " " +
            std::to_string(entry.new_version.size) + " " +
            std::to_string(entry.new_version.digest) + " " + std::to_string(entry.named.size()) +
            " " + entry.named + "\n";
  }
  text += "end " + std::to_string(entries.size()) + " ";
  text += std::to_string(digest_bytes(text)) + "\n";
  return text;
}

/// A journal as far as it can be read.
struct ReadJournal {
  /// Every byte is where the grammar puts it and the checksum holds (version 2: the
  /// trailer is there and counts the files).
  bool whole = false;
  /// Version 3: the new versions are told.
  bool tells_new = false;
  /// All of them when whole; otherwise the lines read whole from its start.
  std::vector<JournalEntry> entries;
};

/// Takes a journal's fields one after another; any that is not where the grammar puts it
/// ends the reading.
class FieldReader {
 public:
  explicit FieldReader(std::string_view text) : text_(text) {}
  std::size_t at() const { return at_; }
  bool done() const { return at_ == text_.size(); }
  bool literal(std::string_view literal) {
    if (!text_.substr(at_).starts_with(literal)) return false;
    at_ += literal.size();
    return true;
  }
  /// A decimal number of up to 20 digits that fits in 64 bits.
  bool number(unsigned long long& value) {
    const std::size_t begin = at_;
    value = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      const auto digit = static_cast<unsigned>(text_[at_] - '0');
      if (value > (~0ull - digit) / 10) return false;
      value = value * 10 + digit;
      ++at_;
    }
    return at_ != begin;
  }
  /// A path: its length, a blank, then that many bytes of any kind.
  bool path(std::string& path) {
    unsigned long long length = 0;
    if (!number(length) || !literal(" ") || length == 0 || length > text_.size() - at_) {
      return false;
    }
    path = std::string(text_.substr(at_, length));
    at_ += length;
    return true;
  }
  bool digest(FileDigest& version) {
    return number(version.size) && literal(" ") && number(version.digest);
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

ReadJournal read_journal(std::string_view text) {
  ReadJournal read;
  FieldReader in(text);
  if (!in.literal(kJournalHeader)) return read;
  read.tells_new = in.literal(kJournalVersion);
  if (!read.tells_new && !in.literal(kReleasedVersion)) return read;
  while (!in.literal("end ")) {
    JournalEntry entry;
    if (!in.literal("file ")) return read;
    entry.had_old = in.literal("1");
    if (!entry.had_old && !in.literal("0")) return read;
    if (!in.literal(" ") || !in.path(entry.target) || !in.literal(" ") ||
        !in.digest(entry.old_version)) {
      return read;
    }
    if (read.tells_new && !(in.literal(" ") && in.digest(entry.new_version))) return read;
    if (!in.literal(" ") || !in.path(entry.named) || !in.literal("\n")) return read;
    read.entries.push_back(std::move(entry));
  }
  unsigned long long count = 0;
  if (!in.number(count) || count != read.entries.size()) return read;
  if (read.tells_new) {
    if (!in.literal(" ")) return read;
    const std::size_t summed = in.at();
    unsigned long long checksum = 0;
    if (!in.number(checksum) || checksum != digest_bytes(text.substr(0, summed))) return read;
  }
  read.whole = in.literal("\n") && in.done();
  return read;
}

void write_whole(FileSystem& fs, FileHandle file, std::string_view bytes) {
  TextWriter writer(fs, file);
  writer.write(bytes);
  writer.sync();
  writer.close();
}

/// Makes the new name `path` by `make`. Only one run works on a board at a time (the run
/// holds the board's lock), so a file already of this name (which the program's own names
/// alone are given) is a killed run's leftover: it goes, and the name is made again.
template <typename Make>
auto over_leftover(FileSystem& fs, const std::string& path, const Make& make) {
  try {
    return make();
  } catch (const RunError& error) {
    if (error.host_error() != EEXIST) throw;
  }
  fs.remove(path);
  return make();
}

/// Creates the file at `path` that must be new, over a killed run's leftover.
FileHandle create_fresh(FileSystem& fs, const std::string& path, const PathInfo* like) {
  return over_leftover(fs, path, [&] { return fs.create_new(path, like); });
}

void call(const VersionStep& entering, std::size_t version) {
  if (entering) entering(version);
}

/// Whether the entry at a backup's name is the copy a commit made: a regular file of its
/// own (never a link, nor what one points to), the one of `inode` where that is known.
bool is_backup(const PathInfo& entry, unsigned long long inode) {
  return entry.exists && entry.is_regular && !entry.is_link && (inode == 0 || entry.inode == inode);
}

/// What an entry is, for the operator: "a symbolic link", "a directory", ...
std::string entry_kind(const PathInfo& entry) {
  if (entry.is_link) return "a symbolic link";
  if (entry.is_directory) return "a directory";
  if (entry.is_fifo) return "a FIFO";
  if (entry.is_device) return "a device";
  if (!entry.is_regular) return "a special file";
  return "another file";
}

}  // namespace

std::string temporary_path(const std::string& target) { return beside(target, kTemporarySuffix); }

std::string backup_path(const std::string& target) { return beside(target, kBackupSuffix); }

std::string journal_path(const std::string& path) { return beside(path, kJournalSuffix); }

std::string replaced_path(const std::string& path) {
  for (std::string_view suffix : {kTemporarySuffix, kBackupSuffix, kJournalSuffix}) {
    if (const std::optional<std::string_view> whose = beside_whose(path, suffix)) {
      // The journal's own temporary belongs to the journal's file.
      return replaced_path(directory_of(path) + std::string(*whose));
    }
  }
  return path;
}

FileReplacements::~FileReplacements() {
  close_directories();
  for (const Version& version : versions_) {
    if (version.in_place) continue;
    // A temporary file that cannot be removed now is removed by the board's next run.
    try {
      fs_.remove(version.temporary);
    } catch (...) {
    }
  }
}

void FileReplacements::check_replaceable(const std::string& path, const PathInfo& directory,
                                         const PathInfo* old_file) const {
  // In such a directory no rename or removal works (a file made in an append-only one
  // would stay for good), so nothing is made there at all.
  if (directory.exists && (directory.append_only || directory.immutable)) {
    throw RunError(ErrorKind::access_denied, FileCall::none, path);
  }
  if (!old_file) return;
  if (old_file->append_only || old_file->immutable) {
    throw RunError(ErrorKind::access_denied, FileCall::none, path);
  }
  // A file mounted over the old one (a bind mount of the file alone) is a mount point, and
  // nothing can be renamed over a mount point.
  if (own_mount(*old_file, directory))
    throw RunError(ErrorKind::file_failure, FileCall::none, path);
}

void FileReplacements::prepare(const std::string& path,
                               const std::function<void(TextWriter&)>& write_contents) {
  // A link stays a link: its target is what gets replaced.
  const std::string target = fs_.resolve_links(path);
  Version version;
  version.named = path;
  version.temporary = temporary_path(target);
  version.target = target;
  version.backup = backup_path(target);
  version.directory_name = directory_of(target);
  version.directory = fs_.inspect_fully(version.directory_name);
  check_replaceable(version.directory_name, version.directory, nullptr);
  version.old_file = fs_.inspect_fully(target);
  version.had_old = version.old_file.exists;
  if (version.had_old) {
    // Only a file of bytes is the board's to replace: a device or a FIFO put (or linked) in
    // its place stays as it is. Writing in place would be refused for a file this process
    // may not write, so the replacement is refused too.
    if (!version.old_file.is_regular || !fs_.can_write(target)) {
      throw RunError(ErrorKind::access_denied, FileCall::none, target);
    }
    check_replaceable(target, version.directory, &version.old_file);
  }

  // Room to keep account of the temporary file is made before it exists.
  versions_.reserve(versions_.size() + 1);

  const FileHandle file =
      create_fresh(fs_, version.temporary, version.had_old ? &version.old_file : nullptr);
  try {
    try {
      TextWriter writer(fs_, file);
      write_contents(writer);
      writer.sync();
      writer.close();
      version.new_version = {writer.written(), writer.digest()};
    } catch (RunError& error) {
      // A text or a number that cannot be written is a failure of this file.
      error.name_file(version.temporary);
      throw;
    }
  } catch (...) {
    // The writer has closed the file on its way out.
    try {
      fs_.remove(version.temporary);
    } catch (...) {
    }
    throw;
  }
  versions_.push_back(std::move(version));
}

void FileReplacements::make_backup(Version& version) {
  // The old file itself under a second name where the file system allows it: nothing
  // writes an old file in place, so it keeps its bytes. A file already of that name is a
  // leftover of a killed run's commit whose journal never became durable.
  if (over_leftover(fs_, version.backup,
                    [&] { return fs_.link(version.target, version.backup); })) {
    version.backup_made = true;
    // The journal's digest is of the bytes the backup holds, read through its own name. A
    // backup gone from its place is told apart from one that a rollback has already put
    // back by its inode: the old file's, which the link gave a second name.
    version.old_version = digest_of(read_file_bytes(fs_, version.backup));
    version.backup_inode = version.old_file.inode;
    return;
  }
  // Elsewhere, a copy of its bytes.
  const std::string bytes = read_file_bytes(fs_, version.target);
  version.old_version = digest_of(bytes);
  const FileHandle file = create_fresh(fs_, version.backup, &version.old_file);
  version.backup_made = true;
  write_whole(fs_, file, bytes);
  version.backup_inode = fs_.inspect_entry(version.backup).inode;
}

void FileReplacements::write_journal() {
  std::vector<JournalEntry> entries;
  for (const Version& version : versions_) {
    entries.push_back(
        {version.target, version.named, version.had_old, version.old_version, version.new_version});
  }
  const std::string text = journal_text(entries);
  // Written whole under a temporary name and renamed into place: a journal at its name is
  // never one cut short.
  const std::string temporary = temporary_path(journal_);
  const FileHandle file = create_fresh(fs_, temporary, nullptr);
  journal_begun_ = true;
  write_whole(fs_, file, text);
  fs_.rename(temporary, journal_);
  journal_written_ = true;
}

namespace {

bool same_directory(const std::string& a_name, const PathInfo& a, const std::string& b_name,
                    const PathInfo& b) {
  if (a_name == b_name) return true;
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

}  // namespace

void FileReplacements::sync_directories(const VersionStep& entering, bool but_the_journals) {
  for (std::size_t i = 0; i < versions_.size(); ++i) {
    bool synced = but_the_journals && versions_[i].directory_name == journal_directory_;
    for (std::size_t j = 0; j < i && !synced; ++j) {
      synced = same_directory(versions_[i].directory_name, versions_[i].directory,
                              versions_[j].directory_name, versions_[j].directory);
    }
    if (synced) continue;
    call(entering, i);
    sync_directory(versions_[i].directory_name);
  }
}

void FileReplacements::sync_directory(const std::string& directory) {
  for (const OpenDirectory& open : directories_) {
    if (*open.name == directory) {
      fs_.sync(open.handle);
      return;
    }
  }
  directories_.push_back({&directory, fs_.open_directory(directory)});
  fs_.sync(directories_.back().handle);
}

void FileReplacements::close_directories() noexcept {
  for (const OpenDirectory& open : directories_) {
    try {
      fs_.close(open.handle);
    } catch (...) {
      // A directory whose syncs are done loses nothing when its close fails.
    }
  }
  directories_.clear();
}

void FileReplacements::commit(const VersionStep& entering) {
  if (versions_.empty()) return;
  try {
    // Each directory a version is in, and the journal's.
    directories_.reserve(versions_.size() + 1);
    // The journal's directory must take a removal too: checked before anything is made there.
    call(entering, kJournalWork);
    if (journal_.empty()) {
      journal_ = journal_path(versions_.back().target);
    } else {
      // A directory a version is replaced in was looked at already.
      const std::string directory = directory_of(journal_);
      const auto in_it = std::find_if(versions_.begin(), versions_.end(), [&](const Version& v) {
        return v.directory_name == directory;
      });
      check_replaceable(directory,
                        in_it != versions_.end() ? in_it->directory : fs_.inspect_fully(directory),
                        nullptr);
    }
    // Named once: from the first rename on, the commit and its rollback need no memory.
    journal_directory_ = directory_of(journal_);
    for (std::size_t i = 0; i < versions_.size(); ++i) {
      if (!versions_[i].had_old) continue;
      call(entering, i);
      make_backup(versions_[i]);
    }
    // The backups are on the disk for good before the journal that names them. In the
    // journal's own directory the sync that makes the journal last does it, before any
    // rename: until then every file is its old version, which a rollback leaves as it is
    // whatever else of the commit a crash kept.
    sync_directories(entering, /*but_the_journals=*/true);
    call(entering, kJournalWork);
    write_journal();
    sync_directory(journal_directory_);

    for (std::size_t i = 0; i < versions_.size(); ++i) {
      call(entering, i);
      fs_.rename(versions_[i].temporary, versions_[i].target);
      versions_[i].in_place = true;
    }
    // Every rename is on the disk for good before the journal's removal makes them count.
    sync_directories(entering);
    call(entering, kJournalWork);
    fs_.remove(journal_);
    journal_removed_ = true;
    sync_directory(journal_directory_);
  } catch (...) {
    roll_back();
    close_directories();
    throw;
  }
  close_directories();
  // Done: a backup that cannot be removed now is a leftover the next run removes.
  for (const Version& version : versions_) {
    if (!version.backup_made) continue;
    try {
      fs_.remove(version.backup);
    } catch (...) {
    }
  }
}

void FileReplacements::roll_back() noexcept {
  try {
    // The journal's removal may not last: the journal is made again before any file is
    // put back, so that a rollback cut short is finished by the next run, never left half
    // done without it. Where it cannot be, the files stay new, all of them.
    if (journal_removed_) {
      write_journal();
      sync_directory(journal_directory_);
    }
    bool restored = false;
    for (std::size_t i = versions_.size(); i-- > 0;) {
      Version& version = versions_[i];
      if (!version.in_place) continue;
      if (version.had_old) {
        // Only the backup this commit made goes back: anything else found at its name (a
        // link put there meanwhile) stays, and so does the journal, for the next run to
        // stop at.
        if (!is_backup(fs_.inspect_entry(version.backup), version.backup_inode)) return;
        fs_.rename(version.backup, version.target);
        version.backup_made = false;
      } else {
        fs_.remove(version.target);
      }
      version.in_place = false;
      restored = true;
    }
    // The old files are back on the disk for good before the journal goes.
    if (restored) sync_directories({});
    if (journal_begun_) fs_.remove(temporary_path(journal_));
    if (journal_written_) fs_.remove(journal_);
    for (Version& version : versions_) {
      if (version.backup_made) fs_.remove(version.backup);
      version.backup_made = false;
    }
  } catch (...) {
    // What is left is the journal's to roll back: the next run recovers from it.
  }
}

namespace {

/// What the operator is told to do at a recovery that stops at something in the way.
std::string look_at(const std::string& journal) {
  return "; nothing was changed: look at it, and at the journal " + journal +
         " of an unfinished save, before the next run (see the README on the commit)";
}

std::string name_of(const std::string& path) { return path.substr(directory_of(path).size()); }

/// What the look at one file of a whole journal found, or what stops the recovery there.
struct Look {
  RecoveredFile file;
  std::optional<RecoveryBlocked> blocked;
};

/// What is at `target` now, judged by its bytes against the journal's versions.
RecoveredFile::Found found_at(FileSystem& fs, const JournalEntry& entry, bool tells_new) {
  using Found = RecoveredFile::Found;
  const PathInfo at = fs.inspect_entry(entry.target);
  if (!at.exists) return entry.had_old ? Found::neither : Found::old_version;
  if (!at.is_regular || at.is_link) return Found::neither;
  const std::size_t most =
      static_cast<std::size_t>(std::max(entry.old_version.size, entry.new_version.size)) + 1;
  const FileDigest now = digest_of(read_file_bytes(fs, entry.target, most));
  if (entry.had_old && now == entry.old_version) return Found::old_version;
  if (tells_new && now == entry.new_version) return Found::new_version;
  return Found::neither;
}

/// Whether the file at `path` holds exactly `version`.
bool holds(FileSystem& fs, const std::string& path, const FileDigest& version) {
  return digest_of(read_file_bytes(fs, path, static_cast<std::size_t>(version.size) + 1)) ==
         version;
}

Look look_at_file(FileSystem& fs, const std::string& journal, const JournalEntry& entry,
                  bool tells_new) {
  using Found = RecoveredFile::Found;
  using Action = RecoveredFile::Action;
  Look look;
  RecoveredFile& file = look.file;
  file.target = entry.target;
  file.was_new = !entry.had_old;
  file.found = found_at(fs, entry, tells_new);
  const std::string backup = backup_path(entry.target);
  const std::string name = name_of(entry.target);
  if (file.found == Found::neither) {
    const std::string what =
        !tells_new ? "not its version from before an unfinished save, and the journal (of an "
                     "earlier release) does not tell the save's own version from an edit"
                   : "neither the version an unfinished save made nor the one before it (edited "
                     "by hand, damaged, or gone)";
    // A backup that is the old file itself changes with an edit made in place.
    const std::string before =
        !entry.had_old ? "there was no file before the save"
        : is_backup(fs.inspect_entry(backup), 0) && holds(fs, backup, entry.old_version)
            ? "the version before the save is " + backup
            : backup + " no longer holds the version before it";
    look.blocked.emplace(ErrorKind::file_failure, entry.target,
                         what + "; nothing was changed: keep at " + name +
                             " what you want there (" + before + "), then remove the journal " +
                             journal + " before the next run (see the README on the commit)");
    return look;
  }
  const PathInfo copy = fs.inspect_entry(backup);
  // A backup's name holds the commit's own backup or nothing: anything else is in the way.
  if (copy.exists && !is_backup(copy, 0)) {
    look.blocked.emplace(ErrorKind::access_denied, backup,
                         entry_kind(copy) + " where the copy of the old " + name +
                             " should be, which is never put back" + look_at(journal));
    return look;
  }
  if (file.found == Found::old_version) return look;
  if (file.was_new) {
    file.action = Action::remove_new;
    return look;
  }
  file.action = Action::put_back_old;
  // A backup's name that holds anything was found to hold a regular file of its own.
  if (!copy.exists || !holds(fs, backup, entry.old_version)) {
    look.blocked.emplace(
        ErrorKind::file_not_found, backup,
        std::string(copy.exists ? "not the old "
                                : "missing, though the journal says it holds the old ") +
            name + (copy.exists ? " the journal tells of" : "") +
            ", which cannot be put back without it" + look_at(journal));
    return look;
  }
  // Nothing can be put back over a file mounted there.
  if (own_mount(fs.inspect_fully(entry.target), fs.inspect_fully(directory_of(entry.target)))) {
    look.blocked.emplace(ErrorKind::file_failure, entry.target,
                         "a mount point of its own (bind-mounted), which its old version "
                         "cannot be put back over" +
                             look_at(journal));
  }
  return look;
}

/// Whether the file of a journal that cannot be read whole is seen to be as it was before
/// the commit, its new version not yet renamed over it.
bool seen_before_renames(FileSystem& fs, const JournalEntry& entry) {
  if (!is_backup(fs.inspect_entry(temporary_path(entry.target)), 0)) return false;
  return found_at(fs, entry, false) == RecoveredFile::Found::old_version;
}

}  // namespace

RecoveryPlan plan_recovery(FileSystem& fs, const std::string& journal, const CommitFiles& owned,
                           const VersionStep& entering) {
  RecoveryPlan plan;
  const PathInfo found = fs.inspect_entry(journal);
  if (!found.exists) return plan;
  plan.journal = journal;
  call(entering, kJournalWork);
  if (found.is_directory) {
    plan.blocked.emplace(ErrorKind::access_denied, journal,
                         "is a directory, which a run never removes: remove it, and the run "
                         "can go on");
    return plan;
  }
  if (!found.is_regular || found.is_link) {
    // No commit makes the journal anything but a file of its own: whatever else has its
    // name is a leftover in the way, removed like the others (a link, not its target).
    plan.journal_only = true;
    return plan;
  }
  const std::string text = read_file_bytes(fs, journal, kJournalLimit + 1);
  ReadJournal read = read_journal(text);
  if (text.size() > kJournalLimit) read.whole = false;
  const std::vector<JournalEntry>& entries = read.entries;

  // Every file the journal names is asked of `owned`, in order, before anything is touched.
  bool ours = !entries.empty();
  if (owned) {
    const std::size_t least = owned.least != 0 ? owned.least : owned.count;
    ours = ours && entries.size() <= owned.count && (!read.whole || entries.size() >= least);
    for (std::size_t i = 0; ours && i < entries.size(); ++i) {
      call(entering, i);
      ours = owned.owns(i, entries[i].named, entries[i].target);
    }
    call(entering, kJournalWork);
  }
  if (!ours && (read.whole || !entries.empty())) {
    plan.blocked.emplace(ErrorKind::file_failure, journal,
                         "not a journal this program wrote, or one that names other files "
                         "than this board's KESTRO.DAT, KESTRO.CFG and KESTRO.HIS; nothing was "
                         "changed: look at those files and their copies, and remove it "
                         "yourself (see the README on the commit)");
    return plan;
  }

  if (!read.whole) {
    // Taken for a commit stopped before its renames only when each file it names is seen
    // to be so: its old version in place and its new one still under its temporary name.
    bool before_renames = !entries.empty();
    for (std::size_t i = 0; before_renames && i < entries.size(); ++i) {
      call(entering, i);
      before_renames = seen_before_renames(fs, entries[i]);
      plan.files.push_back({entries[i].target, RecoveredFile::Found::old_version,
                            RecoveredFile::Action::leave, !entries[i].had_old});
    }
    call(entering, kJournalWork);
    if (!before_renames) {
      plan.files.clear();
      plan.blocked.emplace(ErrorKind::file_failure, journal,
                           "cannot be read whole, and the files it names are not all seen "
                           "to be as they were before that unfinished save; nothing was "
                           "changed: look at KESTRO.DAT, KESTRO.CFG and KESTRO.HIS and their "
                           "copies, then remove it yourself (see the README on the commit)");
      return plan;
    }
    plan.before_renames = true;
    return plan;
  }

  // Everything is looked at before anything is done, so that a recovery that stops has
  // changed nothing.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    call(entering, i);
    Look look = look_at_file(fs, journal, entries[i], read.tells_new);
    plan.files.push_back(std::move(look.file));
    if (look.blocked && !plan.blocked) {
      plan.blocked = std::move(look.blocked);
      plan.blocked_version = i;
    }
  }
  return plan;
}

void recover_replacements(FileSystem& fs, const std::string& journal, const CommitFiles& owned,
                          const VersionStep& entering) {
  const RecoveryPlan plan = plan_recovery(fs, journal, owned, entering);
  if (plan.journal.empty()) return;
  if (plan.blocked) {
    call(entering, plan.blocked_version);
    throw *plan.blocked;
  }
  if (plan.journal_only) {
    call(entering, kJournalWork);
    fs.remove(journal);
    return;
  }
  using Action = RecoveredFile::Action;
  for (std::size_t i = plan.files.size(); i-- > 0;) {
    const RecoveredFile& file = plan.files[i];
    call(entering, i);
    if (file.action == Action::put_back_old) {
      fs.rename(backup_path(file.target), file.target);
    } else if (file.action == Action::remove_new) {
      fs.remove(file.target);
    }
  }
  std::vector<std::string> directories;
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    call(entering, i);
    fs.remove(temporary_path(plan.files[i].target));
    const std::string directory = directory_of(plan.files[i].target);
    if (std::find(directories.begin(), directories.end(), directory) != directories.end()) {
      continue;
    }
    fs.sync_directory(directory);
    directories.push_back(directory);
  }
  call(entering, kJournalWork);
  fs.remove(journal);
  fs.sync_directory(directory_of(journal));
  // The backups go once the journal is gone for good; one left now is a leftover the
  // next run removes.
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    call(entering, i);
    fs.remove(backup_path(plan.files[i].target));
  }
}

void remove_leftover_backup(FileSystem& fs, const std::string& target) {
  const std::string backup = backup_path(target);
  try {
    const PathInfo entry = fs.inspect_entry(backup);
    if (entry.exists && !entry.is_directory) fs.remove(backup);
  } catch (const RunError&) {
  }
}

}  // namespace kestro

#include "textio/file_replacement.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "textio/byte_source.h"
#include "textio/run_error.h"

namespace kestro {

namespace {

/// Ends the name of every temporary file: "." + the file's name + this.
constexpr std::string_view kTemporarySuffix = ".kestro-partial";
/// Ends the name of the copy of an old file that a commit keeps until it is done.
constexpr std::string_view kBackupSuffix = ".kestro-old";
/// Ends the name of a commit's journal.
constexpr std::string_view kJournalSuffix = ".kestro-journal";

/// The journal's text. Its first two lines, then one line for each replaced file, in the
/// order the files were prepared:
///   "file " + (1 when there was an old file, else 0) + " " + the path's length + " " +
///   the path (its links followed) + " " + the old file's size and " " + its fingerprint
///   (both 0 when there was none) + " " + the length of the path the file was named by +
///   " " + that path + "\n",
/// then "end " + the number of files + "\n". A journal without that last line was cut short
/// while it was written. A journal of the first form has no "version 2" line and no
/// fingerprints: one left by an earlier build is still rolled back.
constexpr std::string_view kJournalHeader = "kestro commit journal\n";
constexpr std::string_view kJournalVersion = "version 2\n";

/// The most of a journal that is read: a longer one is none of ours.
constexpr std::size_t kJournalLimit = 1 << 20;

std::string beside(const std::string& path, std::string_view suffix) {
  const std::string directory = directory_of(path);
  return directory + "." + path.substr(directory.size()) + std::string(suffix);
}

struct JournalEntry {
  std::string target;
  /// The path the file was named by, before its links were followed.
  std::string named;
  bool had_old = false;
  /// What the old file held, told by its size and fingerprint (journals of the first form
  /// do not tell).
  unsigned long long old_size = 0;
  unsigned long long old_fingerprint = 0;
};

std::string journal_text(const std::vector<JournalEntry>& entries) {
  std::string text(kJournalHeader);
  text += kJournalVersion;
  for (const JournalEntry& entry : entries) {
    text += "file ";
    text += entry.had_old ? "1 " : "0 ";
    text += std::to_string(entry.target.size()) + " " + entry.target + " " +
            std::to_string(entry.old_size) + " " + std::to_string(entry.old_fingerprint) + " " +
            std::to_string(entry.named.size()) + " " + entry.named + "\n";
  }
  text += "end " + std::to_string(entries.size()) + "\n";
  return text;
}

/// What a journal's text is: whole, a whole one cut short at some byte (the only damage a
/// crash does to it, since it is synced before any rename), or none this program wrote.
enum class JournalState { complete, cut_short, foreign };

struct ParsedJournal {
  JournalState state = JournalState::foreign;
  /// The entries as far as they are whole.
  std::vector<JournalEntry> entries;
  /// The journal tells the sizes and fingerprints of the old files.
  bool has_fingerprints = false;
};

/// Reads a journal's text byte by byte: any byte that no journal of ours has at its place
/// makes it foreign; an end of the text where a journal goes on makes it cut short.
class JournalParser {
 public:
  explicit JournalParser(std::string_view text) : text_(text) {}

  ParsedJournal parse() {
    ParsedJournal parsed;
    parsed.state = run(parsed);
    return parsed;
  }

 private:
  /// Takes `literal` at the current place: foreign where it differs, cut short where the
  /// text ends inside it.
  std::optional<JournalState> expect(std::string_view literal) {
    const std::string_view rest = text_.substr(at_);
    const std::size_t common = std::min(rest.size(), literal.size());
    if (rest.substr(0, common) != literal.substr(0, common)) return JournalState::foreign;
    if (rest.size() < literal.size()) return JournalState::cut_short;
    at_ += literal.size();
    return std::nullopt;
  }
  /// A decimal number, ended by the next byte.
  std::optional<JournalState> number(unsigned long long& value) {
    const std::size_t begin = at_;
    value = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      if (at_ - begin >= 20) return JournalState::foreign;
      value = value * 10 + static_cast<unsigned>(text_[at_] - '0');
      ++at_;
    }
    if (at_ == text_.size()) return JournalState::cut_short;
    if (at_ == begin) return JournalState::foreign;
    return std::nullopt;
  }

  JournalState run(ParsedJournal& parsed) {
    if (auto stop = expect(kJournalHeader)) return *stop;
    if (at_ == text_.size()) return JournalState::cut_short;
    if (text_[at_] == kJournalVersion.front()) {
      if (auto stop = expect(kJournalVersion)) return *stop;
      parsed.has_fingerprints = true;
    }
    for (;;) {
      if (at_ == text_.size()) return JournalState::cut_short;
      if (text_[at_] == 'e') {
        unsigned long long count = 0;
        if (auto stop = expect("end ")) return *stop;
        if (auto stop = number(count)) return *stop;
        if (auto stop = expect("\n")) return *stop;
        if (at_ != text_.size() || count != parsed.entries.size()) return JournalState::foreign;
        return JournalState::complete;
      }
      JournalEntry entry;
      if (auto stop = expect("file ")) return *stop;
      if (at_ == text_.size()) return JournalState::cut_short;
      if (text_[at_] != '0' && text_[at_] != '1') return JournalState::foreign;
      entry.had_old = text_[at_++] == '1';
      unsigned long long length = 0;
      if (auto stop = expect(" ")) return *stop;
      if (auto stop = number(length)) return *stop;
      if (auto stop = expect(" ")) return *stop;
      if (length == 0) return JournalState::foreign;
      if (text_.size() - at_ < length) return JournalState::cut_short;
      entry.target = std::string(text_.substr(at_, length));
      at_ += length;
      if (parsed.has_fingerprints) {
        if (auto stop = expect(" ")) return *stop;
        if (auto stop = number(entry.old_size)) return *stop;
        if (auto stop = expect(" ")) return *stop;
        if (auto stop = number(entry.old_fingerprint)) return *stop;
        if (auto stop = expect(" ")) return *stop;
        if (auto stop = number(length)) return *stop;
        if (auto stop = expect(" ")) return *stop;
        if (length == 0) return JournalState::foreign;
        if (text_.size() - at_ < length) return JournalState::cut_short;
        entry.named = std::string(text_.substr(at_, length));
        at_ += length;
      } else {
        entry.named = entry.target;
      }
      if (auto stop = expect("\n")) return *stop;
      parsed.entries.push_back(std::move(entry));
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

std::string read_whole(FileSystem& fs, const std::string& path, std::size_t limit) {
  // Closed on the way out of a failure as well.
  FileBytes file(fs, fs.open_read(path));
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < limit) {
    const std::size_t got = file.read(buffer, sizeof buffer);
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  file.close();
  return bytes;
}

void write_whole(FileSystem& fs, FileHandle file, std::string_view bytes) {
  TextWriter writer(fs, file);
  writer.write(bytes);
  writer.sync();
  writer.close();
}

void call(const VersionStep& entering, std::size_t version) {
  if (entering) entering(version);
}

/// A 64-bit fingerprint of a file's bytes (FNV-1a): enough to tell the old file from the
/// new one, which no one contrives to collide.
unsigned long long fingerprint(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char byte : bytes) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 1099511628211ull;
  }
  return hash;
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
  const std::string directory = directory_of(path);
  const std::string_view name = std::string_view(path).substr(directory.size());
  for (std::string_view suffix : {kTemporarySuffix, kBackupSuffix, kJournalSuffix}) {
    if (name.size() > suffix.size() + 1 && name.front() == '.' && name.ends_with(suffix)) {
      return directory + std::string(name.substr(1, name.size() - 1 - suffix.size()));
    }
  }
  return path;
}

FileReplacements::~FileReplacements() {
  for (const Version& version : versions_) {
    if (version.in_place) continue;
    // A temporary file that cannot be removed now is removed by the board's next run.
    try {
      fs_.remove(version.temporary);
    } catch (...) {
    }
  }
}

void FileReplacements::check_replaceable(const PathInfo& directory,
                                         const PathInfo* old_file) const {
  // In such a directory no rename or removal works (a file made in an append-only one
  // would stay for good), so nothing is made there at all.
  if (directory.exists && (directory.append_only || directory.immutable)) {
    throw RunError(ErrorKind::access_denied);
  }
  if (!old_file) return;
  if (old_file->append_only || old_file->immutable) throw RunError(ErrorKind::access_denied);
  // A file mounted over the old one (a bind mount of the file alone) is a mount point, and
  // nothing can be renamed over a mount point.
  if (own_mount(*old_file, directory)) throw RunError(ErrorKind::file_failure);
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
  version.directory = fs_.inspect(version.directory_name);
  check_replaceable(version.directory, nullptr);
  version.old_file = fs_.inspect(target);
  version.had_old = version.old_file.exists;
  if (version.had_old) {
    // Only a file of bytes is the board's to replace: a device or a FIFO put (or linked) in
    // its place stays as it is. Writing in place would be refused for a file this process
    // may not write, so the replacement is refused too.
    if (!version.old_file.is_regular || !fs_.can_write(target)) {
      throw RunError(ErrorKind::access_denied);
    }
    check_replaceable(version.directory, &version.old_file);
  }

  // Room to keep account of the temporary file is made before it exists.
  versions_.reserve(versions_.size() + 1);

  // Only one run works on a board at a time (the run holds the board's lock), so a file of
  // this name can only be left by a run that was killed: it goes first.
  fs_.remove(version.temporary);
  const FileHandle file =
      fs_.create_new(version.temporary, version.had_old ? &version.old_file : nullptr);
  try {
    TextWriter writer(fs_, file);
    write_contents(writer);
    writer.sync();
    writer.close();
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
  // A leftover of a killed run's commit whose journal never became durable.
  fs_.remove(version.backup);
  const std::string bytes = read_whole(fs_, version.target, static_cast<std::size_t>(-1));
  const FileHandle file = fs_.create_new(version.backup, &version.old_file);
  version.backup_made = true;
  write_whole(fs_, file, bytes);
  // A backup gone from its place is told apart from one that a rollback has already put
  // back: by its inode in this run, by what the old file held in the journal.
  version.backup_inode = fs_.inspect_entry(version.backup).inode;
  version.old_size = bytes.size();
  version.old_fingerprint = fingerprint(bytes);
}

void FileReplacements::write_journal() {
  std::vector<JournalEntry> entries;
  for (const Version& version : versions_) {
    entries.push_back({version.target, version.named, version.had_old, version.old_size,
                       version.old_fingerprint});
  }
  const std::string text = journal_text(entries);
  const FileHandle file = fs_.create_new(journal_, nullptr);
  journal_written_ = true;
  write_whole(fs_, file, text);
}

namespace {

bool same_directory(const std::string& a_name, const PathInfo& a, const std::string& b_name,
                    const PathInfo& b) {
  if (a_name == b_name) return true;
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

}  // namespace

void FileReplacements::sync_directories(const VersionStep& entering) {
  for (std::size_t i = 0; i < versions_.size(); ++i) {
    bool synced = false;
    for (std::size_t j = 0; j < i && !synced; ++j) {
      synced = same_directory(versions_[i].directory_name, versions_[i].directory,
                              versions_[j].directory_name, versions_[j].directory);
    }
    if (synced) continue;
    call(entering, i);
    fs_.sync_directory(versions_[i].directory_name);
  }
}

void FileReplacements::commit(const VersionStep& entering) {
  if (versions_.empty()) return;
  try {
    // The journal's directory must take a removal too: checked before anything is made there.
    call(entering, kJournalWork);
    if (journal_.empty()) {
      journal_ = journal_path(versions_.back().target);
    } else {
      check_replaceable(fs_.inspect(directory_of(journal_)), nullptr);
    }
    // Named once: from the first rename on, the commit and its rollback need no memory.
    journal_directory_ = directory_of(journal_);
    for (std::size_t i = 0; i < versions_.size(); ++i) {
      if (!versions_[i].had_old) continue;
      call(entering, i);
      make_backup(versions_[i]);
    }
    // The backups are on the disk for good before the journal that names them.
    sync_directories(entering);
    call(entering, kJournalWork);
    write_journal();
    fs_.sync_directory(journal_directory_);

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
    fs_.sync_directory(journal_directory_);
  } catch (...) {
    roll_back();
    throw;
  }
  // Done: a backup that cannot be removed now is a leftover the next commit removes.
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
      fs_.sync_directory(journal_directory_);
    }
    bool restored = false;
    for (std::size_t i = versions_.size(); i-- > 0;) {
      Version& version = versions_[i];
      if (!version.in_place) continue;
      if (version.had_old) {
        // Only the copy this commit made goes back: anything else found at its name (a link
        // put there meanwhile) stays, and so does the journal, for the next run to stop at.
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

/// What the operator is told to do at a recovery that stops.
std::string look_at(const std::string& journal) {
  return "; nothing was changed: look at it, and at the journal " + journal +
         " of an unfinished save, before the next run (see the README on the commit)";
}

}  // namespace

void recover_replacements(FileSystem& fs, const std::string& journal, const CommitFiles& owned,
                          const VersionStep& entering) {
  const PathInfo found = fs.inspect_entry(journal);
  if (!found.exists) return;
  call(entering, kJournalWork);
  if (found.is_directory) {
    throw RecoveryBlocked(ErrorKind::access_denied, journal,
                          "is a directory, which a run never removes: remove it, and the run "
                          "can go on");
  }
  if (!found.is_regular || found.is_link) {
    // No commit makes the journal anything but a file of its own: whatever else has its
    // name is a leftover in the way, removed like the others (a link, not its target).
    fs.remove(journal);
    return;
  }
  const std::string text = read_whole(fs, journal, kJournalLimit + 1);
  ParsedJournal parsed = JournalParser(text).parse();
  if (text.size() > kJournalLimit) parsed.state = JournalState::foreign;
  const std::vector<JournalEntry>& entries = parsed.entries;
  if (parsed.state != JournalState::foreign && owned) {
    const std::size_t least = owned.least != 0 ? owned.least : owned.count;
    bool ours = entries.size() <= owned.count &&
                (parsed.state != JournalState::complete || entries.size() >= least);
    for (std::size_t i = 0; ours && i < entries.size(); ++i) {
      ours = owned.owns(i, entries[i].named, entries[i].target);
    }
    if (!ours) parsed.state = JournalState::foreign;
  }
  if (parsed.state == JournalState::foreign) {
    throw RecoveryBlocked(ErrorKind::file_failure, journal,
                          "not a journal this program wrote, or one that names other files "
                          "than this board's KESTRO.DAT and KESTRO.CFG; nothing was changed: "
                          "look at those files and their copies, and remove it yourself (see "
                          "the README on the commit)");
  }
  if (parsed.state == JournalState::cut_short) {
    // Cut short while it was written, so before any rename: the old files are in place.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      call(entering, i);
      fs.remove(temporary_path(entries[i].target));
      fs.remove(backup_path(entries[i].target));
    }
    call(entering, kJournalWork);
    fs.remove(journal);
    return;
  }
  // Everything is looked at before anything is done, so that a recovery that stops has
  // changed nothing.
  std::vector<bool> restored(entries.size(), false);
  for (std::size_t i = entries.size(); i-- > 0;) {
    const JournalEntry& entry = entries[i];
    call(entering, i);
    if (!entry.had_old) {
      const PathInfo target = fs.inspect_entry(entry.target);
      if (target.exists && (!target.is_regular || target.is_link)) {
        throw RecoveryBlocked(ErrorKind::access_denied, entry.target,
                              entry_kind(target) +
                                  ", where the unfinished save made a file that did not exist "
                                  "before" +
                                  look_at(journal));
      }
      continue;
    }
    const std::string backup = backup_path(entry.target);
    const PathInfo copy = fs.inspect_entry(backup);
    if (is_backup(copy, 0)) {
      // Nothing can be put back over a file mounted there.
      if (own_mount(fs.inspect(entry.target), fs.inspect(directory_of(entry.target)))) {
        throw RecoveryBlocked(ErrorKind::file_failure, entry.target,
                              "a mount point of its own (bind-mounted), which its old version "
                              "cannot be put back over" +
                                  look_at(journal));
      }
      continue;
    }
    if (copy.exists) {
      throw RecoveryBlocked(ErrorKind::access_denied, backup,
                            entry_kind(copy) + " where the copy of the old " +
                                entry.target.substr(directory_of(entry.target).size()) +
                                " should be, which is never put back" + look_at(journal));
    }
    // A backup that a rollback has put back is the file now; one of a journal that does
    // not tell its inode (an earlier build's) is taken to have been put back, as that
    // build did.
    const PathInfo target = fs.inspect_entry(entry.target);
    bool put_back = !parsed.has_fingerprints;
    if (!put_back && target.exists && target.is_regular && !target.is_link) {
      const std::string bytes = read_whole(fs, entry.target, entry.old_size + 1);
      put_back = bytes.size() == entry.old_size && fingerprint(bytes) == entry.old_fingerprint;
    }
    if (!put_back) {
      throw RecoveryBlocked(ErrorKind::file_not_found, backup,
                            "missing, though the journal says it holds the old " +
                                entry.target.substr(directory_of(entry.target).size()) +
                                ", which cannot be put back without it" + look_at(journal));
    }
    restored[i] = true;
  }
  for (std::size_t i = entries.size(); i-- > 0;) {
    const JournalEntry& entry = entries[i];
    call(entering, i);
    if (!entry.had_old) {
      fs.remove(entry.target);
    } else if (!restored[i]) {
      fs.rename(backup_path(entry.target), entry.target);
    }
  }
  std::vector<std::string> directories;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    call(entering, i);
    fs.remove(temporary_path(entries[i].target));
    const std::string directory = directory_of(entries[i].target);
    bool synced = false;
    for (const std::string& done : directories) synced = synced || done == directory;
    if (synced) continue;
    fs.sync_directory(directory);
    directories.push_back(directory);
  }
  call(entering, kJournalWork);
  fs.remove(journal);
  fs.sync_directory(directory_of(journal));
}

}  // namespace kestro

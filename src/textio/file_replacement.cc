#include "textio/file_replacement.h"

#include <string_view>
#include <utility>

#include "textio/run_error.h"

namespace kestro {

namespace {

/// Ends the name of every temporary file: "." + the file's name + this.
constexpr std::string_view kTemporarySuffix = ".kestro-partial";
/// Ends the name of the copy of an old file that a commit keeps until it is done.
constexpr std::string_view kBackupSuffix = ".kestro-old";
/// Ends the name of a commit's journal.
constexpr std::string_view kJournalSuffix = ".kestro-journal";

/// The journal's text. Its first line, then one line for each replaced file, in the order
/// the files were prepared:
///   "file " + (1 when there was an old file, else 0) + " " + the path's length + " " +
///   the path (its links followed) + "\n",
/// then "end " + the number of files + "\n". A journal without that last line was cut short
/// while it was written.
constexpr std::string_view kJournalHeader = "kestro commit journal\n";

/// The most of a journal that is read: a longer one is none of ours.
constexpr std::size_t kJournalLimit = 1 << 20;

std::string beside(const std::string& path, std::string_view suffix) {
  const std::string directory = directory_of(path);
  return directory + "." + path.substr(directory.size()) + std::string(suffix);
}

struct JournalEntry {
  std::string target;
  bool had_old = false;
};

std::string journal_text(const std::vector<JournalEntry>& entries) {
  std::string text(kJournalHeader);
  for (const JournalEntry& entry : entries) {
    text += "file ";
    text += entry.had_old ? "1 " : "0 ";
    text += std::to_string(entry.target.size()) + " " + entry.target + "\n";
  }
  text += "end " + std::to_string(entries.size()) + "\n";
  return text;
}

/// Reads a decimal number at `at`, moving past it; false when there is none.
bool read_count(std::string_view text, std::size_t& at, std::size_t& value) {
  const std::size_t begin = at;
  value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - begin < 12) {
    value = value * 10 + static_cast<std::size_t>(text[at] - '0');
    ++at;
  }
  return at > begin;
}

/// The entries of a journal's text, as far as they are whole; `complete` tells whether the
/// text ended as a journal ends.
std::vector<JournalEntry> parse_journal(std::string_view text, bool& complete) {
  complete = false;
  std::vector<JournalEntry> entries;
  if (!text.starts_with(kJournalHeader)) return entries;
  std::size_t at = kJournalHeader.size();
  for (;;) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("end ")) {
      at += 4;
      std::size_t count = 0;
      complete = read_count(text, at, count) && at + 1 == text.size() && text[at] == '\n' &&
                 count == entries.size();
      return entries;
    }
    if (!rest.starts_with("file ") || rest.size() < 8 || (rest[5] != '0' && rest[5] != '1') ||
        rest[6] != ' ') {
      return entries;
    }
    JournalEntry entry;
    entry.had_old = rest[5] == '1';
    at += 7;
    std::size_t length = 0;
    if (!read_count(text, at, length) || at >= text.size() || text[at] != ' ') return entries;
    ++at;
    if (text.size() - at < length + 1 || text[at + length] != '\n' || length == 0) return entries;
    entry.target = std::string(text.substr(at, length));
    at += length + 1;
    entries.push_back(std::move(entry));
  }
}

std::string read_whole(FileSystem& fs, const std::string& path, std::size_t limit) {
  const FileHandle file = fs.open_read(path);
  std::string bytes;
  try {
    char buffer[4096];
    while (bytes.size() < limit) {
      const std::size_t got = fs.read(file, buffer, sizeof buffer);
      if (got == 0) break;
      bytes.append(buffer, got);
    }
  } catch (...) {
    try {
      fs.close(file);
    } catch (...) {
    }
    throw;
  }
  fs.close(file);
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
  // nothing can be renamed over a mount point. Where the host does not number mounts, a
  // file on another device than its directory is one too.
  const bool own_mount = old_file->mount != 0 && directory.mount != 0
                             ? old_file->mount != directory.mount
                             : old_file->device != directory.device;
  if (directory.exists && own_mount) throw RunError(ErrorKind::file_failure);
}

void FileReplacements::prepare(const std::string& path,
                               const std::function<void(TextWriter&)>& write_contents) {
  // A link stays a link: its target is what gets replaced.
  const std::string target = fs_.resolve_links(path);
  Version version;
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
}

void FileReplacements::write_journal() {
  std::vector<JournalEntry> entries;
  for (const Version& version : versions_) entries.push_back({version.target, version.had_old});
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

void recover_replacements(FileSystem& fs, const std::string& journal, const VersionStep& entering) {
  if (!fs.inspect(journal).exists) return;
  call(entering, kJournalWork);
  bool complete = false;
  const std::vector<JournalEntry> entries =
      parse_journal(read_whole(fs, journal, kJournalLimit), complete);
  if (!complete) {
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
  for (std::size_t i = entries.size(); i-- > 0;) {
    const JournalEntry& entry = entries[i];
    call(entering, i);
    if (!entry.had_old) {
      fs.remove(entry.target);
      continue;
    }
    // The backup was on the disk before the journal: when it is gone, it has already been
    // put back.
    const std::string backup = backup_path(entry.target);
    if (fs.inspect(backup).exists) fs.rename(backup, entry.target);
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

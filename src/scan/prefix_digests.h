#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "files/file_system.h"
#include "scan/log_digest.h"

namespace kestro {

/// The hash of the piece of the digest that a size cuts short (see PieceHashes).
using PieceHash = std::array<unsigned char, 16>;

/// Reads the first `pieces.size()` bytes of the open log `file` by position, once, on up
/// to `threads` threads (the calling thread is one of them), and hashes them in the
/// digest's pieces: every piece into `pieces`, each reader taking a few MiB at a time,
/// and every Ctrl-Z met noted there. For each size of `cuts` (none above pieces.size())
/// gives the hash of the piece that it cuts short, so that the digest of the file's first
/// bytes up to each of them is `pieces.prefix_hex(cut, hash)`. A failed read throws its
/// RunError, and a file that ends before pieces.size() bytes throws read_past_end.
std::vector<PieceHash> hash_log_prefix(FileSystem& fs, FileHandle file, PieceHashes& pieces,
                                       std::span<const std::uint64_t> cuts, unsigned threads);

}  // namespace kestro

#pragma once
// The file layer: whole-file reads and atomic whole-file replacement on POSIX.
//
// Paths are exact: nothing here expands wildcards, so "a*.bin" names the file of that name or
// nothing. Failures raise Error with the platform's classic file numbers (53 File not found,
// 76 Path not found, 75 Path/File access error, 61 Disk full, 52 Bad file name or number,
// 67 Too many files, 57 Device I/O error, 7 Out of memory) and the description
// "<standard text>: <operating system's reason> (<path>)".

#include <cstdint>      // std::uint8_t
#include <span>         // bytes to write
#include <string>       // paths
#include <string_view>  // error reasons
#include <vector>       // bytes read

#include "replicor/error.hpp"

namespace replicor {

/// The largest file a byte array can hold: its upper bound is a 32-bit index.
inline constexpr std::size_t MaxWholeFileSize = 0x7FFFFFFF;

/// The error number for an errno value from an operation on `path`. `fileItself` says whether
/// ENOENT can mean the named file (a read) rather than only a missing directory (a create).
std::int32_t FileErrorNumber(int errnoValue, const std::string& path, bool fileItself);

/// The Error the file layer raises for `number`, with `reason` and `path` in the description.
Error MakeFileError(std::int32_t number, std::string_view reason, const std::string& path);

/// Every byte of the regular file at `path`, read to its end (an empty file gives no bytes).
/// A directory or any other kind of file is refused with 75.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);

/// Makes the file at `path` hold exactly `bytes`, atomically: the bytes go to a new file in the
/// same directory (unnamed where the file system allows), are flushed to disk and renamed over
/// `path`, so on failure the old file (if any) is whole. A killed write leaves at most a hidden
/// ".<name>.<12 hex digits>.tmp" beside the target, which the next write to that directory
/// removes; a live writer's temporary is locked (flock) and never removed. A replaced file keeps
/// its permission bits except set-user-ID and set-group-ID (and its owner where allowed); a new
/// one gets the usual mode under the umask. A symbolic link, dangling or not, is written through
/// to the file it names. A file the caller may not write, or anything at `path` that is not a
/// regular file, is refused with 75. Where the directory refuses a new file but the existing
/// file may be written, the file is written in place instead (not atomic).
void ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes);

/// True when `path` names an existing regular file (following symbolic links). Never raises.
bool FileExists(const std::string& path) noexcept;

/// Removes the file at `path` (never a directory); true when it was removed. Never raises.
bool DeleteFile(const std::string& path) noexcept;

}  // namespace replicor

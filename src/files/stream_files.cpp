#include "files/stream_files.hpp"

#include <utility>  // std::move
#include <vector>   // the bytes read

#include "os/file_system.hpp"

namespace replicor::files {

void StreamToFile(const ByteArray& Stream, const std::string& FilePath) {
    if (!Stream.IsAllocated()) return;
    // The replacement is atomic, so the old file needs no deleting first: it stays whole until
    // the new bytes are safely on disk.
    ReplaceFile(FilePath, Stream.Span());
}

ByteArray StreamFromFile(const std::string& FilePath) {
    // Opening for reading only: a missing file is reported, never created.
    std::vector<std::uint8_t> bytes = ReadWholeFile(FilePath);
    if (bytes.empty()) return ByteArray();
    return ByteArray(std::move(bytes), 0);
}

bool FileExists(const std::string& Path) noexcept {
    return !Path.empty() && replicor::FileExists(Path);
}

bool DeleteFile(const std::string& Path) noexcept {
    return replicor::DeleteFile(Path);
}

}  // namespace replicor::files

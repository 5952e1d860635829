#pragma once
// Stream files: a Stream's bytes, and nothing else, in a file of their own.
//
// Raises the file layer's Error unchanged; the control's public methods pass it on as it is.

#include <string>  // paths

#include "replicor/byte_array.hpp"

namespace replicor::files {

/// Makes the file at `FilePath` hold exactly the Stream's bytes, in index order, without its
/// bounds; an unallocated Stream writes nothing and leaves any existing file untouched. The old
/// file is replaced atomically, so a failed write leaves it whole.
void StreamToFile(const ByteArray& Stream, const std::string& FilePath);

/// The bytes of the file at `FilePath`, lower bound 0; an empty file gives an unallocated array.
/// A missing file raises 53 and is not created.
ByteArray StreamFromFile(const std::string& FilePath);

/// True when `Path` names an existing file; false for the empty string without asking the file
/// system. Exact: wildcard characters match only themselves.
bool FileExists(const std::string& Path) noexcept;

/// Deletes the file at `Path`; true when it was deleted. A failure is not reported further.
bool DeleteFile(const std::string& Path) noexcept;

}  // namespace replicor::files

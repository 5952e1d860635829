#pragma once
// Shared libraries loaded at run time, and the file checks that come before loading one.

#include <string>  // paths and reasons

namespace replicor::os {

/// Why a path cannot be loaded, or empty when it names an existing regular file.
std::string CheckLoadableFile(const std::string& path);

/// The absolute path with every symbolic link and "." or ".." resolved, or empty when it
/// cannot be resolved.
std::string CanonicalPath(const std::string& path);

/// A library opened with every symbol bound at once and kept in the process until it ends
/// (it is never closed, so code and data it handed out stay valid).
class LoadedLibrary {
  public:
    /// Opens the library at `path`, which must contain a '/' (no search of the system's library
    /// directories). Empty handle and `reason` set when it cannot be loaded.
    static LoadedLibrary Open(const std::string& path, std::string& reason);

    bool IsOpen() const noexcept { return m_handle != nullptr; }
    /// The address of an exported symbol, or nullptr.
    void* Find(const char* symbol) const noexcept;

  private:
    void* m_handle = nullptr;
};

}  // namespace replicor::os

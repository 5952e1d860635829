/*
 * Wraps POSIX dynamic loading. CheckLoadableFile and CanonicalPath inspect a path before
 * LoadedLibrary::Open passes it to dlopen, and Find looks up symbols through the handle that Open
 * stored. Failures come back as text, either a reason string or an empty result.
 */
#include "os/dynamic_library.hpp"

#include <dlfcn.h>     // dlopen, dlsym
#include <sys/stat.h>  // stat
#include <cerrno>      // errno
#include <climits>     // PATH_MAX
#include <cstdlib>     // realpath, free
#include <cstring>     // strerror

namespace replicor::os {

std::string CheckLoadableFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // ENOENT and ENOTDIR both mean that some part of the path is absent, so both read as "not
        // found". Other errors keep the system's own text.
        return errno == ENOENT || errno == ENOTDIR ? std::string("not found")
                                                   : std::string(std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    return {};
}

std::string CanonicalPath(const std::string& path) {
    // With a null buffer, realpath allocates the result with malloc, which is why it is freed once
    // copied.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

LoadedLibrary LoadedLibrary::Open(const std::string& path, std::string& reason) {
    LoadedLibrary library;
    // RTLD_NODELETE: objects made by the library's classes may outlive every handle.
    library.m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library.m_handle == nullptr) {
        // dlerror may return null, so a fixed reason is used instead; the handle stays null and
        // IsOpen reports false.
        const char* error = ::dlerror();
        reason = error != nullptr ? error : "the library could not be loaded";
    }
    return library;
}

void* LoadedLibrary::Find(const char* symbol) const noexcept {
    // A library that failed to open yields nullptr instead of passing a null handle to dlsym.
    return m_handle == nullptr ? nullptr : ::dlsym(m_handle, symbol);
}

}  // namespace replicor::os

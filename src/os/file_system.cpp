#include "os/file_system.hpp"

#include <fcntl.h>       // open
#include <sys/random.h>  // getrandom: temporary file names
#include <sys/stat.h>    // stat, fchmod
#include <unistd.h>      // read, write, fsync, rename, unlink

#include <algorithm>  // std::min
#include <atomic>     // fallback entropy for temporary names
#include <cerrno>     // errno values
#include <chrono>     // fallback entropy for temporary names
#include <cstdlib>    // realpath's buffer
#include <cstring>    // strerror
#include <memory>     // realpath's buffer
#include <new>        // std::bad_alloc
#include <utility>    // std::exchange, std::move

namespace replicor {

namespace {

/// What a path looks like in a description: an embedded NUL shows as "\0".
std::string DisplayPath(const std::string& path) {
    std::string shown;
    shown.reserve(path.size());
    for (char c : path) {
        if (c == '\0')
            shown += "\\0";
        else
            shown += c;
    }
    return shown;
}

[[noreturn]] void RaiseFileError(std::int32_t number, std::string_view reason,
                                 const std::string& path) {
    throw MakeFileError(number, reason, path);
}

/// Raises the error for the errno value of a failed system call on `path`.
[[noreturn]] void RaiseErrno(int errnoValue, const std::string& path, bool fileItself) {
    RaiseFileError(FileErrorNumber(errnoValue, path, fileItself), std::strerror(errnoValue), path);
}

/// A path the operating system cannot take as given is a bad file name, never another file: a
/// NUL would silently cut the name short.
void CheckPathName(const std::string& path) {
    if (path.empty()) RaiseFileError(errnum::BadFileNameOrNumber, "empty path", path);
    if (path.find('\0') != std::string::npos)
        RaiseFileError(errnum::BadFileNameOrNumber, "embedded NUL character", path);
}

bool IsPathNameUsable(const std::string& path) noexcept {
    return !path.empty() && path.find('\0') == std::string::npos;
}

/// The directory part of `path`, ending in '/', or empty for the current directory.
std::string DirectoryPart(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FinalPart(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// Closes a descriptor on every path out of a scope.
class Descriptor {
  public:
    explicit Descriptor(int fd) noexcept : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int Get() const noexcept { return m_fd; }
    /// Closes now, reporting the result: some file systems report a failed write only here.
    int Close() noexcept { return ::close(std::exchange(m_fd, -1)); }

  private:
    int m_fd;
};

/// A temporary file that is removed unless it was renamed into place.
class TemporaryFile {
  public:
    TemporaryFile(std::string path, int fd) noexcept : m_path(std::move(path)), m_fd(fd) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!m_committed) ::unlink(m_path.c_str());
    }
    const std::string& Path() const noexcept { return m_path; }
    Descriptor& File() noexcept { return m_fd; }
    void Committed() noexcept { m_committed = true; }

  private:
    std::string m_path;
    Descriptor m_fd;
    bool m_committed = false;
};

int OpenRetrying(const char* path, int flags, mode_t mode = 0) noexcept {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::uint64_t RandomSuffix() noexcept {
    std::uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value))
        return value;
    // O_EXCL makes a collision harmless; the next attempt just draws again.
    static std::atomic<std::uint64_t> counter{0};
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<std::uint64_t>(::getpid()) << 32) ^ ++counter;
}

/// Creates the temporary file beside `target`: hidden, named after it, never an existing file.
TemporaryFile CreateTemporaryBeside(const std::string& target, const std::string& path) {
    // Kept short so that the temporary name fits wherever the target's name does.
    constexpr std::size_t MaxStem = 200;
    const std::string stem =
        DirectoryPart(target) + "." + FinalPart(target).substr(0, MaxStem) + ".";
    static constexpr char Hex[] = "0123456789abcdef";
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string name = stem;
        std::uint64_t random = RandomSuffix();
        for (int digit = 0; digit < 12; ++digit, random >>= 4)
            name += Hex[random & 0xF];
        name += ".tmp";
        const int fd =
            OpenRetrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) return TemporaryFile(std::move(name), fd);
        if (errno != EEXIST) RaiseErrno(errno, path, false);
    }
    RaiseErrno(EEXIST, path, false);
}

void WriteAll(int fd, std::span<const std::uint8_t> bytes, const std::string& path) {
    // Linux moves at most about 2 GiB per call; smaller chunks keep every count exact.
    constexpr std::size_t Chunk = std::size_t{1} << 30;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), std::min(bytes.size(), Chunk));
        if (written < 0) {
            if (errno == EINTR) continue;
            RaiseErrno(errno, path, false);
        }
        if (written == 0) RaiseErrno(EIO, path, false);
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

/// Makes a completed rename durable. Best effort: the new content is already in place, so a
/// failure here must not be reported as a failed write.
void SyncDirectory(const std::string& target) noexcept {
    const std::string directory = DirectoryPart(target);
    const int fd = OpenRetrying(directory.empty() ? "." : directory.c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

std::int32_t FileErrorNumber(int errnoValue, const std::string& path, bool fileItself) {
    switch (errnoValue) {
        case ENOENT: {
            // The named file is missing only when the directory that would hold it exists.
            if (!fileItself) return errnum::PathNotFound;
            const std::string directory = DirectoryPart(path);
            struct stat info {};
            const bool directoryExists =
                ::stat(directory.empty() ? "." : directory.c_str(), &info) == 0 &&
                S_ISDIR(info.st_mode);
            return directoryExists ? errnum::FileNotFound : errnum::PathNotFound;
        }
        case ENOTDIR:
            return errnum::PathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
        case EBUSY:
        case ELOOP:
        case EEXIST:
            return errnum::PathFileAccessError;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return errnum::DiskFull;
        case ENAMETOOLONG:
            return errnum::BadFileNameOrNumber;
        case EMFILE:
        case ENFILE:
            return errnum::TooManyFiles;
        case EIO:
        case ENXIO:
        case ENODEV:
        case ESTALE:
            return errnum::DeviceIoError;
        case ENOMEM:
            return errnum::OutOfMemory;
        default:
            return errnum::PathFileAccessError;
    }
}

Error MakeFileError(std::int32_t number, std::string_view reason, const std::string& path) {
    std::string description(StandardErrorText(number));
    description += ": ";
    description += reason;
    description += " (";
    description += DisplayPath(path);
    description += ')';
    return Error(number, std::move(description));
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
    CheckPathName(path);
    // O_NONBLOCK: a FIFO at the path must be refused below, not wait for a writer.
    Descriptor file(OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.Get() < 0) RaiseErrno(errno, path, true);

    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) RaiseErrno(errno, path, true);
    if (S_ISDIR(info.st_mode)) RaiseErrno(EISDIR, path, true);
    if (!S_ISREG(info.st_mode))
        RaiseFileError(errnum::PathFileAccessError, "not a regular file", path);

    std::vector<std::uint8_t> bytes;
    std::size_t filled = 0;
    try {
        if (static_cast<std::uint64_t>(info.st_size) > MaxWholeFileSize)
            RaiseFileError(errnum::OutOfMemory, "file too large for a byte array", path);
        bytes.resize(static_cast<std::size_t>(info.st_size));
        // Read to the end rather than trusting the size: the file may change while we read.
        for (;;) {
            if (filled == bytes.size()) {
                std::uint8_t probe[4096];
                const ssize_t got = ::read(file.Get(), probe, sizeof probe);
                if (got < 0) {
                    if (errno == EINTR) continue;
                    RaiseErrno(errno, path, true);
                }
                if (got == 0) break;
                if (bytes.size() + static_cast<std::size_t>(got) > MaxWholeFileSize)
                    RaiseFileError(errnum::OutOfMemory, "file too large for a byte array", path);
                bytes.insert(bytes.end(), probe, probe + got);
                filled = bytes.size();
                continue;
            }
            const ssize_t got = ::read(file.Get(), bytes.data() + filled, bytes.size() - filled);
            if (got < 0) {
                if (errno == EINTR) continue;
                RaiseErrno(errno, path, true);
            }
            if (got == 0) {
                bytes.resize(filled);
                break;
            }
            filled += static_cast<std::size_t>(got);
        }
    } catch (const std::bad_alloc&) {
        RaiseFileError(errnum::OutOfMemory, std::strerror(ENOMEM), path);
    }
    return bytes;
}

void ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    CheckPathName(path);

    // Write through a symbolic link to the file it names; a dangling link is itself replaced.
    std::string target = path;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        const std::unique_ptr<char, decltype(&std::free)> resolved(
            ::realpath(path.c_str(), nullptr), &std::free);
        if (resolved) target = resolved.get();
    }

    bool replacing = false;
    if (::stat(target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) RaiseErrno(EISDIR, path, false);
        // Renaming over a device or FIFO would destroy the node, not write to it.
        if (!S_ISREG(info.st_mode))
            RaiseFileError(errnum::PathFileAccessError, "not a regular file", path);
        // Renaming needs only the directory's permission; the file's own must refuse too, as
        // it does for any program that opens the file to write it.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            RaiseErrno(errno, path, false);
        replacing = true;
    } else if (errno != ENOENT) {
        RaiseErrno(errno, path, false);
    }

    TemporaryFile temporary = CreateTemporaryBeside(target, path);
    const int fd = temporary.File().Get();
    if (replacing) {
        // Before any byte is written, so the content is never more exposed than the old file's.
        if (info.st_uid != ::geteuid() || info.st_gid != ::getegid())
            (void)::fchown(fd, info.st_uid, info.st_gid);
        if (::fchmod(fd, info.st_mode & 07777) != 0) RaiseErrno(errno, path, false);
    }
    WriteAll(fd, bytes, path);
    if (::fsync(fd) != 0) RaiseErrno(errno, path, false);
    if (temporary.File().Close() != 0) RaiseErrno(errno, path, false);
    if (::rename(temporary.Path().c_str(), target.c_str()) != 0) RaiseErrno(errno, path, false);
    temporary.Committed();
    SyncDirectory(target);
}

bool FileExists(const std::string& path) noexcept {
    if (!IsPathNameUsable(path)) return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool DeleteFile(const std::string& path) noexcept {
    if (!IsPathNameUsable(path)) return false;
    return ::unlink(path.c_str()) == 0;
}

}  // namespace replicor

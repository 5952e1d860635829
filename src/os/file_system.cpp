#include "os/file_system.hpp"

#include <dirent.h>      // stale temporaries in a directory
#include <fcntl.h>       // open, O_TMPFILE, linkat
#include <sys/file.h>    // flock: a live writer's temporary
#include <sys/random.h>  // getrandom: temporary file names
#include <sys/stat.h>    // stat, fchmod
#include <unistd.h>      // read, write, fsync, rename, unlink

#include <algorithm>  // std::min
#include <atomic>     // fallback entropy for temporary names
#include <cerrno>     // errno values
#include <chrono>     // fallback entropy for temporary names
#include <cstdio>     // the /proc path of an unnamed file
#include <cstdlib>    // realpath's buffer
#include <cstring>    // strerror
#include <memory>     // realpath's buffer
#include <new>        // std::bad_alloc
#include <optional>   // the temporary, made in one of two ways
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
    int Release() noexcept { return std::exchange(m_fd, -1); }
    /// Closes now, reporting the result: some file systems report a failed write only here.
    int Close() noexcept { return ::close(std::exchange(m_fd, -1)); }

  private:
    int m_fd;
};

/// The file that becomes the new content: unnamed while it is written where the file system
/// allows (a killed writer then leaves nothing), named beside the target otherwise and for the
/// instant between naming it and renaming it over the target. While it has a name, its writer
/// holds an exclusive flock on it, which is how a later write tells a live writer's temporary
/// from one a dead writer left behind. A named temporary is removed unless it was committed.
class TemporaryFile {
  public:
    explicit TemporaryFile(int fd) noexcept : m_fd(fd) {}
    TemporaryFile(std::string path, int fd) noexcept : m_path(std::move(path)), m_fd(fd) {}
    TemporaryFile(TemporaryFile&& other) noexcept
        : m_path(std::move(other.m_path)), m_fd(other.m_fd.Release()) {
        other.m_path.clear();
    }
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile() {
        if (!m_path.empty() && !m_committed) ::unlink(m_path.c_str());
    }
    bool IsNamed() const noexcept { return !m_path.empty(); }
    const std::string& Path() const noexcept { return m_path; }
    void Name(std::string path) noexcept { m_path = std::move(path); }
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

constexpr char TemporarySuffix[] = ".tmp";
constexpr std::size_t TemporaryDigits = 12;

/// The hidden name of a temporary for `target`: ".<name>.<12 hex digits>.tmp" beside it.
std::string TemporaryName(const std::string& target) {
    // Kept short so that the temporary name fits wherever the target's name does.
    constexpr std::size_t MaxStem = 200;
    static constexpr char Hex[] = "0123456789abcdef";
    std::string name = DirectoryPart(target) + "." + FinalPart(target).substr(0, MaxStem) + ".";
    std::uint64_t random = RandomSuffix();
    for (std::size_t digit = 0; digit < TemporaryDigits; ++digit, random >>= 4)
        name += Hex[random & 0xF];
    return name + TemporarySuffix;
}

/// Whether a directory entry has the form of TemporaryName's names.
bool IsTemporaryName(std::string_view name) noexcept {
    constexpr std::size_t Suffix = sizeof TemporarySuffix - 1;
    // ".", at least one character of the target's name, ".", the digits, the suffix.
    if (name.size() < 3 + TemporaryDigits + Suffix || name[0] != '.') return false;
    if (name.substr(name.size() - Suffix) != TemporarySuffix) return false;
    const std::string_view digits =
        name.substr(name.size() - Suffix - TemporaryDigits, TemporaryDigits);
    if (name[name.size() - Suffix - TemporaryDigits - 1] != '.') return false;
    for (char c : digits)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

int LockRetrying(int fd, int operation) noexcept {
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

/// Whether `name` (relative to `directory`) still names the file open as `fd`.
bool StillNames(int directory, const char* name, int fd) noexcept {
    struct stat named {
    }, open{};
    return ::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

/// Removes the temporaries that writers killed before they finished left in the directory of
/// `target`. A temporary whose flock can be taken has no live writer: a live one holds its lock
/// from before the temporary has a name until it is renamed away. Best effort, never raises.
void RemoveStaleTemporaries(const std::string& target) noexcept {
    const std::string directoryPath = DirectoryPart(target);
    const int directory = OpenRetrying(directoryPath.empty() ? "." : directoryPath.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return;
    DIR* listing = ::fdopendir(directory);
    if (listing == nullptr) {
        ::close(directory);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        if (!IsTemporaryName(entry->d_name)) continue;
        const int fd = ::openat(directory, entry->d_name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            LockRetrying(fd, LOCK_EX | LOCK_NB) == 0 && StillNames(directory, entry->d_name, fd))
            ::unlinkat(directory, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(listing);
}

/// Creates a named temporary beside `target`, locked before anyone could take it for stale.
TemporaryFile CreateNamedTemporary(const std::string& target, const std::string& path) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string name = TemporaryName(target);
        const int fd =
            OpenRetrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) {
            if (errno != EEXIST) RaiseErrno(errno, path, false);
            continue;
        }
        TemporaryFile temporary(fd);
        if (LockRetrying(fd, LOCK_EX) != 0) {
            const int lockError = errno;
            ::unlink(name.c_str());
            RaiseErrno(lockError, path, false);
        }
        // A cleaner may have taken the file for stale between its creation and the lock.
        if (!StillNames(AT_FDCWD, name.c_str(), fd)) continue;
        temporary.Name(std::move(name));
        return temporary;
    }
    RaiseErrno(EEXIST, path, false);
}

/// Creates the file of the new content: unnamed in the directory of `target` where the file
/// system supports it, else named beside it. Raises the error of the creation.
TemporaryFile CreateTemporary(const std::string& target, const std::string& path) {
#ifdef O_TMPFILE
    const std::string directory = DirectoryPart(target);
    const int fd = OpenRetrying(directory.empty() ? "." : directory.c_str(),
                                O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) return TemporaryFile(fd);
    // File systems without unnamed files answer one of these; every other error is the
    // directory's own (no permission, no space, ...) and a named file would meet it too.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
        RaiseErrno(errno, path, false);
    if (errno == ENOENT && !directory.empty()) {
        struct stat info {};
        if (::stat(directory.c_str(), &info) != 0) RaiseErrno(errno, path, false);
    }
#endif
    return CreateNamedTemporary(target, path);
}

/// Gives an unnamed temporary its name beside `target`, locked from its first instant; false
/// when the system cannot link an unnamed file (no /proc), and the content must be written
/// again into a named temporary.
bool NameTemporary(TemporaryFile& temporary, const std::string& target, const std::string& path) {
    const int fd = temporary.File().Get();
    if (LockRetrying(fd, LOCK_EX) != 0) RaiseErrno(errno, path, false);
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string name = TemporaryName(target);
        if (::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temporary.Name(std::move(name));
            return true;
        }
        if (errno == EEXIST) continue;
        if (errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) return false;
        RaiseErrno(errno, path, false);
    }
    RaiseErrno(EEXIST, path, false);
}

/// The file `path` names after following every symbolic link, whether the last one dangles or
/// not (ELOOP past 40 links, as the kernel counts).
std::string FollowLinks(const std::string& path) {
    std::string at = path;
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
        if (hops == 40) RaiseErrno(ELOOP, path, false);
        std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(at.c_str(), link.data(), link.size());
        if (length < 0) RaiseErrno(errno, path, false);
        if (static_cast<std::size_t>(length) >= link.size()) continue;  // grew meanwhile: again
        link.resize(static_cast<std::size_t>(length));
        at = link.empty() || link[0] == '/' ? link : DirectoryPart(at) + link;
    }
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

/// Writes the existing file at `target` in place: its first bytes become `bytes` and it is cut
/// to their length. Not atomic; used only where the directory refuses a new file but the file
/// itself may be written, as the platform's own write would have done.
void WriteInPlace(const std::string& target, std::span<const std::uint8_t> bytes,
                  const std::string& path) {
    Descriptor file(OpenRetrying(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.Get() < 0) RaiseErrno(errno, path, false);
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) RaiseErrno(errno, path, false);
    if (!S_ISREG(info.st_mode))
        RaiseFileError(errnum::PathFileAccessError, "not a regular file", path);
    // Writing first and cutting after keeps the file's blocks: a full disk cannot refuse the
    // bytes that only overwrite old ones.
    WriteAll(file.Get(), bytes, path);
    if (::ftruncate(file.Get(), static_cast<off_t>(bytes.size())) != 0)
        RaiseErrno(errno, path, false);
    // The kernel drops set-user-ID on a write by anyone else; the owner's own write must too.
    if ((info.st_mode & (S_ISUID | S_ISGID)) != 0) (void)::fchmod(file.Get(), info.st_mode & 0777);
    if (::fsync(file.Get()) != 0) RaiseErrno(errno, path, false);
    if (file.Close() != 0) RaiseErrno(errno, path, false);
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

    // A symbolic link is written through to the file it names, which is created when the link
    // dangles.
    const std::string target = FollowLinks(path);
    const std::string directory = DirectoryPart(target);

    bool replacing = false;
    struct stat info {};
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

    RemoveStaleTemporaries(target);
    std::optional<TemporaryFile> created;
    try {
        created.emplace(CreateTemporary(target, path));
    } catch (const Error& e) {
        // A directory that takes no new file cannot hold a replacement; a file it holds that
        // may be written is written in place, as a plain write would.
        if (replacing && e.Number() == errnum::PathFileAccessError &&
            ::faccessat(AT_FDCWD, directory.empty() ? "." : directory.c_str(), W_OK, AT_EACCESS) !=
                0) {
            WriteInPlace(target, bytes, path);
            return;
        }
        throw;
    }
    const auto fill = [&](TemporaryFile& temporary) {
        const int fd = temporary.File().Get();
        if (replacing) {
            // Before any byte is written, so the content is never more exposed than the old
            // file's. Set-user-ID and set-group-ID bits are not carried over: they belonged to
            // the program the old file held, not to whatever bytes replace it.
            if (info.st_uid != ::geteuid() || info.st_gid != ::getegid())
                (void)::fchown(fd, info.st_uid, info.st_gid);
            if (::fchmod(fd, info.st_mode & 0777) != 0) RaiseErrno(errno, path, false);
        }
        WriteAll(fd, bytes, path);
        if (::fsync(fd) != 0) RaiseErrno(errno, path, false);
    };
    fill(*created);
    if (!created->IsNamed() && !NameTemporary(*created, target, path)) {
        created.reset();
        created.emplace(CreateNamedTemporary(target, path));
        fill(*created);
    }
    TemporaryFile& temporary = *created;
    if (::rename(temporary.Path().c_str(), target.c_str()) != 0) RaiseErrno(errno, path, false);
    temporary.Committed();
    // Closing releases the lock; some file systems report a failed write only here, but the
    // new content is in place and was flushed.
    (void)temporary.File().Close();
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

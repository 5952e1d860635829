// Stream files: exact bytes on disk, exact paths, and failures that never cost the old file.
#include <fcntl.h>         // open
#include <grp.h>           // setgroups: a child that gives up root
#include <signal.h>        // SIGXFSZ, SIGKILL
#include <sys/file.h>      // flock: a live writer's temporary
#include <sys/resource.h>  // RLIMIT_FSIZE
#include <sys/stat.h>      // modes, inodes
#include <sys/wait.h>      // waitpid
#include <unistd.h>        // fork, geteuid

#include <gtest/gtest.h>

#include <algorithm>   // sorted listings
#include <cerrno>      // errno values for the mapping table
#include <cstdint>     // bytes
#include <cstdlib>     // getenv, mkdtemp
#include <filesystem>  // scratch directories
#include <fstream>     // raw file access
#include <functional>  // child bodies
#include <memory>      // the control
#include <ostream>     // case names in test output
#include <random>      // kill points
#include <string>      // paths
#include <thread>      // waiting for a kill point
#include <vector>      // bytes, listings

#include "control/control_errors.hpp"
#include "files/stream_files.hpp"
#include "os/file_system.hpp"
#include "reflect/reflection.hpp"
#include "replicor/byte_array.hpp"
#include "replicor/control.hpp"
#include "replicor/error.hpp"

namespace replicor {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

/// Fixed, position-dependent bytes, every value 0..255 present.
Bytes Pattern(std::size_t size, std::uint8_t salt = 0) {
    // The cast keeps the sum modulo 256. Because 7 is odd, any 256 consecutive positions hold each
    // byte value once. The salt shifts the whole sequence, so two patterns of one size differ:
    // salt 0 starts 3, 10, 17 and salt 1 starts 4, 11, 18.
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3 + salt);
    return bytes;
}

void WriteRaw(const std::string& path, const Bytes& bytes) {
    // With trunc, an existing longer file is cut to exactly the new bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

Bytes ReadRaw(const std::string& path) {
    // A file that cannot be opened reads as no bytes at all.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Raises `body`'s Error and returns it; fails the test when nothing or something else is raised.
template <class F>
Error Raised(F&& body) {
    try {
        body();
    } catch (const Error& e) {
        return e;
    }
    // Error(0, "none") only lets the caller's checks run; the test is already marked failed.
    ADD_FAILURE() << "no Error raised";
    return Error(0, "none");
}

class StreamFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // REPLICOR_TEST_TMP, when set and not empty, is the parent of the scratch directories;
        // otherwise the system's temporary directory is used.
        const char* base = std::getenv("REPLICOR_TEST_TMP");
        fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        std::string pattern = (root / "stream_files.XXXXXX").string();
        // mkdtemp replaces the six X characters inside pattern itself, which is why pattern then
        // serves as the path. Each test gets a new directory.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        // Some tests make directories read-only, and entries cannot be removed from a directory
        // without write permission. So every directory gets owner permissions back before removal,
        // and the error_code overloads keep TearDown from raising.
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(m_dir, ignored))
            if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::owner_all, ignored);
        fs::permissions(m_dir, fs::perms::owner_all, ignored);
        fs::remove_all(m_dir, ignored);
    }

    std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }

    /// The names in the scratch directory, sorted; a temporary file left behind shows here.
    std::vector<std::string> Listing(const fs::path& dir) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        // Sorted because directory_iterator gives no fixed order.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> Listing() const { return Listing(m_dir); }

    fs::path m_dir;
    // Held by shared_ptr because InvokeByName is handed the control itself.
    std::shared_ptr<Replicor> m_control = std::make_shared<Replicor>();
};

// --- Round trips: the file holds exactly the elements, the array read back starts at 0.

struct RoundTripCase {
    // Names the case through PrintTo and the instance generator.
    const char* name;
    std::size_t size;
    // The lower bound of the array written; it never reaches the file.
    std::int32_t lower;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class StreamFileRoundTrip : public StreamFilesTest,
                            public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(StreamFileRoundTrip, FileHoldsExactlyTheElementsAndReadsBackFromZero) {
    const RoundTripCase c = GetParam();
    const Bytes bytes = Pattern(c.size);
    const std::string path = PathOf("stream.bin");

    // In LowerBoundFiveNotWritten the array spans indices 5..1004, yet the file holds just the
    // 1000 elements.
    m_control->StreamToFile(ByteArray(bytes, c.lower), path);
    EXPECT_EQ(fs::file_size(path), c.size);
    EXPECT_EQ(ReadRaw(path), bytes);

    const ByteArray back = m_control->StreamFromFile(path);
    // An empty file reads back unallocated, even in AllocatedButEmpty, which wrote an allocated
    // array of no elements.
    if (c.size == 0) {
        EXPECT_FALSE(back.IsAllocated());
    } else {
        ASSERT_TRUE(back.IsAllocated());
        // Whatever bound was written, the array read back starts at 0: NegativeLowerBound writes
        // indices -2..0 and reads back 0..2.
        EXPECT_EQ(back.LBound(), 0);
        EXPECT_EQ(back.UBound(), static_cast<std::int32_t>(c.size) - 1);
        EXPECT_EQ(back.Bytes(), bytes);
    }
    // A successful write leaves no temporary beside the target.
    EXPECT_EQ(Listing(), std::vector<std::string>{"stream.bin"});
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StreamFileRoundTrip,
    ::testing::Values(RoundTripCase{"ThousandBytes", 1000, 0},
                      RoundTripCase{"LowerBoundFiveNotWritten", 1000, 5},
                      RoundTripCase{"NegativeLowerBound", 3, -2}, RoundTripCase{"OneByte", 1, 0},
                      RoundTripCase{"AllocatedButEmpty", 0, 0},
                      RoundTripCase{"SeveralMegabytes", 3 * 1024 * 1024 + 17, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Ten bytes written over 5000 must leave a 10-byte file with no tail of the old bytes.
TEST_F(StreamFilesTest, ShortStreamOverLongerFileLeavesOnlyTheShortStream) {
    const std::string path = PathOf("stream.bin");
    WriteRaw(path, Bytes(5000, 0xAA));
    const Bytes shortStream = Pattern(10, 1);

    m_control->StreamToFile(ByteArray(shortStream), path);

    EXPECT_EQ(ReadRaw(path), shortStream);
    EXPECT_EQ(Listing(), std::vector<std::string>{"stream.bin"});
}

TEST_F(StreamFilesTest, UnallocatedStreamWritesNothing) {
    const std::string existing = PathOf("existing.bin");
    const Bytes old = Pattern(64, 9);
    WriteRaw(existing, old);
    struct stat before {};
    ASSERT_EQ(::stat(existing.c_str(), &before), 0);

    // An unallocated array writes nothing: the existing file keeps its inode and bytes, and
    // missing.bin is never created.
    m_control->StreamToFile(ByteArray(), existing);
    m_control->StreamToFile(ByteArray(), PathOf("missing.bin"));

    struct stat after {};
    ASSERT_EQ(::stat(existing.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadRaw(existing), old);
    EXPECT_EQ(Listing(), std::vector<std::string>{"existing.bin"});
}

TEST_F(StreamFilesTest, MissingFileRaisesFileNotFoundAndCreatesNothing) {
    const std::string path = PathOf("missing.bin");

    const Error e = Raised([&] { m_control->StreamFromFile(path); });

    EXPECT_EQ(e.Number(), errnum::FileNotFound);
    // The description is the platform's text, then the operating system's reason, then the path in
    // parentheses.
    EXPECT_EQ(e.Description(), "File not found: No such file or directory (" + path + ")");
    EXPECT_EQ(e.Source(), ControlErrorSource);
    EXPECT_EQ(e.HelpFile(), "");
    EXPECT_EQ(e.HelpContext(), 0);
    // A failed read creates nothing.
    EXPECT_TRUE(Listing().empty());
}

TEST_F(StreamFilesTest, EmptyFileGivesUnallocatedArray) {
    const std::string path = PathOf("empty.bin");
    WriteRaw(path, {});
    EXPECT_FALSE(m_control->StreamFromFile(path).IsAllocated());
}

TEST_F(StreamFilesTest, WildcardCharactersAreOrdinaryCharacters) {
    const Bytes a1 = Pattern(20, 1), ab = Pattern(30, 2), literal = Pattern(40, 3);
    WriteRaw(PathOf("a1.bin"), a1);
    WriteRaw(PathOf("ab.bin"), ab);

    // Under globbing, a?.bin and a* would match a1.bin and ab.bin; here they name files that do
    // not exist.
    EXPECT_FALSE(files::FileExists(PathOf("a?.bin")));
    EXPECT_FALSE(files::FileExists(PathOf("a*")));
    EXPECT_FALSE(files::DeleteFile(PathOf("a*.bin")));
    EXPECT_EQ(Raised([&] { m_control->StreamFromFile(PathOf("a?.bin")); }).Number(),
              errnum::FileNotFound);

    // Creates a file literally named a*.bin and leaves a1.bin and ab.bin untouched.
    m_control->StreamToFile(ByteArray(literal), PathOf("a*.bin"));

    EXPECT_EQ(Listing(), (std::vector<std::string>{"a*.bin", "a1.bin", "ab.bin"}));
    EXPECT_EQ(ReadRaw(PathOf("a1.bin")), a1);
    EXPECT_EQ(ReadRaw(PathOf("ab.bin")), ab);
    EXPECT_EQ(m_control->StreamFromFile(PathOf("a*.bin")).Bytes(), literal);
    EXPECT_TRUE(files::FileExists(PathOf("a*.bin")));
    EXPECT_TRUE(files::DeleteFile(PathOf("a*.bin")));
    EXPECT_EQ(Listing(), (std::vector<std::string>{"a1.bin", "ab.bin"}));
}

TEST_F(StreamFilesTest, FileExistsAndDeleteFileAnswerForFilesOnly) {
    const std::string file = PathOf("file.bin");
    WriteRaw(file, Pattern(3));
    fs::create_directory(PathOf("sub"));

    EXPECT_FALSE(files::FileExists(""));
    EXPECT_FALSE(files::FileExists(PathOf("sub")));
    EXPECT_FALSE(files::FileExists(PathOf("none.bin")));
    // Cut at its NUL, this path would name file.bin, which exists. The false answer, and the
    // DeleteFile call below that leaves the file in place, show the whole path is refused.
    EXPECT_FALSE(files::FileExists(file + std::string(1, '\0') + "x"));
    EXPECT_TRUE(files::FileExists(file));

    EXPECT_FALSE(files::DeleteFile(""));
    EXPECT_FALSE(files::DeleteFile(PathOf("sub")));
    EXPECT_FALSE(files::DeleteFile(PathOf("none.bin")));
    EXPECT_FALSE(files::DeleteFile(file + std::string(1, '\0') + "x"));
    EXPECT_TRUE(files::DeleteFile(file));
    EXPECT_FALSE(files::FileExists(file));
    EXPECT_EQ(Listing(), std::vector<std::string>{"sub"});
}

// --- What a replacement keeps: permission bits, and a symbolic link's target.

TEST_F(StreamFilesTest, ReplacedFileKeepsItsPermissionBits) {
    const std::string path = PathOf("secret.bin");
    WriteRaw(path, Pattern(100));
    // After replacement, mode 0600 must survive.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);

    m_control->StreamToFile(ByteArray(Pattern(5)), path);

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(StreamFilesTest, NewFileGetsTheUsualModeUnderTheUmask) {
    // Over the usual 0666, umask 027 gives 0640 (0666 & ~0027). The old mask is restored before
    // any check, since the mask belongs to the whole process.
    const mode_t previous = ::umask(027);
    m_control->StreamToFile(ByteArray(Pattern(5)), PathOf("new.bin"));
    ::umask(previous);

    struct stat info {};
    ASSERT_EQ(::stat(PathOf("new.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// Set-user-ID and set-group-ID belonged to the program the old file held, not to new bytes.
TEST_F(StreamFilesTest, ReplacedFileLosesSetUserIdAndSetGroupIdBits) {
    // Set-user-ID (04000), set-group-ID (02000) and sticky (01000) are dropped while the rest
    // stays, so 06711 becomes 0711. The same path is rewritten for each case.
    const struct {
        mode_t before, after;
    } cases[] = {{04755, 0755}, {02750, 0750}, {06711, 0711}, {01644, 0644}};
    for (const auto& c : cases) {
        const std::string path = PathOf("program.bin");
        WriteRaw(path, Pattern(100));
        ASSERT_EQ(::chmod(path.c_str(), c.before), 0);

        m_control->StreamToFile(ByteArray(Pattern(5)), path);

        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // std::oct prints the case's starting mode in octal.
        EXPECT_EQ(info.st_mode & 07777, c.after) << std::oct << c.before;
    }
}

TEST_F(StreamFilesTest, SymbolicLinkIsWrittenThrough) {
    const std::string target = PathOf("target.bin"), link = PathOf("link.bin");
    WriteRaw(target, Pattern(100));
    // The relative target is resolved against the link's directory.
    fs::create_symlink("target.bin", link);
    const Bytes stream = Pattern(7, 5);

    m_control->StreamToFile(ByteArray(stream), link);

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadRaw(target), stream);
    EXPECT_EQ(m_control->StreamFromFile(link).Bytes(), stream);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"link.bin", "target.bin"}));
}

TEST_F(StreamFilesTest, DanglingSymbolicLinkIsWrittenThroughToTheFileItNames) {
    fs::create_directory(PathOf("data"));
    const std::string link = PathOf("link.bin"), hop = PathOf("hop.bin");
    // Here link.bin leads to hop.bin, which leads to data/made.bin, not yet existing. The write
    // follows both links and creates made.bin inside data, which has to exist already.
    fs::create_symlink("hop.bin", link);
    fs::create_symlink("data/made.bin", hop);
    const Bytes stream = Pattern(9, 2);

    m_control->StreamToFile(ByteArray(stream), link);

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(hop));
    EXPECT_EQ(ReadRaw(PathOf("data/made.bin")), stream);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"data", "hop.bin", "link.bin"}));
    EXPECT_EQ(Listing(PathOf("data")), std::vector<std::string>{"made.bin"});
}

TEST_F(StreamFilesTest, SymbolicLinkLoopIsRefused) {
    fs::create_symlink("b.bin", PathOf("a.bin"));
    fs::create_symlink("a.bin", PathOf("b.bin"));
    // The loop is refused as PathFileAccessError, and both links stay as they were.
    EXPECT_EQ(
        Raised([&] { m_control->StreamToFile(ByteArray(Pattern(3)), PathOf("a.bin")); }).Number(),
        errnum::PathFileAccessError);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"a.bin", "b.bin"}));
    // The looping links are removed here rather than left to TearDown, whose is_directory call
    // follows each link.
    fs::remove(PathOf("a.bin"));
    fs::remove(PathOf("b.bin"));
}

// --- Temporaries: a dead writer's are removed by the next write, a live writer's are kept.

TEST_F(StreamFilesTest, NextWriteRemovesTemporariesThatDeadWritersLeft) {
    WriteRaw(PathOf("stream.bin"), Pattern(10));
    WriteRaw(PathOf(".stream.bin.0123456789ab.tmp"), Pattern(100));
    // The write goes to stream.bin, yet this temporary of other.bin is removed as well. Both names
    // have the form .<target>.<12 lowercase hex digits>.tmp, and the upper-case one below does
    // not.
    WriteRaw(PathOf(".other.bin.fedcba987654.tmp"), Pattern(100));
    // Names of another form are not this library's and stay.
    WriteRaw(PathOf(".notes.tmp"), Pattern(1));
    WriteRaw(PathOf(".stream.bin.0123456789AB.tmp"), Pattern(1));

    m_control->StreamToFile(ByteArray(Pattern(20)), PathOf("stream.bin"));

    EXPECT_EQ(ReadRaw(PathOf("stream.bin")), Pattern(20));
    EXPECT_EQ(Listing(), (std::vector<std::string>{".notes.tmp", ".stream.bin.0123456789AB.tmp",
                                                   "stream.bin"}));
}

TEST_F(StreamFilesTest, NextWriteKeepsTheTemporaryOfALiveWriter) {
    const std::string temporary = PathOf(".stream.bin.00000000beef.tmp");
    WriteRaw(temporary, Pattern(100));
    // Through ready the child reports whether it holds the lock, and finish keeps the child, with
    // its lock, alive until the parent has listed.
    int ready[2], finish[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(finish), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        // A writer in the middle of its work holds the lock on its temporary.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CLOEXEC);
        // 'y' only when both the open and the exclusive flock succeeded.
        char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        [[maybe_unused]] auto w = ::write(ready[1], &c, 1);
        // Blocks until the parent writes to finish.
        [[maybe_unused]] auto r = ::read(finish[0], &c, 1);
        ::_exit(0);
    }
    char locked = 0;
    ASSERT_EQ(::read(ready[0], &locked, 1), 1);
    ASSERT_EQ(locked, 'y');

    m_control->StreamToFile(ByteArray(Pattern(20)), PathOf("stream.bin"));
    // The listing is taken while the child still holds the lock.
    const auto during = Listing();
    char done = 'x';
    EXPECT_EQ(::write(finish[1], &done, 1), 1);
    // Waiting for the child's exit ensures its descriptor, and so its lock, are gone before the
    // next write.
    int status = 0;
    ::waitpid(writer, &status, 0);
    for (int fd : {ready[0], ready[1], finish[0], finish[1]})
        ::close(fd);

    EXPECT_EQ(during, (std::vector<std::string>{".stream.bin.00000000beef.tmp", "stream.bin"}));
    // The kept temporary's bytes were not touched either.
    EXPECT_EQ(ReadRaw(temporary), Pattern(100));
    // Once its writer is gone, the next write removes it.
    m_control->StreamToFile(ByteArray(Pattern(21)), PathOf("stream.bin"));
    EXPECT_EQ(Listing(), std::vector<std::string>{"stream.bin"});
}

// Writers killed at points spread over the write: the target is always one whole version, and
// whatever a killed writer left is gone after the next write.
TEST_F(StreamFilesTest, KilledWriterLeavesTargetWholeAndNothingAfterTheNextWrite) {
    const std::string path = PathOf("stream.bin");
    // 8 << 20 is 8,388,608 bytes for each version, and the two versions differ by salt.
    const Bytes first = Pattern(8 << 20, 1), second = Pattern(8 << 20, 2);
    m_control->StreamToFile(ByteArray(first), path);
    // The fixed seed 19 makes the kill delays the same on every run.
    std::mt19937 random(19);
    for (int round = 0; round < 20; ++round) {
        const Bytes& next = round % 2 == 0 ? second : first;
        const pid_t writer = ::fork();
        if (writer == 0) {
            try {
                // The child uses a Replicor of its own; exit code 1 marks a write that raised.
                Replicor().StreamToFile(ByteArray(next), path);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        // The wait is 0 to 40000 microseconds, up to 40 ms, before SIGKILL, so the child may die
        // mid-write or after it finished.
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(random)));
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        // A child that exited before the kill must have finished its write without error.
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0) << "round " << round;
        }

        const Bytes now = ReadRaw(path);
        // However the kill fell, the target must equal exactly one of the two whole versions.
        EXPECT_TRUE(now == first || now == second) << "round " << round << ": torn target";

        const Bytes small = Pattern(10, static_cast<std::uint8_t>(round));
        // A write to another file in the same directory clears whatever the killed writer left, so
        // only the two targets remain.
        m_control->StreamToFile(ByteArray(small), PathOf("other.bin"));
        EXPECT_EQ(Listing(), (std::vector<std::string>{"other.bin", "stream.bin"}))
            << "round " << round;
        // Rewrites the target with the version it holds, through a writer nobody kills.
        m_control->StreamToFile(ByteArray(now), path);
    }
}

// --- Failures: the platform's number, the operating system's reason, the old file whole.

struct FailureCase {
    const char* name;
    std::string (*path)(const fs::path& dir);  // the path the call is given
    // The number StreamToFile must raise for this path.
    std::int32_t writeNumber;
    // The number StreamFromFile must raise for this path.
    std::int32_t readNumber;
    const char* reason;  // the operating system's words in the description
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class StreamFileFailure : public StreamFilesTest,
                          public ::testing::WithParamInterface<FailureCase> {
  protected:
    // file.bin and sub/inner.bin both hold m_old, so each case can check that neither failing call
    // touched them.
    void SetUp() override {
        StreamFilesTest::SetUp();
        WriteRaw(PathOf("file.bin"), m_old);
        fs::create_directory(PathOf("sub"));
        WriteRaw(PathOf("sub/inner.bin"), m_old);
    }
    const Bytes m_old = Pattern(50, 4);
};

TEST_P(StreamFileFailure, RaisesThePlatformErrorAndChangesNothing) {
    const FailureCase c = GetParam();
    const std::string path = c.path(m_dir);
    // Taken before either call, to show that nothing was created or removed.
    const auto before = Listing();

    const Error written = Raised([&] { m_control->StreamToFile(ByteArray(Pattern(10)), path); });
    EXPECT_EQ(written.Number(), c.writeNumber);
    EXPECT_NE(written.Description().find(c.reason), std::string::npos) << written.Description();
    EXPECT_EQ(written.Source(), ControlErrorSource);

    const Error read = Raised([&] { m_control->StreamFromFile(path); });
    EXPECT_EQ(read.Number(), c.readNumber);
    EXPECT_NE(read.Description().find(c.reason), std::string::npos) << read.Description();

    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(Listing(m_dir / "sub"), std::vector<std::string>{"inner.bin"});
    EXPECT_EQ(ReadRaw(PathOf("file.bin")), m_old);
    EXPECT_EQ(ReadRaw(PathOf("sub/inner.bin")), m_old);
}

// Each case names a path that fails for one reason. A missing directory and a file used as a
// directory both give PathNotFound, and a directory gives PathFileAccessError. The empty path and
// the embedded NUL carry the library's own words rather than an operating system message. A name
// of 300 bytes exceeds the 255-byte limit on one name in common Linux file systems and so gives
// ENAMETOOLONG.
INSTANTIATE_TEST_SUITE_P(
    Paths, StreamFileFailure,
    ::testing::Values(
        FailureCase{"MissingDirectory",
                    [](const fs::path& d) { return (d / "nowhere" / "x.bin").string(); },
                    errnum::PathNotFound, errnum::PathNotFound, "No such file or directory"},
        FailureCase{"FileUsedAsDirectory",
                    [](const fs::path& d) { return (d / "file.bin" / "x.bin").string(); },
                    errnum::PathNotFound, errnum::PathNotFound, "Not a directory"},
        FailureCase{"Directory", [](const fs::path& d) { return (d / "sub").string(); },
                    errnum::PathFileAccessError, errnum::PathFileAccessError, "Is a directory"},
        FailureCase{"EmptyPath", [](const fs::path&) { return std::string(); },
                    errnum::BadFileNameOrNumber, errnum::BadFileNameOrNumber, "empty path"},
        FailureCase{"EmbeddedNul",
                    [](const fs::path& d) {
                        // The NUL sits after a name that exists, so the path must be refused
                        // whole.
                        return (d / "file.bin").string() + std::string(1, '\0') + "tail";
                    },
                    errnum::BadFileNameOrNumber, errnum::BadFileNameOrNumber,
                    "embedded NUL character"},
        FailureCase{
            "NameTooLong", [](const fs::path& d) { return (d / std::string(300, 'n')).string(); },
            errnum::BadFileNameOrNumber, errnum::BadFileNameOrNumber, "File name too long"}),
    [](const auto& info) { return std::string(info.param.name); });

/// Runs `body` in a child process (so limits and identities stay there) and returns its exit
/// code.
int InChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // 101 marks any exception escaping body, and _exit leaves the child without running the
        // test framework's exit handlers.
        int code = 100;
        try {
            code = body();
        } catch (...) {
            code = 101;
        }
        ::_exit(code);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    // An exit code keeps only 8 bits, so a child can report an error number only below 256;
    // WEXITSTATUS means something only after WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status));
    return WEXITSTATUS(status);
}

/// The error number a call raised, for a child's exit code (0: nothing raised).
template <class F>
int NumberRaised(F&& body) {
    // Returns 0 when nothing is raised; other exception types escape to InChild, which reports
    // 101.
    try {
        body();
        return 0;
    } catch (const Error& e) {
        return e.Number();
    }
}

TEST_F(StreamFilesTest, WriteFailingPartWayLeavesOldFileAndNoTemporary) {
    const std::string path = PathOf("stream.bin");
    const Bytes old = Pattern(100, 6);
    WriteRaw(path, old);

    const int number = InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, passing the 4096-byte limit makes the write fail with EFBIG, which
        // maps to DiskFull, instead of ending the child. The stream is 10000 bytes.
        const rlimit limit{4096, 4096};
        // 102 means the limit could not be set, which fails the check below.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 102;
        return NumberRaised([&] { m_control->StreamToFile(ByteArray(Pattern(10000)), path); });
    });

    // The old 100 bytes are still whole, and no temporary remains.
    EXPECT_EQ(number, errnum::DiskFull);
    EXPECT_EQ(ReadRaw(path), old);
    EXPECT_EQ(Listing(), std::vector<std::string>{"stream.bin"});
}

TEST_F(StreamFilesTest, FailingWriteOfNewFileLeavesNothing) {
    const int number = InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Writing 5000 bytes against a 1000-byte limit must leave no partial new.bin.
        const rlimit limit{1000, 1000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 102;
        return NumberRaised(
            [&] { m_control->StreamToFile(ByteArray(Pattern(5000)), PathOf("new.bin")); });
    });

    EXPECT_EQ(number, errnum::DiskFull);
    EXPECT_TRUE(Listing().empty());
}

/// Exit code of a child that cannot reach the scratch directory without privileges.
constexpr int Unreachable = 103;

/// Runs `body` in a child that permission bits bind: root passes every check, so a root run
/// becomes the unprivileged user there. `probe` must be reachable, else Unreachable.
int Unprivileged(const std::string& probe, const std::function<int()>& body) {
    // The user and group id this code takes as the unprivileged user.
    constexpr uid_t Nobody = 65534;
    return InChild([&] {
        // Supplementary groups and the group are dropped before the user, because once setuid
        // leaves root the process may no longer change its groups.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0))
            return 102;
        // The probe is checked after privileges are dropped, so a scratch directory that nobody
        // may reach leads to a skip, not a false failure.
        if (!files::FileExists(probe)) return Unreachable;
        return body();
    });
}

TEST_F(StreamFilesTest, ReadOnlyDirectoryRefusesWriteAndKeepsOldFile) {
    const std::string path = PathOf("stream.bin"), unreadable = PathOf("unreadable.bin");
    const Bytes old = Pattern(100, 7);
    WriteRaw(path, old);
    WriteRaw(unreadable, old);
    ASSERT_EQ(::chmod(unreadable.c_str(), 0), 0);
    // The directory becomes read-only only after both files exist. Mode 0 on unreadable.bin lets
    // no unprivileged reader open it.
    ASSERT_EQ(::chmod(m_dir.c_str(), 0555), 0);

    const int result = Unprivileged(path, [&] {
        const int written =
            NumberRaised([&] { m_control->StreamToFile(ByteArray(Pattern(10)), path); });
        const int read = NumberRaised([&] { m_control->StreamFromFile(unreadable); });
        // 0 only when the write and the read are both refused as PathFileAccessError; otherwise
        // 104.
        return written == errnum::PathFileAccessError && read == errnum::PathFileAccessError ? 0
                                                                                             : 104;
    });
    // Write permission comes back before the result is judged, so a skip or failure below still
    // leaves a directory the checks can list.
    ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
    if (result == Unreachable)
        GTEST_SKIP() << "the scratch directory is not reachable unprivileged";

    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadRaw(path), old);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"stream.bin", "unreadable.bin"}));
}

// A directory that takes no new file cannot hold a replacement, but a file in it that the
// caller may write is written in place, as a plain write of the file would.
TEST_F(StreamFilesTest, WritableFileInReadOnlyDirectoryIsWrittenInPlace) {
    const std::string path = PathOf("stream.bin");
    WriteRaw(path, Pattern(100, 7));
    // Mode 0666 lets the unprivileged child write the file even though it cannot create one in the
    // 0555 directory.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_EQ(::chmod(m_dir.c_str(), 0555), 0);

    const Bytes shorter = Pattern(30, 9), longer = Pattern(300, 10);
    // Thirty bytes over 100 and then 300 bytes: an in-place write must both cut the file and grow
    // it.
    const int result = Unprivileged(path, [&] {
        if (NumberRaised([&] { m_control->StreamToFile(ByteArray(shorter), path); }) != 0)
            return 104;
        if (m_control->StreamFromFile(path).Bytes() != shorter) return 105;
        if (NumberRaised([&] { m_control->StreamToFile(ByteArray(longer), path); }) != 0)
            return 106;
        return 0;
    });
    ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
    if (result == Unreachable)
        GTEST_SKIP() << "the scratch directory is not reachable unprivileged";

    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadRaw(path), longer);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The unchanged inode shows the file was written in place, not replaced.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Listing(), std::vector<std::string>{"stream.bin"});
}

TEST_F(StreamFilesTest, ReadOnlyFileIsNotReplacedEvenInWritableDirectory) {
    const std::string path = PathOf("stream.bin");
    const Bytes old = Pattern(100, 8);
    WriteRaw(path, old);
    // The 0777 directory would allow a new file to be put in its place, yet the 0444 file must be
    // refused as a plain write would be.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(m_dir.c_str(), 0777), 0);

    const int result = Unprivileged(path, [&] {
        return NumberRaised([&] { m_control->StreamToFile(ByteArray(Pattern(10)), path); });
    });
    ASSERT_EQ(::chmod(m_dir.c_str(), 0700), 0);
    if (result == Unreachable)
        GTEST_SKIP() << "the scratch directory is not reachable unprivileged";

    EXPECT_EQ(result, errnum::PathFileAccessError);
    EXPECT_EQ(ReadRaw(path), old);
    EXPECT_EQ(Listing(), std::vector<std::string>{"stream.bin"});
}

TEST_F(StreamFilesTest, NonRegularTargetIsRefusedNotReplaced) {
    const std::string fifo = PathOf("pipe");
    // Both calls must refuse the pipe, and it must still be a pipe afterwards.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    EXPECT_EQ(Raised([&] { m_control->StreamToFile(ByteArray(Pattern(3)), fifo); }).Number(),
              errnum::PathFileAccessError);
    EXPECT_EQ(Raised([&] { m_control->StreamFromFile(fifo); }).Number(),
              errnum::PathFileAccessError);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// --- The errno mapping, as documented in the file layer.

struct MappingCase {
    const char* name;
    // The errno handed to FileErrorNumber.
    int errnoValue;
    // Whether the errno came from the file itself rather than from creating it.
    bool fileItself;
    // Chooses x.bin in the scratch directory or nowhere/x.bin, whose directory does not exist.
    bool directoryExists;
    std::int32_t number;
};

void PrintTo(const MappingCase& c, std::ostream* os) {
    *os << c.name;
}

class FileErrorMapping : public StreamFilesTest,
                         public ::testing::WithParamInterface<MappingCase> {};

TEST_P(FileErrorMapping, GivesTheClassicNumber) {
    const MappingCase c = GetParam();
    // ENOENT maps by the flags: on the file itself with its directory present it gives
    // FileNotFound. With the directory missing, or when creating, it gives PathNotFound.
    const std::string path = c.directoryExists ? PathOf("x.bin") : PathOf("nowhere/x.bin");
    EXPECT_EQ(FileErrorNumber(c.errnoValue, path, c.fileItself), c.number);
}

// Only ENOENT is tried in more than one combination of flags; each of the other rows gives one
// errno a single number.
INSTANTIATE_TEST_SUITE_P(
    Errno, FileErrorMapping,
    ::testing::Values(
        MappingCase{"ENOENT_File", ENOENT, true, true, errnum::FileNotFound},
        MappingCase{"ENOENT_File_NoDirectory", ENOENT, true, false, errnum::PathNotFound},
        MappingCase{"ENOENT_Create", ENOENT, false, true, errnum::PathNotFound},
        MappingCase{"ENOTDIR", ENOTDIR, true, true, errnum::PathNotFound},
        MappingCase{"EACCES", EACCES, true, true, errnum::PathFileAccessError},
        MappingCase{"EPERM", EPERM, false, true, errnum::PathFileAccessError},
        MappingCase{"EROFS", EROFS, false, true, errnum::PathFileAccessError},
        MappingCase{"EISDIR", EISDIR, true, true, errnum::PathFileAccessError},
        MappingCase{"ENOSPC", ENOSPC, false, true, errnum::DiskFull},
        MappingCase{"EDQUOT", EDQUOT, false, true, errnum::DiskFull},
        MappingCase{"EFBIG", EFBIG, false, true, errnum::DiskFull},
        MappingCase{"ENAMETOOLONG", ENAMETOOLONG, true, true, errnum::BadFileNameOrNumber},
        MappingCase{"EMFILE", EMFILE, true, true, errnum::TooManyFiles},
        MappingCase{"ENFILE", ENFILE, true, true, errnum::TooManyFiles},
        MappingCase{"EIO", EIO, true, true, errnum::DeviceIoError},
        MappingCase{"ENOMEM", ENOMEM, true, true, errnum::OutOfMemory}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Late-bound calls reach the same methods.

TEST_F(StreamFilesTest, InvokeByNameReachesStreamToFileAndStreamFromFile) {
    const std::string path = PathOf("late.bin");
    const Bytes bytes = Pattern(33, 8);
    // The late-bound call gets the array as a Variant with lower bound 5, and the read below
    // returns it with lower bound 0.
    std::vector<Variant> writeArgs{ByteArray(bytes, 5).ToVariant(), Variant(path)};
    reflect::InvokeByName(m_control, "StreamToFile", InvokeKind::Function, writeArgs);
    EXPECT_EQ(ReadRaw(path), bytes);

    std::vector<Variant> readArgs{Variant(path)};
    const ByteArray back = ByteArray::FromVariant(
        reflect::InvokeByName(m_control, "StreamFromFile", InvokeKind::Function, readArgs));
    EXPECT_EQ(back, ByteArray(bytes, 0));

    std::vector<Variant> missingArgs{Variant(PathOf("missing.bin"))};
    // An error raised through InvokeByName still reaches the caller as an Error with FileNotFound.
    EXPECT_EQ(Raised([&] {
                  reflect::InvokeByName(m_control, "StreamFromFile", InvokeKind::Function,
                                        missingArgs);
              }).Number(),
              errnum::FileNotFound);
}

}  // namespace
}  // namespace replicor

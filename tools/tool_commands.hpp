#pragma once
// The subcommands of the replicor tool and what they share: reading an input (a file or
// standard input), buffered output, a progress line, and one way of reporting a failure.

#include <cstdint>    // sizes
#include <cstdio>     // FILE
#include <exception>  // failures
#include <string>     // names and messages
#include <string_view>
#include <vector>  // Stream bytes

#include "replicor/byte_array.hpp"

namespace replicor::tool {

/// Exit codes: done, differences found (diff) or bad usage, unreadable input or output (and
/// diff's bad usage), bytes that are not a (whole) Stream.
inline constexpr int ExitOk = 0;
inline constexpr int ExitDiffer = 1;
inline constexpr int ExitUsage = 1;
inline constexpr int ExitDiffUsage = 2;
inline constexpr int ExitUnreadable = 2;
inline constexpr int ExitNotAStream = 3;

/// Prints "replicor: <message>" on standard error (after flushing standard output) and returns
/// `code`.
int Fail(int code, const std::string& message);
/// The one-line text of any failure: a library Error's what() (its description and whatever
/// detail it carries), "out of memory", or the exception's own text.
std::string FailureText(const std::exception& e);

/// An input's bytes and the name to show for it ("-" is standard input).
struct Input {
    std::string name;
    ByteArray bytes;
};
/// Reads `path` (standard input for "-"); a failure becomes the exit code in `code`.
bool ReadInput(const std::string& path, Input& input, int& code);
/// Checks that the bytes are an object Stream; otherwise reports why and sets `code`.
bool CheckIsStream(const Input& input, int& code);

/// Stops Fail from printing (for the fuzz target, which feeds it millions of bad inputs).
void SilenceFailures();

/// Standard output (or a string, `sink`) through one buffer, written in large blocks.
class Output {
  public:
    Output() = default;
    explicit Output(std::string& sink) : m_sink(&sink) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { Flush(); }
    std::string& Buffer() noexcept { return m_buffer; }
    /// Writes the buffer out when it has grown past a block.
    void MaybeFlush() {
        if (m_buffer.size() >= BlockSize) Flush();
    }
    void Flush();

  private:
    static constexpr std::size_t BlockSize = 1 << 16;
    std::string m_buffer;
    std::string* m_sink = nullptr;
};

/// "replicor: inspect 42%" on standard error, for inputs over a few megabytes when standard
/// error is a terminal; cleared when done.
class Progress {
  public:
    Progress(std::string_view what, std::size_t total);
    ~Progress();
    void Update(std::size_t done) {
        if (m_enabled && done >= m_next) Show(done);
    }

  private:
    void Show(std::size_t done);
    std::string m_what;
    std::size_t m_total;
    std::size_t m_next = 0;
    bool m_enabled = false;
    bool m_shown = false;
};

/// `inspect`: the tree as text, levels past `maxDepth` not opened (0: no limit).
int InspectStream(const Input& input, int maxDepth);
/// `dump --json`: the JSON form, flat or nested, into `output`.
int DumpJson(const Input& input, bool nested, Output& output);
/// `validate`: every nested Stream and array of each input; prints one line per file.
int ValidateStream(const Input& input);
/// `diff`: one line per property-level difference.
int DiffStreams(const Input& a, const Input& b);
/// `from-json`: the JSON form back to a Stream file (nothing written on failure).
int StreamFromJson(const Input& json, const std::string& outputPath);
/// The Stream that the JSON form `text` describes; false with a one-line `error` (a JSON path
/// and the reason) when the text is not JSON or not the JSON form, or would lose something.
bool StreamFromJsonText(std::string_view text, std::vector<std::uint8_t>& stream,
                        std::string& error);

}  // namespace replicor::tool

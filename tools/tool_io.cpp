/*
 * Reads a command's input from a file or standard input, checks that it is an object Stream, and
 * turns each failure into one "replicor:" line on standard error plus an exit code the caller
 * returns. Output gathers text in one buffer and hands it to standard output or to a string sink.
 * Progress redraws a percentage on a terminal only when a new whole percent is reached, and erases
 * it when destroyed. SilenceFailures sets a flag that suppresses every later message, while codes
 * are still returned.
 */
#include <unistd.h>  // isatty

#include <cstdio>    // stdin, stdout, stderr
#include <iostream>  // error lines
#include <new>       // std::bad_alloc
#include <vector>

#include "bag/bag_reader.hpp"
#include "replicor/control.hpp"
#include "replicor/error.hpp"
#include "tool_commands.hpp"

namespace replicor::tool {
namespace {

// 4 << 20 is 4 MiB; Progress is enabled only for inputs strictly larger than this.
constexpr std::size_t ProgressThreshold = 4 << 20;
bool failuresSilenced = false;

}  // namespace

void SilenceFailures() {
    failuresSilenced = true;
}

int Fail(int code, const std::string& message) {
    if (failuresSilenced) return code;
    // Writes out earlier buffered output first, so on a shared terminal the error line follows it
    // rather than landing before it.
    std::fflush(stdout);
    std::cerr << "replicor: " << message << '\n';
    return code;
}

std::string FailureText(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return "out of memory";
    return e.what();
}

bool ReadInput(const std::string& path, Input& input, int& code) {
    input.name = path;
    if (path != "-") {
        try {
            input.bytes = Replicor().StreamFromFile(path);
            return true;
        } catch (const Error& e) {
            code = Fail(ExitUnreadable, path + ": " + FailureText(e));
            return false;
        }
    }
    input.name = "(standard input)";
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    // A zero return from fread ends the loop on both end of file and error; ferror tells the two
    // apart.
    if (std::ferror(stdin)) {
        code = Fail(ExitUnreadable, "standard input cannot be read");
        return false;
    }
    input.bytes = ByteArray(std::move(bytes));
    return true;
}

bool CheckIsStream(const Input& input, int& code) {
    Replicor control;
    if (control.IsStream(input.bytes)) return true;
    std::string why;
    if (input.bytes.empty()) {
        why = "not a Stream (it is empty)";
    } else if (control.ObjectTypeName(input.bytes) == "Array") {
        why = "not a Stream (it holds an array stream, not an object)";
    } else {
        why = "not a Stream (truncated, damaged or not written by Replicor)";
        // Where the bytes stop being a bag, when that is why.
        const std::string failure = bag::BagReader::LoadFailure(input.bytes.Span());
        if (!failure.empty()) why += ": " + failure;
    }
    code = Fail(ExitNotAStream, input.name + ": " + why);
    return false;
}

void Output::Flush() {
    if (m_sink != nullptr) {
        m_sink->append(m_buffer);
    } else if (!m_buffer.empty()) {
        std::fwrite(m_buffer.data(), 1, m_buffer.size(), stdout);
    }
    m_buffer.clear();
}

Progress::Progress(std::string_view what, std::size_t total)
    : m_what(what),
      m_total(total),
      m_enabled(total > ProgressThreshold && isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
    if (m_shown) std::fputs("\r\033[K", stderr);
}

void Progress::Show(std::size_t done) {
    const unsigned percent = static_cast<unsigned>(done * 100 / m_total);
    std::fprintf(stderr, "\rreplicor: %s %u%%", m_what.c_str(), percent);
    m_shown = true;
    // Sets the next redraw point: with a total of 10,000,000 and done at 4,321,000, percent is 43
    // and m_next becomes 4,400,000, so Update does nothing until then.
    m_next = (static_cast<std::size_t>(percent) + 1) * m_total / 100;
}

}  // namespace replicor::tool

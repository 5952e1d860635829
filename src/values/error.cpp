/*
 * Maps error numbers to their standard messages and builds Error exceptions. Each Error caches a
 * what-text that joins the description, an optional detail and the number. RaiseError throws an
 * Error that carries the standard message for its number.
 */
#include "replicor/error.hpp"

#include <utility>  // std::move

namespace replicor {

// Any number not listed, including application-defined numbers, falls through to the generic
// application-defined text.
std::string_view StandardErrorText(std::int32_t number) noexcept {
    switch (number) {
        case errnum::InvalidProcedureCall:
            return "Invalid procedure call or argument";
        case errnum::Overflow:
            return "Overflow";
        case errnum::OutOfMemory:
            return "Out of memory";
        case errnum::SubscriptOutOfRange:
            return "Subscript out of range";
        case errnum::DivisionByZero:
            return "Division by zero";
        case errnum::TypeMismatch:
            return "Type mismatch";
        case errnum::OutOfStackSpace:
            return "Out of stack space";
        case errnum::BadFileNameOrNumber:
            return "Bad file name or number";
        case errnum::FileNotFound:
            return "File not found";
        case errnum::BadFileMode:
            return "Bad file mode";
        case errnum::DeviceIoError:
            return "Device I/O error";
        case errnum::DiskFull:
            return "Disk full";
        case errnum::InputPastEndOfFile:
            return "Input past end of file";
        case errnum::TooManyFiles:
            return "Too many files";
        case errnum::PermissionDenied:
            return "Permission denied";
        case errnum::PathFileAccessError:
            return "Path/File access error";
        case errnum::PathNotFound:
            return "Path not found";
        case errnum::ObjectNotSet:
            return "Object variable or With block variable not set";
        case errnum::InvalidUseOfNull:
            return "Invalid use of Null";
        case errnum::InvalidPropertyValue:
            return "Invalid property value";
        case errnum::CannotCreateObject:
            return "ActiveX component can't create object";
        case errnum::ObjectDoesNotSupport:
            return "Object doesn't support this property or method";
        case errnum::WrongArguments:
            return "Wrong number of arguments or invalid property assignment";
        default:
            return "Application-defined or object-defined error";
    }
}

namespace {
// The detail, when present, follows a colon. For example, description "Overflow", detail "row 3"
// and number n give "Overflow: row 3 (Error n)".
std::string ComposeWhat(const std::string& description, const std::string& detail,
                        std::int32_t number) {
    std::string what = description;
    if (!detail.empty()) what += ": " + detail;
    return what + " (Error " + std::to_string(number) + ")";
}
}  // namespace

// Delegates with the standard message for the number as the description.
Error::Error(std::int32_t number) : Error(number, std::string(StandardErrorText(number))) {}

// The what-text is composed once here and cached in m_what; only SetDetail recomputes it
// afterwards.
Error::Error(std::int32_t number, std::string description, std::string source, std::string helpFile,
             std::int32_t helpContext)
    : m_number(number),
      m_description(std::move(description)),
      m_source(std::move(source)),
      m_helpFile(std::move(helpFile)),
      m_helpContext(helpContext),
      m_what(ComposeWhat(m_description, m_detail, m_number)) {}

// Recomposes the cached text so that it includes the new detail.
void Error::SetDetail(std::string detail) {
    m_detail = std::move(detail);
    m_what = ComposeWhat(m_description, m_detail, m_number);
}

// Keeps the first source recorded; a call on an Error that already has a source changes nothing.
void Error::SetSourceIfEmpty(std::string_view source) {
    if (m_source.empty()) m_source = source;
}

// Never returns normally: it always throws an Error built from the number alone, carrying the
// standard message.
void RaiseError(std::int32_t number) {
    throw Error(number);
}

}  // namespace replicor

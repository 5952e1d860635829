#pragma once
// The one exception type of the library: a numbered error as the platform raises it.

#include <cstdint>    // std::int32_t
#include <exception>  // std::exception
#include <string>     // descriptions, sources, help files
#include <string_view>

#include "replicor/export.hpp"

namespace replicor {

/// The platform's classic error numbers that this library raises.
namespace errnum {
inline constexpr std::int32_t InvalidProcedureCall = 5;
inline constexpr std::int32_t Overflow = 6;
inline constexpr std::int32_t OutOfMemory = 7;
inline constexpr std::int32_t SubscriptOutOfRange = 9;
inline constexpr std::int32_t DivisionByZero = 11;
inline constexpr std::int32_t TypeMismatch = 13;
inline constexpr std::int32_t OutOfStackSpace = 28;
inline constexpr std::int32_t BadFileNameOrNumber = 52;
inline constexpr std::int32_t FileNotFound = 53;
inline constexpr std::int32_t BadFileMode = 54;
inline constexpr std::int32_t DeviceIoError = 57;
inline constexpr std::int32_t DiskFull = 61;
inline constexpr std::int32_t InputPastEndOfFile = 62;
inline constexpr std::int32_t TooManyFiles = 67;
inline constexpr std::int32_t PermissionDenied = 70;
inline constexpr std::int32_t PathFileAccessError = 75;
inline constexpr std::int32_t PathNotFound = 76;
inline constexpr std::int32_t ObjectNotSet = 91;
inline constexpr std::int32_t InvalidUseOfNull = 94;
inline constexpr std::int32_t InvalidPropertyValue = 380;
inline constexpr std::int32_t CannotCreateObject = 429;
inline constexpr std::int32_t ObjectDoesNotSupport = 438;
inline constexpr std::int32_t WrongArguments = 450;
}  // namespace errnum

/// The platform's standard text for an error number ("Overflow", "Type mismatch", ...);
/// "Application-defined or object-defined error" for a number it does not know.
REPLICOR_API std::string_view StandardErrorText(std::int32_t number) noexcept;

/// A raised error: number, source, description, help file and help context.
class REPLICOR_API Error : public std::exception {
  public:
    /// An error with the platform's standard text for its number.
    explicit Error(std::int32_t number);
    Error(std::int32_t number, std::string description, std::string source = {},
          std::string helpFile = {}, std::int32_t helpContext = 0);

    std::int32_t Number() const noexcept { return m_number; }
    const std::string& Source() const noexcept { return m_source; }
    const std::string& Description() const noexcept { return m_description; }
    const std::string& HelpFile() const noexcept { return m_helpFile; }
    std::int32_t HelpContext() const noexcept { return m_helpContext; }
    /// What the library knows beyond the platform's text: the class, server, property path,
    /// reason or byte offset behind the error; empty when there is nothing to add.
    const std::string& Detail() const noexcept { return m_detail; }

    /// Sets the detail (and with it what()); Number() and Description() stay as they are.
    void SetDetail(std::string detail);

    /// Gives the error a source when it has none yet (the control's default source).
    void SetSourceIfEmpty(std::string_view source);

    /// "Description (Error N)", or "Description: detail (Error N)" when there is a detail.
    const char* what() const noexcept override { return m_what.c_str(); }

  private:
    std::int32_t m_number;
    std::string m_description;
    std::string m_source;
    std::string m_helpFile;
    std::int32_t m_helpContext;
    std::string m_detail;
    std::string m_what;
};

/// Raises error `number` with the platform's standard text.
[[noreturn]] REPLICOR_API void RaiseError(std::int32_t number);

}  // namespace replicor

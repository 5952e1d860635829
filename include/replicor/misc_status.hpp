#pragma once
// The OLE miscellaneous status bits the control registers with its container.

#include <cstdint>  // the bit set

namespace replicor {

/// The standard miscellaneous status bits a control reports to its container.
namespace misc_status {
/// The container recomposes the control's presentation when the control is resized.
inline constexpr std::uint32_t RecomposeOnResize = 0x1;
/// The control cannot be linked to from inside a compound document.
inline constexpr std::uint32_t CantLinkInside = 0x10;
/// The control activates in place without opening a window of its own.
inline constexpr std::uint32_t InsideOut = 0x80;
/// The control is active whenever it is visible.
inline constexpr std::uint32_t ActivateWhenVisible = 0x100;
/// The container keeps the control hidden while the host program runs.
inline constexpr std::uint32_t InvisibleAtRuntime = 0x400;
/// The control never takes user-interface activation, so it never takes the focus.
inline constexpr std::uint32_t NoUiActivate = 0x4000;
/// The container hands the control its site before initialising or loading it.
inline constexpr std::uint32_t SetClientSiteFirst = 0x20000;
}  // namespace misc_status

/// The bits Replicor registers: a run-time-invisible control that is never UI-activated.
inline constexpr std::uint32_t ReplicorMiscStatus =
    misc_status::RecomposeOnResize | misc_status::CantLinkInside | misc_status::InsideOut |
    misc_status::ActivateWhenVisible | misc_status::InvisibleAtRuntime | misc_status::NoUiActivate |
    misc_status::SetClientSiteFirst;
static_assert(ReplicorMiscStatus == 0x24591);

}  // namespace replicor

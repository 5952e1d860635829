#pragma once
// Peak heap use of a stretch of code: every operator new and malloc-free pair of this program
// is counted, so a library's peak is what it held at once, not what the system reports.

#include <cstddef>  // std::size_t

namespace peers {

/// Starts a measurement: the peak is reset to what is held now.
void ResetPeak();
/// Bytes held at the highest point since ResetPeak, above what was held then.
std::size_t PeakSinceReset();

}  // namespace peers

// The control's Stream-file methods. The file layer's error reaches the host as raised, with the
// control's default source as the platform gives every error raised without one.
#include "control/control_errors.hpp"
#include "files/stream_files.hpp"
#include "replicor/control.hpp"

namespace replicor {

void Replicor::StreamToFile(const ByteArray& Stream, const std::string& FilePath) {
    WithControlSource([&] { files::StreamToFile(Stream, FilePath); });
}

ByteArray Replicor::StreamFromFile(const std::string& FilePath) {
    return WithControlSource([&] { return files::StreamFromFile(FilePath); });
}

}  // namespace replicor

// StreamFromObject: the checks around the object writer's walk.

#include <algorithm>    // std::min
#include <cstddef>      // std::size_t
#include <cstdint>      // the Stream's bytes
#include <new>          // std::bad_alloc
#include <string>       // class names
#include <string_view>  // the server name
#include <utility>      // std::move
#include <vector>       // the Stream's bytes

#include "bag/bag_writer.hpp"
#include "control/control_errors.hpp"
#include "reflect/reflection.hpp"
#include "replicor/control.hpp"
#include "stream/object_writer.hpp"
#include "walk/deep_stack.hpp"
#include "walk/run_context.hpp"

namespace replicor {
namespace {

bool IsBlank(std::string_view text) noexcept {
    return text.find_first_not_of(' ') == std::string_view::npos;
}

// Hosts tend to write graphs of much the same size again and again (a document saved after each
// edit). Reserving what this thread wrote last makes such a Stream grow in place instead of
// being copied at every doubling; pages reserved but never written cost no memory, and a Stream
// that comes out much smaller than the guess gives the rest back. The guess is capped so that
// one huge Stream does not make every later small one ask for a huge block.
constexpr std::size_t MaxSizeGuess = std::size_t{256} << 20;
thread_local std::size_t t_lastStreamSize = 0;

// Returns the number of bytes reserved on the strength of the guess. The writer asks for room
// by the block before it knows how much of it a block uses; the slack keeps the last block of a
// Stream as long as the previous one from doubling the buffer.
std::size_t ReserveGuess(std::vector<std::uint8_t>& bytes) noexcept {
    const std::size_t last = std::min(t_lastStreamSize, MaxSizeGuess);
    const std::size_t guess = last == 0 ? 0 : last + last / 64 + (std::size_t{64} << 10);
    try {
        bytes.reserve(guess);
    } catch (const std::bad_alloc&) {
        return 0;  // only a guess: the writer grows the buffer as it needs
    }
    return guess;
}

void KeepSize(std::vector<std::uint8_t>& bytes, std::size_t guess) {
    t_lastStreamSize = bytes.size();
    // Room left over from ordinary growth stays, as it always has; a guess far too big does not.
    if (bytes.capacity() == guess && guess - bytes.size() > bytes.size() / 4 + 4096)
        bytes.shrink_to_fit();
}

}  // namespace

ByteArray Replicor::StreamFromObject(const ObjectRef& SourceObject) {
    return WithControlSource([&] {
        if (IsBlank(m_ObjectServerName)) RaiseControlError(errnum::ObjectServerNameNotSpecified);

        // A source whose class name cannot be read counts as one the server cannot make.
        ProcessingStatus runStatus = status::ClassProblem;
        std::string why;
        RunStep([&] {
            runStatus = reflect::CheckClassByName(
                m_ObjectServerName, SourceObject ? SourceObject->ClassName() : "Nothing", &why);
        });

        RunContext context(*this, ProblemOperation::Write);
        RootObjectScope root(context, SourceObject);
        std::vector<std::uint8_t> result;
        if (runStatus != status::Ok) {
            std::string className;
            RunStep([&] { className = SourceObject->ClassName(); });
            context.NoteRootClassProblem(className, why);
            RunStep([&] { context.RaiseRootProblem(runStatus); });
        } else {
            result = RunDeep([&] {
                ObjectRef source = SourceObject;
                std::vector<std::uint8_t> bytes;
                const std::size_t guess = ReserveGuess(bytes);
                bag::BagWriter bag(bytes);
                stream::ObjectWriter writer(context);
                writer.WriteObjectStream(source, source, runStatus, bag);
                bag.Finish();
                KeepSize(bytes, guess);
                return bytes;
            });
        }
        RaiseForStatus(runStatus, context.StatusDetail(runStatus));
        return ByteArray(std::move(result));
    });
}

}  // namespace replicor

// StreamFromObject: the checks around the object writer's walk.

#include <cstdint>      // the Stream's bytes
#include <string_view>  // the server name
#include <utility>      // std::move
#include <vector>       // the Stream's bytes

#include "control/errors.hpp"
#include "control/run_context.hpp"
#include "platform/bag_writer.hpp"
#include "platform/deep_stack.hpp"
#include "reflect/reflection.hpp"
#include "replicor/control.hpp"
#include "stream/object_writer.hpp"

namespace replicor {
namespace {

bool IsBlank(std::string_view text) noexcept {
    return text.find_first_not_of(' ') == std::string_view::npos;
}

}  // namespace

ByteArray Replicor::StreamFromObject(const ObjectRef& SourceObject) {
    return WithControlSource([&] {
        if (IsBlank(m_ObjectServerName)) RaiseControlError(errnum::ObjectServerNameNotSpecified);

        // A source whose class name cannot be read counts as one the server cannot make.
        ProcessingStatus runStatus = status::ClassProblem;
        RunStep([&] {
            runStatus = reflect::CheckClassByName(
                m_ObjectServerName, SourceObject ? SourceObject->ClassName() : "Nothing");
        });

        RunContext context(*this);
        RootObjectScope root(context, SourceObject);
        std::vector<std::uint8_t> result;
        if (runStatus != status::Ok) {
            RunStep([&] { context.RaiseRootProblem(runStatus); });
        } else {
            result = RunDeep([&] {
                ObjectRef source = SourceObject;
                std::vector<std::uint8_t> bytes;
                bag::BagWriter bag(bytes);
                stream::ObjectWriter writer(context);
                writer.WriteObjectStream(source, source, runStatus, bag);
                bag.Finish();
                return bytes;
            });
        }
        RaiseForStatus(runStatus);
        return ByteArray(std::move(result));
    });
}

}  // namespace replicor

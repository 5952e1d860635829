// ObjectFromStream: the checks of the public method around the object reader.

#include <string>  // class names

#include "control/control_errors.hpp"
#include "reflect/reflection.hpp"
#include "replicor/control.hpp"
#include "stream/envelope.hpp"
#include "stream/object_reader.hpp"
#include "walk/deep_stack.hpp"
#include "walk/run_context.hpp"

namespace replicor {
namespace {

bool IsBlank(const std::string& text) noexcept {
    return text.find_first_not_of(' ') == std::string::npos;
}

}  // namespace

ObjectRef Replicor::ObjectFromStream(const ByteArray& Stream) {
    return WithControlSource([&]() -> ObjectRef {
        ProcessingStatus status = status::Ok;
        ObjectRef result;
        // The Stream test comes first, so a non-Stream is refused even without a server name.
        if (!IsStream(Stream)) {
            status = status::NotAStream;
        } else {
            if (IsBlank(m_ObjectServerName))
                RaiseControlError(errnum::ObjectServerNameNotSpecified);
            const std::string className = ReadObjectTypeName(Stream.Span());
            if (className == "Nothing") return nullptr;

            RunContext context(*this);
            // Released now, set to the new root by the reader, released again at the end.
            RootObjectScope root(context, nullptr);
            const ProcessingStatus check = reflect::CheckClassByName(m_ObjectServerName, className);
            if (check != status::Ok) {
                context.RaiseRootProblem(check);
                status = check;
            } else {
                stream::ObjectReader reader(context);
                ObjectRef parent;
                RunDeep(
                    [&] { reader.ReadObjectStream(Stream.Span(), result, parent, true, status); });
            }
        }
        // Raised only now, after every object of the graph has been read.
        RaiseForStatus(status);
        return result;
    });
}

}  // namespace replicor

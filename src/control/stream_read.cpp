// ObjectFromStream: the checks of the public method around the object reader.

#include <span>    // the bytes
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

// Why bytes are not an object Stream, in the loader's words where the bag itself is damaged.
std::string NotAStreamReason(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return "no bytes";
    if (!CanLoadPropertyBag(bytes)) return stream::LoaderReason(bytes);
    switch (GetStreamKind(bytes)) {
        case StreamKindArray:
            return "an array stream, not an object stream";
        default:
            return "no object stream descriptor";
    }
}

}  // namespace

ObjectRef Replicor::ObjectFromStream(const ByteArray& Stream) {
    return WithControlSource([&]() -> ObjectRef {
        ProcessingStatus status = status::Ok;
        std::string detail;
        ObjectRef result;
        // The Stream test comes first, so a non-Stream is refused even without a server name.
        if (!IsStream(Stream)) {
            status = status::NotAStream;
            detail = NotAStreamReason(Stream.Span());
        } else {
            if (IsBlank(m_ObjectServerName))
                RaiseControlError(errnum::ObjectServerNameNotSpecified);
            const std::string className = ReadObjectTypeName(Stream.Span());
            if (className == "Nothing") return nullptr;

            RunContext context(*this, ProblemOperation::Read);
            // Released now, set to the new root by the reader, released again at the end.
            RootObjectScope root(context, nullptr);
            std::string why;
            const ProcessingStatus check =
                reflect::CheckClassByName(m_ObjectServerName, className, &why);
            if (check != status::Ok) {
                context.NoteRootClassProblem(className, why);
                context.RaiseRootProblem(check);
                status = check;
            } else {
                stream::ObjectReader reader(context);
                ObjectRef parent;
                RunDeep(
                    [&] { reader.ReadObjectStream(Stream.Span(), result, parent, true, status); });
            }
            detail = context.StatusDetail(status);
        }
        // Raised only now, after every object of the graph has been read.
        RaiseForStatus(status, detail);
        return result;
    });
}

}  // namespace replicor

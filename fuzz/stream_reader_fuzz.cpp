// Fuzzes the Stream reader: IsStream, ObjectTypeName and ObjectFromStream on arbitrary bytes,
// with the shared test server registered. Besides the sanitizers' findings, it stops on any
// broken promise: an inspection that raises, an error other than the reader's own, a non-Stream
// that is not refused with 602, an object that cannot be written back.
//
// A Stream with references may rebuild a graph with cycles, which shared pointers never release
// by themselves: the target takes every graph apart afterwards, so that a leak it reports is the
// reader's own.

#include <cstddef>        // std::size_t
#include <cstdint>        // std::uint8_t
#include <cstdio>         // the finding's message
#include <cstdlib>        // std::abort
#include <span>           // the input
#include <string>         // type names
#include <unordered_set>  // objects taken apart
#include <vector>         // objects still to take apart

#include "replicor/control.hpp"
#include "replicor/error.hpp"
#include "support/test_server.hpp"

namespace {

[[noreturn]] void Finding(const char* what, int number = 0) {
    std::fprintf(stderr, "stream_reader_fuzz: %s (%d)\n", what, number);
    std::abort();
}

bool IsReaderError(int number) {
    return number == 600 || number == 601 || number == 602 || number == 28;
}

// Every object that `value` holds, in arrays at any depth too.
void CollectObjects(const replicor::Variant& value, std::vector<replicor::ObjectRef>& out) {
    if (value.IsObject()) {
        if (value.Get<replicor::ObjectRef>()) out.push_back(value.Get<replicor::ObjectRef>());
        return;
    }
    if (!value.IsArray()) return;
    const replicor::SafeArray& array = value.Array();
    if (array.ElementType() == replicor::vt::Object) {
        for (const replicor::ObjectRef& o : array.Elements<replicor::ObjectRef>())
            if (o) out.push_back(o);
    } else if (array.ElementType() == replicor::vt::Variant) {
        for (const replicor::Variant& v : array.Elements<replicor::Variant>())
            CollectObjects(v, out);
    }
}

// Empties every object, array and Variant property of every object reachable from `root`
// through the late-bound interface, so that no cycle keeps the graph alive.
void TakeApart(const replicor::ObjectRef& root) {
    using replicor::InvokeKind;
    std::vector<replicor::ObjectRef> pending{root};
    std::unordered_set<const replicor::Object*> seen;
    while (!pending.empty()) {
        const replicor::ObjectRef object = std::move(pending.back());
        pending.pop_back();
        if (!object || !seen.insert(object.get()).second) continue;
        for (const replicor::MemberInfo& member : object->GetTypeInfo().Members()) {
            try {
                if (member.kind == InvokeKind::PropertyGet) {
                    CollectObjects(object->InvokeMember(member, {}), pending);
                } else if (member.kind == InvokeKind::PropertySet) {
                    replicor::Variant nothing{replicor::ObjectRef()};
                    object->InvokeMember(member, std::span<replicor::Variant>(&nothing, 1));
                } else if (member.kind == InvokeKind::PropertyLet &&
                           ((member.type & replicor::vt::Array) != 0 ||
                            member.type == replicor::vt::Variant)) {
                    replicor::Variant empty;
                    if ((member.type & replicor::vt::Array) != 0)
                        empty =
                            replicor::Variant(replicor::SafeArray(static_cast<replicor::VarType>(
                                (member.type & 255) == 0 ? replicor::vt::Variant
                                                         : member.type & 255)));
                    object->InvokeMember(member, std::span<replicor::Variant>(&empty, 1));
                }
            } catch (...) {
                // A member that refuses keeps what it holds; the test server's members that
                // refuse hold no objects.
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = (testserver::RegisterTestServers(), true);
    (void)registered;

    const replicor::ByteArray stream(std::span<const std::uint8_t>(data, size));
    replicor::Replicor control;
    control.ObjectServerName(testserver::ServerName);
    // The settings vary with the input, so each shape of input meets every combination.
    const unsigned mode = size % 8;
    control.RecursionAllowed((mode & 1) == 0);
    control.RaiseRecursionCheckEvent((mode & 2) != 0);
    control.ProblemsNotification((mode & 4) != 0 ? 1 : 0);
    int raised = 0;
    control.OnRecursionCheck([&raised](replicor::ObjectRef&, replicor::ObjectRef&,
                                       replicor::ObjectRef&, std::string property, bool& cancel,
                                       std::int16_t) {
        // Cancel now and then, so that cancelled properties are part of the search too.
        cancel = cancel || (++raised % 5 == 0 && !property.empty());
    });

    const bool isStream = control.IsStream(stream);
    const std::string typeName = control.ObjectTypeName(stream);
    // Bytes that are not an object Stream have no type name, unless they hold an array.
    if (!isStream && !typeName.empty() && typeName != "Array")
        Finding("a non-Stream with a type name");

    replicor::ObjectRef object;
    try {
        object = control.ObjectFromStream(stream);
        if (!isStream) Finding("a non-Stream was read");
    } catch (const replicor::Error& e) {
        if (!IsReaderError(e.Number())) Finding("an error the reader never raises", e.Number());
        if (!isStream && e.Number() != 602)
            Finding("a non-Stream not refused with 602", e.Number());
    } catch (...) {
        Finding("an exception that is not a replicor::Error");
    }

    if (object) {
        // Whatever was read can be written again. References may have made a graph where
        // many paths meet, or cycles, which only a tracking walk takes in linear time.
        control.RecursionAllowed(true);
        control.ProblemsNotification(0);
        control.TrackObjects(true);
        try {
            const replicor::ByteArray again = control.StreamFromObject(object);
            if (!control.IsStream(again)) Finding("a rebuilt object wrote no Stream");
        } catch (const replicor::Error& e) {
            if (e.Number() != 28) Finding("a rebuilt object could not be written", e.Number());
        }
        TakeApart(object);
    }
    return 0;
}

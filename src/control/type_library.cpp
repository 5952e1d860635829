/*
 * Builds the runtime descriptions of the Replicor control: a dispatch interface whose entries
 * carry a name, invoke kind, result type, argument count, dispatch id, help text and an invoker,
 * and an event interface with the single RecursionCheck entry. Each invoker casts the called
 * object to Replicor, converts the incoming Variants and wraps the result back into a Variant.
 * Both interfaces are built once, on first use, and kept in function-local statics.
 * MemberParameters recognises an entry by its address inside those statics, so it only answers for
 * references taken from these interfaces, never for copies. The ProblemsNotification enumeration
 * is described from a constant table.
 */
#include "replicor/type_library.hpp"

#include <array>    // the tables
#include <string>   // help strings
#include <utility>  // std::move
#include <vector>   // members

#include "control/control_errors.hpp"
#include "replicor/byte_array.hpp"
#include "replicor/change_type.hpp"
#include "replicor/control.hpp"

namespace replicor {
namespace {

// The array flag combined with the Byte element type; it is the declared type of every Stream
// result and Stream or byte-array parameter.
constexpr VarType ByteArrayType = vt::Array | vt::Byte;

// The parameter tables have static storage, so the spans MemberParameters returns stay valid for
// the whole run; each table lists its parameters in the order the invoker reads a[0], a[1].
constexpr std::array<ParameterInfo, 1> SourceObjectParameter{{{"SourceObject", vt::Object, true}}};
constexpr std::array<ParameterInfo, 1> StreamParameter{{{"Stream", ByteArrayType, true}}};
constexpr std::array<ParameterInfo, 2> StreamToFileParameters{
    {{"Stream", ByteArrayType, true}, {"FilePath", vt::String, false}}};
constexpr std::array<ParameterInfo, 1> FilePathParameter{{{"FilePath", vt::String, false}}};
constexpr std::array<ParameterInfo, 1> ByteArrayParameter{{{"ByteArray", ByteArrayType, true}}};
// The order is the order in which the walkers pass RecursionCheck's arguments (root, parent,
// current object, property name, cancel flag, error status), and the count matches the event
// entry's argument count of 6.
constexpr std::array<ParameterInfo, 6> RecursionCheckParameters{{
    {"RootObject", vt::Object, true},
    {"ParentObject", vt::Object, true},
    {"CurrentObject", vt::Object, true},
    {"CurrentObjectProperty", vt::String, false},
    {"Cancel", vt::Boolean, true},
    {"ErrorStatus", vt::Integer, false},
}};

// Pairs each constant's name with its value for the enumeration description; the walkers compare
// the ProblemsNotification setting against OnSubobjectProblem.
constexpr std::array<EnumConstant, 2> ProblemsNotificationValues{{
    {"SourceObjectOnly", SourceObjectOnly},
    {"OnSubobjectProblem", OnSubobjectProblem},
}};

// Every invoker goes through here, so calling any member on an object that is not a Replicor
// reaches RaiseError with ObjectDoesNotSupport.
Replicor& Control(Object& self) {
    auto* control = dynamic_cast<Replicor*>(&self);
    if (control == nullptr) RaiseError(errnum::ObjectDoesNotSupport);
    return *control;
}

// A let's value is its last argument.
Variant& Assigned(std::span<Variant> args) {
    // The caller must pass at least one argument, because back on an empty span is undefined.
    return args.back();
}

// Lets each interface entry be written as one brace list in declaration order; Member then copies
// it field by field into a MemberInfo.
struct Entry {
    const char* name;
    InvokeKind kind;
    VarType type;
    int argCount;
    std::int32_t dispId;
    const char* helpString;
    std::int32_t helpContext;
    MemberInvoker invoke;
};

// Every field is copied as it is except the invoker, which is moved, so the lambda's callable is
// transferred rather than duplicated.
MemberInfo Member(Entry e) {
    MemberInfo m;
    m.name = e.name;
    m.kind = e.kind;
    m.type = e.type;
    m.argCount = e.argCount;
    m.dispId = e.dispId;
    m.helpString = e.helpString;
    m.helpContext = e.helpContext;
    m.invoke = std::move(e.invoke);
    return m;
}

// Each help string is shared by a property's get and let entries, so both report the same text and
// help context.
constexpr const char* RecursionAllowedHelp =
    "Returns or sets a value that determines whether the control will recursively copy/persist "
    "subobjects of an object sent to CopyObject, ObjectToStream or StreamToObject methods.";
constexpr const char* RaiseRecursionCheckEventHelp =
    "Returns or sets a value that determines whether the RecursionCheck event will be raised.";
constexpr const char* ObjectServerNameHelp =
    "Returns or sets the name of the ActiveX DLL in which are defined the classes of the objects "
    "to which the Replicor control will be applied.";
constexpr const char* ProblemsNotificationHelp =
    "Returns or sets a value that determines whether an error will be raised at the end of the "
    "processing, if during processing Replicor comes across an inadequate object or subobject.";
constexpr const char* SetExternalReferencesHelp =
    "Returns or sets a value that determines whether Replicor will copy references to unknown "
    "(external) subobjects of the source object.";
constexpr const char* TrackObjectsHelp =
    "Returns or sets a value that determines whether Replicor keeps objects reached along several "
    "paths shared, and cycles closed, in copies and Streams.";

// TrackObjects came after the five settings: it takes the next property id of their series and
// the next help context after the event's 1130, so no existing id or context moves.
constexpr std::int32_t TrackObjectsDispId = 0x68030005;
constexpr std::int32_t TrackObjectsHelpContext = 1140;

// Eight functions come first, then six properties, each with a get entry directly followed by its
// let entry under the same dispatch id. That makes 20 entries in all.
TypeInfo BuildReplicorInterface() {
    using K = InvokeKind;
    std::vector<MemberInfo> m;
    // Takes no arguments, has no help text or context, and returns an empty Variant.
    m.push_back(Member({"ShowAboutBox", K::Function, vt::Empty, 0, -552, "", 0,
                        [](Object& self, std::span<Variant>) {
                            Control(self).ShowAboutBox();
                            return Variant();
                        }}));
    // With an argument count of 1 the invoker reads only a[0], which is converted to an object
    // reference before it reaches the control.
    m.push_back(Member({"Copy", K::Function, vt::Object, 1, 0x6003000E,
                        "Creates a copy of the source object and returns the reference to it.",
                        1010, [](Object& self, std::span<Variant> a) {
                            return Variant(Control(self).Copy(To<ObjectRef>(a[0])));
                        }}));
    // The ByteArray the control returns is turned back into a Variant, matching the declared
    // Byte-array result type.
    m.push_back(Member({"StreamFromObject", K::Function, ByteArrayType, 1, 0x60030014,
                        "Returns a byte array called Stream into which the values of the "
                        "object's properties are written.",
                        1020, [](Object& self, std::span<Variant> a) {
                            return Control(self).StreamFromObject(To<ObjectRef>(a[0])).ToVariant();
                        }}));
    m.push_back(Member({"ObjectFromStream", K::Function, vt::Object, 1, 0x60030018,
                        "Reconstructs object from the stream and returns the reference to it.",
                        1030, [](Object& self, std::span<Variant> a) {
                            return Variant(
                                Control(self).ObjectFromStream(ByteArray::FromVariant(a[0])));
                        }}));
    m.push_back(Member({"ObjectTypeName", K::Function, vt::String, 1, 0x60030025,
                        "Returns a string which represents a type (i.e. class name) of the object "
                        "written into the Stream.",
                        1060, [](Object& self, std::span<Variant> a) {
                            return Variant(
                                Control(self).ObjectTypeName(ByteArray::FromVariant(a[0])));
                        }}));
    // Declared with an Empty result, so the invoker returns an empty Variant. It reads the stream
    // from a[0] and the path from a[1], in the order of StreamToFileParameters.
    m.push_back(Member({"StreamToFile", K::Function, vt::Empty, 2, 0x6003002C,
                        "Writes a stream to a file.", 1040, [](Object& self, std::span<Variant> a) {
                            Control(self).StreamToFile(ByteArray::FromVariant(a[0]),
                                                       To<std::string>(a[1]));
                            return Variant();
                        }}));
    m.push_back(Member({"StreamFromFile", K::Function, ByteArrayType, 1, 0x6003002D,
                        "Returns a Stream (i.e. a byte array) from a file.", 1050,
                        [](Object& self, std::span<Variant> a) {
                            return Control(self).StreamFromFile(To<std::string>(a[0])).ToVariant();
                        }}));
    m.push_back(Member({"IsStream", K::Function, vt::Boolean, 1, 0x60030030,
                        "Returns a Boolean value indicating whether a certain Byte array "
                        "represents a stream created by the Replicor.",
                        1070, [](Object& self, std::span<Variant> a) {
                            return Variant(Control(self).IsStream(ByteArray::FromVariant(a[0])));
                        }}));

    // Property entries declare no arguments, and a let receives the assigned value as its last
    // argument, which it reads through Assigned.
    m.push_back(Member({"RecursionAllowed", K::PropertyGet, vt::Boolean, 0, 0x68030004,
                        RecursionAllowedHelp, 1090, [](Object& self, std::span<Variant>) {
                            return Variant(Control(self).RecursionAllowed());
                        }}));
    m.push_back(Member({"RecursionAllowed", K::PropertyLet, vt::Boolean, 0, 0x68030004,
                        RecursionAllowedHelp, 1090, [](Object& self, std::span<Variant> a) {
                            Control(self).RecursionAllowed(To<bool>(Assigned(a)));
                            return Variant();
                        }}));
    m.push_back(Member({"RaiseRecursionCheckEvent", K::PropertyGet, vt::Boolean, 0, 0x68030003,
                        RaiseRecursionCheckEventHelp, 1120, [](Object& self, std::span<Variant>) {
                            return Variant(Control(self).RaiseRecursionCheckEvent());
                        }}));
    m.push_back(Member({"RaiseRecursionCheckEvent", K::PropertyLet, vt::Boolean, 0, 0x68030003,
                        RaiseRecursionCheckEventHelp, 1120, [](Object& self, std::span<Variant> a) {
                            Control(self).RaiseRecursionCheckEvent(To<bool>(Assigned(a)));
                            return Variant();
                        }}));
    m.push_back(Member({"ObjectServerName", K::PropertyGet, vt::String, 0, 0x68030002,
                        ObjectServerNameHelp, 1080, [](Object& self, std::span<Variant>) {
                            return Variant(Control(self).ObjectServerName());
                        }}));
    m.push_back(Member({"ObjectServerName", K::PropertyLet, vt::String, 0, 0x68030002,
                        ObjectServerNameHelp, 1080, [](Object& self, std::span<Variant> a) {
                            Control(self).ObjectServerName(To<std::string>(Assigned(a)));
                            return Variant();
                        }}));
    // The enumeration is 32-bit in the interface: declared Long.
    m.push_back(Member({"ProblemsNotification", K::PropertyGet, vt::Long, 0, 0x68030001,
                        ProblemsNotificationHelp, 1110, [](Object& self, std::span<Variant>) {
                            // The enumeration is cast to a 32-bit integer so that the Variant
                            // holds a Long, as declared.
                            return Variant(
                                static_cast<std::int32_t>(Control(self).ProblemsNotification()));
                        }}));
    m.push_back(Member({"ProblemsNotification", K::PropertyLet, vt::Long, 0, 0x68030001,
                        ProblemsNotificationHelp, 1110, [](Object& self, std::span<Variant> a) {
                            // The assigned value is converted to a 32-bit integer and handed to
                            // the setter unchanged.
                            Control(self).ProblemsNotification(To<std::int32_t>(Assigned(a)));
                            return Variant();
                        }}));
    m.push_back(Member({"SetExternalReferences", K::PropertyGet, vt::Boolean, 0, 0x68030000,
                        SetExternalReferencesHelp, 1100, [](Object& self, std::span<Variant>) {
                            return Variant(Control(self).SetExternalReferences());
                        }}));
    m.push_back(Member({"SetExternalReferences", K::PropertyLet, vt::Boolean, 0, 0x68030000,
                        SetExternalReferencesHelp, 1100, [](Object& self, std::span<Variant> a) {
                            Control(self).SetExternalReferences(To<bool>(Assigned(a)));
                            return Variant();
                        }}));
    // Uses the named id and help context, so its get and let entries cannot drift apart.
    m.push_back(Member(
        {"TrackObjects", K::PropertyGet, vt::Boolean, 0, TrackObjectsDispId, TrackObjectsHelp,
         TrackObjectsHelpContext,
         [](Object& self, std::span<Variant>) { return Variant(Control(self).TrackObjects()); }}));
    m.push_back(
        Member({"TrackObjects", K::PropertyLet, vt::Boolean, 0, TrackObjectsDispId,
                TrackObjectsHelp, TrackObjectsHelpContext, [](Object& self, std::span<Variant> a) {
                    Control(self).TrackObjects(To<bool>(Assigned(a)));
                    return Variant();
                }}));
    // The member list is moved into the TypeInfo together with the control's help file name.
    return TypeInfo("_Replicor", std::move(m), std::string(ReplicorHelpFile));
}

TypeInfo BuildEventInterface() {
    std::vector<MemberInfo> m;
    // The entry has no invoker: the table only describes the event, whose six arguments are listed
    // in RecursionCheckParameters.
    m.push_back(Member({"RecursionCheck", InvokeKind::Function, vt::Empty, 6, 1,
                        "Occurs when Replicor comes across a possibility of processing a new "
                        "subobject, or it comes across a subobject it cannot process.",
                        1130, nullptr}));
    return TypeInfo("__Replicor", std::move(m), std::string(ReplicorHelpFile));
}

// An address range test, so only an element stored in that span counts, not an equal copy. For
// example, with the 20 entries at d, d+19 is inside and d+20 is not. An empty span is always
// false.
bool Contains(std::span<const MemberInfo> members, const MemberInfo& member) noexcept {
    return !members.empty() && &member >= members.data() &&
           &member < members.data() + members.size();
}

}  // namespace

const TypeInfo& ReplicorInterface() {
    // Built on the first call; later calls return the same object, so its entries' addresses stay
    // fixed for Contains.
    static const TypeInfo info = BuildReplicorInterface();
    return info;
}

const TypeInfo& ReplicorEventInterface() {
    static const TypeInfo info = BuildEventInterface();
    return info;
}

// Chooses a parameter table by the entry's identity and name. For example, the Copy entry of
// ReplicorInterface gives SourceObjectParameter, while ShowAboutBox falls through to an empty
// span.
std::span<const ParameterInfo> MemberParameters(const MemberInfo& member) noexcept {
    // The event is checked first, since its entry lives in the other interface's storage.
    if (Contains(ReplicorEventInterface().Members(), member)) return RecursionCheckParameters;
    // Property entries and entries from any other interface get no parameters here, including a
    // let's assigned value.
    if (!Contains(ReplicorInterface().Members(), member) || member.kind != InvokeKind::Function) {
        return {};
    }
    const std::string_view name = member.name;
    if (name == "Copy" || name == "StreamFromObject") return SourceObjectParameter;
    if (name == "ObjectFromStream" || name == "ObjectTypeName") return StreamParameter;
    if (name == "StreamToFile") return StreamToFileParameters;
    if (name == "StreamFromFile") return FilePathParameter;
    if (name == "IsStream") return ByteArrayParameter;
    return {};
}

// A constant built once, pointing at the static value table and the help file, so the returned
// reference never dangles.
const EnumInfo& ProblemsNotificationConstantsInfo() noexcept {
    static constexpr EnumInfo info{"ProblemsNotificationConstants", ProblemsNotificationValues,
                                   ReplicorHelpFile};
    return info;
}

}  // namespace replicor

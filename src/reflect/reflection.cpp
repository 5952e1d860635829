/*
 * Routes the engines' operations on host objects through one place. Require turns a null reference
 * into an ObjectNotSet error before anything is invoked. The query and invoke wrappers let errors
 * propagate. Creation, the object-property test and assignment run their work inside RunStep and
 * turn a failed step into a status or a flag. GetArrayBounds collects per-dimension bounds through
 * GetDimensionBounds and packs them into a Long matrix.
 */
#include "reflect/reflection.hpp"

#include <array>    // the bounds collected before the matrix is made
#include <utility>  // std::move

#include "replicor/error.hpp"
#include "replicor/server.hpp"
#include "values/short_text.hpp"
#include "walk/deep_stack.hpp"

namespace replicor::reflect {

namespace {

// The bounds arrays below are sized one larger so that dimension k sits at index k and index 0
// stays zero for column 0.
constexpr int MaxReportedDimensions = 10;

Object& Require(const ObjectRef& object) {
    if (!object) RaiseError(errnum::ObjectNotSet);
    return *object;
}

}  // namespace

const TypeInfo& GetInterfaceInfo(const ObjectRef& object) {
    return Require(object).GetTypeInfo();
}

Variant InvokeByName(const ObjectRef& object, std::string_view name, InvokeKind kind,
                     std::span<Variant> args) {
    return Require(object).Invoke(name, kind, args);
}

Variant InvokeByMember(const ObjectRef& object, const MemberInfo& member, std::span<Variant> args) {
    return Require(object).InvokeMember(member, args);
}

void CreateObjectByClassName(std::string_view serverName, std::string_view className,
                             ProcessingStatus& status, ObjectRef& instance, std::string* why) {
    // The outputs are reset first, so every early return leaves a defined instance and status.
    instance.reset();
    status = status::Ok;
    if (className == "Nothing") return;
    ObjectRef made;
    // The name may come from a Stream: it is looked up in the named server only, never parsed
    // as a programmatic identifier.
    const bool created = RunStep([&] {
        // Copies the error's detail into `why` and rethrows, so the failure still reaches RunStep.
        try {
            made = CreateObject(serverName, className);
        } catch (const Error& e) {
            if (why != nullptr && !e.Detail().empty()) *why = e.Detail();
            throw;
        }
        // An instance whose ClassName does not match is dropped, so the mismatch ends as
        // ClassProblem like a failed creation.
        if (!made || !IsSameShortText(made->ClassName(), className)) made.reset();
    });
    if (!created || !made) {
        status = status::ClassProblem;
        return;
    }
    instance = std::move(made);
}

void CreateObjectLike(std::string_view serverName, const ObjectRef& object,
                      ProcessingStatus& status, ObjectRef& instance, std::string* why) {
    // Reading ClassName may raise, so it runs inside the step too; a null object yields "Nothing",
    // which gives status Ok and no instance.
    const bool done = RunStep([&] {
        // TypeName of an object reference, without boxing it in a Variant first.
        const std::string className = object ? object->ClassName() : std::string("Nothing");
        CreateObjectByClassName(serverName, className, status, instance, why);
    });
    if (!done) {
        status = status::ClassProblem;
        instance.reset();
    }
}

ProcessingStatus CheckClassByName(std::string_view serverName, std::string_view className,
                                  std::string* why) {
    ProcessingStatus status = status::Ok;
    ObjectRef instance;
    // The instance is local, so it is released when this function returns.
    CreateObjectByClassName(serverName, className, status, instance, why);
    return status;
}

Variant GetPropertyValue(const ObjectRef& object, std::string_view name) {
    return InvokeByName(object, name, InvokeKind::PropertyGet);
}

Variant GetPropertyValue(const ObjectRef& object, const MemberInfo& getter) {
    return InvokeByMember(object, getter);
}

// The getter runs in full either way; only its value is not boxed when it need not be.
bool IsObjectProperty(const ObjectRef& object, std::string_view name) {
    bool isObject = false;
    // The result of RunStep is ignored: a null object, a missing getter or a failing getter all
    // leave isObject false.
    RunStep([&] {
        Object& self = Require(object);
        const MemberInfo* getter = self.GetTypeInfo().Find(name, InvokeKind::PropertyGet);
        if (getter == nullptr) RaiseError(errnum::ObjectDoesNotSupport);
        isObject = self.GetsObject(*getter);
    });
    return isObject;
}

bool IsObjectProperty(const ObjectRef& object, const MemberInfo& getter) {
    bool isObject = false;
    RunStep([&] { isObject = Require(object).GetsObject(getter); });
    return isObject;
}

void SetPropertyValue(const ObjectRef& object, std::string_view name, Variant value,
                      InvokeKind kind, bool& ok) {
    // Any kind other than let or set reports ok without invoking anything.
    if (kind != InvokeKind::PropertyLet && kind != InvokeKind::PropertySet) {
        ok = true;
        return;
    }
    // `value` is passed as a one-element argument span; `ok` is the step's success.
    ok = RunStep([&] { InvokeByName(object, name, kind, std::span<Variant>(&value, 1)); });
}

void SetPropertyValue(const ObjectRef& object, const MemberInfo& assigner, Variant value,
                      bool& ok) {
    if (assigner.kind != InvokeKind::PropertyLet && assigner.kind != InvokeKind::PropertySet) {
        ok = true;
        return;
    }
    ok = RunStep([&] { InvokeByMember(object, assigner, std::span<Variant>(&value, 1)); });
}

void GetDimensionBounds(const Variant& value, int dimension, std::int32_t& lower,
                        std::int32_t& upper, bool& ok) {
    ok = false;
    const SafeArray* array = value.GetIf<SafeArray>();
    // Dimensions count from 1; out-of-range requests leave lower and upper unchanged.
    if (array == nullptr || dimension < 1 || dimension > array->Dimensions()) return;
    const ArrayBound bound = array->Bounds()[static_cast<std::size_t>(dimension - 1)];
    lower = bound.lower;
    upper = bound.Upper();
    ok = true;
}

SafeArray GetArrayBounds(const Variant& value) {
    std::array<std::int32_t, MaxReportedDimensions + 1> lowers{};
    std::array<std::int32_t, MaxReportedDimensions + 1> uppers{};
    int dimensions = 0;
    // Stops at the first dimension that fails, so a 3-D array gives 3 and a non-array gives 0.
    for (int k = 1; k <= MaxReportedDimensions; ++k) {
        bool ok = false;
        GetDimensionBounds(value, k, lowers[static_cast<std::size_t>(k)],
                           uppers[static_cast<std::size_t>(k)], ok);
        if (!ok) break;
        dimensions = k;
    }
    // Starts as an empty Long array, which is returned if building the matrix fails.
    SafeArray matrix(vt::Long);
    RunStep([&] {
        // Example: for bounds (1 To 3, 0 To 4), columns is 3, cells[1]=1, cells[2]=0, cells[4]=3,
        // cells[5]=4, and cells 0 and 3 stay zero.
        const auto columns = static_cast<std::uint32_t>(dimensions + 1);
        SafeArray built(vt::Long, {ArrayBound{1, 2}, ArrayBound{0, columns}});
        // Row order: row 1 (lower bounds) is the first run of `columns` elements, row 2 the next.
        const std::span<std::int32_t> cells = built.Elements<std::int32_t>();
        for (std::uint32_t k = 1; k < columns; ++k) {
            cells[k] = lowers[k];
            cells[columns + k] = uppers[k];
        }
        matrix = std::move(built);
    });
    return matrix;
}

}  // namespace replicor::reflect

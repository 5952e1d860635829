#pragma once
// DeepCompare: the compare walker behind Replicor::Compare.

#include <cstddef>      // the limit
#include <span>         // interface entries
#include <string>       // property names, texts
#include <string_view>  // class names
#include <utility>      // class names known to the server
#include <vector>       // differences, objects met

#include "replicor/difference.hpp"
#include "replicor/object.hpp"
#include "replicor/safe_array.hpp"
#include "replicor/type_info.hpp"
#include "replicor/variant.hpp"
#include "walk/identity_map.hpp"

namespace replicor {

class RunContext;

/// Walks two object graphs side by side, as DeepCopy walks one: the same members (each readable
/// property of `a`'s interface), RecursionCheck raised with `a`'s side before each pair of
/// subobjects (Cancel leaves the pair uncompared), the control's settings read live, every step
/// through the continue-on-error rule, the same depth guard and path. What differs is collected
/// as Differences in walk order, up to a limit, after which the walk stops.
///
/// Objects of the server are compared property by property, objects of another server by
/// identity. By default it keeps no list of visited objects: a shared subobject is compared once
/// per path and a cycle is followed until a handler cancels it or the depth limit ends the walk
/// (error 28). With TrackObjects each object of `a` is paired with the object of `b` met in its
/// place: a pair met again is not compared again, and an object met again with another partner
/// is a Sharing difference.
class DeepCompare {
  public:
    DeepCompare(RunContext& ctx, std::size_t limit);

    /// Compares the roots, then everything below them.
    void CompareRoots(ObjectRef& a, ObjectRef& b);

    std::vector<Difference>& Differences() noexcept { return m_differences; }

  private:
    /// Compares every readable property of `a` with the same property of `b`, two objects of the
    /// same class of the server; `parent` holds `a` (at the top, `a` itself).
    void CompareProperties(ObjectRef& a, ObjectRef& b, ObjectRef& parent);
    /// CompareProperties one level down.
    void CompareNested(ObjectRef& a, ObjectRef& b, ObjectRef& parent);
    /// Two values read from the same place; the path already names it. `owner` is the object
    /// of `a`'s side whose property holds them, `ownerParent` the object that holds `owner`.
    /// `property` is the property's name, or null when the place is an array element.
    void CompareValues(Variant& x, Variant& y, ObjectRef& owner, ObjectRef& ownerParent,
                       const std::string* property);
    /// Two subobjects in the same place (either may be Nothing), as CompareValues places them.
    void CompareSubobjects(ObjectRef& x, ObjectRef& y, ObjectRef& owner, ObjectRef& ownerParent,
                           const std::string* property);
    /// Two arrays of the same element type: their bounds, then element by element.
    void CompareArrays(SafeArray& x, SafeArray& y, ObjectRef& owner, ObjectRef& ownerParent);
    template <class T>
    void CompareElements(const SafeArray& x, const SafeArray& y);
    void CompareObjectElements(SafeArray& x, SafeArray& y, ObjectRef& owner,
                               ObjectRef& ownerParent);
    void CompareVariantElements(SafeArray& x, SafeArray& y, ObjectRef& owner,
                                ObjectRef& ownerParent);

    /// Whether the server makes objects of the class (asked once per class and walk).
    bool IsInternal(const std::string& className);
    /// The class name, or false when it cannot be read (such an object is external).
    bool ClassNameOf(const ObjectRef& object, std::string& name);
    void Pair(const ObjectRef& x, const ObjectRef& y);

    /// Records a difference at the place the path names (`property` appended when given); the
    /// walk stops once the limit is reached.
    void Add(DifferenceKind kind, std::string a, std::string b, std::string_view property = {});
    void AddRoot(DifferenceKind kind, std::string path, std::string a, std::string b);

    RunContext& m_ctx;
    const bool m_track;
    const std::size_t m_limit;
    bool m_full = false;
    std::vector<Difference> m_differences;
    // TrackObjects: each object of `a` -> its partner in `b`, and back. The objects are held
    // until the walk ends, so that an address cannot be reused by a new object that a getter
    // makes while the walk goes on.
    IdentityMap<const Object*> m_partnerInB;
    IdentityMap<const Object*> m_partnerInA;
    std::vector<ObjectRef> m_held;
    // Class name -> whether the server makes it, for the server name in m_classesOf.
    std::vector<std::pair<std::string, bool>> m_classes;
    std::string m_classesOf;
};

}  // namespace replicor

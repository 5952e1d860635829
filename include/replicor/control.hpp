#pragma once
// Replicor: the control. Deep copy, Streams, Stream files, design-time settings, About box.

#include <cstddef>      // the limit of Compare
#include <cstdint>      // settings and event arguments, SIZE_MAX
#include <functional>   // event handlers
#include <memory>       // the form presenter
#include <string>       // server name, file paths
#include <string_view>  // property lets
#include <utility>      // handler entries
#include <vector>       // attached handlers

#include "replicor/byte_array.hpp"
#include "replicor/control_site.hpp"
#include "replicor/difference.hpp"
#include "replicor/export.hpp"
#include "replicor/object.hpp"
#include "replicor/problem_record.hpp"
#include "replicor/type_info.hpp"
#include "replicor/variant.hpp"

namespace replicor {

class PropertyBag;
class FormPresenter;
class RunContext;

/// The control's own error numbers, raised unchanged (help contexts 1600 to 1602).
namespace errnum {
inline constexpr std::int32_t ObjectServerNameNotSpecified = 600;
inline constexpr std::int32_t ProblemsInProcessing = 601;
inline constexpr std::int32_t NotAStream = 602;
}  // namespace errnum

/// Values of the ProblemsNotification property.
enum ProblemsNotificationConstants : std::int32_t {
    /// Error 601 only for a problem with the source (root) object itself.
    SourceObjectOnly = 0,
    /// Error 601 for a problem with the root or any subobject, each subobject problem also
    /// announced through RecursionCheck.
    OnSubobjectProblem = 1,
};

/// A RecursionCheck handler: RootObject, ParentObject and CurrentObject by reference,
/// CurrentObjectProperty by value, Cancel by reference, ErrorStatus by value.
using RecursionCheckHandler =
    std::function<void(ObjectRef& RootObject, ObjectRef& ParentObject, ObjectRef& CurrentObject,
                       std::string CurrentObjectProperty, bool& Cancel, std::int16_t ErrorStatus)>;

/// The control. Place one, set ObjectServerName to the server of your classes, and call Copy,
/// StreamFromObject, ObjectFromStream, StreamToFile, StreamFromFile and Compare. It is itself an
/// Object: its interface _Replicor is reachable late-bound.
///
/// Errors reach the caller as replicor::Error: 600 (no server name), 601 (an object whose class
/// the server cannot make), 602 (bytes that are not a Stream), 380 (an invalid
/// ProblemsNotification), 28 (a graph deeper than the walk allows), and the file layer's errors.
class REPLICOR_API Replicor : public Object {
  public:
    /// A control as constructed: already initialised (its face pale yellow) and holding the
    /// InitProperties defaults (RecursionAllowed and RaiseRecursionCheckEvent True,
    /// ProblemsNotification OnSubobjectProblem, SetExternalReferences and TrackObjects False),
    /// without notifying any site. A container that loads saved settings calls ReadProperties
    /// afterwards, which overwrites them.
    Replicor();
    ~Replicor() override;
    Replicor(const Replicor&) = delete;
    Replicor& operator=(const Replicor&) = delete;

    // --- Properties: each let notifies the site that the property changed.

    /// Whether subobjects are copied and persisted recursively.
    bool RecursionAllowed() const noexcept;
    void RecursionAllowed(bool value);
    /// Whether RecursionCheck is raised before a subobject is processed.
    bool RaiseRecursionCheckEvent() const noexcept;
    void RaiseRecursionCheckEvent(bool value);
    /// The server whose classes the control instantiates; stored without surrounding spaces.
    const std::string& ObjectServerName() const noexcept;
    void ObjectServerName(std::string_view value);
    /// When error 601 is raised; Error 380 for a value other than 0 or 1 (the old value stays).
    ProblemsNotificationConstants ProblemsNotification() const noexcept;
    void ProblemsNotification(std::int32_t value);
    /// Whether a copy refers to external subobjects (classes of another server) themselves.
    bool SetExternalReferences() const noexcept;
    void SetExternalReferences(bool value);
    /// Whether copies and Streams keep shared objects shared and cycles closed (default False).
    bool TrackObjects() const noexcept;
    void TrackObjects(bool value);

    // --- Methods.

    /// Shows the modal About box; returns when it is closed. Never raises.
    void ShowAboutBox();
    /// A new object of the source's class whose properties equal the source's: each subobject
    /// is copied into a new object, recursively, but an array is copied as a value, so an array
    /// of objects refers to the same objects. With TrackObjects(true) those are copied too (a
    /// fully deep copy, shared objects kept shared).
    ObjectRef Copy(const ObjectRef& SourceObject);
    /// The Stream of an object graph.
    ByteArray StreamFromObject(const ObjectRef& SourceObject);
    /// The object graph rebuilt from a Stream.
    ObjectRef ObjectFromStream(const ByteArray& Stream);
    /// The class name recorded in an object Stream, "Array" for an array stream, "" otherwise.
    /// Never raises.
    std::string ObjectTypeName(const ByteArray& Stream) noexcept;
    /// Writes the Stream's bytes to a file (an unallocated Stream writes nothing).
    void StreamToFile(const ByteArray& Stream, const std::string& FilePath);
    /// The bytes of a file (an empty file gives an unallocated array).
    ByteArray StreamFromFile(const std::string& FilePath);
    /// Whether the bytes are an object Stream. Never raises.
    bool IsStream(const ByteArray& ByteArray) noexcept;
    /// Where two object graphs differ, in walk order (the member order of each class), at most
    /// `limit` of them (the walk stops there); empty when they are equal. The walk is Copy's:
    /// the same properties, RecursionCheck with `a`'s side before each pair of subobjects
    /// (Cancel leaves the pair uncompared), RecursionAllowed False compares the roots' own values
    /// only, TrackObjects pairs the objects of `a` with those of `b` (sharing that differs is a
    /// difference, cycles end where they close), objects of another server compared by
    /// identity. Errors: 600 (no server name), 28 (deeper than the walk allows, or a cycle
    /// nobody cancels without TrackObjects), 7. C++ only: not part of the late-bound interface.
    std::vector<Difference> Compare(const ObjectRef& a, const ObjectRef& b,
                                    std::size_t limit = SIZE_MAX);

    // --- The event.

    /// Attaches a RecursionCheck handler; handlers run in the order attached, each seeing the
    /// Cancel the previous one left. Returns a token for DetachRecursionCheck.
    int OnRecursionCheck(RecursionCheckHandler handler);
    void DetachRecursionCheck(int token);

    // --- The problem report (C++ only: not part of the late-bound interface).

    /// Attaches the handler that receives one ProblemRecord for every step that Copy,
    /// StreamFromObject, ObjectFromStream or Compare abandons or skips; an empty handler
    /// detaches it.
    /// The calls' outcomes do not change. With no handler nothing is collected.
    void OnProblem(ProblemHandler handler);

    // --- The container.

    /// The container's site (not owned; may be null).
    void SetSite(ControlSite* site) noexcept;
    ControlSite* Site() const noexcept;
    /// A new instance placed on a form: the design-time defaults.
    void InitProperties();
    /// Loads the saved settings from the container's bag; a key the bag lacks loads its default,
    /// so a bag saved before TrackObjects existed loads it False.
    void ReadProperties(PropertyBag& bag);
    /// Saves the settings to the container's bag; TrackObjects only when True, so a bag of a
    /// control that leaves it False is the bag an earlier build wrote.
    void WriteProperties(PropertyBag& bag) const;

    // --- Appearance.

    /// The container created the control: sets the background colour.
    void Initialize();
    /// The container or designer resized the control: it snaps back to 480 x 480 twips.
    void Resize(float widthTwips, float heightTwips);
    float Width() const noexcept;
    float Height() const noexcept;
    /// The background colour as a colour reference (0x00BBGGRR).
    std::uint32_t BackColor() const noexcept;
    /// The presenter that shows the About form (a real window by default).
    void SetFormPresenter(std::shared_ptr<FormPresenter> presenter);

    // --- Object.

    std::string ClassName() const override;
    const TypeInfo& GetTypeInfo() const override;
    Variant InvokeMember(const MemberInfo& member, std::span<Variant> args) override;

  private:
    friend class RunContext;

    void NotifyPropertyChanged(std::string_view name);

    // The private state, in this order.
    ObjectRef m_RootObject;
    bool m_SetExternalReferences = false;
    std::int16_t m_ProblemsNotification = 0;
    std::string m_ObjectServerName;
    bool m_RaiseRecursionCheckEvent = false;
    bool m_RecursionAllowed = false;
    // Added after the settings above, in the padding before m_site, so the layout of a
    // control built against an earlier header is unchanged.
    bool m_TrackObjects = false;

    ControlSite* m_site = nullptr;
    std::vector<std::pair<int, RecursionCheckHandler>> m_handlers;
    int m_nextHandlerToken = 1;
    ProblemHandler m_problemHandler;
    float m_width = 480.0f;
    float m_height = 480.0f;
    std::uint32_t m_backColor = 0x00FFFFFF;
    std::shared_ptr<FormPresenter> m_presenter;
    /// The handlers as a raise sees them: rebuilt after an attach or detach, held by a raise for
    /// its duration so that a handler may attach or detach without disturbing it.
    mutable std::shared_ptr<const std::vector<std::pair<int, RecursionCheckHandler>>>
        m_handlerSnapshot;
};

}  // namespace replicor

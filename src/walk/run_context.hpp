#pragma once
// RunContext: what an engine sees of the control during one public call.
//
// Settings are read live (a RecursionCheck handler may change them mid-walk and is obeyed from
// the next step on), so nothing here caches them.
//
// The context also keeps the walk's path: one name per object or array level below the root,
// each a view of a name that outlives its level (a member name of a TypeInfo, an element key
// held by the level above). Pushing a view is all a level pays; the text of a path is built
// only when a problem is reported or an error needs its detail.

#include <cstdint>      // event arguments
#include <string>       // property names
#include <string_view>  // path names
#include <utility>      // std::exchange
#include <vector>       // the path

#include "replicor/control.hpp"
#include "replicor/problem_record.hpp"
#include "walk/deep_stack.hpp"
#include "walk/processing_status.hpp"
#include "walk/step_failure.hpp"

namespace replicor {

class RunContext {
  public:
    RunContext(Replicor& control, ProblemOperation operation);
    ~RunContext();
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    bool RecursionAllowed() const noexcept { return m_control.m_RecursionAllowed; }
    bool RaiseRecursionCheckEvent() const noexcept { return m_control.m_RaiseRecursionCheckEvent; }
    std::int16_t ProblemsNotification() const noexcept { return m_control.m_ProblemsNotification; }
    const std::string& ObjectServerName() const noexcept { return m_control.m_ObjectServerName; }
    bool SetExternalReferences() const noexcept { return m_control.m_SetExternalReferences; }
    ObjectRef& RootObject() noexcept { return m_control.m_RootObject; }
    /// Read once by each engine when its walk starts: a walk cannot change its mind halfway.
    bool TrackObjects() const noexcept { return m_control.m_TrackObjects; }

    /// Raises RecursionCheck on the control: every attached handler, in order, synchronously.
    /// The handlers receive copies of the three references, so a handler that reassigns one
    /// cannot redirect the walk. A handler's error is the raiser's to handle (error 28 always
    /// passes through).
    void RaiseRecursionCheck(ObjectRef& rootObject, ObjectRef& parentObject,
                             ObjectRef& currentObject, const std::string& currentObjectProperty,
                             bool& cancel, std::int16_t errorStatus);

    /// The event a public method raises when the root object's class cannot be made: root,
    /// parent and current all the root reference, no property, Cancel True, `status` as
    /// ErrorStatus. Raised whatever the settings say; Cancel is not read afterwards and an error
    /// from a handler is ignored (but error 28).
    void RaiseRootProblem(ProcessingStatus status);

    /// One more object level of a walk; Error 28 past the depth limit or when the stack runs
    /// low, its detail the path where the limit was hit.
    DepthGuard EnterLevel() { return Enter(m_depth); }
    /// One more level of array nesting, counted apart from the object levels.
    DepthGuard EnterArrayLevel() { return Enter(m_arrayDepth); }

    Replicor& Control() noexcept { return m_control; }

    // --- The path and the problem report.

    /// Whether a problem report listens: engines build records only then.
    bool Reporting() const noexcept { return static_cast<bool>(m_handler); }

    /// The path text of the level under way, from the root's class name; with `property` and
    /// `element` (indices "1.2", shown as "(1,2)") appended when given.
    /// A path of many levels is shortened in the middle when `shorten` is set (error details).
    std::string PathText(std::string_view property = {}, std::string_view element = {},
                         bool shorten = false) const;

    /// Hands one record to the problem report (nothing when none listens). `object` is the
    /// object whose property it is (may be null); `number` 0 for a step skipped by rule.
    void Report(const Object* object, std::string_view property, std::int32_t number,
                std::string_view description, std::string_view reason,
                std::string_view element = {});
    /// The same for the step that just failed: the error RunStep swallowed.
    void ReportFailedStep(const Object* object, std::string_view property, std::string_view reason,
                          std::string_view element = {});
    /// Reports a step inside an array: the path already names the array property of `object`
    /// (and any enclosing element); `element` names the element, when the step was one.
    void ReportInArray(const Object* object, std::string_view property, std::int32_t number,
                       std::string_view description, std::string_view reason,
                       std::string_view element = {});
    void ReportFailedStepInArray(const Object* object, std::string_view property,
                                 std::string_view reason, std::string_view element = {});

    /// Records a class that cannot be made (for the report, and for error 601's detail when it
    /// is the first). `inArray`: the path already names the array element whose object it is.
    void NoteClassProblem(const Object* object, std::string_view property,
                          std::string_view className, bool inArray = false);
    /// The same for the root object, which no property holds: its path and class are
    /// `className`. `why` is the creation's own reason (the server loader's), when it gave one.
    void NoteRootClassProblem(std::string_view className, std::string_view why);
    /// Records a nested Stream that is not a stream (error 602's detail when it is the first).
    /// `inArray`: the path already names the array element whose Stream it is.
    void NoteDamagedStream(const Object* object, std::string_view property, std::string_view reason,
                           bool inArray = false);
    /// What error 601 or 602 should add to its text: the first problem of that kind (for 601
    /// without a class problem, the damaged nested Stream whose class could not be read); empty
    /// when none was met.
    const std::string& StatusDetail(ProcessingStatus status) const noexcept {
        if (status == status::NotAStream || m_classDetail.empty()) return m_streamDetail;
        return m_classDetail;
    }

    /// The CurrentObjectProperty of RecursionCheck for the array element under way: the array's
    /// property and each element's indices, "Layers(3)", "Grid(1,2)", "Items(1)(2)".
    const std::string& ElementEventName();
    /// The array property the element under way belongs to ("Layers" for "Layers(3)").
    std::string_view ElementArrayProperty() const noexcept;

    /// One name of the path: a property, or an element's indices.
    struct PathPart {
        std::string_view name;
        bool element;
    };

  private:
    friend class PathScope;

    // `className` stands for the object's class where there is no object.
    void Deliver(const Object* object, std::string_view property, std::string path,
                 std::int32_t number, std::string_view description, std::string_view reason,
                 std::string_view className = {});
    // The limit is checked here first so that error 28 leaves with its path, thrown once.
    DepthGuard Enter(int& depth) {
        if (depth >= MaxWalkDepth) [[unlikely]]
            DepthExhausted();
        return DepthGuard(depth);
    }
    [[noreturn, gnu::noinline]] void DepthExhausted() const;
    // Where the trailing element names of the path start (just after the array's property).
    std::size_t ElementRunStart() const noexcept;

    Replicor& m_control;
    ProblemOperation m_operation;
    // A copy, so that a handler that replaces itself does not pull the walk's from under it.
    ProblemHandler m_handler;
    StepFailure m_failure;
    StepFailure* m_outerFailure = nullptr;
    std::vector<PathPart> m_path;
    std::string m_classDetail;
    std::string m_streamDetail;
    std::string m_eventName;
    int m_depth = 0;
    int m_arrayDepth = 0;
};

/// Names one level of the walk's path for as long as it lives. `name` must outlive it.
class PathScope {
  public:
    PathScope(RunContext& ctx, std::string_view name, bool element = false) : m_path(ctx.m_path) {
        m_path.push_back({name, element});
    }
    ~PathScope() { m_path.pop_back(); }
    PathScope(const PathScope&) = delete;
    PathScope& operator=(const PathScope&) = delete;

  private:
    std::vector<RunContext::PathPart>& m_path;
};

/// Holds the control's root reference for one run and releases it when the run ends, however
/// it ends. A run started from inside a RecursionCheck handler hands the outer run its root
/// back.
class RootObjectScope {
  public:
    RootObjectScope(RunContext& ctx, ObjectRef root)
        : m_root(ctx.RootObject()), m_outer(std::exchange(m_root, std::move(root))) {}
    ~RootObjectScope() { m_root = std::move(m_outer); }
    RootObjectScope(const RootObjectScope&) = delete;
    RootObjectScope& operator=(const RootObjectScope&) = delete;

  private:
    ObjectRef& m_root;
    ObjectRef m_outer;
};

}  // namespace replicor

/*
 * Holds one walk's state: the path of properties and array elements from the root, the first class
 * and damaged-Stream details, and the routing of problems to the control's problem handler and its
 * RecursionCheck handlers. A RunContext must be built before its walk and destroyed after it,
 * because it borrows the thread's path buffer and, while a problem handler is set, redirects
 * t_stepFailure so that RunStep keeps each swallowed error in m_failure. The Note* methods record
 * the first detail and then report; the Report* methods turn a failure into a ProblemRecord for
 * Deliver, which shields the walk from the handler's own errors.
 */
#include "walk/run_context.hpp"

#include <utility>  // std::move

#include "walk/path_text.hpp"

namespace replicor {
namespace {

// An error detail names this many levels at each end of a longer path.
constexpr std::size_t ShownLevels = 6;

constexpr std::string_view ClassProblemText = "Problem(s) in processing occurred";
constexpr std::string_view NotAStreamText = "Byte array is not a Stream";

}  // namespace

// The path's memory is kept for the thread's next walk: a deep graph walked again and again
// would otherwise grow (and fault in) a fresh path every call.
thread_local std::vector<RunContext::PathPart> t_pathBuffer;

RunContext::RunContext(Replicor& control, ProblemOperation operation)
    : m_control(control), m_operation(operation), m_handler(control.m_problemHandler) {
    // The swap takes the thread's buffer along with its capacity; the destructor clears it and
    // swaps it back, so only the memory is reused, never a previous path.
    m_path.swap(t_pathBuffer);
    // The outer pointer is kept so that a nested context, such as a nested Stream's run, restores
    // it on exit.
    if (m_handler) m_outerFailure = std::exchange(t_stepFailure, &m_failure);
}

RunContext::~RunContext() {
    if (m_handler) t_stepFailure = m_outerFailure;
    m_path.clear();
    t_pathBuffer.swap(m_path);
}

void RunContext::RaiseRecursionCheck(ObjectRef& rootObject, ObjectRef& parentObject,
                                     ObjectRef& currentObject,
                                     const std::string& currentObjectProperty, bool& cancel,
                                     std::int16_t errorStatus) {
    Replicor& c = m_control;
    // With no handlers attached, nothing is copied and no snapshot is made.
    if (c.m_handlers.empty()) return;
    // Handlers attached or detached by a handler take effect from the next raise on.
    auto handlers = c.m_handlerSnapshot;
    if (!handlers) {
        handlers = std::make_shared<const std::vector<std::pair<int, RecursionCheckHandler>>>(
            c.m_handlers);
        // The snapshot is cached on the control and reused until something else resets it.
        c.m_handlerSnapshot = handlers;
    }
    for (const auto& entry : *handlers) {
        if (!entry.second) continue;
        // Each handler gets its own copies, so reassigning an argument cannot change the caller's
        // references or what the next handler sees; cancel, by contrast, is shared by all of them.
        ObjectRef root = rootObject;
        ObjectRef parent = parentObject;
        ObjectRef current = currentObject;
        entry.second(root, parent, current, currentObjectProperty, cancel, errorStatus);
    }
}

void RunContext::RaiseRootProblem(ProcessingStatus status) {
    ObjectRef& root = m_control.m_RootObject;
    // Starts as true, so handlers see the run as already ending; whatever they set is ignored
    // here.
    bool cancel = true;
    // The run fails with the status whatever the handler does; its own error changes nothing.
    if (!RunStep([&] {
            RaiseRecursionCheck(root, root, root, std::string(), cancel,
                                static_cast<std::int16_t>(status));
        }))
        ReportFailedStep(root.get(), {}, "RecursionCheck handler failed");
}

std::string RunContext::PathText(std::string_view property, std::string_view element,
                                 bool shorten) const {
    std::string out;
    const ObjectRef& root = m_control.m_RootObject;
    if (root) {
        try {
            // A root whose ClassName fails leaves the path without a class name; errors that end a
            // walk still leave.
            out = root->ClassName();
        } catch (...) {
            PassWalkEndingErrors();
        }
    }
    const std::size_t n = m_path.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Only paths of more than 12 levels shorten. With n = 20, levels 0 to 5 are printed, then
        // " ... (8 levels) ...", then i jumps to 13 and the loop's increment resumes at 14,
        // printing the last 6.
        if (shorten && n > 2 * ShownLevels && i == ShownLevels) {
            out += " ... (" + std::to_string(n - 2 * ShownLevels) + " levels) ...";
            i = n - ShownLevels - 1;
            continue;
        }
        AppendPathPart(out, m_path[i].name, m_path[i].element);
    }
    if (!property.empty()) AppendPathPart(out, property, false);
    if (!element.empty()) AppendPathPart(out, element, true);
    return out;
}

void RunContext::Report(const Object* object, std::string_view property, std::int32_t number,
                        std::string_view description, std::string_view reason,
                        std::string_view element) {
    if (!m_handler) return;
    Deliver(object, property, PathText(property, element), number, description, reason);
}

void RunContext::ReportInArray(const Object* object, std::string_view property, std::int32_t number,
                               std::string_view description, std::string_view reason,
                               std::string_view element) {
    if (!m_handler) return;
    // The property is left out because, inside an array, the path's last property part already
    // names the array's property.
    Deliver(object, property, PathText({}, element), number, description, reason);
}

void RunContext::ReportFailedStep(const Object* object, std::string_view property,
                                  std::string_view reason, std::string_view element) {
    if (!m_handler) return;
    // Taking the failure and resetting it stops a later report from repeating an error that is
    // already reported.
    const StepFailure failure = std::exchange(m_failure, StepFailure{});
    Report(object, property, failure.number, failure.description, reason, element);
}

void RunContext::ReportFailedStepInArray(const Object* object, std::string_view property,
                                         std::string_view reason, std::string_view element) {
    if (!m_handler) return;
    const StepFailure failure = std::exchange(m_failure, StepFailure{});
    ReportInArray(object, property, failure.number, failure.description, reason, element);
}

void RunContext::Deliver(const Object* object, std::string_view property, std::string path,
                         std::int32_t number, std::string_view description, std::string_view reason,
                         std::string_view className) {
    ProblemRecord record;
    record.operation = m_operation;
    record.path = std::move(path);
    // The passed name serves only when there is no object, or when the object's ClassName throws a
    // swallowed error.
    record.className = className;
    if (object != nullptr) {
        try {
            record.className = object->ClassName();
        } catch (...) {
            PassWalkEndingErrors();
        }
    }
    record.property = property;
    record.number = number;
    record.description = description;
    record.reason = reason;
    // The handler's own failure is the host's business; the walk goes on as it would.
    RunStep([&] { m_handler(record); });
}

void RunContext::NoteClassProblem(const Object* object, std::string_view property,
                                  std::string_view className, bool inArray) {
    const std::string reason =
        "class " + std::string(className) + " cannot be made by server " + ObjectServerName();
    // Only the first class problem of a run is kept as the detail; every problem is still
    // reported.
    if (m_classDetail.empty())
        m_classDetail =
            reason + " (at " + PathText(inArray ? std::string_view() : property, {}, true) + ")";
    if (inArray)
        ReportInArray(object, property, status::ClassProblem, ClassProblemText, reason);
    else
        Report(object, property, status::ClassProblem, ClassProblemText, reason);
}

void RunContext::NoteRootClassProblem(std::string_view className, std::string_view why) {
    std::string reason =
        "class " + std::string(className) + " cannot be made by server " + ObjectServerName();
    if (!why.empty()) reason += ": " + std::string(why);
    // Before the walk there is no path yet, and ObjectFromStream has no root object to name one:
    // the root is named by the class it could not become.
    if (m_classDetail.empty()) m_classDetail = reason + " (at " + std::string(className) + ")";
    if (m_handler)
        Deliver(nullptr, {}, std::string(className), status::ClassProblem, ClassProblemText, reason,
                className);
}

std::size_t RunContext::ElementRunStart() const noexcept {
    // Returns where the trailing run of element parts begins. For [.A, .B, (1), (2,3)] that is 2;
    // it equals the path's size when the last part is a property.
    std::size_t first = m_path.size();
    while (first > 0 && m_path[first - 1].element)
        --first;
    return first;
}

const std::string& RunContext::ElementEventName() {
    const std::size_t first = ElementRunStart();
    m_eventName.clear();
    // The array's property name leads, so [.Items, (1), (2,3)] gives "Items(1)(2,3)"; with no
    // property before the run, the name is only its elements.
    if (first > 0) m_eventName = m_path[first - 1].name;
    for (std::size_t i = first; i < m_path.size(); ++i)
        AppendPathPart(m_eventName, m_path[i].name, true);
    return m_eventName;
}

std::string_view RunContext::ElementArrayProperty() const noexcept {
    const std::size_t first = ElementRunStart();
    return first > 0 ? m_path[first - 1].name : std::string_view();
}

void RunContext::NoteDamagedStream(const Object* object, std::string_view property,
                                   std::string_view reason, bool inArray) {
    // The path of a nested run already names the property whose Stream it is.
    if (m_streamDetail.empty())
        m_streamDetail = "damaged nested Stream at " +
                         PathText(inArray ? std::string_view() : property, {}, true) + ": " +
                         std::string(reason);
    if (inArray)
        ReportInArray(object, property, status::NotAStream, NotAStreamText, reason);
    else
        Report(object, property, status::NotAStream, NotAStreamText, reason);
}

void RunContext::DepthExhausted() const {
    // The path is shortened, so a walk of 25000 levels still yields a short detail.
    ThrowStackExhausted("the walk's depth limit (" + std::to_string(MaxWalkDepth) +
                        " levels) was reached at " + PathText({}, {}, true));
}

}  // namespace replicor

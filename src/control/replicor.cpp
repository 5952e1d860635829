/*
 * Implements the control's public surface: six settings whose setters store the value and then
 * tell the site, the Copy method, the RecursionCheck handler list, the single problem handler and
 * late-bound invocation checked against the control's own type information. Copy checks the server
 * name, sets up a RunContext and a root scope, creates an instance like the source through
 * reflection and hands both to DeepCopy inside RunDeep. A failing status is raised only after the
 * walk ends. Attaching or detaching a handler drops the cached snapshot, so the next raise copies
 * the list again.
 */
#include <functional>   // std::less
#include <string>       // server names
#include <string_view>  // trimming
#include <utility>      // std::move

#include "control/control_errors.hpp"
#include "copy/deep_copy.hpp"
#include "reflect/reflection.hpp"
#include "replicor/control.hpp"
#include "replicor/type_library.hpp"
#include "walk/deep_stack.hpp"
#include "walk/run_context.hpp"

namespace replicor {
namespace {

// The platform's Trim: spaces only, not other blanks.
std::string_view TrimSpaces(std::string_view s) noexcept {
    const auto first = s.find_first_not_of(' ');
    // An empty or all-space input has no first non-space and yields an empty view.
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(' ');
    // For "  ab  " first is 2 and last is 3, so the substring starts at 2 with length 2.
    return s.substr(first, last - first + 1);
}

}  // namespace

// A C++ host that constructs a control and never initialises it would otherwise walk with
// RecursionAllowed False and lose every subobject without a word; a container that loads saved
// settings still calls ReadProperties afterwards, which overwrites these. The fields are set
// directly: a control being constructed has no site to notify.
Replicor::Replicor() {
    Initialize();
    InitProperties();
}
Replicor::~Replicor() = default;

// --- Properties.

bool Replicor::RecursionAllowed() const noexcept {
    return m_RecursionAllowed;
}

void Replicor::RecursionAllowed(bool value) {
    m_RecursionAllowed = value;
    NotifyPropertyChanged("RecursionAllowed");
}

bool Replicor::RaiseRecursionCheckEvent() const noexcept {
    return m_RaiseRecursionCheckEvent;
}

void Replicor::RaiseRecursionCheckEvent(bool value) {
    m_RaiseRecursionCheckEvent = value;
    NotifyPropertyChanged("RaiseRecursionCheckEvent");
}

const std::string& Replicor::ObjectServerName() const noexcept {
    return m_ObjectServerName;
}

void Replicor::ObjectServerName(std::string_view value) {
    // Stored trimmed, so "  Srv " is kept as "Srv"; the site hears of it after the store.
    m_ObjectServerName = TrimSpaces(value);
    NotifyPropertyChanged("ObjectServerName");
}

ProblemsNotificationConstants Replicor::ProblemsNotification() const noexcept {
    return static_cast<ProblemsNotificationConstants>(m_ProblemsNotification);
}

void Replicor::ProblemsNotification(std::int32_t value) {
    // Only the two constants pass; any other value raises before the field or the site is touched.
    if (value != SourceObjectOnly && value != OnSubobjectProblem) RaiseInvalidPropertyValue();
    m_ProblemsNotification = static_cast<std::int16_t>(value);
    NotifyPropertyChanged("ProblemsNotification");
}

bool Replicor::SetExternalReferences() const noexcept {
    return m_SetExternalReferences;
}

void Replicor::SetExternalReferences(bool value) {
    m_SetExternalReferences = value;
    NotifyPropertyChanged("SetExternalReferences");
}

bool Replicor::TrackObjects() const noexcept {
    return m_TrackObjects;
}

void Replicor::TrackObjects(bool value) {
    m_TrackObjects = value;
    NotifyPropertyChanged("TrackObjects");
}

// --- Copy.

ObjectRef Replicor::Copy(const ObjectRef& SourceObject) {
    return WithControlSource([&]() -> ObjectRef {
        // Checked before the source, so a blank server name raises even when SourceObject is null.
        if (TrimSpaces(m_ObjectServerName).empty()) {
            RaiseControlError(errnum::ObjectServerNameNotSpecified);
        }
        // A null source yields null without a run context, so no event is raised.
        if (!SourceObject) return nullptr;
        RunContext ctx(*this, ProblemOperation::Copy);
        RootObjectScope root(ctx, SourceObject);
        // Declared outside RunDeep so that the status the walk sets can still be read by
        // RaiseForStatus afterwards.
        ProcessingStatus status = status::Ok;
        ObjectRef result = RunDeep([&]() -> ObjectRef {
            ObjectRef source = SourceObject;
            ObjectRef instance;
            std::string why;
            reflect::CreateObjectLike(ctx.ObjectServerName(), source, status, instance, &why);
            if (status != status::Ok) {
                std::string className;
                // If reading the name fails under RunStep, className stays empty.
                RunStep([&] { className = source->ClassName(); });
                ctx.NoteRootClassProblem(className, why);
                // The handlers hear of the root failure. The walk then returns null, and status
                // keeps the failure for the raise below.
                ctx.RaiseRootProblem(status);
                return nullptr;
            }
            // Copies the source's graph into the new instance; status collects the walk's outcome.
            DeepCopy(ctx).CopyRoot(source, instance, status);
            return instance;
        });
        // Runs only once RunDeep has finished. A class-problem or non-Stream status throws with
        // its detail, and any other status returns the result.
        RaiseForStatus(status, ctx.StatusDetail(status));
        return result;
    });
}

// --- The event.

int Replicor::OnRecursionCheck(RecursionCheckHandler handler) {
    // Each attachment takes the next value of the control's counter as its token for
    // DetachRecursionCheck.
    const int token = m_nextHandlerToken++;
    m_handlers.emplace_back(token, std::move(handler));
    // The next raise copies the list afresh; a raise already running keeps the snapshot it took.
    m_handlerSnapshot.reset();
    return token;
}

void Replicor::DetachRecursionCheck(int token) {
    // Removes every entry with this token; an unknown token removes nothing.
    std::erase_if(m_handlers, [token](const auto& entry) { return entry.first == token; });
    m_handlerSnapshot.reset();
}

// --- The problem report.

void Replicor::OnProblem(ProblemHandler handler) {
    // One problem handler is held; attaching another replaces the previous one.
    m_problemHandler = std::move(handler);
}

const char* OperationName(ProblemOperation operation) noexcept {
    switch (operation) {
        case ProblemOperation::Copy:
            return "Copy";
        case ProblemOperation::Write:
            return "StreamFromObject";
        case ProblemOperation::Read:
            return "ObjectFromStream";
        case ProblemOperation::Compare:
            return "Compare";
    }
    // Reached only by a value outside the four operations.
    return "";
}

// --- The container.

void Replicor::SetSite(ControlSite* site) noexcept {
    m_site = site;
}

ControlSite* Replicor::Site() const noexcept {
    return m_site;
}

void Replicor::NotifyPropertyChanged(std::string_view name) {
    // With no site set, the value is stored but the change is not reported.
    if (m_site != nullptr) m_site->PropertyChanged(name);
}

// --- Object.

std::string Replicor::ClassName() const {
    return "Replicor";
}

const TypeInfo& Replicor::GetTypeInfo() const {
    return ReplicorInterface();
}

Variant Replicor::InvokeMember(const MemberInfo& member, std::span<Variant> args) {
    return WithControlSource([&] {
        // An entry of another interface would run its invoker on the wrong object.
        const std::span<const MemberInfo> own = GetTypeInfo().Members();
        // std::less orders all pointers, which the built-in < does not promise for pointers into
        // different arrays, so the range test below is well defined.
        const std::less<const MemberInfo*> before;
        // A member outside this interface's own table, or one with no invoker, is refused as not
        // supported.
        if (before(&member, own.data()) || !before(&member, own.data() + own.size()) ||
            !member.invoke) {
            RaiseError(errnum::ObjectDoesNotSupport);
        }
        const bool assigns =
            member.kind == InvokeKind::PropertyLet || member.kind == InvokeKind::PropertySet;
        // An assignment takes one argument beyond argCount for the new value: a Let with argCount
        // 1 needs 2 arguments, and a method with argCount 2 needs exactly 2.
        if (args.size() != static_cast<std::size_t>(member.argCount + (assigns ? 1 : 0))) {
            RaiseError(errnum::WrongArguments);
        }
        // The invoker runs inside WithControlSource, so its errors leave with the control's
        // source.
        return member.invoke(*this, args);
    });
}

}  // namespace replicor

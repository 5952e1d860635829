#include <string>   // the server name
#include <utility>  // std::move
#include <vector>   // the differences

#include "compare/deep_compare.hpp"
#include "control/control_errors.hpp"
#include "replicor/control.hpp"
#include "walk/deep_stack.hpp"
#include "walk/run_context.hpp"

namespace replicor {

std::vector<Difference> Replicor::Compare(const ObjectRef& a, const ObjectRef& b,
                                          std::size_t limit) {
    return WithControlSource([&]() -> std::vector<Difference> {
        // As Copy: the server decides which objects are compared property by property (a name
        // loaded from a saved form may be spaces only).
        if (m_ObjectServerName.find_first_not_of(' ') == std::string::npos)
            RaiseControlError(errnum::ObjectServerNameNotSpecified);
        RunContext ctx(*this, ProblemOperation::Compare);
        RootObjectScope root(ctx, a);
        return RunDeep([&]() -> std::vector<Difference> {
            ObjectRef first = a;
            ObjectRef second = b;
            DeepCompare walker(ctx, limit);
            walker.CompareRoots(first, second);
            return std::move(walker.Differences());
        });
    });
}

}  // namespace replicor

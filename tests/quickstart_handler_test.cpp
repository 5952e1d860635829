// The README's quickstart handler (examples/quickstart.cpp, whose main is renamed here) against
// a Stream whose root names a class the server cannot make: the event then has no object to
// show, and the handler must not touch one.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bag/bag_writer.hpp"
#include "replicor/replicor.hpp"
#include "stream/envelope.hpp"

// The quickstart's main relies on main's implicit return.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wreturn-type"
#define main QuickstartMain
#include "../examples/quickstart.cpp"
#undef main
#pragma GCC diagnostic pop

namespace replicor {
namespace {

TEST(QuickstartHandler, SurvivesAStreamNamingAClassTheServerCannotMake) {
    std::vector<std::uint8_t> bytes;
    bag::BagWriter writer(bytes);
    writer.WriteLong(StreamDescriptorKey,
                     EncodeStreamDescriptor(std::nullopt, 1, StreamKindObject, false));
    writer.WriteString(ObjectTypeKey, "Unknown");
    writer.Finish();

    Replicor control;
    control.ObjectServerName("Geometry");
    int raised = 0;
    control.OnRecursionCheck(SteerWalk);
    control.OnRecursionCheck([&](ObjectRef&, ObjectRef&, ObjectRef& current, std::string, bool&,
                                 std::int16_t errorStatus) {
        ++raised;
        EXPECT_EQ(errorStatus, 601);
        EXPECT_FALSE(current);
    });
    try {
        (void)control.ObjectFromStream(ByteArray(std::move(bytes)));
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), 601);
        EXPECT_NE(e.Detail().find("Unknown"), std::string::npos) << e.Detail();
    }
    EXPECT_EQ(raised, 1);
}

}  // namespace
}  // namespace replicor

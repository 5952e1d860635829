// The README's quickstart handler (examples/quickstart.cpp, whose main is renamed here): against
// a Stream whose root names a class the server cannot make (the event then has no object to
// show, and the handler must not touch one), and its veto of "Scratch" on a shared object.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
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

// Sheet: Label (String), Next and Scratch (any object each).
class Sheet : public Object {
  public:
    std::string label;
    ObjectRef next;
    ObjectRef scratch;
};

class QuickstartVeto : public ::testing::TestWithParam<bool> {};

TEST_P(QuickstartVeto, NeverCopiesOrPersistsScratchThoughItsObjectIsReachedOtherwise) {
    static const bool registered = [] {
        Servers().Add("Sheets").AddClass<Sheet>("Sheet", [](ClassBuilder<Sheet>& c) {
            c.Property("Label", &Sheet::label)
                .Property("Next", &Sheet::next)
                .Property("Scratch", &Sheet::scratch);
        });
        return true;
    }();
    (void)registered;
    auto shared = std::make_shared<Sheet>();
    shared->label = "shared";
    auto root = std::make_shared<Sheet>();
    root->next = shared;     // visited first
    root->scratch = shared;  // the same object, under the vetoed name

    Replicor control;
    control.ObjectServerName("Sheets");
    control.TrackObjects(GetParam());
    control.OnRecursionCheck(SteerWalk);
    const auto copy = std::dynamic_pointer_cast<Sheet>(control.Copy(root));
    const auto back =
        std::dynamic_pointer_cast<Sheet>(control.ObjectFromStream(control.StreamFromObject(root)));
    // Read without the handler: the Stream itself holds no Scratch.
    Replicor plain;
    plain.ObjectServerName("Sheets");
    const auto written =
        std::dynamic_pointer_cast<Sheet>(plain.ObjectFromStream(control.StreamFromObject(root)));
    for (const auto& result : {copy, back, written}) {
        ASSERT_NE(result, nullptr);
        const auto next = std::dynamic_pointer_cast<Sheet>(result->next);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->label, "shared");
        EXPECT_EQ(result->scratch, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Tracking, QuickstartVeto, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "WithTrackObjects" : "WithoutTrackObjects");
});

}  // namespace
}  // namespace replicor

// Design-time settings: defaults of a new instance, and a form's save and load through a bag.
#include <gtest/gtest.h>

#include <cstdint>      // stored Integers and Longs
#include <string>       // keys, server names
#include <string_view>  // notified names
#include <vector>       // keys in written order

#include "bag/bag_reader.hpp"
#include "replicor/control.hpp"
#include "replicor/control_site.hpp"
#include "replicor/error.hpp"
#include "replicor/property_bag.hpp"

namespace replicor {
namespace {

/// The five settings as one comparable value.
struct Settings {
    bool recursionAllowed;
    bool raiseRecursionCheckEvent;
    std::string objectServerName;
    std::int32_t problemsNotification;
    bool setExternalReferences;
    friend bool operator==(const Settings&, const Settings&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Settings& s) {
        return os << "{" << s.recursionAllowed << ", " << s.raiseRecursionCheckEvent << ", \""
                  << s.objectServerName << "\", " << s.problemsNotification << ", "
                  << s.setExternalReferences << "}";
    }
};

Settings SettingsOf(const Replicor& control) {
    return {control.RecursionAllowed(), control.RaiseRecursionCheckEvent(),
            control.ObjectServerName(), control.ProblemsNotification(),
            control.SetExternalReferences()};
}

const Settings Defaults{true, true, "", 1, false};

/// A container that records every property-changed notification.
class RecordingSite : public ControlSite {
  public:
    void PropertyChanged(std::string_view name) override { changed.emplace_back(name); }
    std::vector<std::string> changed;
};

/// The bag a container keeps: saved to bytes with the form and loaded back from them.
PropertyBag ThroughForm(const PropertyBag& saved) {
    PropertyBag loaded;
    loaded.Contents(saved.Contents());
    return loaded;
}

/// Raises `body`'s Error and returns its number; 0 when nothing was raised.
template <class F>
std::int32_t NumberRaised(F&& body) {
    try {
        body();
    } catch (const Error& e) {
        return e.Number();
    }
    return 0;
}

TEST(Persistence, NewInstanceGetsDefaultsWithoutNotifying) {
    Replicor control;
    RecordingSite site;
    control.SetSite(&site);

    control.InitProperties();

    EXPECT_EQ(SettingsOf(control), Defaults);
    EXPECT_TRUE(site.changed.empty());
}

// --- Save and load.

struct RoundTripCase {
    const char* name;
    Settings settings;
};

class PersistenceRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PersistenceRoundTrip, LoadGivesWhatWasSaved) {
    const Settings& s = GetParam().settings;
    Replicor saved;
    saved.InitProperties();
    saved.RecursionAllowed(s.recursionAllowed);
    saved.RaiseRecursionCheckEvent(s.raiseRecursionCheckEvent);
    saved.ObjectServerName(s.objectServerName);
    saved.ProblemsNotification(s.problemsNotification);
    saved.SetExternalReferences(s.setExternalReferences);
    ASSERT_EQ(SettingsOf(saved), s);

    PropertyBag bag;
    saved.WriteProperties(bag);
    PropertyBag form = ThroughForm(bag);

    Replicor loaded;
    RecordingSite site;
    loaded.SetSite(&site);
    loaded.ReadProperties(form);

    EXPECT_EQ(SettingsOf(loaded), s);
    EXPECT_TRUE(site.changed.empty());
}

INSTANTIATE_TEST_SUITE_P(Settings, PersistenceRoundTrip,
                         ::testing::Values(RoundTripCase{"Defaults", Defaults},
                                           RoundTripCase{"ServerNameAndExternalReferences",
                                                         {true, true, "Geometry", 1, true}},
                                           RoundTripCase{"EveryValueChanged",
                                                         {false, false, "Shapes.Server", 0, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Persistence, BagWithoutKeysLoadsTheDefaults) {
    Replicor control;  // constructed: already holding the defaults
    PropertyBag empty;
    PropertyBag form = ThroughForm(empty);

    control.ReadProperties(form);

    EXPECT_EQ(SettingsOf(control), Defaults);
}

TEST(Persistence, SavesKeysInOrderWithTheirTypes) {
    Replicor control;
    control.InitProperties();
    control.RecursionAllowed(false);
    control.RaiseRecursionCheckEvent(false);
    control.ObjectServerName("Geometry");
    control.ProblemsNotification(SourceObjectOnly);
    control.SetExternalReferences(true);

    PropertyBag bag;
    control.WriteProperties(bag);

    EXPECT_EQ(bag.ReadProperty("RecursionAllowed"), Variant(false));
    EXPECT_EQ(bag.ReadProperty("RaiseRecursionCheckEvent"), Variant(false));
    EXPECT_EQ(bag.ReadProperty("ObjectServerName"), Variant("Geometry"));
    EXPECT_EQ(bag.ReadProperty("ProblemsNotification"), Variant(std::int16_t{0}));
    EXPECT_EQ(bag.ReadProperty("SetExternalReferences"), Variant(true));

    const ByteArray contents = bag.Contents();
    bag::BagReader reader(contents.Span());
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < reader.Count(); ++i)
        keys.emplace_back(reader.KeyAt(i));
    EXPECT_EQ(keys, (std::vector<std::string>{"RecursionAllowed", "RaiseRecursionCheckEvent",
                                              "ObjectServerName", "ProblemsNotification",
                                              "SetExternalReferences"}));
}

TEST(Persistence, DefaultsAreLeftOutOfTheBag) {
    Replicor control;
    control.InitProperties();
    PropertyBag bag;

    control.WriteProperties(bag);

    for (const char* key : {"RecursionAllowed", "RaiseRecursionCheckEvent", "ObjectServerName",
                            "SetExternalReferences"})
        EXPECT_EQ(NumberRaised([&] { bag.ReadProperty(key); }), errnum::TypeMismatch) << key;
    // The field's Integer 1 differs in type from the Long default, so the bag keeps it.
    EXPECT_EQ(bag.Count(), 1u);
    EXPECT_EQ(bag.ReadProperty("ProblemsNotification"), Variant(std::int16_t{1}));
}

// --- Stored values are converted, never checked or trimmed.

struct StoredValueCase {
    const char* name;
    const char* key;
    Variant stored;
    Settings loaded;  // the defaults but for the key's field
};

class PersistenceStoredValue : public ::testing::TestWithParam<StoredValueCase> {};

TEST_P(PersistenceStoredValue, LoadsConvertedAsStored) {
    const StoredValueCase& c = GetParam();
    PropertyBag bag;
    bag.WriteProperty(c.key, c.stored);
    PropertyBag form = ThroughForm(bag);
    Replicor control;

    control.ReadProperties(form);

    EXPECT_EQ(SettingsOf(control), c.loaded);
}

INSTANTIATE_TEST_SUITE_P(Values, PersistenceStoredValue,
                         ::testing::Values(StoredValueCase{"ProblemsNotificationSeven",
                                                           "ProblemsNotification",
                                                           Variant(std::int16_t{7}),
                                                           {true, true, "", 7, false}},
                                           StoredValueCase{"ProblemsNotificationLong",
                                                           "ProblemsNotification",
                                                           Variant(std::int32_t{-3}),
                                                           {true, true, "", -3, false}},
                                           StoredValueCase{"ProblemsNotificationText",
                                                           "ProblemsNotification",
                                                           Variant(" 0 "),
                                                           {true, true, "", 0, false}},
                                           StoredValueCase{"ServerNameNotTrimmed",
                                                           "ObjectServerName",
                                                           Variant("  Geometry  "),
                                                           {true, true, "  Geometry  ", 1, false}},
                                           StoredValueCase{"ServerNameFromNumber",
                                                           "ObjectServerName",
                                                           Variant(std::int32_t{42}),
                                                           {true, true, "42", 1, false}},
                                           StoredValueCase{"BooleanFromText",
                                                           "RecursionAllowed",
                                                           Variant("False"),
                                                           {false, true, "", 1, false}},
                                           StoredValueCase{"BooleanFromInteger",
                                                           "RaiseRecursionCheckEvent",
                                                           Variant(std::int16_t{0}),
                                                           {true, false, "", 1, false}},
                                           StoredValueCase{"BooleanFromNonZero",
                                                           "SetExternalReferences",
                                                           Variant(2.5),
                                                           {true, true, "", 1, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct UnconvertibleCase {
    const char* name;
    const char* key;
    Variant stored;
    std::int32_t number;
};

class PersistenceUnconvertible : public ::testing::TestWithParam<UnconvertibleCase> {};

TEST_P(PersistenceUnconvertible, RaisesToTheContainerAndLoadsNothing) {
    const UnconvertibleCase& c = GetParam();
    PropertyBag bag;
    bag.WriteProperty("ObjectServerName", Variant("Geometry"));
    bag.WriteProperty(c.key, c.stored);
    PropertyBag form = ThroughForm(bag);
    Replicor control;
    control.InitProperties();

    EXPECT_EQ(NumberRaised([&] { control.ReadProperties(form); }), c.number);
    EXPECT_EQ(SettingsOf(control), Defaults);
}

INSTANTIATE_TEST_SUITE_P(
    Values, PersistenceUnconvertible,
    ::testing::Values(UnconvertibleCase{"BooleanFromWord", "RecursionAllowed", Variant("maybe"),
                                        errnum::TypeMismatch},
                      UnconvertibleCase{"BooleanFromNull", "SetExternalReferences", Variant(Null),
                                        errnum::InvalidUseOfNull},
                      UnconvertibleCase{"ServerNameFromNull", "ObjectServerName", Variant(Null),
                                        errnum::InvalidUseOfNull},
                      UnconvertibleCase{"IntegerOverflow", "ProblemsNotification",
                                        Variant(std::int32_t{70000}), errnum::Overflow},
                      UnconvertibleCase{"IntegerFromWord", "ProblemsNotification", Variant("one"),
                                        errnum::TypeMismatch}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace replicor

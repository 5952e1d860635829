// Design-time settings: defaults of a new instance, and a form's save and load through a bag.
#include <gtest/gtest.h>

#include <cstdint>           // stored Integers and Longs
#include <initializer_list>  // bag pieces
#include <ostream>           // case names in test output
#include <span>              // bytes of a bag
#include <string>            // keys, server names
#include <string_view>       // notified names
#include <vector>            // keys in written order

#include "bag/bag_reader.hpp"
#include "replicor/control.hpp"
#include "replicor/control_site.hpp"
#include "replicor/error.hpp"
#include "replicor/property_bag.hpp"

namespace replicor {
namespace {

/// The six settings as one comparable value.
struct Settings {
    // Field order matches both SettingsOf and Apply, and the brace lists in the case tables below
    // fill the fields in this same order.
    bool recursionAllowed;
    bool raiseRecursionCheckEvent;
    std::string objectServerName;
    std::int32_t problemsNotification;
    bool setExternalReferences;
    // The default member initializer lets the five-value brace lists in the case tables leave
    // TrackObjects out, in which case it is False.
    bool trackObjects = false;
    // Defaulted equality compares all six fields memberwise, so one EXPECT_EQ on two Settings
    // checks every setting at once.
    friend bool operator==(const Settings&, const Settings&) = default;
    // Lets gtest print both sides of a failed comparison in field order; the server name is quoted
    // so stored leading or trailing spaces, as in "  Geometry  ", stay visible.
    friend std::ostream& operator<<(std::ostream& os, const Settings& s) {
        return os << "{" << s.recursionAllowed << ", " << s.raiseRecursionCheckEvent << ", \""
                  << s.objectServerName << "\", " << s.problemsNotification << ", "
                  << s.setExternalReferences << ", " << s.trackObjects << "}";
    }
};

// Reads each setting through its no-argument getter, in the struct's field order, so the braced
// list lines up with the fields.
Settings SettingsOf(const Replicor& control) {
    return {control.RecursionAllowed(),      control.RaiseRecursionCheckEvent(),
            control.ObjectServerName(),      control.ProblemsNotification(),
            control.SetExternalReferences(), control.TrackObjects()};
}

/// Lets every setting of `control` to `s`.
void Apply(Replicor& control, const Settings& s) {
    // The setters run one after another; a site attached before Apply would record each change, so
    // the tests attach their RecordingSite only afterwards.
    control.RecursionAllowed(s.recursionAllowed);
    control.RaiseRecursionCheckEvent(s.raiseRecursionCheckEvent);
    control.ObjectServerName(s.objectServerName);
    control.ProblemsNotification(s.problemsNotification);
    control.SetExternalReferences(s.setExternalReferences);
    control.TrackObjects(s.trackObjects);
}

// The values a fresh control holds: ProblemsNotification is 1, while SourceObjectOnly is saved as
// Integer 0 in SavesKeysInOrderWithTheirTypes.
const Settings Defaults{true, true, "", 1, false, false};

/// A container that records every property-changed notification.
class RecordingSite : public ControlSite {
  public:
    // The name is copied into a std::string because the view need not outlive the call.
    void PropertyChanged(std::string_view name) override { changed.emplace_back(name); }
    std::vector<std::string> changed;
};

/// The bag a container keeps: saved to bytes with the form and loaded back from them.
PropertyBag ThroughForm(const PropertyBag& saved) {
    // Loading into a fresh bag means the control under test reads only what survives the byte
    // form, not the bag that was written to.
    PropertyBag loaded;
    loaded.Contents(saved.Contents());
    return loaded;
}

/// Raises `body`'s Error and returns its number; 0 when nothing was raised.
template <class F>
std::int32_t NumberRaised(F&& body) {
    // Only Error is caught, so any other exception escapes and fails the test; returning 0 for a
    // normal finish makes an expected nonzero number fail when nothing was raised.
    try {
        body();
    } catch (const Error& e) {
        return e.Number();
    }
    return 0;
}

// InitProperties on a new instance must give the defaults without calling PropertyChanged.
TEST(Persistence, NewInstanceGetsDefaultsWithoutNotifying) {
    Replicor control;
    RecordingSite site;
    control.SetSite(&site);

    // The site is attached before this call, so any notification from it would show in
    // site.changed.
    control.InitProperties();

    EXPECT_EQ(SettingsOf(control), Defaults);
    EXPECT_TRUE(site.changed.empty());
}

TEST(Persistence, InitPropertiesResetsEverySettingWithoutNotifying) {
    Replicor control;
    // Apply runs before SetSite, so these changes go unrecorded and only InitProperties could add
    // notifications.
    Apply(control, {false, false, "Geometry", 0, true, true});
    RecordingSite site;
    control.SetSite(&site);

    // Every setting is moved away from its default here, TrackObjects included, so each one has to
    // be reset.
    control.InitProperties();

    EXPECT_EQ(SettingsOf(control), Defaults);
    EXPECT_TRUE(site.changed.empty());
}

// --- Save and load.

struct RoundTripCase {
    const char* name;
    Settings settings;
};

// gtest prints the parameter with this instead of a raw byte dump of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class PersistenceRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// A control's settings go through WriteProperties, the bytes of a form, and ReadProperties into a
// second control, and must come back unchanged.
TEST_P(PersistenceRoundTrip, LoadGivesWhatWasSaved) {
    const Settings& s = GetParam().settings;
    Replicor saved;
    // InitProperties comes first, so any setting Apply did not change would start from the
    // defaults.
    saved.InitProperties();
    Apply(saved, s);
    // Confirms that the setters stored what was asked, so a later mismatch comes from saving or
    // loading.
    ASSERT_EQ(SettingsOf(saved), s);

    PropertyBag bag;
    saved.WriteProperties(bag);
    PropertyBag form = ThroughForm(bag);

    Replicor loaded;
    RecordingSite site;
    loaded.SetSite(&site);
    // The loading control has no InitProperties call; keys left out of the bag have to give the
    // values the control was constructed with.
    loaded.ReadProperties(form);

    EXPECT_EQ(SettingsOf(loaded), s);
    // Loading a form must not notify the container of any change.
    EXPECT_TRUE(site.changed.empty());
}

// Each case is named after its name field; cases with five values leave TrackObjects False, and
// the Defaults case yields a bag holding only ProblemsNotification.
INSTANTIATE_TEST_SUITE_P(
    Settings, PersistenceRoundTrip,
    ::testing::Values(
        RoundTripCase{"Defaults", Defaults},
        RoundTripCase{"ServerNameAndExternalReferences", {true, true, "Geometry", 1, true}},
        RoundTripCase{"EveryValueChanged", {false, false, "Shapes.Server", 0, true, true}},
        RoundTripCase{"TrackObjectsOnly", {true, true, "", 1, false, true}},
        RoundTripCase{"AllButTrackObjectsChanged", {false, false, "Geometry", 0, true, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// A bag with no keys leaves every setting at its default.
TEST(Persistence, BagWithoutKeysLoadsTheDefaults) {
    Replicor control;  // constructed: already holding the defaults
    PropertyBag empty;
    PropertyBag form = ThroughForm(empty);

    control.ReadProperties(form);

    EXPECT_EQ(SettingsOf(control), Defaults);
}

// Every setting is moved off its default, so every key is written, each in the type the bag stores
// it as.
TEST(Persistence, SavesKeysInOrderWithTheirTypes) {
    Replicor control;
    control.InitProperties();
    control.RecursionAllowed(false);
    control.RaiseRecursionCheckEvent(false);
    control.ObjectServerName("Geometry");
    control.ProblemsNotification(SourceObjectOnly);
    control.SetExternalReferences(true);
    control.TrackObjects(true);

    PropertyBag bag;
    control.WriteProperties(bag);

    // ReadProperty without a default raises for a missing key, so each of these lines also proves
    // that its key is present.
    EXPECT_EQ(bag.ReadProperty("RecursionAllowed"), Variant(false));
    EXPECT_EQ(bag.ReadProperty("RaiseRecursionCheckEvent"), Variant(false));
    EXPECT_EQ(bag.ReadProperty("ObjectServerName"), Variant("Geometry"));
    EXPECT_EQ(bag.ReadProperty("ProblemsNotification"), Variant(std::int16_t{0}));
    EXPECT_EQ(bag.ReadProperty("SetExternalReferences"), Variant(true));
    EXPECT_EQ(bag.ReadProperty("TrackObjects"), Variant(true));

    // BagReader lists keys in file order, which shows WriteProperties writes them in the Settings
    // field order.
    const ByteArray contents = bag.Contents();
    bag::BagReader reader(contents.Span());
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < reader.Count(); ++i)
        keys.emplace_back(reader.KeyAt(i));
    EXPECT_EQ(keys, (std::vector<std::string>{"RecursionAllowed", "RaiseRecursionCheckEvent",
                                              "ObjectServerName", "ProblemsNotification",
                                              "SetExternalReferences", "TrackObjects"}));
}

// At the defaults, five of the six keys are absent from the bag.
TEST(Persistence, DefaultsAreLeftOutOfTheBag) {
    Replicor control;
    control.InitProperties();
    PropertyBag bag;

    control.WriteProperties(bag);

    for (const char* key : {"RecursionAllowed", "RaiseRecursionCheckEvent", "ObjectServerName",
                            "SetExternalReferences", "TrackObjects"})
        EXPECT_EQ(NumberRaised([&] { bag.ReadProperty(key); }), errnum::TypeMismatch) << key;
    // The field's Integer 1 differs in type from the Long default, so the bag keeps it.
    EXPECT_EQ(bag.Count(), 1u);
    EXPECT_EQ(bag.ReadProperty("ProblemsNotification"), Variant(std::int16_t{1}));
}

// --- Stored values are converted, never checked or trimmed.

struct StoredValueCase {
    // The bag key that the stored value goes under.
    const char* name;
    const char* key;
    // Written to the bag as is, in a type the control itself might not write for this key.
    Variant stored;
    // The whole settings after loading, so the test also checks that no other field moved.
    Settings loaded;  // the defaults but for the key's field
};

void PrintTo(const StoredValueCase& c, std::ostream* os) {
    *os << c.name;
}

class PersistenceStoredValue : public ::testing::TestWithParam<StoredValueCase> {};

// One hand-written key per case shows how ReadProperties converts what it finds, without checking
// ranges or trimming text.
TEST_P(PersistenceStoredValue, LoadsConvertedAsStored) {
    const StoredValueCase& c = GetParam();
    PropertyBag bag;
    bag.WriteProperty(c.key, c.stored);
    PropertyBag form = ThroughForm(bag);
    // No InitProperties: the constructed defaults fill every field but the one loaded.
    Replicor control;

    control.ReadProperties(form);

    EXPECT_EQ(SettingsOf(control), c.loaded);
}

// Worked cases: Long -3 and text " 0 " both become ProblemsNotification values; the number 42
// becomes the name "42"; 2.5 and Integer -1 count as True and Integer 0 as False.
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
                                                           {true, true, "", 1, true}},
                                           StoredValueCase{"TrackObjectsFromText",
                                                           "TrackObjects",
                                                           Variant("True"),
                                                           {true, true, "", 1, false, true}},
                                           StoredValueCase{"TrackObjectsFromInteger",
                                                           "TrackObjects",
                                                           Variant(std::int16_t{-1}),
                                                           {true, true, "", 1, false, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stored value that cannot be converted for its key, with the Error number ReadProperties is
// expected to raise.
struct UnconvertibleCase {
    const char* name;
    const char* key;
    Variant stored;
    std::int32_t number;
};

void PrintTo(const UnconvertibleCase& c, std::ostream* os) {
    *os << c.name;
}

class PersistenceUnconvertible : public ::testing::TestWithParam<UnconvertibleCase> {};

// A bad value must raise to the caller and leave every setting untouched, even settings whose keys
// loaded correctly.
TEST_P(PersistenceUnconvertible, RaisesToTheContainerAndLoadsNothing) {
    const UnconvertibleCase& c = GetParam();
    PropertyBag bag;
    // A valid server name is written before the bad key, so a load that applied settings one by
    // one would leave "Geometry" behind and fail the Defaults check.
    bag.WriteProperty("ObjectServerName", Variant("Geometry"));
    bag.WriteProperty(c.key, c.stored);
    PropertyBag form = ThroughForm(bag);
    Replicor control;
    control.InitProperties();

    // Conversion failures keep their own numbers: Null gives InvalidUseOfNull, a word gives
    // TypeMismatch, and a value outside the Integer range gives Overflow.
    EXPECT_EQ(NumberRaised([&] { control.ReadProperties(form); }), c.number);
    EXPECT_EQ(SettingsOf(control), Defaults);
}

// Long 70000 is above 32767, the largest Integer, so ProblemsNotification raises Overflow rather
// than being cut down.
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
                                        errnum::TypeMismatch},
                      UnconvertibleCase{"TrackObjectsFromWord", "TrackObjects", Variant("always"),
                                        errnum::TypeMismatch},
                      UnconvertibleCase{"TrackObjectsFromNull", "TrackObjects", Variant(Null),
                                        errnum::InvalidUseOfNull}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Bags saved before TrackObjects existed.

/// A CBOR text string as the bag writes a key or a String value (shorter than 256 bytes).
std::vector<std::uint8_t> Text(std::string_view text) {
    // CBOR text strings begin with major type 3: lengths 0 to 23 go in the head byte itself (0x60
    // + n), and longer ones use head 0x78 followed by one length byte.
    std::vector<std::uint8_t> out;
    if (text.size() < 24) {
        // "ProblemsNotification" has 20 bytes, so its head is 0x74.
        out.push_back(static_cast<std::uint8_t>(0x60 + text.size()));
    } else {
        // "RaiseRecursionCheckEvent" has 24 bytes, so it takes 0x78 0x18.
        out.push_back(0x78);
        out.push_back(static_cast<std::uint8_t>(text.size()));
    }
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

/// A bag's bytes: the self-describe tag 55799, the bag's tag 21169, then one indefinite map.
std::vector<std::uint8_t> Bag(std::initializer_list<std::vector<std::uint8_t>> pieces) {
    // d9 d9 f7 is the two-byte tag head for 55799, d9 52 b1 is tag 0x52b1 (21169), and bf opens an
    // indefinite-length map.
    std::vector<std::uint8_t> out{0xd9, 0xd9, 0xf7, 0xd9, 0x52, 0xb1, 0xbf};
    for (const auto& piece : pieces)
        out.insert(out.end(), piece.begin(), piece.end());
    // 0xff is the CBOR break that closes the indefinite map.
    out.push_back(0xff);
    return out;
}

// The CBOR simple values false (f4) and true (f5), as Booleans are stored.
const std::vector<std::uint8_t> CborFalse{0xf4};
const std::vector<std::uint8_t> CborTrue{0xf5};
/// An Integer under the bag's Integer tag 21002.
std::vector<std::uint8_t> Integer(std::uint8_t value) {
    // The value sits in the head byte of a CBOR unsigned integer, which holds only 0 to 23; the
    // values used here are 0 and 1.
    return {0xd9, 0x52, 0x02, value};
}

/// Settings with TrackObjects False and the bytes a build without TrackObjects saved for them.
struct EarlierBagCase {
    // The case name, used as the test name.
    const char* name;
    // The settings to apply, always with TrackObjects False.
    Settings settings;
    // The exact bag bytes, built piece by piece with Text, Integer and the CBOR Booleans.
    std::vector<std::uint8_t> bytes;
    friend void PrintTo(const EarlierBagCase& c, std::ostream* os) { *os << c.name; }
};

class PersistenceEarlierBag : public ::testing::TestWithParam<EarlierBagCase> {};

// Byte equality proves a False TrackObjects adds nothing at all, so older readers see a familiar
// bag.
TEST_P(PersistenceEarlierBag, SavingWithTrackObjectsFalseWritesTheEarlierBytes) {
    Replicor control;
    Apply(control, GetParam().settings);
    PropertyBag bag;

    control.WriteProperties(bag);

    EXPECT_EQ(bag.Contents().Bytes(), GetParam().bytes);
}

// Rewriting into a bag that already holds TrackObjects True must remove the key, since False is
// its default, and leave the other entries in their order.
TEST_P(PersistenceEarlierBag, SavingTrackObjectsFalseOverATrueDropsTheKey) {
    Replicor control;
    Apply(control, GetParam().settings);
    control.TrackObjects(true);
    PropertyBag bag;
    control.WriteProperties(bag);
    // Shows the key was really stored before the second write removes it.
    ASSERT_EQ(bag.ReadProperty("TrackObjects"), Variant(true));

    control.TrackObjects(false);
    control.WriteProperties(bag);

    EXPECT_EQ(bag.Contents().Bytes(), GetParam().bytes);
}

TEST_P(PersistenceEarlierBag, LoadsUnchangedWithTrackObjectsFalse) {
    PropertyBag form;
    // The bytes go straight into the bag, without a PropertyBag having written them first.
    form.Contents(std::span<const std::uint8_t>(GetParam().bytes));
    Replicor control;
    control.TrackObjects(true);  // whatever the control held before, the bag's absence wins

    control.ReadProperties(form);

    EXPECT_EQ(SettingsOf(control), GetParam().settings);
}

// Defaults need only the ProblemsNotification key; the other case lists every key but TrackObjects
// in the order WriteProperties writes them.
std::vector<EarlierBagCase> EarlierBags() {
    return {
        {"Defaults", Defaults, Bag({Text("ProblemsNotification"), Integer(1)})},
        {"EveryOtherSettingChanged",
         {false, false, "Geometry", 0, true, false},
         Bag({Text("RecursionAllowed"), CborFalse, Text("RaiseRecursionCheckEvent"), CborFalse,
              Text("ObjectServerName"), Text("Geometry"), Text("ProblemsNotification"), Integer(0),
              Text("SetExternalReferences"), CborTrue})},
    };
}

// ValuesIn copies the returned vector, and the lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Bags, PersistenceEarlierBag, ::testing::ValuesIn(EarlierBags()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace replicor

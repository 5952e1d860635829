// ChangeType against the platform's documented conversion results, one row per case.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>

#include "replicor/change_type.hpp"
#include "replicor/error.hpp"
#include "replicor/safe_array.hpp"

namespace replicor {
namespace {

// One row of a ChangeType table: the value to convert, the type asked for, and either the Variant
// that must come back or the error number that must be raised. The name is also the gtest case
// name (through CaseName) and what PrintTo shows for a failing row.
struct Case {
    const char* name;
    // The C++ type of each literal picks the input's Variant alternative: 2.5 is a double and 1.5f
    // a float. That is why rows spell std::int32_t{}, kInt16 or kByte wherever the width of the
    // source matters.
    Variant input;
    VarType target;
    Variant expected;    // ignored when `error` is set
    std::int32_t error;  // the raised error number, or 0
};

// gtest finds this overload by argument-dependent lookup in the parameter's namespace, so a
// failing row is reported by its name rather than as a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// A row that must succeed; error 0 sends it down the value-comparing branch of the test body.
Case Ok(const char* name, Variant input, VarType target, Variant expected) {
    return Case{name, std::move(input), target, std::move(expected), 0};
}
// A row that must raise `error`. Its expected value is left as an empty Variant, which the test
// body never reads on this branch.
Case Fails(const char* name, Variant input, VarType target, std::int32_t error) {
    return Case{name, std::move(input), target, Variant(), error};
}

// Builds a Decimal field by field. lo and hi hold the low 64 and high 32 bits of the magnitude,
// scale counts decimal places, and negative carries the sign. For example, Dec(125, 1, true) is
// -12.5, as the Text row of kDecimal expects, and Dec(UINT64_MAX, 0, false, 0xFFFFFFFFu) prints as
// 79228162514264337593543950335.
Decimal Dec(std::uint64_t lo, int scale, bool negative = false, std::uint32_t hi = 0) {
    Decimal d;
    d.lo = lo;
    d.hi = hi;
    // Narrowed to a byte; the rows here pass scales from 0 to 28.
    d.scale = static_cast<std::uint8_t>(scale);
    d.negative = negative;
    return d;
}

// Wraps raw bytes in a SafeArray so byte-array rows fit inline. For example, Bytes({65, 66}) is
// what the text "AB" must become in TextToByteArray.
Variant Bytes(std::vector<std::uint8_t> bytes) {
    return Variant(SafeArray::FromVector(std::move(bytes)));
}

// Short names for the three error numbers the tables expect, so each Fails row stays on one line.
constexpr std::int32_t kOverflow = errnum::Overflow;
constexpr std::int32_t kMismatch = errnum::TypeMismatch;
constexpr std::int32_t kNull = errnum::InvalidUseOfNull;
// Forces the Integer alternative. A plain int literal would go to whichever Variant constructor
// int selects, and the test compares Type() exactly.
constexpr std::int16_t kInt16(int v) {
    return static_cast<std::int16_t>(v);
}
// Forces the Byte alternative for the same reason. For example, kByte(255) is the expected result
// of TrueToByte.
constexpr std::uint8_t kByte(int v) {
    return static_cast<std::uint8_t>(v);
}

// Holds no state; it only binds Case as the parameter type shared by the nine suites instantiated
// at the end.
class ChangeTypeTest : public ::testing::TestWithParam<Case> {};

// Runs one row: it checks either the raised error number or the returned value with its type.
TEST_P(ChangeTypeTest, MatchesThePlatform) {
    const Case& c = GetParam();
    if (c.error != 0) {
        // The conversion must throw replicor::Error carrying the row's number. If it returns, FAIL
        // reports it; if it throws some other exception type, the exception escapes this catch and
        // gtest fails the test.
        try {
            (void)ChangeType(c.input, c.target);
            // FAIL returns from the test body at once, so a value that should not have come back
            // is never compared.
            FAIL() << "expected error " << c.error;
        } catch (const Error& e) {
            // e.what() is streamed along so that a wrong number shows the library's own message.
            EXPECT_EQ(e.Number(), c.error) << e.what();
        }
        // Stops here so the empty expected value of an error row is never compared.
        return;
    }
    // On this branch any exception is unexpected, and gtest reports it as a failure of this row.
    const Variant result = ChangeType(c.input, c.target);
    // The type is checked on its own line so that a wrong alternative, such as a Long where an
    // Integer was due, shows up as a type mismatch in the output.
    EXPECT_EQ(result.Type(), c.expected.Type());
    // The message prints the result only when it is text, which covers the rows that convert to
    // String. Other results show "(not text)".
    EXPECT_TRUE(result == c.expected)
        << "got " << (result.Type() == vt::String ? result.Get<std::string>() : "(not text)");
}

// clang-format off
const Case kRounding[] = {
    Ok("HalfToEvenDown", 2.5, vt::Long, std::int32_t{2}),
    Ok("HalfToEvenUp", 3.5, vt::Long, std::int32_t{4}),
    Ok("NegativeHalfToEven", -2.5, vt::Long, std::int32_t{-2}),
    Ok("SingleHalf", 1.5f, vt::Integer, kInt16(2)),
    Ok("IntegerBelowLimit", 32766.5, vt::Integer, kInt16(32766)),
    Fails("IntegerPastLimit", 32767.5, vt::Integer, kOverflow),
    Ok("IntegerLowestHalf", -32768.5, vt::Integer, kInt16(-32768)),
    Fails("IntegerBelowLowest", -32768.6, vt::Integer, kOverflow),
    Ok("LongHighest", 2147483647.4, vt::Long, std::int32_t{2147483647}),
    Fails("LongPastHighest", 2147483647.5, vt::Long, kOverflow),
    Ok("LongLowestHalf", -2147483648.5, vt::Long, std::int32_t{-2147483647 - 1}),
    Fails("LongBelowLowest", -2147483648.6, vt::Long, kOverflow),
    Ok("ByteMinusHalf", -0.5, vt::Byte, kByte(0)),
    Fails("ByteBelowMinusHalf", -0.6, vt::Byte, kOverflow),
    Ok("ByteHalfEven", 254.5, vt::Byte, kByte(254)),
    Fails("BytePastHighest", 255.5, vt::Byte, kOverflow),
    Fails("LongToInteger", std::int32_t{32768}, vt::Integer, kOverflow),
    Ok("LongToIntegerLowest", std::int32_t{-32768}, vt::Integer, kInt16(-32768)),
    Fails("NegativeIntegerToByte", kInt16(-1), vt::Byte, kOverflow),
    Fails("LongToByte", std::int32_t{256}, vt::Byte, kOverflow),
    Ok("CurrencyHalfToLong", Currency::FromScaled(25000), vt::Long, std::int32_t{2}),
    Ok("CurrencyHalfUpToLong", Currency::FromScaled(35000), vt::Long, std::int32_t{4}),
    Ok("NegativeCurrencyHalf", Currency::FromScaled(-25000), vt::Integer, kInt16(-2)),
    Ok("DecimalHalfToLong", Dec(25, 1), vt::Long, std::int32_t{2}),
    Ok("DecimalHalfUpToLong", Dec(35, 1), vt::Long, std::int32_t{4}),
    Fails("DoubleToSingle", 1e300, vt::Single, kOverflow),
    Ok("DoubleToCurrency", 1.5, vt::Currency, Currency::FromScaled(15000)),
    Ok("TinyDoubleToCurrencyUp", 0.00006103515625, vt::Currency, Currency::FromScaled(1)),
    Ok("TinyDoubleToCurrencyDown", 0.000030517578125, vt::Currency, Currency::FromScaled(0)),
    Fails("DoubleToCurrencyPastLimit", 922337203685477.6, vt::Currency, kOverflow),
    Ok("DateToLong", Date{36525.5}, vt::Long, std::int32_t{36526}),
};

// Text-to-number rows. Blanks, a leading or trailing sign, parentheses, thousands separators,
// exponents, a currency sign and &H / &O prefixes are accepted. Hex text is read at the target's
// width and sign: "&HFFFF" is -1 as Integer but 65535 as Long. Empty, blank, doubled points,
// trailing letters and the word True are mismatches, and a number too large for the target
// overflows.
const Case kParsing[] = {
    Ok("Blanks", " 42 ", vt::Long, std::int32_t{42}),
    Ok("LeadingPlus", "+7", vt::Long, std::int32_t{7}),
    Ok("LeadingMinus", "-7", vt::Integer, kInt16(-7)),
    Ok("TrailingMinus", "7-", vt::Long, std::int32_t{-7}),
    Ok("Parentheses", "(7)", vt::Long, std::int32_t{-7}),
    Ok("Thousands", "1,234,567", vt::Long, std::int32_t{1234567}),
    Ok("Exponent", "1.5e3", vt::Long, std::int32_t{1500}),
    Ok("NegativeExponent", "25E-2", vt::Double, 0.25),
    Ok("DecimalPointOnly", ".5", vt::Double, 0.5),
    Ok("TextHalfToEven", "2.5", vt::Integer, kInt16(2)),
    Ok("TextHalfUp", "3.5", vt::Integer, kInt16(4)),
    Fails("TextPastInteger", "32767.5", vt::Integer, kOverflow),
    Ok("HexByte", "&HFF", vt::Byte, kByte(255)),
    Ok("HexIntegerIsSigned", "&HFFFF", vt::Integer, kInt16(-1)),
    Ok("HexLongWidth", "&HFFFF", vt::Long, std::int32_t{65535}),
    Ok("HexLongIsSigned", "&hFFFFFFFF", vt::Long, std::int32_t{-1}),
    Fails("HexPastInteger", "&H10000", vt::Integer, kOverflow),
    Fails("HexPastByte", "&H100", vt::Byte, kOverflow),
    Ok("Octal", "&O777", vt::Long, std::int32_t{511}),
    Fails("OctalDigitNine", "&O9", vt::Long, kMismatch),
    Ok("DollarAndThousands", "$1,000.50", vt::Currency, Currency::FromScaled(10005000)),
    Fails("TrailingGarbage", "12abc", vt::Long, kMismatch),
    Fails("EmptyText", "", vt::Double, kMismatch),
    Fails("BlankText", "   ", vt::Long, kMismatch),
    Fails("TwoPoints", "1.2.3", vt::Double, kMismatch),
    Fails("ExponentWithoutDigits", "1e", vt::Double, kMismatch),
    Fails("SignOnly", "-", vt::Long, kMismatch),
    Fails("TextPastLong", "99999999999", vt::Long, kOverflow),
    Fails("TextPastDouble", "1e400", vt::Double, kOverflow),
    Fails("TrueIsNoNumber", "True", vt::Long, kMismatch),
};

// In these rows True converts to -1 in every signed type, to 255 as a Byte and to -1.0000 as
// Currency (FromScaled(-10000)). Any non-zero number is True. Text is accepted as True or False in
// any case, or as numeric text, and "#TRUE#" / "#FALSE#" count only in upper case and only toward
// Boolean.
const Case kBoolean[] = {
    Ok("TrueToInteger", true, vt::Integer, kInt16(-1)),
    Ok("TrueToLong", true, vt::Long, std::int32_t{-1}),
    Ok("TrueToDouble", true, vt::Double, -1.0),
    Ok("TrueToByte", true, vt::Byte, kByte(255)),
    Ok("TrueToCurrency", true, vt::Currency, Currency::FromScaled(-10000)),
    Ok("TrueToDecimal", true, vt::Decimal, Dec(1, 0, true)),
    Ok("FalseToLong", false, vt::Long, std::int32_t{0}),
    Ok("TrueToText", true, vt::String, "True"),
    Ok("FalseToText", false, vt::String, "False"),
    Ok("ZeroIsFalse", kInt16(0), vt::Boolean, false),
    Ok("NonZeroIsTrue", std::int32_t{5}, vt::Boolean, true),
    Ok("FractionIsTrue", 0.1, vt::Boolean, true),
    Ok("CurrencyIsTrue", Currency::FromScaled(1), vt::Boolean, true),
    Ok("TextTrueAnyCase", "tRUE", vt::Boolean, true),
    Ok("TextFalseAnyCase", "FALSE", vt::Boolean, false),
    Ok("NumericTextZero", "0.0", vt::Boolean, false),
    Ok("NumericTextNonZero", "-3.5", vt::Boolean, true),
    Fails("OtherText", "yes", vt::Boolean, kMismatch),
    Ok("HashTrue", "#TRUE#", vt::Boolean, true),
    Ok("HashFalse", "#FALSE#", vt::Boolean, false),
    Fails("HashTrueIsNoNumber", "#TRUE#", vt::Long, kMismatch),
    Fails("HashTrueOnlyUpperCase", "#true#", vt::Boolean, kMismatch),
    Fails("HashFalseOnlyUpperCase", "#False#", vt::Boolean, kMismatch),
};

// A Date is a serial count of days whose fraction is the time of day, so 0.625 prints as 3:00 PM
// (0.625 × 24 = 15). Serial 0 prints as the time alone, and a whole serial prints as the date
// alone. For negative serials the fraction still runs forward within the day: -1.25 is 12/29/1899
// 6:00:00 AM. The parse rows pin the two-digit-year switch between 49 and 50 and the dotted-time
// forms.
const Case kDate[] = {
    Ok("DoubleToDate", 36525.5, vt::Date, Date{36525.5}),
    Ok("DateToDouble", Date{-1.25}, vt::Double, -1.25),
    Ok("DateAndTimeText", Date{36525.625}, vt::String, "12/31/1999 3:00:00 PM"),
    Ok("DateOnlyText", Date{36525.0}, vt::String, "12/31/1999"),
    Ok("TimeOnlyText", Date{0.625}, vt::String, "3:00:00 PM"),
    Ok("ZeroText", Date{0.0}, vt::String, "12:00:00 AM"),
    Ok("NegativeDateText", Date{-1.25}, vt::String, "12/29/1899 6:00:00 AM"),
    Ok("DayOneText", Date{1.0}, vt::String, "12/31/1899"),
    Ok("BeforeEpochRoundsUpToTheNextDay", Date{-1.9999999999}, vt::String, "12/30/1899"),
    Ok("BeforeEpochWithinDayZeroRoundsUp", Date{-0.9999999999}, vt::String, "12/31/1899"),
    Ok("TwoDaysBeforeEpochRoundsUp", Date{-2.9999999999}, vt::String, "12/29/1899"),
    Ok("BeforeEpochLastSecond", Date{-1.99999}, vt::String, "12/29/1899 11:59:59 PM"),
    Ok("BeforeEpochRoundsDown", Date{-1.0000000001}, vt::String, "12/29/1899"),
    Ok("BeforeEpochNoon", Date{-1.5}, vt::String, "12/29/1899 12:00:00 PM"),
    Ok("BeforeEpochTimeAlone", Date{-0.5}, vt::String, "12:00:00 PM"),
    Ok("FirstDayRoundsUp", Date{-657434.9999999999}, vt::String, "1/2/100"),
    Ok("FirstDayText", Date{-657434.0}, vt::String, "1/1/100"),
    Ok("NoonText", Date{2958465.5}, vt::String, "12/31/9999 12:00:00 PM"),
    Ok("ParseDateAndTime", "12/31/1999 3:00:00 PM", vt::Date, Date{36525.625}),
    Ok("ParseDateOnly", "12/31/1999", vt::Date, Date{36525.0}),
    Ok("ParseTimeOnly", "3:00 PM", vt::Date, Date{0.625}),
    Ok("ParseMorning", "6:00:00 AM", vt::Date, Date{0.25}),
    Ok("ParseMidnight", "12:00:00 AM", vt::Date, Date{0.0}),
    Ok("Parse24Hour", "18:00", vt::Date, Date{0.75}),
    Ok("TwoDigitYear49", "1/1/49", vt::Date, Date{54424.0}),
    Ok("TwoDigitYear50", "1/1/50", vt::Date, Date{18264.0}),
    Ok("FirstDay", "1/1/100", vt::Date, Date{-657434.0}),
    Ok("LastDay", "12/31/9999", vt::Date, Date{2958465.0}),
    Ok("MonthName", "Dec 31, 1999", vt::Date, Date{36525.0}),
    Ok("YearFirst", "1999-12-31", vt::Date, Date{36525.0}),
    Ok("DayFirstWhenMonthInvalid", "13/12/1999", vt::Date, Date{36507.0}),
    Ok("PointTimeHourMinute", "2.5", vt::Date, Date{(2 * 60 + 5) / 1440.0}),
    Ok("PointTimeMinute", "0.1", vt::Date, Date{1 / 1440.0}),
    Ok("PointTimeWithSeconds", "1.2.3", vt::Date, Date{(3600 + 2 * 60 + 3) / 86400.0}),
    Fails("PointTimeOfZeroIsNoDate", "0.0", vt::Date, kMismatch),
    Fails("PointTimeOfZeroWithMoreDigits", "00.00", vt::Date, kMismatch),
    Fails("PointTimeOfZeroWithinBlanks", " 0.0 ", vt::Date, kMismatch),
    Fails("PointTimeOfZeroWithSeconds", "0.0.0", vt::Date, kMismatch),
    Ok("ColonTimeOfZero", "0:00", vt::Date, Date{0.0}),
    Fails("PointsAreNoDate", "02.01.1970", vt::Date, kMismatch),
    Fails("SignedPointTime", "-1.1", vt::Date, kMismatch),
    Ok("TwentyFourHourBeforeAm", "13:00 AM", vt::Date, Date{13 / 24.0}),
    Ok("TwentyFourHourBeforePm", "18:30 PM", vt::Date, Date{18.5 / 24.0}),
    Ok("TwelveAmIsMidnight", "12:30 AM", vt::Date, Date{0.5 / 24.0}),
    Ok("FirstNotAMonthIsTheYear", "14 2 3", vt::Date, Date{41673.0}),
    Ok("FirstNeitherMonthNorDayIsTheYear", "30 2", vt::Date, Date{47515.0}),
    Ok("FirstNotADayOfTheMonthIsTheYear", "31 4", vt::Date, Date{47939.0}),
    Fails("SecondNoMonthIsNoDate", "32 49", vt::Date, kMismatch),
    Ok("SpaceBeforeTime", "6/30/2011 1:20:34", vt::Date,
       Date{40724.0 + 1 / 24.0 + 20 / 1440.0 + 34 / 86400.0}),
    // U+3000 written out as UTF-8.
    Ok("IdeographicSpaceBeforeTime", "6/30/2011\xE3\x80\x80" "1:20:34", vt::Date,
       Date{40724.0 + 1 / 24.0 + 20 / 1440.0 + 34 / 86400.0}),
    Fails("NoSuchDay", "2/30/1999", vt::Date, kMismatch),
    Fails("BadTime", "25:00", vt::Date, kMismatch),
    Fails("NotADate", "hello", vt::Date, kMismatch),
    Fails("PastLastDay", 2958466.0, vt::Date, kOverflow),
    Ok("LastMomentOfLastDay", 2958465.75, vt::Date, Date{2958465.75}),
    Fails("BeforeFirstDay", -657435.0, vt::Date, kOverflow),
    Fails("LongPastDates", std::int32_t{3000000}, vt::Date, kOverflow),
    Ok("CurrencyToDate", Currency::FromScaled(15000), vt::Date, Date{1.5}),
};

// Negative dates near midnight: the text names the right day and reads back to the same text,
// within the half second that the text rounds away.
TEST(ChangeTypeDates, NegativeFractionalDatesGoToTextAndBack) {
    // These serials sit just after midnight and just before each whole day at or below zero.
    // There, rounding the text to a whole second can carry into the neighbouring day.
    const double serials[] = {-0.0000001, -0.25,        -0.5,        -0.9999999999, -0.99999,
                              -1.0000001, -1.4999999999, -1.9999999999, -1.99999,     -2.0000000001,
                              -2.9999999999, -36524.9999999, -36525.75, -657433.9999999999};
    for (double serial : serials) {
        // Each serial is written as text and then parsed back as a Date.
        const std::string text = ChangeType(Variant(Date{serial}), vt::String).Get<std::string>();
        const Variant back = ChangeType(Variant(text), vt::Date);
        // ASSERT ends the whole test at the first text that does not parse back as a Date, since
        // the checks below would then read a wrong type.
        ASSERT_EQ(back.Type(), vt::Date) << text;
        const double read = back.Get<Date>().serial;
        // Day zero at midnight is written as the time alone, so "12/30/1899" reads back as
        // what "12:00:00 AM" names; every other text comes back as it was.
        if (read != 0.0) {
            // The parsed Date is compared by its text rather than its serial, because the serial
            // differs from the input by the fraction of a second the text dropped.
            EXPECT_EQ(ChangeType(back, vt::String).Get<std::string>(), text) << serial;
        }
        // The day and time the text names, as a point in time: before the epoch the fraction
        // counts forward from the whole day toward zero's side, so compare timelines.
        const auto timeline = [](double s) {
            // Maps a serial to a point in time. The day is truncated toward zero and the fraction
            // is added forward from it. For example, -1.25 gives -1 + 0.25 = -0.75, and
            // -0.9999999999 gives 0 + 0.9999999999. This keeps the values monotone in time on both
            // sides of zero, so a plain distance between them means something.
            const double day = std::trunc(s);
            return day + std::fabs(s - day);
        };
        // The text keeps whole seconds, so the limit is half a second in days (0.5 / 86400, about
        // 5.79e-6) plus 1e-9 for floating-point error.
        EXPECT_NEAR(timeline(read), timeline(serial), 0.5 / 86400 + 1e-9)
            << serial << " gave " << text;
    }
}

// Currency is an integer scaled by 10000: FromScaled(15000) is 1.5, so INT64_MAX and INT64_MIN
// bound it at 922337203685477.5807 and -922337203685477.5808. Text with a fifth decimal rounds
// half to even: 1.23455 becomes 1.2346 and 1.23445 becomes 1.2344.
const Case kCurrency[] = {
    Ok("Text", Currency::FromScaled(15000), vt::String, "1.5"),
    Ok("SmallestText", Currency::FromScaled(-1), vt::String, "-0.0001"),
    Ok("WholeText", Currency::FromScaled(50000), vt::String, "5"),
    Ok("HighestText", Currency::FromScaled(INT64_MAX), vt::String, "922337203685477.5807"),
    Ok("LowestText", Currency::FromScaled(INT64_MIN), vt::String, "-922337203685477.5808"),
    Ok("FromLong", std::int32_t{-5}, vt::Currency, Currency::FromScaled(-50000)),
    Ok("ToDouble", Currency::FromScaled(15000), vt::Double, 1.5),
    Ok("ToSingle", Currency::FromScaled(2500), vt::Single, 0.25f),
    Ok("TextHalfToEvenUp", "1.23455", vt::Currency, Currency::FromScaled(12346)),
    Ok("TextHalfToEvenDown", "1.23445", vt::Currency, Currency::FromScaled(12344)),
    Ok("TextHighest", "922337203685477.5807", vt::Currency, Currency::FromScaled(INT64_MAX)),
    Fails("TextPastHighest", "922337203685477.5808", vt::Currency, kOverflow),
    Ok("TextLowest", "-922337203685477.5808", vt::Currency, Currency::FromScaled(INT64_MIN)),
    Ok("FromDecimalRounded", Dec(123455, 5), vt::Currency, Currency::FromScaled(12346)),
    Fails("FromDecimalPastHighest", Dec(UINT64_MAX, 0, false, 0xFFFFFFFFu), vt::Currency,
          kOverflow),
};

// Decimal has a 96-bit magnitude, so 79228162514264337593543950335 is the largest value accepted
// from text. Digits beyond 28 places are rounded half to even: both ...15 and ...25 at place 29
// become 2 at scale 28. Printed text drops trailing zeros, so Dec(100, 2) shows as "1".
const Case kDecimal[] = {
    Ok("FromText", "0.1", vt::Decimal, Dec(1, 1)),
    Ok("FromTextTrailingZero", "-12.50", vt::Decimal, Dec(125, 1, true)),
    Ok("FromTextHighest", "79228162514264337593543950335", vt::Decimal,
       Dec(UINT64_MAX, 0, false, 0xFFFFFFFFu)),
    Fails("FromTextPastHighest", "79228162514264337593543950336", vt::Decimal, kOverflow),
    Ok("FromTextTooManyDecimalsUp", "0.00000000000000000000000000015", vt::Decimal, Dec(2, 28)),
    Ok("FromTextTooManyDecimalsEven", "0.00000000000000000000000000025", vt::Decimal, Dec(2, 28)),
    Ok("FromDouble", 0.1, vt::Decimal, Dec(1, 1)),
    Ok("FromSingle", 0.1f, vt::Decimal, Dec(1, 1)),
    Ok("FromLong", std::int32_t{-7}, vt::Decimal, Dec(7, 0, true)),
    Ok("Text", Dec(125, 1, true), vt::String, "-12.5"),
    Ok("TextWithoutTrailingZeros", Dec(100, 2), vt::String, "1"),
    Ok("TextOfFraction", Dec(5, 3), vt::String, "0.005"),
    Ok("TextHighest", Dec(UINT64_MAX, 0, false, 0xFFFFFFFFu), vt::String,
       "79228162514264337593543950335"),
    Ok("ToDouble", Dec(1, 1), vt::Double, 0.1),
    Fails("ToLongPastHighest", Dec(2147483648, 0), vt::Long, kOverflow),
};

// Doubles print at most 15 significant digits and Singles at most 7. Either switches to E notation
// beyond those digits, for example 1e15 but not 123456789012345. Small values stay plain down to
// 15 decimal places for a Double (5.6789E-11 against 5.6789E-12). A Single that falls halfway
// after rounding to 7 digits goes away from zero, so 654322.25f prints as 654322.3.
const Case kFloatText[] = {
    Ok("LargeExponent", 1e20, vt::String, "1E+20"),
    Ok("SmallPlain", 1.5e-5, vt::String, "0.000015"),
    Ok("SmallPlainFiveDigits", 5.6789E-05, vt::String, "0.000056789"),
    Ok("FifteenPlacesPlain", 5.6789E-11, vt::String, "0.000000000056789"),
    Ok("SixteenPlacesExponent", 5.6789E-12, vt::String, "5.6789E-12"),
    Ok("SmallestPlain", 1E-15, vt::String, "0.000000000000001"),
    Ok("SmallExponent", 1.5E-16, vt::String, "1.5E-16"),
    Ok("DoubleHundredMillion", 1E+08, vt::String, "100000000"),
    Ok("SingleHundredMillion", 1E+08f, vt::String, "1E+08"),
    Ok("SingleSevenPlacesPlain", 5.6E-06f, vt::String, "0.0000056"),
    Ok("SingleNinePlacesExponent", 5.6789E-05f, vt::String, "5.6789E-05"),
    Ok("SingleEightPlacesExponent", 1.5E-07f, vt::String, "1.5E-07"),
    Ok("SingleHalfAwayFromZero", 654322.25f, vt::String, "654322.3"),
    Ok("SingleNegativeHalfAwayFromZero", -654322.25f, vt::String, "-654322.3"),
    Ok("SingleNearestIsBelowHalf", 999999.95f, vt::String, "999999.9"),
    Ok("SingleBelowHalf", 654322.2f, vt::String, "654322.2"),
    Ok("ThreeDigitExponent", -1.23456789012346e-100, vt::String, "-1.23456789012346E-100"),
    Ok("FifteenDigitsSwitch", 1e15, vt::String, "1E+15"),
    Ok("FifteenDigitsWhole", 123456789012345.0, vt::String, "123456789012345"),
    Ok("RoundedToFifteen", 0.1 + 0.2, vt::String, "0.3"),
    Ok("Third", 1.0 / 3.0, vt::String, "0.333333333333333"),
    Ok("TenThousandth", 0.0001, vt::String, "0.0001"),
    Ok("NegativeHalf", -0.5, vt::String, "-0.5"),
    Ok("DoubleZero", 0.0, vt::String, "0"),
    Ok("SingleTenth", 0.1f, vt::String, "0.1"),
    Ok("SingleSevenDigits", 1234567.0f, vt::String, "1234567"),
    Ok("SingleExponent", 16777216.0f, vt::String, "1.677722E+07"),
    Ok("SingleHighest", 3.4028235e38f, vt::String, "3.402823E+38"),
    Ok("SingleWidened", 0.1f, vt::Double, 0.100000001490116119384765625),
    Ok("SingleFromText", "0.25", vt::Single, 0.25f),
    Ok("IntegerText", kInt16(-32768), vt::String, "-32768"),
    Ok("ByteText", kByte(200), vt::String, "200"),
};

// Empty converts to each type's zero or empty value, but not to Object. Null stays Null only as
// Null or Variant; every other target raises InvalidUseOfNull, Empty included. Any value, even
// text, converts to Null, and any value converts to Empty.
const Case kEmptyNull[] = {
    Ok("EmptyToInteger", Variant(), vt::Integer, kInt16(0)),
    Ok("EmptyToLong", Variant(), vt::Long, std::int32_t{0}),
    Ok("EmptyToDouble", Variant(), vt::Double, 0.0),
    Ok("EmptyToString", Variant(), vt::String, ""),
    Ok("EmptyToBoolean", Variant(), vt::Boolean, false),
    Ok("EmptyToDate", Variant(), vt::Date, Date{0.0}),
    Ok("EmptyToCurrency", Variant(), vt::Currency, Currency{}),
    Ok("EmptyToDecimal", Variant(), vt::Decimal, Decimal{}),
    Ok("EmptyToByte", Variant(), vt::Byte, kByte(0)),
    Ok("EmptyToNull", Variant(), vt::Null, Null),
    Fails("EmptyToObject", Variant(), vt::Object, kMismatch),
    Ok("NullToNull", Null, vt::Null, Null),
    Fails("NullToEmpty", Null, vt::Empty, kNull),
    Ok("NullToVariant", Null, vt::Variant, Null),
    Fails("NullToLong", Null, vt::Long, kNull),
    Fails("NullToString", Null, vt::String, kNull),
    Fails("NullToBoolean", Null, vt::Boolean, kNull),
    Fails("NullToDate", Null, vt::Date, kNull),
    Fails("NullToByteArray", Null, vt::Array | vt::Byte, kNull),
    Ok("DoubleToEmpty", 2.5, vt::Empty, Variant()),
    Ok("TextToNull", "x", vt::Null, Null),
    Ok("LongToVariant", std::int32_t{5}, vt::Variant, std::int32_t{5}),
};

// nullptr stands for an object reference to nothing: it converts only to Object or Empty. An
// ErrorValue converts only to Error, and nothing else converts to Error. Text and byte arrays
// convert into each other byte for byte ("AB" and {65, 66}). Arrays of other element types do not.
const Case kOthers[] = {
    Fails("NothingToText", nullptr, vt::String, kMismatch),
    Fails("NothingToLong", nullptr, vt::Long, kMismatch),
    Ok("NothingToObject", nullptr, vt::Object, nullptr),
    Ok("NothingToEmpty", nullptr, vt::Empty, Variant()),
    Fails("ErrorValueToLong", ErrorValue{2042}, vt::Long, kMismatch),
    Fails("ErrorValueToText", ErrorValue{2042}, vt::String, kMismatch),
    Ok("ErrorValueToError", ErrorValue{2042}, vt::Error, ErrorValue{2042}),
    Fails("LongToError", std::int32_t{5}, vt::Error, kMismatch),
    Ok("TextToByteArray", "AB", vt::Array | vt::Byte, Bytes({65, 66})),
    Ok("ByteArrayToText", Bytes({104, 105}), vt::String, "hi"),
    Ok("ByteArrayToByteArray", Bytes({1, 2}), vt::Array | vt::Byte, Bytes({1, 2})),
    Fails("LongArrayToText", Variant(SafeArray::FromVector(std::vector<std::int32_t>{1})),
          vt::String, kMismatch),
    Fails("TextToLongArray", "x", vt::Array | vt::Long, kMismatch),
    Fails("LongToLongArray", std::int32_t{1}, vt::Array | vt::Long, kMismatch),
};
// clang-format on

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    // Names come straight from the rows. gtest requires each name to be unique within a suite and
    // made only of letters, digits and underscores.
    return info.param.name;
}

// The prefix joins the row name in the test's full name, for example
// Rounding/ChangeTypeTest.MatchesThePlatform/HalfToEvenDown.
INSTANTIATE_TEST_SUITE_P(Rounding, ChangeTypeTest, ::testing::ValuesIn(kRounding), CaseName);
INSTANTIATE_TEST_SUITE_P(Parsing, ChangeTypeTest, ::testing::ValuesIn(kParsing), CaseName);
INSTANTIATE_TEST_SUITE_P(Boolean, ChangeTypeTest, ::testing::ValuesIn(kBoolean), CaseName);
// The Date prefix names only this instantiation; inside namespace replicor it does not touch the
// type Date used in the rows above.
INSTANTIATE_TEST_SUITE_P(Date, ChangeTypeTest, ::testing::ValuesIn(kDate), CaseName);
INSTANTIATE_TEST_SUITE_P(Currency, ChangeTypeTest, ::testing::ValuesIn(kCurrency), CaseName);
INSTANTIATE_TEST_SUITE_P(Decimal, ChangeTypeTest, ::testing::ValuesIn(kDecimal), CaseName);
INSTANTIATE_TEST_SUITE_P(FloatText, ChangeTypeTest, ::testing::ValuesIn(kFloatText), CaseName);
INSTANTIATE_TEST_SUITE_P(EmptyNull, ChangeTypeTest, ::testing::ValuesIn(kEmptyNull), CaseName);
// Each table becomes its own suite, so one table can be run alone with a gtest filter on its
// prefix.
INSTANTIATE_TEST_SUITE_P(Others, ChangeTypeTest, ::testing::ValuesIn(kOthers), CaseName);

}  // namespace
}  // namespace replicor

// The control's appearance: misc-status bits, initialise and resize, the design-time face, the
// embedded art, and a container that honours the status bits.
#include <gtest/gtest.h>

#include <cmath>    // NaN and infinity sizes
#include <cstdint>  // bytes
#include <cstdio>   // sizes in case names
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "replicor/appearance.hpp"
#include "replicor/assets.hpp"
#include "replicor/control.hpp"
#include "replicor/misc_status.hpp"

namespace replicor {
namespace {

// The RGBA form of 0x00E1FFFF, the colour Initialize sets, read with red in the low byte as
// ColorRefToRgba does.
constexpr Rgba kPaleYellow{255, 255, 225, 255};

// --- Misc-status bits ---------------------------------------------------------------------------

TEST(MiscStatus, ReplicorRegistersExactlyTheSevenNamedBits) {
    // Each named bit must have its value and be set in ReplicorMiscStatus. `all` collects them, so
    // the final equality rules out extra bits: 0x1|0x10|0x80|0x100|0x400|0x4000|0x20000 = 0x24591.
    const std::pair<std::uint32_t, std::uint32_t> named[] = {
        {misc_status::RecomposeOnResize, 0x1},
        {misc_status::CantLinkInside, 0x10},
        {misc_status::InsideOut, 0x80},
        {misc_status::ActivateWhenVisible, 0x100},
        {misc_status::InvisibleAtRuntime, 0x400},
        {misc_status::NoUiActivate, 0x4000},
        {misc_status::SetClientSiteFirst, 0x20000},
    };
    std::uint32_t all = 0;
    for (const auto& [bit, value] : named) {
        EXPECT_EQ(bit, value);
        EXPECT_NE(ReplicorMiscStatus & bit, 0u);
        all |= value;
    }
    EXPECT_EQ(ReplicorMiscStatus, 0x24591u);
    EXPECT_EQ(all, ReplicorMiscStatus);
}

// --- Initialise and resize ----------------------------------------------------------------------

/// A container that records the control's extent reports.
class RecordingSite : public ControlSite {
  public:
    // The report is recorded before the throw, so a test can count reports even from a container
    // that fails.
    void ExtentChanged(float width, float height) override {
        reports.emplace_back(width, height);
        if (throwOnReport) throw std::runtime_error("container busy");
    }
    std::vector<std::pair<float, float>> reports;
    bool throwOnReport = false;
};

// A second Initialize gives the same colour, so repeating it is harmless.
TEST(Initialize, SetsPaleYellowEveryTime) {
    Replicor control;
    control.Initialize();
    EXPECT_EQ(control.BackColor(), 0x00E1FFFFu);
    control.Initialize();
    EXPECT_EQ(control.BackColor(), 0x00E1FFFFu);
}

// A size as a case name: "480By495", "Minus30By7_5", "NaNBy480".
std::string SizeName(const ::testing::TestParamInfo<std::pair<float, float>>& info) {
    // NaN gets no sign, a negative value gets "Minus", and %g prints the absolute value with '.'
    // turned into '_' and '+' dropped. So -30 gives "Minus30", 7.5 gives "7_5" and 1e30 ("1e+30")
    // gives "1e30".
    const auto word = [](float v) -> std::string {
        if (std::isnan(v)) return "NaN";
        std::string out = v < 0 ? "Minus" : "";
        if (std::isinf(v)) return out + "Infinity";
        char digits[32];
        std::snprintf(digits, sizeof digits, "%g", static_cast<double>(std::fabs(v)));
        for (const char* c = digits; *c != 0; ++c) {
            if (*c == '.')
                out += '_';
            else if (*c != '+')
                out += *c;
        }
        return out;
    };
    return word(info.param.first) + "By" + word(info.param.second);
}

class ResizeRequest : public ::testing::TestWithParam<std::pair<float, float>> {};

// Whatever size is asked, the control ends at 480 by 480 and tells the container exactly once,
// with that size.
TEST_P(ResizeRequest, SnapsBackTo480By480AndTellsTheContainer) {
    RecordingSite site;
    Replicor control;
    control.SetSite(&site);
    const auto [width, height] = GetParam();
    control.Resize(width, height);
    EXPECT_EQ(control.Width(), 480.0f);
    EXPECT_EQ(control.Height(), 480.0f);
    ASSERT_EQ(site.reports.size(), 1u);
    EXPECT_EQ(site.reports[0], std::make_pair(480.0f, 480.0f));
}

// Includes zero, a negative, a huge value, infinity and NaN, so no input escapes the fixed size.
INSTANTIATE_TEST_SUITE_P(
    AnyOtherSize, ResizeRequest,
    ::testing::Values(std::make_pair(0.0f, 0.0f), std::make_pair(15.0f, 15.0f),
                      std::make_pair(4800.0f, 480.0f), std::make_pair(480.0f, 495.0f),
                      std::make_pair(-30.0f, 7.5f), std::make_pair(1e30f, 1e30f),
                      std::make_pair(std::numeric_limits<float>::infinity(), 480.0f),
                      std::make_pair(std::numeric_limits<float>::quiet_NaN(), 480.0f)),
    SizeName);

// When the request already equals the fixed size, the container hears nothing.
TEST(Resize, TheFixedSizeItselfNeedsNoReport) {
    RecordingSite site;
    Replicor control;
    control.SetSite(&site);
    control.Resize(480.0f, 480.0f);
    EXPECT_EQ(control.Width(), 480.0f);
    EXPECT_TRUE(site.reports.empty());
}

// The container's exception does not leave Resize, and the snap to 480 still holds.
TEST(Resize, ErrorsOfTheContainerAreIgnored) {
    RecordingSite site;
    site.throwOnReport = true;
    Replicor control;
    control.SetSite(&site);
    EXPECT_NO_THROW(control.Resize(100.0f, 100.0f));
    EXPECT_EQ(control.Width(), 480.0f);
    EXPECT_EQ(control.Height(), 480.0f);
}

TEST(Resize, WithoutASiteStillSnaps) {
    Replicor control;
    control.Resize(1.0f, 2.0f);
    EXPECT_EQ(control.Width(), 480.0f);
    EXPECT_EQ(control.Height(), 480.0f);
}

// --- The design-time face -----------------------------------------------------------------------

TEST(DesignTimeFace, TransparentIconPixelsShowTheBackgroundAndOpaqueOnesTheIcon) {
    Replicor control;
    control.Initialize();
    // The resize is ignored, so the face stays 32 by 32 whatever size was asked.
    control.Resize(1000.0f, 1000.0f);
    const RgbaImage face = DesignTimeFace(control);
    ASSERT_EQ(face.width, 32);
    ASSERT_EQ(face.height, 32);
    const RgbaImage& icon = ProductIcon();
    int transparent = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const Rgba over = icon.At(x, y);
            // Fully transparent icon pixels show the back colour. All others must equal the icon
            // pixel exactly, alpha included.
            if (over.a == 0) {
                ++transparent;
                EXPECT_EQ(face.At(x, y), kPaleYellow) << x << "," << y;
            } else {
                EXPECT_EQ(face.At(x, y), over) << x << "," << y;
            }
        }
    }
    // The icon must have some transparent pixels and some opaque ones, or this test would check
    // only one branch.
    EXPECT_GT(transparent, 0);
    EXPECT_LT(transparent, 32 * 32);
}

struct FacePixel {
    int x;
    int y;
    std::optional<Rgba> art;  // nothing: a transparent pixel of the icon
};

void PrintTo(const FacePixel& pixel, std::ostream* os) {
    *os << "(" << pixel.x << ", " << pixel.y << ")";
}

class FaceArt : public ::testing::TestWithParam<FacePixel> {};

// Pixels of the art as drawn in assets/make_assets.py: corners are transparent, the first card
// has a dark outline and a light blue face, the copy a light green one.
TEST_P(FaceArt, ShowsTheIconOverAnyBackground) {
    const FacePixel& pixel = GetParam();
    // Three back colours. 0x00123456 becomes {0x56, 0x34, 0x12}, because the colour's bytes are
    // read low to high as red, green and blue.
    for (const auto& [colorRef, background] :
         {std::make_pair(0x00E1FFFFu, kPaleYellow),
          std::make_pair(0x00FFFFFFu, Rgba{255, 255, 255, 255}),
          std::make_pair(0x00123456u, Rgba{0x56, 0x34, 0x12, 255})}) {
        const RgbaImage face = DesignTimeFace(colorRef);
        EXPECT_EQ(face.At(pixel.x, pixel.y), pixel.art.value_or(background))
            << pixel.x << "," << pixel.y << " over " << std::hex << colorRef;
    }
}

INSTANTIATE_TEST_SUITE_P(
    KnownPixels, FaceArt,
    ::testing::Values(FacePixel{0, 0, std::nullopt}, FacePixel{31, 0, std::nullopt},
                      FacePixel{0, 31, std::nullopt}, FacePixel{31, 31, std::nullopt},
                      FacePixel{1, 5, Rgba{32, 36, 48, 255}},
                      FacePixel{3, 16, Rgba{168, 200, 240, 255}},
                      FacePixel{28, 14, Rgba{185, 228, 187, 255}}),
    [](const auto& info) {
        return "X" + std::to_string(info.param.x) + "Y" + std::to_string(info.param.y);
    });

TEST(ColorRefToRgba, ReadsBlueGreenRed) {
    EXPECT_EQ(ColorRefToRgba(0x00E1FFFF), kPaleYellow);
    EXPECT_EQ(ColorRefToRgba(0x00FF0000), (Rgba{0, 0, 255, 255}));
    // The high byte is ignored: 0x80000005 reads as red 5.
    EXPECT_EQ(ColorRefToRgba(0x80000005), (Rgba{5, 0, 0, 255}));
}

// --- A container that honours the status bits ---------------------------------------------------

/// Shows and focuses controls as their misc-status bits allow: at run time an invisible-at-run-
/// time control is never shown, and a no-UI-activation control never takes the focus.
class TestContainer : public ControlSite {
  public:
    TestContainer(UserMode mode, std::uint32_t miscStatus) : m_mode(mode), m_misc(miscStatus) {}

    UserMode AmbientUserMode() const override { return m_mode; }

    // Follows the SetClientSiteFirst bit. With it, the site is set before Initialize and Resize,
    // so the resize report reaches this container. Without it, the site comes last and hears
    // nothing.
    void Place(Replicor& control, float width, float height) {
        if (m_misc & misc_status::SetClientSiteFirst) control.SetSite(this);
        control.Initialize();
        control.Resize(width, height);
        if (!(m_misc & misc_status::SetClientSiteFirst)) control.SetSite(this);
        m_control = &control;
    }
    bool Shows() const {
        return m_control &&
               !(m_mode == UserMode::Run && (m_misc & misc_status::InvisibleAtRuntime));
    }
    /// What the container paints for the control; nothing when it is hidden.
    std::optional<RgbaImage> Paint() const {
        if (!Shows()) return std::nullopt;
        return DesignTimeFace(*m_control);
    }
    bool GiveFocus() {
        // Stores the outcome, so Focused reports the last attempt, not a lasting state.
        m_focused = Shows() && !(m_misc & misc_status::NoUiActivate);
        return m_focused;
    }
    bool Focused() const { return m_focused; }

  private:
    UserMode m_mode;
    std::uint32_t m_misc;
    Replicor* m_control = nullptr;
    bool m_focused = false;
};

class RunTimeContainer : public ::testing::TestWithParam<std::pair<float, float>> {};

TEST_P(RunTimeContainer, NeverShowsOrFocusesTheControl) {
    // ReplicorMiscStatus includes InvisibleAtRuntime, so in run mode the control is neither
    // painted nor focused at any size.
    TestContainer container(UserMode::Run, ReplicorMiscStatus);
    Replicor control;
    container.Place(control, GetParam().first, GetParam().second);
    EXPECT_FALSE(container.Shows());
    EXPECT_FALSE(container.Paint().has_value());
    EXPECT_FALSE(container.GiveFocus());
    EXPECT_FALSE(container.Focused());
}

// At design time the face is painted at 32 by 32 whatever size was placed. Its corner is
// transparent in the icon and shows pale yellow. NoUiActivate still blocks focus.
TEST_P(RunTimeContainer, AtDesignTimeShowsTheFixedFaceButNeverFocusesIt) {
    TestContainer container(UserMode::Design, ReplicorMiscStatus);
    Replicor control;
    container.Place(control, GetParam().first, GetParam().second);
    ASSERT_TRUE(container.Shows());
    const auto face = container.Paint();
    ASSERT_TRUE(face.has_value());
    EXPECT_EQ(face->width, 32);
    EXPECT_EQ(face->height, 32);
    EXPECT_EQ(face->At(0, 0), kPaleYellow);
    EXPECT_FALSE(container.GiveFocus());
}

INSTANTIATE_TEST_SUITE_P(AnySize, RunTimeContainer,
                         ::testing::Values(std::make_pair(480.0f, 480.0f),
                                           std::make_pair(0.0f, 0.0f),
                                           std::make_pair(9600.0f, 7200.0f)),
                         SizeName);

TEST(TestContainer, WouldShowAndFocusAControlWithoutThoseBits) {
    // The container really reads the bits: the same control under other bits is shown.
    TestContainer container(UserMode::Run, misc_status::SetClientSiteFirst);
    Replicor control;
    container.Place(control, 480.0f, 480.0f);
    EXPECT_TRUE(container.Shows());
    EXPECT_TRUE(container.GiveFocus());
}

// --- The embedded art ---------------------------------------------------------------------------

std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
    // Little-endian. The last byte is widened to 32 bits before its shift by 24, so a byte of 0x80
    // or more is not shifted into int's sign bit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

TEST(Assets, Resource30000IsA16By15TwentyFourBitBmp) {
    const Resource* bitmap = FindBitmapResource(30000);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->id, ToolboxBitmapResourceId);
    // Standard BMP layout: "BM" at 0, file size at 2, pixel offset at 10, info-header size at 14,
    // width at 18, height at 22, planes at 26, bits per pixel at 28, compression at 30.
    const auto bytes = bitmap->bytes;
    ASSERT_GE(bytes.size(), 54u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    // The file size in the header must equal the resource's length.
    EXPECT_EQ(Le32(bytes, 2), bytes.size());
    const std::uint32_t offset = Le32(bytes, 10);
    EXPECT_EQ(Le32(bytes, 14), 40u);  // BITMAPINFOHEADER
    EXPECT_EQ(static_cast<std::int32_t>(Le32(bytes, 18)), 16);
    // A negative height marks rows stored top-down, so only the magnitude is checked.
    EXPECT_EQ(std::abs(static_cast<std::int32_t>(Le32(bytes, 22))), 15);
    EXPECT_EQ(Le16(bytes, 26), 1);   // planes
    EXPECT_EQ(Le16(bytes, 28), 24);  // bits per pixel
    EXPECT_EQ(Le32(bytes, 30), 0u);  // uncompressed
    // Rows of 16 * 3 = 48 bytes, already a multiple of four.
    EXPECT_EQ(bytes.size() - offset, 48u * 15u);
}

TEST(Assets, OnlyResource30000Exists) {
    // Neighbouring ids, zero and the negated id must all find nothing.
    for (int id : {0, 1, 29999, 30001, -30000})
        EXPECT_EQ(FindBitmapResource(id), nullptr) << id;
}

TEST(Assets, TheIconIs32By32WithExactlyOneTransparentColour) {
    const IndexedImage& art = ProductIconArt();
    ASSERT_EQ(art.width, 32);
    ASSERT_EQ(art.height, 32);
    ASSERT_EQ(art.pixels.size(), 32u * 32u);
    // The palette is flat RGB triples, so its size divided by 3 is the colour count, and the
    // transparent index must fall below it.
    ASSERT_EQ(art.palette.size() % 3, 0u);
    ASSERT_GE(art.transparent, 0);
    ASSERT_LT(static_cast<std::size_t>(art.transparent), art.palette.size() / 3);

    // Alpha 0 exactly where the stored index is the transparent one, opaque palette colours
    // everywhere else.
    const RgbaImage& icon = ProductIcon();
    ASSERT_EQ(icon.width, 32);
    ASSERT_EQ(icon.height, 32);
    int clear = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Row-major: pixel (x, y) sits at y * 32 + x.
            const std::uint8_t index = art.pixels[static_cast<std::size_t>(y) * 32 + x];
            ASSERT_LT(index, art.palette.size() / 3) << x << "," << y;
            const Rgba pixel = icon.At(x, y);
            if (index == art.transparent) {
                ++clear;
                EXPECT_EQ(pixel.a, 0) << x << "," << y;
            } else {
                // Palette entry `index` starts at byte index * 3.
                const std::uint8_t* rgb = art.palette.data() + index * 3u;
                EXPECT_EQ(pixel, (Rgba{rgb[0], rgb[1], rgb[2], 255})) << x << "," << y;
            }
        }
    }
    EXPECT_GT(clear, 0);
}

TEST(Assets, TheLinkCursorIs32By32WithItsHotSpotOnTheFingertip) {
    const CursorImage& cursor = LinkCursor();
    ASSERT_EQ(cursor.image.width, 32);
    ASSERT_EQ(cursor.image.height, 32);
    // The hot spot must lie on an opaque pixel with transparency two rows above it, so clicks land
    // on the fingertip.
    EXPECT_EQ(cursor.hotX, 12);
    EXPECT_EQ(cursor.hotY, 4);
    EXPECT_EQ(cursor.image.At(12, 4).a, 255);
    EXPECT_EQ(cursor.image.At(12, 2).a, 0) << "nothing above the fingertip";
    EXPECT_EQ(cursor.image.At(0, 0).a, 0);
    EXPECT_GE(LinkCursorArt().transparent, 0);
}

TEST(Assets, TheLogoIsAnOpaque100By41Image) {
    const RgbaImage& logo = MakerLogo();
    ASSERT_EQ(logo.width, 100);
    ASSERT_EQ(logo.height, 41);
    // Every pixel of the logo must be fully opaque.
    for (int y = 0; y < 41; ++y) {
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(logo.At(x, y).a, 255) << x << "," << y;
    }
}

}  // namespace
}  // namespace replicor

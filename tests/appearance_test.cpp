// The control's appearance: misc-status bits, initialise and resize, the design-time face, the
// embedded art and the GIF decoder behind it, and a container that honours the status bits.
#include <gtest/gtest.h>

#include <cmath>    // NaN and infinity sizes
#include <cstdint>  // bytes
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "replicor/appearance.hpp"
#include "replicor/assets.hpp"
#include "replicor/control.hpp"
#include "replicor/misc_status.hpp"

namespace replicor {
namespace {

constexpr Rgba kPaleYellow{255, 255, 225, 255};

// --- Misc-status bits ---------------------------------------------------------------------------

TEST(MiscStatus, ReplicorRegistersExactlyTheSevenNamedBits) {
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
    void ExtentChanged(float width, float height) override {
        reports.emplace_back(width, height);
        if (throwOnReport) throw std::runtime_error("container busy");
    }
    std::vector<std::pair<float, float>> reports;
    bool throwOnReport = false;
};

TEST(Initialize, SetsPaleYellowEveryTime) {
    Replicor control;
    control.Initialize();
    EXPECT_EQ(control.BackColor(), 0x00E1FFFFu);
    control.Initialize();
    EXPECT_EQ(control.BackColor(), 0x00E1FFFFu);
}

class ResizeRequest : public ::testing::TestWithParam<std::pair<float, float>> {};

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

INSTANTIATE_TEST_SUITE_P(
    AnyOtherSize, ResizeRequest,
    ::testing::Values(std::make_pair(0.0f, 0.0f), std::make_pair(15.0f, 15.0f),
                      std::make_pair(4800.0f, 480.0f), std::make_pair(480.0f, 495.0f),
                      std::make_pair(-30.0f, 7.5f), std::make_pair(1e30f, 1e30f),
                      std::make_pair(std::numeric_limits<float>::infinity(), 480.0f),
                      std::make_pair(std::numeric_limits<float>::quiet_NaN(), 480.0f)));

TEST(Resize, TheFixedSizeItselfNeedsNoReport) {
    RecordingSite site;
    Replicor control;
    control.SetSite(&site);
    control.Resize(480.0f, 480.0f);
    EXPECT_EQ(control.Width(), 480.0f);
    EXPECT_TRUE(site.reports.empty());
}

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
    control.Resize(1000.0f, 1000.0f);
    const RgbaImage face = DesignTimeFace(control);
    ASSERT_EQ(face.width, 32);
    ASSERT_EQ(face.height, 32);
    const RgbaImage& icon = ProductIcon();
    int transparent = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const Rgba over = icon.At(x, y);
            if (over.a == 0) {
                ++transparent;
                EXPECT_EQ(face.At(x, y), kPaleYellow) << x << "," << y;
            } else {
                EXPECT_EQ(face.At(x, y), over) << x << "," << y;
            }
        }
    }
    EXPECT_GT(transparent, 0);
    EXPECT_LT(transparent, 32 * 32);
}

struct FacePixel {
    int x;
    int y;
    std::optional<Rgba> art;  // nothing: a transparent pixel of the icon
};

class FaceArt : public ::testing::TestWithParam<FacePixel> {};

// Pixels of the art as drawn in assets/make_assets.py: corners are transparent, the first card
// has a dark outline and a light blue face, the copy a light green one.
TEST_P(FaceArt, ShowsTheIconOverAnyBackground) {
    const FacePixel& pixel = GetParam();
    for (const auto& [colorRef, background] :
         {std::make_pair(0x00E1FFFFu, kPaleYellow),
          std::make_pair(0x00FFFFFFu, Rgba{255, 255, 255, 255}),
          std::make_pair(0x00123456u, Rgba{0x56, 0x34, 0x12, 255})}) {
        const RgbaImage face = DesignTimeFace(colorRef);
        EXPECT_EQ(face.At(pixel.x, pixel.y), pixel.art.value_or(background))
            << pixel.x << "," << pixel.y << " over " << std::hex << colorRef;
    }
}

INSTANTIATE_TEST_SUITE_P(KnownPixels, FaceArt,
                         ::testing::Values(FacePixel{0, 0, std::nullopt},
                                           FacePixel{31, 0, std::nullopt},
                                           FacePixel{0, 31, std::nullopt},
                                           FacePixel{31, 31, std::nullopt},
                                           FacePixel{1, 5, Rgba{32, 36, 48, 255}},
                                           FacePixel{3, 16, Rgba{168, 200, 240, 255}},
                                           FacePixel{28, 14, Rgba{185, 228, 187, 255}}));

TEST(ColorRefToRgba, ReadsBlueGreenRed) {
    EXPECT_EQ(ColorRefToRgba(0x00E1FFFF), kPaleYellow);
    EXPECT_EQ(ColorRefToRgba(0x00FF0000), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(ColorRefToRgba(0x80000005), (Rgba{5, 0, 0, 255}));
}

// --- A container that honours the status bits ---------------------------------------------------

/// Shows and focuses controls as their misc-status bits allow: at run time an invisible-at-run-
/// time control is never shown, and a no-UI-activation control never takes the focus.
class TestContainer : public ControlSite {
  public:
    TestContainer(UserMode mode, std::uint32_t miscStatus) : m_mode(mode), m_misc(miscStatus) {}

    UserMode AmbientUserMode() const override { return m_mode; }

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
    TestContainer container(UserMode::Run, ReplicorMiscStatus);
    Replicor control;
    container.Place(control, GetParam().first, GetParam().second);
    EXPECT_FALSE(container.Shows());
    EXPECT_FALSE(container.Paint().has_value());
    EXPECT_FALSE(container.GiveFocus());
    EXPECT_FALSE(container.Focused());
}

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
                                           std::make_pair(9600.0f, 7200.0f)));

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
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

TEST(Assets, Resource30000IsA16By15TwentyFourBitBmp) {
    const Resource* bitmap = FindBitmapResource(30000);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->id, ToolboxBitmapResourceId);
    const auto bytes = bitmap->bytes;
    ASSERT_GE(bytes.size(), 54u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(Le32(bytes, 2), bytes.size());
    const std::uint32_t offset = Le32(bytes, 10);
    EXPECT_EQ(Le32(bytes, 14), 40u);  // BITMAPINFOHEADER
    EXPECT_EQ(static_cast<std::int32_t>(Le32(bytes, 18)), 16);
    EXPECT_EQ(std::abs(static_cast<std::int32_t>(Le32(bytes, 22))), 15);
    EXPECT_EQ(Le16(bytes, 26), 1);   // planes
    EXPECT_EQ(Le16(bytes, 28), 24);  // bits per pixel
    EXPECT_EQ(Le32(bytes, 30), 0u);  // uncompressed
    // Rows of 16 * 3 = 48 bytes, already a multiple of four.
    EXPECT_EQ(bytes.size() - offset, 48u * 15u);
}

TEST(Assets, OnlyResource30000Exists) {
    for (int id : {0, 1, 29999, 30001, -30000})
        EXPECT_EQ(FindBitmapResource(id), nullptr) << id;
}

/// The index of the transparent colour in a GIF's graphic control extensions, walking its
/// blocks; -1 when none names one, -2 when more than one extension does.
int TransparentIndex(std::span<const std::uint8_t> gif) {
    std::size_t at = 13;
    if (gif[10] & 0x80) at += 3u * (2u << (gif[10] & 7));
    int found = -1;
    while (at < gif.size() && gif[at] == 0x21) {
        const bool control = gif[at + 1] == 0xF9;
        if (control && (gif[at + 3] & 1)) found = (found == -1) ? gif[at + 6] : -2;
        at += 2;
        while (gif[at] != 0)
            at += gif[at] + 1u;
        ++at;
    }
    return found;
}

TEST(Assets, TheIconIsA32By32GifWithExactlyOneTransparentColour) {
    const auto gif = ProductIconGif();
    ASSERT_GE(gif.size(), 13u);
    EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
    EXPECT_EQ(Le16(gif, 6), 32);
    EXPECT_EQ(Le16(gif, 8), 32);
    EXPECT_GE(TransparentIndex(gif), 0);

    const RgbaImage& icon = ProductIcon();
    ASSERT_EQ(icon.width, 32);
    ASSERT_EQ(icon.height, 32);
    int clear = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const std::uint8_t a = icon.At(x, y).a;
            EXPECT_TRUE(a == 0 || a == 255);
            clear += a == 0;
        }
    }
    EXPECT_GT(clear, 0);
}

TEST(Assets, TheLinkCursorIs32By32WithItsHotSpotOnTheFingertip) {
    const CursorImage& cursor = LinkCursor();
    ASSERT_EQ(cursor.image.width, 32);
    ASSERT_EQ(cursor.image.height, 32);
    EXPECT_EQ(cursor.hotX, 12);
    EXPECT_EQ(cursor.hotY, 4);
    EXPECT_EQ(cursor.image.At(12, 4).a, 255);
    EXPECT_EQ(cursor.image.At(12, 2).a, 0) << "nothing above the fingertip";
    EXPECT_EQ(cursor.image.At(0, 0).a, 0);
    EXPECT_GE(TransparentIndex(LinkCursorGif()), 0);
}

TEST(Assets, TheLogoIsAnOpaque100By41Image) {
    const RgbaImage& logo = MakerLogo();
    ASSERT_EQ(logo.width, 100);
    ASSERT_EQ(logo.height, 41);
    for (int y = 0; y < 41; ++y) {
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(logo.At(x, y).a, 255) << x << "," << y;
    }
}

// --- The GIF decoder, on files another encoder made ---------------------------------------------

// 5 x 3, not interlaced, no transparency: made by ImageMagick from the rows below.
constexpr std::uint8_t kSmallGif[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x05, 0x00, 0x03, 0x00, 0xf2, 0x06, 0x00, 0x00,
    0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0xff, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0xff,
    0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x03,
    0x08, 0x18, 0x42, 0x06, 0xa0, 0x6c, 0xc8, 0x52, 0x12, 0x00, 0x3b};

const Rgba kSmallPixels[3][5] = {
    {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}},
    {{0, 0, 0, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}},
    {{255, 255, 0, 255},
     {255, 255, 0, 255},
     {255, 255, 0, 255},
     {0, 255, 255, 255},
     {0, 255, 255, 255}},
};

// 3 x 10, interlaced, pixel (x, y) = (20y, 80x, 7) except (1, 3) and (2, 8), which are the
// transparent colour: made by ImageMagick.
constexpr std::uint8_t kTallGif[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x03, 0x00, 0x0a, 0x00, 0xf4, 0x00, 0x00, 0x00, 0x00, 0x07,
    0x14, 0x00, 0x07, 0x28, 0x00, 0x07, 0x3c, 0x00, 0x07, 0x50, 0x00, 0x07, 0x64, 0x00, 0x07, 0x78,
    0x00, 0x07, 0x00, 0x50, 0x07, 0x14, 0x50, 0x07, 0x28, 0x50, 0x07, 0x50, 0x50, 0x07, 0x64, 0x50,
    0x07, 0x78, 0x50, 0x07, 0x8c, 0x00, 0x07, 0xa0, 0x00, 0x07, 0xb4, 0x00, 0x07, 0x8c, 0x50, 0x07,
    0xa0, 0x50, 0x07, 0xb4, 0x50, 0x07, 0x00, 0xa0, 0x07, 0x14, 0xa0, 0x07, 0x28, 0xa0, 0x07, 0x3c,
    0xa0, 0x07, 0x50, 0xa0, 0x07, 0x64, 0xa0, 0x07, 0x78, 0xa0, 0x07, 0x8c, 0xa0, 0x07, 0xb4, 0xa0,
    0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04,
    0x01, 0x00, 0x00, 0x1c, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x0a, 0x00, 0x40, 0x05,
    0x18, 0x20, 0x70, 0x4c, 0x4e, 0xc4, 0x11, 0xca, 0x25, 0x24, 0x95, 0xc1, 0x64, 0x01, 0x42, 0x0d,
    0x9c, 0x55, 0x2c, 0x58, 0x03, 0x69, 0x8f, 0xb4, 0x85, 0x00, 0x3b};

TEST(DecodeGif, ReadsAPlainImage) {
    const auto image = DecodeGif(kSmallGif);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, 5);
    ASSERT_EQ(image->height, 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(image->At(x, y), kSmallPixels[y][x]) << x << "," << y;
    }
}

TEST(DecodeGif, ReadsAnInterlacedImageWithATransparentColour) {
    const auto image = DecodeGif(kTallGif);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, 3);
    ASSERT_EQ(image->height, 10);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 3; ++x) {
            const bool clear = (x == 1 && y == 3) || (x == 2 && y == 8);
            const Rgba expected = clear ? Rgba{0, 0, 0, 0}
                                        : Rgba{static_cast<std::uint8_t>(20 * y),
                                               static_cast<std::uint8_t>(80 * x), 7, 255};
            EXPECT_EQ(image->At(x, y), expected) << x << "," << y;
        }
    }
}

TEST(DecodeGif, RefusesEveryTruncationOfAGif) {
    const std::span<const std::uint8_t> whole(kTallGif);
    // Dropping the trailer alone still leaves a complete image.
    for (std::size_t size = 0; size + 1 < whole.size(); ++size) {
        EXPECT_FALSE(DecodeGif(whole.first(size)).has_value()) << size;
    }
    EXPECT_TRUE(DecodeGif(whole.first(whole.size() - 1)).has_value());
}

TEST(DecodeGif, RefusesWhatIsNotAGif) {
    std::vector<std::uint8_t> bad(kSmallGif, kSmallGif + sizeof kSmallGif);
    bad[3] = '9';
    bad[4] = '0';
    EXPECT_FALSE(DecodeGif(bad).has_value()) << "unknown version";

    std::vector<std::uint8_t> outOfPalette(kSmallGif, kSmallGif + sizeof kSmallGif);
    outOfPalette[10] = 0xF0;  // a palette of 2 colours for pixels that use 6
    outOfPalette.erase(outOfPalette.begin() + 13 + 6, outOfPalette.begin() + 13 + 24);
    EXPECT_FALSE(DecodeGif(outOfPalette).has_value()) << "index past the palette";

    const auto bmp = FindBitmapResource(ToolboxBitmapResourceId)->bytes;
    EXPECT_FALSE(DecodeGif(bmp).has_value());
    EXPECT_FALSE(DecodeGif({}).has_value());
}

}  // namespace
}  // namespace replicor

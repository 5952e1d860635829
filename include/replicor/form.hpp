#pragma once
// Forms as plain descriptions: a caption, a client area and controls placed in twips. A Form is
// one loaded instance of a description with its event handlers; a FormPresenter shows it.

#include <cstdint>      // colour references, instance serials
#include <optional>     // lookups
#include <string>       // names and captions
#include <string_view>  // lookups
#include <vector>       // the controls

#include "replicor/export.hpp"

namespace replicor {

class FormPresenter;

/// What a control on a form is.
enum class ControlKind {
    Label,
    CommandButton,
    /// A check box in graphical style: a push-on, push-off button showing a picture.
    GraphicalCheckBox,
    Image,
    Line,
};

/// A picture the library carries inside itself.
enum class FormPicture { NoPicture, ProductIcon, MakerLogo };

/// The mouse pointer over a control.
enum class MousePointer { Default, LinkCursor };

/// A font as the form describes it: face name and size in points.
struct FormFont {
    std::string name = "MS Sans Serif";
    float points = 8.25f;
    bool bold = false;
    bool underline = false;
    friend bool operator==(const FormFont&, const FormFont&) = default;
};

/// A control's box in twips.
struct TwipRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const TwipRect&, const TwipRect&) = default;
};

/// A line's end points in twips.
struct TwipLine {
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
    friend bool operator==(const TwipLine&, const TwipLine&) = default;
};

/// One control of a form. A line uses `line`, every other kind `position`.
struct FormControl {
    std::string name;
    /// The index inside a control array; -1 for a control that is not part of one.
    int index = -1;
    ControlKind kind = ControlKind::Label;
    std::string caption;
    FormPicture picture = FormPicture::NoPicture;
    TwipRect position;
    TwipLine line;
    FormFont font;
    /// Text colour, or a line's colour, as a colour reference (0x00BBGGRR).
    std::uint32_t foreColor = 0x00000000;
    /// A line's width in pixels.
    int lineWidth = 1;
    MousePointer pointer = MousePointer::Default;
    /// The form reacts to a click on it.
    bool clickable = false;
    /// Enter presses it.
    bool isDefault = false;
    /// Esc presses it.
    bool isCancel = false;
};

/// A form's description: everything a presenter needs to draw it.
struct REPLICOR_API FormDescription {
    std::string name;
    std::string caption;
    /// The client area in twips.
    int clientWidth = 0;
    int clientHeight = 0;
    /// A fixed dialog frame: no resizing, no minimise or maximise button.
    bool fixedDialog = true;
    /// Whether the window has an entry in the task bar.
    bool showInTaskbar = false;
    std::vector<FormControl> controls;

    /// The control with this name and array index; nullptr when there is none.
    const FormControl* Find(std::string_view name, int index = -1) const noexcept;
    FormControl* Find(std::string_view name, int index = -1) noexcept;
};

/// Keys a form reacts to on its own.
enum class FormKey { Enter, Escape };

/// One loaded form: the description it shows (captions may change while it is loaded) and its
/// event handlers. Presenters drive it through Click, PressKey and CloseFromFrame and stop
/// showing it once it is no longer loaded.
class REPLICOR_API Form {
  public:
    explicit Form(FormDescription description);
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    const FormDescription& Description() const noexcept { return m_description; }
    /// A number no other Form instance of this process has had.
    std::uint64_t Serial() const noexcept { return m_serial; }
    bool IsLoaded() const noexcept { return m_loaded; }

    /// Loads the form (raising its load event once) unless it is loaded already.
    void Load();
    /// Unloads the form; whoever shows it closes its window.
    void Unload() noexcept;
    /// Loads the form if needed and shows it modally through the presenter; returns once the
    /// form has been unloaded or the presenter gave up showing it.
    void ShowModal(FormPresenter& presenter);

    /// The user clicked a control.
    void Click(std::string_view control, int index = -1);
    /// The user pressed a key: Enter clicks the default button, Esc the cancel button.
    void PressKey(FormKey key);
    /// The user closed the window from its frame.
    void CloseFromFrame();

  protected:
    /// The load event.
    virtual void OnLoad() {}
    /// A click on a control the description marks clickable.
    virtual void OnClick(std::string_view control, int index) {
        (void)control;
        (void)index;
    }
    /// Asks the presenter showing this form to open an address; nothing when none shows it.
    void OpenAddress(const std::string& address);
    FormDescription& MutableDescription() noexcept { return m_description; }

  private:
    FormDescription m_description;
    std::uint64_t m_serial;
    bool m_loaded = false;
    FormPresenter* m_presenter = nullptr;
};

}  // namespace replicor

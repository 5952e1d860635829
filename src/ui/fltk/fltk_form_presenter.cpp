// A Form as a modal FLTK window: a fixed dialog frame kept out of the task bar, labels drawn in
// the described fonts and colours, links with the link cursor, Enter and Esc for the default and
// cancel buttons.
#include "ui/fltk/fltk_form_presenter.hpp"

#include <algorithm>  // fitting text
#include <cmath>      // points to pixels
#include <cstdlib>    // DISPLAY
#include <map>        // label layout
#include <memory>     // widgets and images
#include <string>
#include <vector>

#include "replicor/appearance.hpp"
#include "replicor/assets.hpp"
#include "replicor/ui_export.hpp"

// Last: they bring in Xlib, whose macros (True, False, None, ...) clash with ordinary names.
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Toggle_Button.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>

namespace replicor::ui {
namespace {

int Px(int twips) {
    return static_cast<int>(std::lround(twips / double{TwipsPerPixel}));
}

Fl_Color ToFl(std::uint32_t colorRef) {
    const Rgba c = ColorRefToRgba(colorRef);
    return fl_rgb_color(c.r, c.g, c.b);
}

Fl_Font FontFace(const FormFont& font) {
    return font.bold ? FL_HELVETICA_BOLD : FL_HELVETICA;
}

/// Points at 96 dots per inch.
/// Smaller text is no longer legible.
constexpr int kMinTextPixels = 8;

int FontPixels(const FormFont& font) {
    return static_cast<int>(std::lround(font.points * 96.0 / 72.0));
}

/// An RGBA image FLTK can draw; FLTK does not copy the pixels, so they live here.
class Picture {
  public:
    explicit Picture(const RgbaImage& image)
        : m_pixels(image.pixels), m_image(m_pixels.data(), image.width, image.height, 4) {}
    Fl_RGB_Image* Image() noexcept { return &m_image; }

  private:
    std::vector<std::uint8_t> m_pixels;
    Fl_RGB_Image m_image;
};

/// The window: Enter and Esc go to the form, closing from the frame unloads it.
class FormWindow : public Fl_Double_Window {
  public:
    FormWindow(Form& form, int w, int h, const char* caption)
        : Fl_Double_Window(w, h, caption), m_form(form) {
        callback(&FormWindow::OnClose, this);
    }

    int handle(int event) override {
        if (event == FL_SHORTCUT || event == FL_KEYBOARD) {
            const int key = Fl::event_key();
            if (key == FL_Enter || key == FL_KP_Enter) {
                m_form.PressKey(FormKey::Enter);
                return 1;
            }
            if (key == FL_Escape) {
                m_form.PressKey(FormKey::Escape);
                return 1;
            }
        }
        return Fl_Double_Window::handle(event);
    }

  private:
    static void OnClose(Fl_Widget*, void* self) {
        auto* window = static_cast<FormWindow*>(self);
        // FLTK also calls the window's callback for an Esc nobody took.
        if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
            window->m_form.PressKey(FormKey::Escape);
        } else {
            window->m_form.CloseFromFrame();
        }
    }

    Form& m_form;
};

/// What a clickable control shares: the link cursor while the mouse is over it, and a click
/// (press and release over the control) reported to the form.
class ClickTarget {
  public:
    ClickTarget(Form& form, const FormControl& control, Picture* cursor)
        : m_form(form),
          m_name(control.name),
          m_index(control.index),
          m_clickable(control.clickable),
          m_cursor(control.pointer == MousePointer::LinkCursor ? cursor : nullptr) {}

    /// The part of handle() they share; -1 for an event left to the widget.
    int Handle(Fl_Widget& widget, int event) {
        switch (event) {
            case FL_ENTER:
                if (m_cursor && widget.window()) {
                    const CursorImage& cursor = LinkCursor();
                    widget.window()->cursor(m_cursor->Image(), cursor.hotX, cursor.hotY);
                }
                return 1;
            case FL_LEAVE:
                if (m_cursor && widget.window()) widget.window()->cursor(FL_CURSOR_DEFAULT);
                return 1;
            case FL_PUSH:
                return m_clickable ? 1 : 0;
            case FL_RELEASE:
                if (m_clickable && Fl::event_inside(&widget)) m_form.Click(m_name, m_index);
                return 1;
            default:
                return -1;
        }
    }

  private:
    Form& m_form;
    std::string m_name;
    int m_index;
    bool m_clickable;
    Picture* m_cursor;
};

/// A label: top-left aligned text, optionally underlined.
class TextLabel : public Fl_Widget {
  public:
    TextLabel(Form& form, const FormControl& control, Picture* cursor, int x, int y, int w, int h,
              int size)
        : Fl_Widget(x, y, w, h),
          m_target(form, control, cursor),
          m_text(control.caption),
          m_face(FontFace(control.font)),
          m_size(size),
          m_underline(control.font.underline),
          m_color(ToFl(control.foreColor)) {}

    void draw() override {
        fl_font(m_face, m_size);
        fl_color(m_color);
        const int baseline = y() + fl_height() - fl_descent();
        fl_draw(m_text.c_str(), x(), baseline);
        if (m_underline) {
            fl_xyline(x(), baseline + 1, x() + static_cast<int>(fl_width(m_text.c_str())) - 1);
        }
    }

    int handle(int event) override {
        const int handled = m_target.Handle(*this, event);
        return handled >= 0 ? handled : Fl_Widget::handle(event);
    }

  private:
    ClickTarget m_target;
    std::string m_text;
    Fl_Font m_face;
    int m_size;
    bool m_underline;
    Fl_Color m_color;
};

/// An image control.
class PictureBox : public Fl_Widget {
  public:
    PictureBox(Form& form, const FormControl& control, Picture* cursor, Picture* picture, int x,
               int y, int w, int h)
        : Fl_Widget(x, y, w, h), m_target(form, control, cursor), m_picture(picture) {}

    void draw() override {
        if (m_picture) m_picture->Image()->draw(x(), y(), w(), h());
    }
    int handle(int event) override {
        const int handled = m_target.Handle(*this, event);
        return handled >= 0 ? handled : Fl_Widget::handle(event);
    }

  private:
    ClickTarget m_target;
    Picture* m_picture;
};

/// A line control, `width` pixels thick downwards from its coordinates.
class LineShape : public Fl_Widget {
  public:
    LineShape(const FormControl& control)
        : Fl_Widget(std::min(Px(control.line.x1), Px(control.line.x2)),
                    std::min(Px(control.line.y1), Px(control.line.y2)),
                    std::abs(Px(control.line.x2) - Px(control.line.x1)) + 1,
                    std::abs(Px(control.line.y2) - Px(control.line.y1)) + control.lineWidth),
          m_line(control.line),
          m_width(control.lineWidth),
          m_color(ToFl(control.foreColor)) {}

    void draw() override {
        fl_color(m_color);
        for (int i = 0; i < m_width; ++i) {
            fl_line(Px(m_line.x1), Px(m_line.y1) + i, Px(m_line.x2), Px(m_line.y2) + i);
        }
    }

  private:
    TwipLine m_line;
    int m_width;
    Fl_Color m_color;
};

/// A command button; the default button carries the dark frame that marks it.
class CommandButton : public Fl_Button {
  public:
    CommandButton(Form& form, const FormControl& control, int x, int y, int w, int h)
        : Fl_Button(x, y, w, h),
          m_form(form),
          m_name(control.name),
          m_index(control.index),
          m_default(control.isDefault) {
        copy_label(control.caption.c_str());
        labelfont(FontFace(control.font));
        labelsize(FontPixels(control.font));
        callback(&CommandButton::OnPress, this);
    }

    void draw() override {
        Fl_Button::draw();
        if (m_default) {
            fl_color(FL_BLACK);
            fl_rect(x(), y(), w(), h());
        }
    }

  private:
    static void OnPress(Fl_Widget*, void* self) {
        auto* button = static_cast<CommandButton*>(self);
        button->m_form.Click(button->m_name, button->m_index);
    }

    Form& m_form;
    std::string m_name;
    int m_index;
    bool m_default;
};

int TextWidth(const FormControl& control, int size) {
    fl_font(FontFace(control.font), size);
    return static_cast<int>(std::ceil(fl_width(control.caption.c_str())));
}

/// Where a label goes and how large its text is drawn.
struct LabelBox {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    int size = 0;
};

/// Lays out the labels in whatever sans font the display has; its letters are wider than the
/// bitmap font the twip positions were made for. Labels of one nominal size share one pixel
/// size: the largest, not above the nominal one, at which every plain label fits its box. A link
/// is as wide as its address (up to the client margin) and starts after the text to its left
/// on the same line.
std::map<const FormControl*, LabelBox> LayOutLabels(const FormDescription& description,
                                                    int clientWidth, int margin) {
    std::map<float, int> sizes;
    for (const FormControl& control : description.controls) {
        if (control.kind != ControlKind::Label) continue;
        auto [it, fresh] = sizes.try_emplace(control.font.points, FontPixels(control.font));
        if (control.clickable) continue;
        const int room = Px(control.position.width);
        while (it->second > kMinTextPixels && TextWidth(control, it->second) > room)
            --it->second;
    }

    std::map<const FormControl*, LabelBox> boxes;
    for (const FormControl& control : description.controls) {
        if (control.kind != ControlKind::Label) continue;
        boxes[&control] = {Px(control.position.left), Px(control.position.top),
                           Px(control.position.width), Px(control.position.height),
                           sizes[control.font.points]};
    }
    for (auto& [link, box] : boxes) {
        if (!link->clickable) continue;
        for (const auto& [other, otherBox] : boxes) {
            const bool sameLine = std::abs(otherBox.y - box.y) < std::max(otherBox.h, box.h);
            if (other == link || other->clickable || !sameLine || otherBox.x >= box.x) continue;
            box.x = std::max(box.x, otherBox.x + TextWidth(*other, otherBox.size) + 2);
        }
        box.w = std::max(box.w, std::min(TextWidth(*link, box.size), clientWidth - margin - box.x));
    }
    return boxes;
}

/// Keeps the dialog out of the task bar and offers only move and close in its frame. FLTK maps
/// the window in show(), so the state is both stored on the window and requested from a window
/// manager that may already manage it.
void MarkAsDialog(Fl_Window& window) {
    Display* display = fl_display;
    const Window xid = fl_xid(&window);
    if (!display || !xid) return;
    const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom skipTaskbar = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
    const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(display, xid, type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dialog), 1);
    XChangeProperty(display, xid, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&skipTaskbar), 1);

    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = xid;
    request.xclient.message_type = state;
    request.xclient.format = 32;
    request.xclient.data.l[0] = 1;  // add
    request.xclient.data.l[1] = static_cast<long>(skipTaskbar);
    request.xclient.data.l[3] = 1;  // from an application
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &request);

    // Motif hints: functions move (4) and close (32); decorations border (2), title (8) and
    // window menu (16). No minimise, maximise or resize.
    const long hints[5] = {1 | 2, 4 | 32, 2 | 8 | 16, 0, 0};
    XChangeProperty(display, xid, motif, motif, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(hints), 5);
    XFlush(display);
}

}  // namespace

bool FltkFormPresenter::CanShow() const {
    if (fl_display) return true;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    fl_open_display(display);
    return true;
}

void FltkFormPresenter::ShowModal(Form& form) {
    if (!form.IsLoaded() || !CanShow()) return;
    const FormDescription& description = form.Description();
    const int width = Px(description.clientWidth);
    const int height = Px(description.clientHeight);
    const int margin = Px(90);

    Picture cursor(LinkCursor().image);
    Picture icon(ProductIcon());
    Picture logo(MakerLogo());

    const auto labels = LayOutLabels(description, width, margin);
    FormWindow window(form, width, height, description.caption.c_str());
    window.xclass("Replicor");
    Fl_Widget* focus = nullptr;
    for (const FormControl& control : description.controls) {
        const int x = Px(control.position.left);
        const int y = Px(control.position.top);
        const int w = Px(control.position.width);
        const int h = Px(control.position.height);
        Picture* picture = control.picture == FormPicture::ProductIcon ? &icon
                           : control.picture == FormPicture::MakerLogo ? &logo
                                                                       : nullptr;
        switch (control.kind) {
            case ControlKind::Label: {
                const LabelBox& box = labels.at(&control);
                new TextLabel(form, control, &cursor, box.x, box.y, box.w, box.h, box.size);
                break;
            }
            case ControlKind::CommandButton: {
                auto* button = new CommandButton(form, control, x, y, w, h);
                if (control.isDefault) focus = button;
                break;
            }
            case ControlKind::GraphicalCheckBox: {
                auto* check = new Fl_Toggle_Button(x, y, w, h);
                if (picture) check->image(picture->Image());
                break;
            }
            case ControlKind::Image:
                new PictureBox(form, control, &cursor, picture, x, y, w, h);
                break;
            case ControlKind::Line:
                new LineShape(control);
                break;
        }
    }
    window.end();
    if (description.fixedDialog) window.size_range(width, height, width, height);
    window.position((Fl::w() - width) / 2, (Fl::h() - height) / 2);
    window.set_modal();
    window.show();
    if (!description.showInTaskbar) MarkAsDialog(window);
    if (focus) focus->take_focus();

    while (form.IsLoaded() && window.shown())
        Fl::wait();
    if (form.IsLoaded()) form.CloseFromFrame();
    window.hide();
    // The window must leave the screen now, even if the host makes no X call for a while.
    Fl::flush();
}

}  // namespace replicor::ui

// The core's DefaultFormPresenter looks for this symbol (weakly): linking the ui library is
// what makes the About box a real window.
extern "C" REPLICOR_UI_API replicor::FormPresenter* ReplicorWindowPresenter() noexcept {
    static replicor::ui::FltkFormPresenter presenter;
    return &presenter;
}

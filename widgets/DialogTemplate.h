#pragma once

#include <QFont>
#include <QHash>
#include <QRect>
#include <QString>

#include <span>

class QWidget;

namespace quorvel {

// Dialog layouts are written in dialog units, as the controls were designed:
// a horizontal unit is a quarter of the dialog font's average character width,
// a vertical unit an eighth of its height.
struct DialogUnits {
    int charWidth = 6;
    int charHeight = 13;

    static DialogUnits FromFont(const QFont& font);
    QRect ToPixels(int x, int y, int w, int h) const;
    QRect ToPixels(const QRect& units) const { return ToPixels(units.x(), units.y(), units.width(), units.height()); }
};

enum class ControlKind {
    Button,
    KitButton,      // CKitButton: icon, colours, tooltip, rounded
    PictureButton,  // a push button that shows a picture
    CheckBox,
    DropDownList,   // height: of the opened list
    List,           // unsorted, no selection by the user
    TextBox,
    NumberBox,      // digits only
    IpAddress,      // dotted IPv4 text only
    Label,
    GroupBox,
    Frame,          // a plain static frame that another control covers
};

enum ControlStyle : unsigned {
    kHidden = 1u << 0,
    kDisabled = 1u << 1,
    kAlignRight = 1u << 2,
    kAlignCenter = 1u << 3,
    kReadOnly = 1u << 4,
    kNoBorder = 1u << 5,
    kMasked = 1u << 6,
};

struct ControlSpec {
    int id;  // -1: a control nobody addresses
    ControlKind kind;
    const char* text;
    QRect units;  // x, y, w, h in dialog units
    unsigned style = 0;
};

// Creates the controls on the dialog in the given order (which is the tab
// order) and returns those with an id, by id. Object names are "ctl<id>".
QHash<int, QWidget*> CreateControls(QWidget* dialog, std::span<const ControlSpec> specs,
                                    const DialogUnits& units);

} // namespace quorvel

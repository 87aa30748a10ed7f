#include "widgets/DialogTemplate.h"

#include "widgets/KitButton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>

namespace quorvel {
namespace {

// A masked box holds a value the user cannot read: a click in it must not
// drop the cursor into the middle of hidden characters. Its whole text is
// selected when it takes the focus, so typing replaces it. The selection
// waits for the event loop, after the click that gave the focus has placed
// the cursor.
class SelectAllOnFocus final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn) {
            auto* edit = static_cast<QLineEdit*>(watched);
            QTimer::singleShot(0, edit, [edit] {
                if (edit->hasFocus())
                    edit->selectAll();
            });
        }
        return false;
    }
};

QLineEdit* CreateLineEdit(QWidget* parent, const ControlSpec& spec)
{
    auto* edit = new QLineEdit(parent);
    if (spec.kind == ControlKind::NumberBox) {
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    } else if (spec.kind == ControlKind::IpAddress) {
        // Up to four dotted fields of 0 to 255, so that partial input is allowed.
        const QString field = QStringLiteral("(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])");
        const QString pattern = QStringLiteral("(%1(\\.%1){0,3}\\.?)?").arg(field);
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(pattern), edit));
    }
    if (spec.style & kAlignRight)
        edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (spec.style & kAlignCenter)
        edit->setAlignment(Qt::AlignCenter);
    edit->setReadOnly(spec.style & kReadOnly);
    edit->setFrame(!(spec.style & kNoBorder));
    if (spec.style & kMasked) {
        edit->setEchoMode(QLineEdit::Password);
        // The style's large round dot runs past the edge of a narrow box
        // with as few as eight characters; the bullet fits them.
        edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
        edit->installEventFilter(new SelectAllOnFocus(edit));
    }
    return edit;
}

QWidget* CreateControl(QWidget* parent, const ControlSpec& spec)
{
    const QString text = QString::fromUtf8(spec.text);
    switch (spec.kind) {
    case ControlKind::Button:
        return new QPushButton(text, parent);
    case ControlKind::KitButton: {
        auto* button = new CKitButton(parent);
        button->setText(text);
        return button;
    }
    case ControlKind::PictureButton:
        return new QPushButton(parent);
    case ControlKind::CheckBox:
        return new QCheckBox(text, parent);
    case ControlKind::DropDownList:
        return new QComboBox(parent);
    case ControlKind::List: {
        auto* list = new QListWidget(parent);
        list->setSelectionMode(QAbstractItemView::NoSelection);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        return list;
    }
    case ControlKind::TextBox:
    case ControlKind::NumberBox:
    case ControlKind::IpAddress:
        return CreateLineEdit(parent, spec);
    case ControlKind::Label: {
        auto* label = new QLabel(text, parent);
        label->setTextFormat(Qt::PlainText);
        return label;
    }
    case ControlKind::GroupBox: {
        auto* group = new QGroupBox(text, parent);
        // A frame drawn behind its neighbours that lets clicks through.
        group->setAttribute(Qt::WA_TransparentForMouseEvents);
        return group;
    }
    case ControlKind::Frame:
        return new QFrame(parent);
    }
    return nullptr;
}

} // namespace

DialogUnits DialogUnits::FromFont(const QFont& font)
{
    const QFontMetrics metrics(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return {(metrics.horizontalAdvance(letters) / 26 + 1) / 2, metrics.height()};
}

QRect DialogUnits::ToPixels(int x, int y, int w, int h) const
{
    return QRect(x * charWidth / 4, y * charHeight / 8, w * charWidth / 4, h * charHeight / 8);
}

QHash<int, QWidget*> CreateControls(QWidget* dialog, std::span<const ControlSpec> specs,
                                    const DialogUnits& units)
{
    QHash<int, QWidget*> byId;
    QList<QWidget*> groups;
    for (const ControlSpec& spec : specs) {
        QWidget* control = CreateControl(dialog, spec);
        QRect geometry = units.ToPixels(spec.units);
        if (spec.kind == ControlKind::DropDownList)
            geometry.setHeight(control->sizeHint().height());
        control->setGeometry(geometry);
        control->setEnabled(!(spec.style & kDisabled));
        control->setVisible(!(spec.style & kHidden));
        if (spec.kind == ControlKind::GroupBox)
            groups.append(control);
        if (spec.id >= 0) {
            control->setObjectName(QStringLiteral("ctl%1").arg(spec.id));
            byId.insert(spec.id, control);
        }
    }
    for (QWidget* group : groups)
        group->lower();
    return byId;
}

} // namespace quorvel

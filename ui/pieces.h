// Pieces the dialogs are built from: their labels and buttons, placed in
// twips, and the character a key press types, as the key filters see it.
#pragma once

#include <QRect>
#include <QString>
#include <Qt>

class QKeyEvent;
class QLabel;
class QPushButton;
class QWidget;

namespace Gui {

// The character codes the key filters single out.
inline constexpr int Backspace = 8, LineFeed = 10, CarriageReturn = 13;

// The character a key press types: Backspace 8, Enter 13, Control and a
// letter that letter's control character (a paste is Ctrl+V, 22, whatever
// text the platform attaches to the event), otherwise the first character of
// the event's text; -1 for a key that types none (Tab moves the focus,
// Delete and the arrows edit).
int TypedCharacter(const QKeyEvent* key);

// An auto-size label named `name` at the design rectangle's position,
// fitted to its caption.
QLabel* AddLabel(QWidget* parent, const char* name, const QString& caption,
                 QRect twips);

// A fixed-size label that wraps its caption at word boundaries within the
// design rectangle, aligned to the top.
QLabel* AddWrappedLabel(QWidget* parent, const char* name,
                        const QString& caption, QRect twips,
                        Qt::Alignment alignment = Qt::AlignLeft);

// A button that is never the dialog's default, so Enter in a text box does
// not press it.
QPushButton* AddButton(QWidget* parent, const char* name,
                       const QString& caption, QRect twips);

}  // namespace Gui

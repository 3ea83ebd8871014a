/*
 * Builds the labels and buttons the dialogs use, each named and placed from a design rectangle in
 * twips. It also turns a key press into the character code that the dialogs' key filters test.
 */
#include "ui/pieces.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "ui/controls.h"
#include "ui/look.h"

namespace Gui {

int TypedCharacter(const QKeyEvent* key) {
  switch (key->key()) {
    case Qt::Key_Backspace:
      return Backspace;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return CarriageReturn;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete:
      // Tab, Backtab and Delete give -1, so the filters let them through untouched.
      return -1;
  }
  // Control with a letter maps to 1 to 26; for example, Ctrl+V gives 'V' - 'A' + 1 = 22, whatever
  // the event's text.
  if ((key->modifiers() & Qt::ControlModifier) && key->key() >= Qt::Key_A &&
      key->key() <= Qt::Key_Z)
    return key->key() - Qt::Key_A + 1;
  return key->text().isEmpty() ? -1 : key->text()[0].unicode();
}

QLabel* AddLabel(QWidget* parent, const char* name, const QString& caption,
                 QRect twips) {
  auto* label = new AutoLabel(caption, parent);
  label->setObjectName(name);
  Place(label, twips.x(), twips.y(), twips.width(), twips.height());
  label->SetCaption(caption);
  return label;
}

QLabel* AddWrappedLabel(QWidget* parent, const char* name,
                        const QString& caption, QRect twips,
                        Qt::Alignment alignment) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  // Top alignment is always added to whatever horizontal alignment the caller passes.
  label->setAlignment(alignment | Qt::AlignTop);
  Place(label, twips.x(), twips.y(), twips.width(), twips.height());
  return label;
}

QPushButton* AddButton(QWidget* parent, const char* name,
                       const QString& caption, QRect twips) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  button->setAutoDefault(false);
  button->setDefault(false);
  Place(button, twips.x(), twips.y(), twips.width(), twips.height());
  return button;
}

}  // namespace Gui

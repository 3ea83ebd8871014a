#include "ui/look.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <cmath>

namespace Gui {
namespace {

constexpr double TwipsPerPixelAt96 = 15.0;

double LogicalDpi() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
  return dpi > 0 ? dpi : 96.0;
}

// The first of `faces` that is installed, else the system's general face.
QString InstalledFace(const QStringList& faces) {
  const QStringList installed = QFontDatabase::families();
  for (const QString& face : faces)
    if (installed.contains(face, Qt::CaseInsensitive)) return face;
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

// Sans faces of similar proportions, nearest first.
const QStringList SansFaces = {"Arial", "Liberation Sans", "Helvetica",
                               "Nimbus Sans", "DejaVu Sans"};

// A label draws in the window-text colour, a text box in the text colour;
// only that role changes, so a text box's scroll bar keeps its own colours.
QPalette::ColorRole TextRole(const QWidget* widget) {
  return qobject_cast<const QLabel*>(widget) ? QPalette::WindowText
                                             : QPalette::Text;
}

QFont MakeFont(const QStringList& faces, double points, QFont::Weight weight,
               FontStyle style) {
  QFont font(InstalledFace(faces));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(points);
  font.setWeight(style.bold && weight < QFont::Bold ? QFont::Bold : weight);
  font.setItalic(style.italic);
  font.setUnderline(style.underline);
  return font;
}

}  // namespace

int Pixels(int twips) {
  return int(std::lround(twips / TwipsPerPixelAt96 * LogicalDpi() / 96.0));
}

QRect TwipRect(int left, int top, int width, int height) {
  return QRect(Pixels(left), Pixels(top), Pixels(width), Pixels(height));
}

void Place(QWidget* widget, int left, int top, int width, int height) {
  widget->setGeometry(TwipRect(left, top, width, height));
}

QFont HeavyFont(double points, FontStyle style) {
  // Arial Black is heavy in itself; a stand-in face is made heavy.
  QStringList faces = SansFaces;
  faces.prepend("Arial Black");
  const bool real = InstalledFace({"Arial Black"}) == "Arial Black";
  return MakeFont(faces, points, real ? QFont::Normal : QFont::Black, style);
}

QFont PlainFont(double points, FontStyle style) {
  QStringList faces = SansFaces;
  faces.prepend("Microsoft Sans Serif");
  faces.prepend("MS Sans Serif");
  return MakeFont(faces, points, QFont::Normal, style);
}

QColor WindowsColour(unsigned int number, const QWidget* widget) {
  if (number == ButtonFace) return widget->palette().color(QPalette::Button);
  return QColor(int(number & 0xFF), int((number >> 8) & 0xFF),
                int((number >> 16) & 0xFF));
}

void SetTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
    palette.setColor(group, TextRole(widget), colour);
  widget->setPalette(palette);
}

QColor TextColour(const QWidget* widget) {
  return widget->palette().color(QPalette::Active, TextRole(widget));
}

void SetBackground(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Base, colour);
  widget->setPalette(palette);
}

}  // namespace Gui

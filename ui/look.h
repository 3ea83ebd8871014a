// Sizes, fonts and colours as the windows' designs give them.
//
// Positions and sizes are in twips (1/1440 inch): 15 to a pixel at 96 dots
// per inch, scaled with the screen's logical resolution. Colours are Windows
// colour numbers: &H00BBGGRR& for a colour, &H800000nn& for a system colour.
// Every font is meant for the Central European character set (238); text is
// decoded from that code page before it reaches a widget (ui/codepage.h), so
// any installed face shows it.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>

class QWidget;

namespace Gui {

// The pixels of a length in twips on the primary screen.
int Pixels(int twips);
// The pixel rectangle of a design rectangle in twips.
QRect TwipRect(int left, int top, int width, int height);
// Places `widget` at a design rectangle in twips (relative to its parent).
void Place(QWidget* widget, int left, int top, int width, int height);

struct FontStyle {
  bool bold = false, italic = false, underline = false;
};
// "Arial Black" at `points`; where it is not installed, the nearest heavy
// sans face.
QFont HeavyFont(double points, FontStyle style = {});
// "MS Sans Serif" at `points`; where it is not installed, the nearest plain
// sans face. 8.25 points is the default font of a window's controls.
QFont PlainFont(double points, FontStyle style = {});
inline constexpr double DefaultPoints = 8.25;

// The colour of a Windows colour number; the system button face
// (&H8000000F&) comes from `widget`'s palette.
QColor WindowsColour(unsigned int number, const QWidget* widget);
inline constexpr unsigned int DarkGreen = 0x00008000;
inline constexpr unsigned int Red = 0x000000FF;
inline constexpr unsigned int Blue = 0x00FF0000;
inline constexpr unsigned int Yellow = 0x0000FFFF;
inline constexpr unsigned int ButtonFace = 0x8000000F;

// Sets a widget's text colour (the colour role of labels and text boxes).
void SetTextColour(QWidget* widget, const QColor& colour);
QColor TextColour(const QWidget* widget);
// Sets the background of a text box.
void SetBackground(QWidget* widget, const QColor& colour);

}  // namespace Gui

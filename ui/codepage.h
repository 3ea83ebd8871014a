// The boundary between the system's 8-bit text and the widgets.
//
// Everything below the windows holds text as bytes in the system code page,
// exactly as the files hold them. Text shown in a widget is decoded here, and
// text taken from one is encoded back. The code page is Windows-1250 (Central
// European, the character set of the windows' fonts) unless another is set.
#pragma once

#include <QString>
#include <string>

namespace Gui {

// The text of code-page bytes. Every byte has a character, so decoding and
// encoding again gives the bytes back: the five bytes Windows-1250 leaves
// undefined become the control characters of the same number, as on the
// original platform.
QString Decode(const std::string& bytes);

// The code-page bytes of a text; a character the code page cannot hold
// becomes "?".
std::string Encode(const QString& text);

// Switches to another single-byte code page known to Qt by name (for example
// "windows-1252"); "windows-1250" (any case) returns to the built-in table.
// False, and the code page unchanged, for a name Qt does not know.
bool SetCodePage(const QString& name);

}  // namespace Gui

/*
 * Converts between code-page bytes and QString in both directions. One piece of state, the
 * function-local static name behind OtherCodePage, picks the path: when it is empty, Decode and
 * Encode use the built-in 128-entry table for bytes 0x80 to 0xFF; otherwise they hand the text to
 * Qt converters made from that name. SetCodePage is the only writer of the name, and it stores a
 * name only after Qt has built both a decoder and an encoder for it.
 */
#include "ui/codepage.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <array>

namespace Gui {
namespace {

// Windows-1250, bytes 0x80 to 0xFF. Bytes below 0x80 are ASCII.
constexpr std::array<char16_t, 128> Windows1250 = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021, 0x0088,
    0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179, 0x0090, 0x2018,
    0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122, 0x0161,
    0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141,
    0x00A4, 0x0104, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC,
    0x00AD, 0x00AE, 0x017B, 0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5,
    0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E,
    0x017C, 0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, 0x0110,
    0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E,
    0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2,
    0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB,
    0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD,
    0x0163, 0x02D9,
};

// Empty while the built-in table is in use.
QByteArray& OtherCodePage() {
  static QByteArray name;
  return name;
}

// This is a linear search of the table. A character found at index i becomes byte 0x80 + i, so the
// entry at index 10 encodes as 0x8A. Anything not found, including lone surrogate halves, becomes
// '?'.
char EncodeWithTable(char16_t c) {
  if (c < 0x80) return char(c);
  for (size_t i = 0; i < Windows1250.size(); ++i)
    if (Windows1250[i] == c) return char(0x80 + i);
  return '?';
}

// One code point at a time, so that a character the code page lacks becomes
// "?" whatever the converter's own substitute would be.
std::string EncodeWithConverter(const QString& text) {
  std::string bytes;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A high surrogate with a unit after it is taken as a pair, so a character beyond the basic
    // plane yields at most one '?'.
    qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString character = text.mid(i, length);
    i += length - 1;
    // Each character gets fresh converters, so no state left from the previous character carries
    // over.
    QStringEncoder encoder(OtherCodePage().constData());
    const QByteArray encoded = encoder.encode(character);
    QStringDecoder decoder(OtherCodePage().constData());
    const QString back = decoder.decode(encoded);
    // The byte is kept only if the result is exactly one byte and decodes back to the same text;
    // this rejects multi-byte results and the converter's own substitutes.
    if (encoded.size() == 1 && back == character)
      bytes += encoded[0];
    else
      bytes += '?';
  }
  return bytes;
}

}  // namespace

QString Decode(const std::string& bytes) {
  if (!OtherCodePage().isEmpty()) {
    QStringDecoder decoder(OtherCodePage().constData());
    return decoder.decode(
        QByteArrayView(bytes.data(), qsizetype(bytes.size())));
  }
  QString text;
  text.reserve(qsizetype(bytes.size()));
  // Every byte has a character on this path: bytes below 0x80 map to themselves, and byte b from
  // 0x80 up maps to Windows1250[b - 0x80].
  for (unsigned char b : bytes)
    text += QChar(b < 0x80 ? char16_t(b) : Windows1250[b - 0x80]);
  return text;
}

std::string Encode(const QString& text) {
  if (!OtherCodePage().isEmpty()) return EncodeWithConverter(text);
  std::string bytes;
  bytes.reserve(size_t(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A character beyond the basic plane is one "?", not two.
    if (text[i].isHighSurrogate() && i + 1 < text.size() &&
        text[i + 1].isLowSurrogate())
      ++i, bytes += '?';
    else
      bytes += EncodeWithTable(text[i].unicode());
  }
  return bytes;
}

bool SetCodePage(const QString& name) {
  if (name.compare("windows-1250", Qt::CaseInsensitive) == 0) {
    OtherCodePage().clear();
    return true;
  }
  const QByteArray encoded = name.toLatin1();
  // Both directions must be available; otherwise the stored name stays as it was.
  if (!QStringDecoder(encoded.constData()).isValid() ||
      !QStringEncoder(encoded.constData()).isValid())
    return false;
  OtherCodePage() = encoded;
  return true;
}

}  // namespace Gui

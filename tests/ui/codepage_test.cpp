// The code-page boundary of the widgets.
#include "ui/codepage.h"

#include <QStringDecoder>
#include <QtTest>

#include "tests/ui/ui_fixture.h"

class CodePageTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<Testing::UiRoot> root_;

 private slots:
  void init() { root_ = std::make_unique<Testing::UiRoot>(); }
  // Puts the code page back to windows-1250, so a test that changed it does not affect the next
  // one.
  void cleanup() {
    QVERIFY(Gui::SetCodePage("windows-1250"));
    root_.reset();
  }

  // Every byte the code page defines decodes as Qt's own converter has it,
  // and every byte comes back from its character.
  void tableMatchesWindows1250() {
    QStringDecoder reference("windows-1250");
    QVERIFY(reference.isValid());
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, char(b));
      const QString decoded = Gui::Decode(byte);
      const QString expected = reference.decode(QByteArray(1, char(b)));
      // Bytes that Qt's decoder leaves undefined (shown as U+FFFD) skip the decoding check, but
      // they must still come back unchanged from Encode.
      if (expected != QString(QChar(0xFFFD))) QCOMPARE(decoded, expected);
      QCOMPARE(Gui::Encode(decoded), byte);
    }
  }

  void missingCharactersBecomeQuestionMarks() {
    // Characters the code page lacks become '?'; here only ĉ is missing.
    QCOMPARE(Gui::Encode(QString::fromUtf8("Łódź ĉ €")),
             std::string("\xA3\xF3"
                         "d\x9F ? \x80"));
    // The emoji is two UTF-16 units but becomes a single '?'.
    QCOMPARE(Gui::Encode(QString::fromUtf8("a😀b")), std::string("a?b"));
  }

  void anotherCodePage() {
    // An unknown name is refused, so the code page in use stays as it was.
    QVERIFY(!Gui::SetCodePage("no such code page"));
    QVERIFY(Gui::SetCodePage("windows-1252"));
    QCOMPARE(Gui::Decode("\xE9\x80"), QString::fromUtf8("é€"));
    QCOMPARE(Gui::Encode(QString::fromUtf8("éŁ")), std::string("\xE9?"));
  }
};

QTEST_MAIN(CodePageTest)
#include "codepage_test.moc"

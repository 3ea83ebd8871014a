// Two small controls the windows are built from.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPlainTextEdit>
#include <QTimer>
#include <functional>

namespace Gui {

// A label that takes the size of its caption. Left-aligned it keeps its left
// edge, centred its centre, right-aligned its right edge, so a caption that
// grows stays where the design put it. It shows the background of what it
// stands on, unless it is `opaque`: then it fills its place with the window
// colour, so a caption that grows over another hides it.
class AutoLabel : public QLabel {
 public:
  AutoLabel(const QString& caption, QWidget* parent,
            Qt::Alignment alignment = Qt::AlignLeft, bool opaque = false);
  // Sets the caption and fits the label to it.
  void SetCaption(const QString& caption);

 private:
  void Fit();
};

// A text box whose text can be hidden and shown again at the cost of
// repainting the text's lines only, not the whole box with its frame and
// scroll bar (as a change of its palette would): the my-tasks box blinks
// for as long as the window is idle. Hidden, the box shows its background
// where the text stands.
class BlinkingTextBox : public QPlainTextEdit {
 public:
  explicit BlinkingTextBox(QWidget* parent) : QPlainTextEdit(parent) {}
  void SetTextHidden(bool hidden);
  bool TextHidden() const { return hidden_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The lines of text on show, in the viewport's coordinates.
  QRect ShownTextRect() const;

  bool hidden_ = false;
};

// A timer with the two properties of the windows' timers: Enabled, and an
// Interval of 0 to 65535 milliseconds, where 0 means it does not tick. It
// ticks while enabled with an interval above 0. The underlying QTimer is a
// child of `parent` named `name`.
class Ticker : public QObject {
 public:
  Ticker(QObject* parent, const char* name, int interval,
         std::function<void()> onTick);
  // Switching on an enabled timer changes nothing.
  void SetEnabled(bool enabled);
  // A new interval restarts the count; one below 0 or above 65535 is
  // refused and the interval stays as it was.
  void SetInterval(int milliseconds);
  bool Enabled() const { return enabled_; }
  int Interval() const { return interval_; }

  static constexpr int MaxInterval = 65535;

 private:
  void Apply();

  QTimer* timer_;
  bool enabled_ = true;
  int interval_;
};

}  // namespace Gui

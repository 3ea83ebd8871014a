// Two small controls the windows are built from.
#pragma once

#include <QLabel>
#include <QObject>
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

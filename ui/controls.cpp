#include "ui/controls.h"

namespace Gui {

AutoLabel::AutoLabel(const QString& caption, QWidget* parent,
                     Qt::Alignment alignment, bool opaque)
    : QLabel(caption, parent) {
  setAlignment(alignment | Qt::AlignVCenter);
  setAutoFillBackground(opaque);
}

void AutoLabel::SetCaption(const QString& caption) {
  setText(caption);
  Fit();
}

void AutoLabel::Fit() {
  const QRect before = geometry();
  const QSize size = sizeHint();
  QRect after(before.topLeft(), size);
  if (alignment() & Qt::AlignRight)
    after.moveRight(before.right());
  else if (alignment() & Qt::AlignHCenter)
    after.moveLeft(before.center().x() - size.width() / 2);
  setGeometry(after);
}

Ticker::Ticker(QObject* parent, const char* name, int interval,
               std::function<void()> onTick)
    : QObject(parent), timer_(new QTimer(parent)), interval_(interval) {
  timer_->setObjectName(name);
  connect(timer_, &QTimer::timeout, this, std::move(onTick));
  Apply();
}

void Ticker::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Apply();
}

void Ticker::SetInterval(int milliseconds) {
  if (milliseconds < 0 || milliseconds > MaxInterval) return;
  interval_ = milliseconds;
  Apply();
}

// The QTimer shows the Interval property even while it is stopped.
void Ticker::Apply() {
  timer_->setInterval(interval_);
  if (!enabled_ || interval_ == 0)
    timer_->stop();
  else
    timer_->start();
}

}  // namespace Gui

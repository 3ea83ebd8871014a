/*
 * AutoLabel refits itself to its size hint on each SetCaption, keeping the edge its alignment
 * names. BlinkingTextBox keeps a hidden flag that paintEvent reads, and when the flag flips it
 * repaints only the rectangle of the visible text blocks. Ticker holds only the enabled flag and
 * the interval; Apply pushes both into a QTimer parented to `parent`, once at construction and
 * again after every accepted change.
 */
#include "ui/controls.h"

#include <QPaintEvent>
#include <QTextBlock>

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
  // Right-aligned, a label at x 10 to 109 whose hint is 60 wide becomes 50 to 109; centred, it
  // becomes 29 to 88 around its centre at 59.
  if (alignment() & Qt::AlignRight)
    after.moveRight(before.right());
  else if (alignment() & Qt::AlignHCenter)
    after.moveLeft(before.center().x() - size.width() / 2);
  setGeometry(after);
}

void BlinkingTextBox::SetTextHidden(bool hidden) {
  if (hidden == hidden_) return;
  hidden_ = hidden;
  viewport()->update(ShownTextRect());
}

QRect BlinkingTextBox::ShownTextRect() const {
  const QRect view = viewport()->rect();
  QRect text;
  for (QTextBlock block = firstVisibleBlock(); block.isValid();
       block = block.next()) {
    const QRect lines = blockBoundingGeometry(block)
                            .translated(contentOffset())
                            .toAlignedRect();
    // Blocks follow each other downward, so the first one starting below the viewport ends the
    // walk.
    if (lines.top() > view.bottom()) break;
    text |= lines;
  }
  return text & view;
}

void BlinkingTextBox::paintEvent(QPaintEvent* event) {
  // The viewport has filled itself with the background already.
  if (!hidden_) QPlainTextEdit::paintEvent(event);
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
  // QTimer::start restarts a running timer, so each Apply while ticking begins the count anew.
  if (!enabled_ || interval_ == 0)
    timer_->stop();
  else
    timer_->start();
}

}  // namespace Gui

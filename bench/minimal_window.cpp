// The reference for the report window's start-up, memory and idle processor
// time: the least a Qt Widgets program with a window and one timer does. A
// label shows the count of the timer's ticks, once a second, in a window of
// the report window's size.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle("Minimal window");
  window.resize(740, 480);
  auto* layout = new QVBoxLayout(&window);
  auto* label = new QLabel("0", &window);
  layout->addWidget(label);
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout,
                   [&] { label->setText(QString::number(++ticks)); });
  timer.start(1000);
  window.show();
  return application.exec();
}

/*
 * A frameless, always-on-top floating bar that shows the recording time and passes play/pause and
 * stop clicks back to the main window. It paints its own dark rounded background on a translucent
 * widget and can be dragged with the mouse. The main window drives it through SetTimeText and
 * SetRecordState, and clicks reach the window through m_window, which may be null. The bar asks
 * the platform layer to hide it from screen captures when it is built, and to keep it out of the
 * taskbar each time it is shown; a refusal is only logged.
 */
#include "mainwindow/recordstatusbar.h"

#include <QCursor>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include <glog/logging.h>

#include "mainwindow/mainwindow.h"
#include "platform/windows.h"
#include "ui_recordstatusbar.h"

RecordStatusBar::RecordStatusBar(MainWindow* window, QWidget* parent)
    : QWidget(parent), m_ui(new Ui_RecordStatusBar), m_window(window) {
  m_ui->setupUi(this);
  // Set after setupUi so these flags replace whatever the form gave. Without a frame the widget
  // has no title bar to drag by, so the mouse handlers below move it.
  setWindowFlags(Qt::FramelessWindowHint | Qt::SubWindow | Qt::WindowStaysOnTopHint);
  connect(m_ui->pushButton_2, &QPushButton::clicked, this, &RecordStatusBar::onPlayPause);
  connect(m_ui->pushButton_3, &QPushButton::clicked, this, &RecordStatusBar::onStop);
  // Where that cannot be, it is shown only outside the recording.
  if (platform::Windows().CanExcludeFromCapture()) {
    const platform::Result result =
        platform::Windows().SetExcludedFromCapture(static_cast<platform::WindowId>(winId()), true);
    if (result != platform::Result::Ok)
      LOG(WARNING) << "status bar stays visible to screen captures: " << platform::ResultName(result);
  }
  // Lets the corners outside the rounded rectangle drawn in paintEvent stay see-through.
  setAttribute(Qt::WA_TranslucentBackground);
}

RecordStatusBar::~RecordStatusBar() { delete m_ui; }

void RecordStatusBar::SetTimeText(const QString& text) { m_ui->label_2->setText(text); }

// State 0 shows the pause icon and state 2 the play icon; any other value, such as 1, leaves the
// current icon as it is.
void RecordStatusBar::SetRecordState(int state) {
  if (state == 0)
    m_ui->pushButton_2->setIcon(QIcon(":/pause-noborder.png"));
  else if (state == 2)
    m_ui->pushButton_2->setIcon(QIcon(":/play-noborder.png"));
}

void RecordStatusBar::onPlayPause() {
  if (m_window) m_window->on_pushButton_clicked();
}

void RecordStatusBar::onStop() {
  if (m_window) m_window->on_pushButton_stop_clicked();
  // The bar closes after the stop is forwarded, and also when m_window is null.
  close();
}

void RecordStatusBar::mousePressEvent(QMouseEvent*) {
  m_pressed = true;
  // The offset from the widget's top-left corner to the cursor, in global coordinates, keeps the
  // grabbed point under the pointer. For example, with the widget at (100,50) and the cursor at
  // (130,60), the offset is (30,10); a cursor at (200,80) then moves the widget to (170,70).
  m_dragOffset = QCursor::pos() - pos();
}

void RecordStatusBar::mouseMoveEvent(QMouseEvent*) {
  if (!m_pressed) return;
  move(QCursor::pos() - m_dragOffset);
  // Taken again after the move, so the next step starts from where the window actually landed.
  m_dragOffset = QCursor::pos() - pos();
}

void RecordStatusBar::mouseReleaseEvent(QMouseEvent*) { m_pressed = false; }

// A floating tool, not a window of its own: kept out of the taskbar and
// the window switcher each time it is shown.
void RecordStatusBar::showEvent(QShowEvent* event) {
  const platform::Result result =
      platform::Windows().SetSkipTaskbar(static_cast<platform::WindowId>(winId()), true);
  if (result != platform::Result::Ok)
    LOG(WARNING) << "status bar stays in the taskbar: " << platform::ResultName(result);
  QWidget::showEvent(event);
}

void RecordStatusBar::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QBrush(QColor(62, 62, 62, 255)));
  // A transparent pen means only the fill is drawn, with no outline.
  painter.setPen(Qt::transparent);
  QRect r = rect();
  // One pixel is taken off the width and height so the antialiased right and bottom edges stay
  // inside the widget.
  r.setWidth(r.width() - 1);
  r.setHeight(r.height() - 1);
  painter.drawRoundedRect(r, 10, 10);
  QPainterPath path;
  path.addRoundedRect(r, 15, 15);
  painter.drawPath(path);
  QWidget::paintEvent(event);
}

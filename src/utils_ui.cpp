// The utilities that reach the program's windows, kept apart so that the
// recording engine, which uses the rest, links no UI.

#include "utils_ui.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>
#include <QUrl>
#include <QWidget>

#include <glog/logging.h>

#include "platform/shell.h"
#include "platform/windows.h"
#include "utils.h"
#include "widgets/messagedialog.h"

// Returns the first top-level widget that matches, in the order QApplication lists them.
QWidget* FindMainWindow() {
  // By its meta-object's class name: the windows that talk to it do not
  // include it.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("MainWindow")) return w;
  return nullptr;
}

void PostToMainWindow(QEvent* event) {
  // A null event is logged and dropped without touching any window.
  if (!event) {
    LOG(ERROR) << "event is null";
    return;
  }
  if (QWidget* window = FindMainWindow()) {
    // Qt takes ownership of a posted event and deletes it after dispatch, so the caller must not
    // touch it again.
    QCoreApplication::postEvent(window, event, Qt::NormalEventPriority);
    return;
  }
  delete event;  // nobody to take it
}

// Returns early when the window is already in the foreground and nothing covers it. Otherwise it
// may restore and raise the window, then shows it if hidden and always asks the platform to
// activate it by its native id.
void BringWindowToFront(QWidget* widget) {
  if (!widget) return;
  // winId creates the native window if it does not exist yet.
  const platform::WindowId id = static_cast<platform::WindowId>(widget->winId());
  const platform::WindowId foreground = platform::Windows().ForegroundWindow();
  const Qt::WindowStates state = widget->windowState();
  if (!IsWindowCovered(id) && foreground == id) {
    LOG(INFO) << "windows is not covered";
    return;
  }
  LOG(INFO) << "Win state is " << static_cast<int>(state);
  const int s = static_cast<int>(state);
  // Only these four state values are un-minimized and raised through Qt. Any other state goes
  // straight to show and platform activation.
  if (s == 1 || s == 5 || s == 8 || s == 13) {
    widget->activateWindow();
    widget->setWindowState((state & ~Qt::WindowMinimized) | Qt::WindowActive);
    widget->raise();
  }
  if (widget->isHidden()) widget->show();
  platform::Windows().Activate(id);
}

bool SendToMainWindow(QEvent* event) {
  QWidget* window = FindMainWindow();
  // No main window means false without any send. sendEvent leaves ownership of the event with the
  // caller.
  return window && QCoreApplication::sendEvent(window, event);
}

void LoadToolkitTranslations() {
  // The translator is parented to qApp, so it is freed with the application even when the load
  // fails.
  auto* translator = new QTranslator(qApp);
  if (translator->load("qtbase_zh_CN", QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(translator);
  else
    LOG(WARNING) << "the toolkit's Chinese translations are not installed: its dialogs are in English";
}

void ShowInFileManager(QWidget* parent, const QString& path, const QString& failure) {
  // If the parent is destroyed before the result arrives, owner reads as null.
  QPointer<QWidget> owner(parent);
  platform::ShowInFileManager(path.toStdString(), [owner, path, failure](platform::Result result) {
    if (result == platform::Result::Ok) return;
    // Without either, the toolkit's own opener may still know one.
    const QFileInfo info(path);
    // For example, a path like out/clip.mp4 gives the folder out, while a folder path is used as
    // it is.
    const QString folder = info.isDir() ? path : info.absolutePath();
    // Only an Unsupported result tries Qt's opener; any other failure goes straight to the
    // message.
    if (result == platform::Result::Unsupported &&
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
      return;
    LOG(WARNING) << "the desktop cannot show " << path.toStdString();
    MessageDialog::ShowMessage(owner, failure + QDir::toNativeSeparators(path));
  });
}

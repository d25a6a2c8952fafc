#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSharedMemory>
#include <QThread>

#include <sys/prctl.h>

#include <csignal>
#include <functional>
#include <string>

#include "constants.h"
#include "platform/windows.h"
#include "support/testsupport.h"
#include "utils.h"

// Helpers of the tests that run the real program.
namespace e2e {

// A child that is asked to end (as at log-out) when the test process dies,
// even when it dies without unwinding: a left-over copy of the program would
// answer every later test's start in its place.
class ChildProcess : public QProcess {
 protected:
  void setupChildProcess() override { prctl(PR_SET_PDEATHSIG, SIGTERM); }
};

// The environment for a run of the program with its own home folder
// (settings, logs, data).
inline QProcessEnvironment EnvironmentWithHome(const QString& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home);
  env.insert("XDG_CONFIG_HOME", home + "/.config");
  env.insert("XDG_DATA_HOME", home + "/.local/share");
  return env;
}

// Polls condition (handling this process's events, if it has an application)
// until it holds or ms have passed.
inline bool WaitFor(const std::function<bool()>& condition, int ms = 15000) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    if (condition()) return true;
    if (QCoreApplication::instance())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(50);
  }
  return condition();
}

inline platform::WindowId FindMain() {
  return platform::Windows().FindWindow(platform::kToolkitWindowClass, kAppName);
}

// The main window exists from the start (hidden in the tray it stays
// findable); shown means mapped on screen.
inline platform::WindowId ShownMainWindow() {
  const platform::WindowId id = FindMain();
  if (!id) return 0;
  for (const auto& w : platform::Windows().EnumerateTopLevel())
    if (w.id == id && w.visible) return id;
  return 0;
}

inline bool MainShown() { return ShownMainWindow() != 0; }

// True while a copy of the program of this user on this display holds the
// single-instance guard. A copy that died leaves its segment behind: the
// probe's own detach removes it.
inline bool InstanceRunning() {
  QSharedMemory probe(InstanceGuardKey());
  if (!probe.attach(QSharedMemory::ReadOnly)) return false;
  probe.detach();
  return true;
}

// Asks the program to end, as at log-out, and waits for it to be gone.
inline void EndProgram(QProcess* program) {
  if (program->state() == QProcess::NotRunning) return;
  program->terminate();
  if (!program->waitForFinished(15000)) program->kill();
  program->waitForFinished(5000);
  WaitFor([] { return !InstanceRunning(); }, 5000);
}

// The settings of a first run in a Wayland session's tests: recordings into
// out in mode recordType, the speaker's sound at the screen's size and 20
// pictures a second, no status bar; extra lines end the [record] group.
inline bool WriteWaylandSettings(const QString& home, const QString& out, int recordType,
                                 const QString& extra = QString()) {
  QDir().mkpath(home + "/.config/Korvo");
  QFile conf(home + "/.config/Korvo/screenrecorder.conf");
  if (!conf.open(QIODevice::WriteOnly)) return false;
  conf.write(QString("[%General]\nfilesaveurl=%1\nrecord_status_bar=false\n[record]\n"
                     "recordtype=%2\nrecordaudio=0\nrecordresolution=0\nvideoframerate=20\n%3")
                 .arg(out)
                 .arg(recordType)
                 .arg(extra)
                 .toUtf8());
  return true;
}

// Starts the built program as a Wayland session does (on XWayland, as the
// program chooses), env giving its display and buses.
inline bool LaunchInWaylandSession(QProcess* program, QProcessEnvironment env) {
  env.insert("XDG_SESSION_TYPE", "wayland");
  env.remove("QT_QPA_PLATFORM");
  program->setProcessEnvironment(env);
  program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program->start(QString::fromStdString(testsupport::BuildDir()) + "/korvorec", QStringList());
  return program->waitForStarted(5000);
}

// The program's log of a run with this home folder.
inline QString ProgramLog(const QString& home) {
  QFile log(home + "/.local/share/ScreenRecorder/log/sr.INFO");
  return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// The record page's start and stop buttons from the main window's corner
// (the page lies right of the 130-pixel sidebar, 60 pixels below the top).
inline constexpr int kStartButtonX = 130 + 45, kStartButtonY = 60 + 478;
inline constexpr int kStopButtonX = 130 + 110, kStopButtonY = 60 + 508;

// The running copies of the program, for failure messages.
inline std::string RunningCopies() {
  QProcess pgrep;
  pgrep.start("pgrep", {"-a", "korvorec"});
  pgrep.waitForFinished(5000);
  return pgrep.readAllStandardOutput().toStdString();
}

// What is on screen, for failure messages.
inline std::string DescribeWindows() {
  std::string text;
  for (const auto& w : platform::Windows().EnumerateTopLevel())
    text += "[" + w.title + " visible=" + std::to_string(w.visible) + " rect=" +
            std::to_string(w.rect.left) + "," + std::to_string(w.rect.top) + "," +
            std::to_string(w.rect.right) + "," + std::to_string(w.rect.bottom) + "] ";
  return text;
}

}  // namespace e2e

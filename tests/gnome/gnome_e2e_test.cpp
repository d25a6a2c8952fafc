#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QThread>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "e2e/e2esupport.h"
#include "support/mediaprobe.h"
#include "support/testsupport.h"

// Last: its macros clash with the toolkit's names.
#include <X11/Xlib.h>

// The real program on the real desktop of Debian 12: a headless GNOME
// session (scripts/test-env.sh), the program on its XWayland, its screen
// cast portal answered through its own dialog, the pointer and keys moved
// through mutter as a user's are (tests/gnome/gnome_desktop.py).
namespace {

using namespace e2e;

QString Env(const char* name) { return QString::fromLocal8Bit(std::getenv(name)); }

// One decoded picture.
struct Picture {
  std::vector<uint8_t> bgra;
  int width = 0;
  int height = 0;
  const uint8_t* At(int x, int y) const { return &bgra[(size_t(y) * width + x) * 4]; }
};

class GnomeDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("KORVOREC_GNOME_DISPLAY").isEmpty())
      GTEST_SKIP() << "needs the test GNOME session (scripts/test starts it for the gnome label)";
    m_home = QString::fromStdString(m_dir.path());
    m_out = m_home + "/out";
    ASSERT_TRUE(WaitFor([] { return !InstanceRunning(); }, 5000)) << RunningCopies();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", Env("KORVOREC_GNOME_BUS"));
    env.insert("XDG_RUNTIME_DIR", Env("KORVOREC_GNOME_RUNTIME"));
    env.insert("PIPEWIRE_RUNTIME_DIR", Env("KORVOREC_GNOME_RUNTIME"));
    env.insert("WAYLAND_DISPLAY", Env("KORVOREC_GNOME_WAYLAND"));
    env.insert("GDK_BACKEND", "wayland");
    env.insert("DISPLAY", Env("KORVOREC_GNOME_DISPLAY"));
    env.insert("XAUTHORITY", Env("KORVOREC_GNOME_XAUTHORITY"));
    m_driver.setProcessEnvironment(env);
    m_driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_driver.start("/usr/bin/python3", {KORVOREC_SOURCE_DIR "/tests/gnome/gnome_desktop.py"});
    ASSERT_TRUE(m_driver.waitForReadyRead(20000));
    ASSERT_EQ(m_driver.readLine().trimmed(), "ready");
  }

  void TearDown() override {
    // A failed case leaves a screenshot and the program's log.
    if (HasFailure() && m_driver.state() == QProcess::Running) {
      const QString stem = QString("%1/screenshots/%2")
                               .arg(QString::fromStdString(testsupport::BuildDir()))
                               .arg(::testing::UnitTest::GetInstance()->current_test_info()->name());
      QDir().mkpath(QFileInfo(stem).path());
      Drive("shot " + stem + ".png");
      QFile::remove(stem + ".log");
      QFile::copy(m_home + "/.local/share/ScreenRecorder/log/sr.INFO", stem + ".log");
      const QString session = QFileInfo(Env("KORVOREC_GNOME_RUNTIME")).path();
      for (const QString& log : {"portal.log", "shell.log"}) {
        QFile::remove(stem + "." + log);
        QFile::copy(session + "/" + log, stem + "." + log);
      }
    }
    // GNOME's portal 43 does not survive a program that leaves under its dialog.
    if (m_driver.state() == QProcess::Running) Drive("cancel-shown");
    StopProgram();
    m_driver.closeWriteChannel();
    if (!m_driver.waitForFinished(5000)) m_driver.kill();
  }

  // A command to the desktop's driver; its answer without "ok".
  QString Drive(const QString& command, int timeoutMs = 40000) {
    m_driver.write(command.toUtf8() + "\n");
    QElapsedTimer timer;
    timer.start();
    while (!m_driver.canReadLine() && timer.elapsed() < timeoutMs)
      m_driver.waitForReadyRead(100);
    const QString answer = QString::fromUtf8(m_driver.readLine()).trimmed();
    EXPECT_TRUE(answer.startsWith("ok")) << command.toStdString() << ": " << answer.toStdString();
    return answer.mid(3);
  }

  QString Xdotool(const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", Env("KORVOREC_GNOME_DISPLAY"));
    env.insert("XAUTHORITY", Env("KORVOREC_GNOME_XAUTHORITY"));
    p.setProcessEnvironment(env);
    p.start("xdotool", args);
    p.waitForFinished(15000);
    return QString::fromUtf8(p.readAllStandardOutput());
  }

  // The first visible window named name; 0 when there is none.
  qulonglong WindowNamed(const QString& name) {
    return Xdotool({"search", "--onlyvisible", "--name", name}).section('\n', 0, 0).toULongLong();
  }

  // x, y, width, height of the first visible window named name.
  QList<int> Geometry(const QString& name) {
    const QString id =
        Xdotool({"search", "--sync", "--onlyvisible", "--name", name}).section('\n', 0, 0);
    QList<int> g;
    for (const QString& line : Xdotool({"getwindowgeometry", "--shell", id}).split('\n'))
      if (line.startsWith("X=") || line.startsWith("Y=") || line.startsWith("WIDTH=") ||
          line.startsWith("HEIGHT="))
        g << line.section('=', 1).toInt();
    return g;
  }

  void Click(int x, int y) { Drive(QString("click %1 %2").arg(x).arg(y)); }

  // A message box's one button, once the box has found its place.
  void ConfirmMessage() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      QList<int> box = Geometry("^Dialog$"), before;
      ASSERT_EQ(box.size(), 4);
      while (box != before) {
        before = box;
        QThread::msleep(300);
        box = Geometry("^Dialog$");
      }
      Click(box[0] + box[2] / 2, box[1] + box[3] - 41);
      if (WaitFor([&] { return WindowNamed("^Dialog$") == 0; }, 2000)) return;
    }
    FAIL() << "the message stays";
  }

  // The program as the session starts it, with these settings added, its
  // notice confirmed; recordType as the settings store it.
  void StartProgram(const QString& settings = QString(), int recordType = 0) {
    ASSERT_TRUE(WriteWaylandSettings(m_home, m_out, recordType, settings));
    QProcessEnvironment env = EnvironmentWithHome(m_home);
    env.insert("DISPLAY", Env("KORVOREC_GNOME_DISPLAY"));
    env.insert("XAUTHORITY", Env("KORVOREC_GNOME_XAUTHORITY"));
    env.insert("WAYLAND_DISPLAY", Env("KORVOREC_GNOME_WAYLAND"));
    env.insert("XDG_CURRENT_DESKTOP", "GNOME");
    env.insert("DBUS_SESSION_BUS_ADDRESS", Env("KORVOREC_GNOME_BUS"));
    ASSERT_TRUE(LaunchInWaylandSession(&m_program, env));
    m_main = Geometry("^Korvo");
    ASSERT_EQ(m_main.size(), 4) << "main window never shown";
    ASSERT_NO_FATAL_FAILURE(ConfirmMessage());
  }

  void StopProgram() { EndProgram(&m_program); }
  void ClickStart() { Click(m_main[0] + kStartButtonX, m_main[1] + kStartButtonY); }
  void ClickStop() { Click(m_main[0] + kStopButtonX, m_main[1] + kStopButtonY); }

  QString Log() { return ProgramLog(m_home); }

  QStringList Recordings() { return QDir(m_out).entryList({"*.mp4"}, QDir::Files); }

  void WaitForRecordingEnd() {
    ASSERT_TRUE(WaitFor([&] { return Log().contains("EXITS RECORDING"); })) << "not stopped";
  }

  // The one recording's pictures nearest these times (seconds).
  std::vector<Picture> PicturesAt(const std::vector<double>& times,
                                  testsupport::MediaProbe* probe) {
    std::vector<Picture> pictures(times.size());
    std::vector<double> off(times.size(), 1e9);
    EXPECT_EQ(Recordings().size(), 1);
    if (Recordings().isEmpty()) return pictures;
    *probe = testsupport::ProbeMedia(
        (m_out + "/" + Recordings().front()).toStdString(),
        [&](const uint8_t* bgra, int width, int height, double time) {
          for (size_t i = 0; i < times.size(); ++i)
            if (std::abs(time - times[i]) < off[i]) {
              off[i] = std::abs(time - times[i]);
              pictures[i] = Picture{std::vector<uint8_t>(bgra, bgra + size_t(width) * height * 4),
                                    width, height};
            }
        });
    EXPECT_TRUE(probe->opened);
    EXPECT_TRUE(probe->ordinary);
    EXPECT_EQ(probe->decodeErrors, 0);
    return pictures;
  }

  testsupport::TempDir m_dir;
  QString m_home;
  QString m_out;
  QProcess m_driver;
  ChildProcess m_program;
  QList<int> m_main;
};

// Whether the window answers a window manager's _NET_WM_PING within 2 s, as
// the desktop asks before it calls a program not responding.
bool AnswersPing(qulonglong window) {
  setenv("XAUTHORITY", Env("KORVOREC_GNOME_XAUTHORITY").toLocal8Bit().constData(), 1);
  Display* display = XOpenDisplay(Env("KORVOREC_GNOME_DISPLAY").toLocal8Bit().constData());
  if (!display) return false;
  const Window root = DefaultRootWindow(display);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  XSelectInput(display, root, StructureNotifyMask);  // where the toolkit answers
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(ping);
  event.xclient.data.l[1] = 4242;  // the time stamp the answer repeats
  event.xclient.data.l[2] = long(window);
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  bool answered = false;
  QElapsedTimer timer;
  timer.start();
  while (!answered && timer.elapsed() < 2000) {
    while (!answered && XPending(display)) {
      XNextEvent(display, &event);
      answered = event.type == ClientMessage && event.xclient.message_type == protocols &&
                 Atom(event.xclient.data.l[0]) == ping && event.xclient.data.l[1] == 4242;
    }
    QThread::msleep(20);
  }
  XCloseDisplay(display);
  return answered;
}

// Pixels of a and b that differ clearly in the box of this size whose top-left
// corner is at x, y.
int Differing(const Picture& a, const Picture& b, int x, int y, int w, int h) {
  int differing = 0;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) {
      int most = 0;
      for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(a.At(i, j)[c] - b.At(i, j)[c]));
      if (most > 60) ++differing;
    }
  return differing;
}

// Pixels of the halo's colour (magenta here) within reach of x, y.
int HaloPixels(const Picture& p, int x, int y) {
  int count = 0;
  for (int j = y - 40; j <= y + 40; ++j)
    for (int i = x - 40; i <= x + 40; ++i) {
      const uint8_t* px = p.At(i, j);
      if (px[2] > 150 && px[0] > 150 && px[1] < 100) ++count;
    }
  return count;
}

// A monitor recording holds the pointer where the user's pointer was, and
// its halo with it: the pointer stays first at one place, then at another.
TEST_F(GnomeDesktop, ThePointerAndItsHaloAreRecordedWhereThePointerWas) {
  ASSERT_NO_FATAL_FAILURE(StartProgram("[keymouse]\nhighlight=true\nmouse_color=#FF00FF\n"));
  const QPoint first(200, 300), second(1700, 300);
  ClickStart();
  Drive(QString("move %1 %2").arg(first.x()).arg(first.y()));
  Drive("share 0");
  ASSERT_TRUE(WaitFor([&] { return Recordings().size() == 1; })) << "no recording";
  QElapsedTimer since;
  since.start();
  QThread::msleep(2500);
  Drive(QString("move %1 %2").arg(second.x()).arg(second.y()));
  const double moved = since.elapsed() / 1000.0;
  QThread::msleep(2500);
  ClickStop();
  ASSERT_NO_FATAL_FAILURE(WaitForRecordingEnd());
  StopProgram();

  testsupport::MediaProbe probe;
  const std::vector<Picture> at = PicturesAt({moved - 1.0, moved + 1.2}, &probe);
  ASSERT_NE(probe.Video(), nullptr);
  ASSERT_EQ(probe.Video()->width, 1920);
  ASSERT_EQ(probe.Video()->height, 1080);
  // The arrow lies right of and below its tip.
  EXPECT_GT(Differing(at[0], at[1], first.x(), first.y(), 16, 20), 30) << "no pointer at first";
  EXPECT_GT(Differing(at[0], at[1], second.x(), second.y(), 16, 20), 30) << "no pointer after";
  EXPECT_GT(HaloPixels(at[0], first.x(), first.y()), 30) << "no halo at first";
  EXPECT_LT(HaloPixels(at[1], first.x(), first.y()), 5) << "a halo left behind";
  EXPECT_GT(HaloPixels(at[1], second.x(), second.y()), 30) << "no halo after";
}

}  // namespace

namespace {

// One click, one dialog: a start asks the desktop's dialog once (and none
// of ours), over the program's window, which goes on answering meanwhile;
// the user's Cancel there starts nothing and needs no message.
TEST_F(GnomeDesktop, AStartAsksTheDesktopsDialogOnceOverAWindowThatStaysAlive) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  const qulonglong main = WindowNamed("^Korvo");
  ClickStart();
  ASSERT_TRUE(WaitFor([&] { return Drive("dialogs") == "1"; })) << "no dialog";
  // Over our window: an X11 dialog that belongs to it.
  const qulonglong dialog = WindowNamed("^Screen Share$");
  EXPECT_NE(dialog, 0u) << "the dialog is not over the program's window";
  if (dialog)
    EXPECT_TRUE(Xdotool({"getwindowname", QString::number(dialog)}).contains("Screen Share"));
  QProcess xprop;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", Env("KORVOREC_GNOME_DISPLAY"));
  env.insert("XAUTHORITY", Env("KORVOREC_GNOME_XAUTHORITY"));
  xprop.setProcessEnvironment(env);
  xprop.start("xprop", {"-id", QString::number(dialog), "WM_TRANSIENT_FOR"});
  xprop.waitForFinished(5000);
  EXPECT_TRUE(xprop.readAllStandardOutput().contains("0x" + QByteArray::number(main, 16)));
  // The window answers the desktop's "are you alive?" meanwhile.
  EXPECT_TRUE(AnswersPing(main)) << "the window does not answer while the dialog is up";
  Drive("cancel");
  QThread::msleep(1500);
  EXPECT_EQ(WindowNamed("^Dialog$"), 0u) << "a message after the user's own cancel";
  if (WindowNamed("^Dialog$")) ASSERT_NO_FATAL_FAILURE(ConfirmMessage());
  EXPECT_TRUE(Recordings().isEmpty());

  // The next start: one dialog more, however the user answers it.
  ClickStart();
  Drive("share 0 forget");
  ASSERT_TRUE(WaitFor([&] { return Recordings().size() == 1; })) << "no recording";
  QThread::msleep(2000);
  EXPECT_EQ(Drive("dialogs"), "2") << "asked more than once for one start";
  ClickStop();
  ASSERT_NO_FATAL_FAILURE(WaitForRecordingEnd());
}

// Two monitors: the desktop's dialog picks the one to record (our own list
// cannot show their pictures there), and the file is that monitor's.
TEST_F(GnomeDesktop, WithTwoMonitorsTheDesktopsDialogPicksTheMonitor) {
  Drive("add-monitor 1280 720");
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ClickStart();
  Drive("share 1");
  ASSERT_TRUE(WaitFor([&] { return Recordings().size() == 1; })) << "no recording";
  EXPECT_EQ(WindowNamed("^Dialog$"), 0u) << "a chooser or a message of ours";
  QThread::msleep(2000);
  ClickStop();
  ASSERT_NO_FATAL_FAILURE(WaitForRecordingEnd());
  StopProgram();
  testsupport::MediaProbe probe;
  PicturesAt({}, &probe);
  ASSERT_NE(probe.Video(), nullptr);
  EXPECT_EQ(probe.Video()->width, 1280);
  EXPECT_EQ(probe.Video()->height, 720);
}

// A window of a Wayland program, picked in the desktop's dialog: the file is
// the window's size and holds the window alone, also after the window grew;
// when it closes, the file ends with its last picture.
TEST_F(GnomeDesktop, WindowModeRecordsTheWindowAloneAndEndsWithIt) {
  Drive("window 640 360");
  ASSERT_NO_FATAL_FAILURE(StartProgram(QString(), 3));
  ClickStart();
  Drive("share korvorec-test-window");
  ASSERT_TRUE(WaitFor([&] { return Recordings().size() == 1; })) << "no recording";
  QElapsedTimer since;
  since.start();
  QThread::msleep(2000);
  Drive("resize 800 500");
  const double grown = since.elapsed() / 1000.0;
  QThread::msleep(2000);
  Drive("close-window");
  const double closed = since.elapsed() / 1000.0;
  ASSERT_NO_FATAL_FAILURE(WaitForRecordingEnd());
  ASSERT_NO_FATAL_FAILURE(ConfirmMessage());  // the window is gone
  StopProgram();

  testsupport::MediaProbe probe;
  const std::vector<Picture> at = PicturesAt({grown - 0.8, closed - 0.6}, &probe);
  ASSERT_NE(probe.Video(), nullptr);
  // The window as the desktop casts it (its inside, title bar and shadow),
  // no more.
  EXPECT_GE(probe.Video()->width, 640);
  EXPECT_LE(probe.Video()->width, 720);
  EXPECT_GE(probe.Video()->height, 360);
  EXPECT_LE(probe.Video()->height, 460);
  // Its inside (RGB 64 96 128) fills the picture but for the title bar and
  // the shadow, before and after it grew.
  for (const Picture& p : at) {
    ASSERT_FALSE(p.bgra.empty());
    int left = p.width, top = p.height, right = -1, bottom = -1;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const uint8_t* px = p.At(x, y);
        if (std::abs(px[0] - 128) > 20 || std::abs(px[1] - 96) > 20 || std::abs(px[2] - 64) > 20)
          continue;
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
    EXPECT_GT(right - left, p.width * 85 / 100) << "the window does not fill the picture";
    EXPECT_GT(bottom - top, p.height * 75 / 100) << "the window does not fill the picture";
  }
  // Not held on after the window went.
  EXPECT_LT(probe.Video()->lastPts, closed + 0.2)
      << "the last picture held " << probe.Video()->lastPts - closed << " s after it closed";
}

}  // namespace

namespace {

// The region the user frames in the picker is the one recorded, wherever
// the desktop let the picker lie: the file matches the screen at the place
// where the frame was seen.
TEST_F(GnomeDesktop, ARegionRecordsWhatTheUserFramed) {
  const QRect framed(40, 100, 400, 300);  // in the picker, as last chosen
  ASSERT_NO_FATAL_FAILURE(StartProgram(
      QString("region_rect=@Rect(%1 %2 %3 %4)\n")
          .arg(framed.x()).arg(framed.y()).arg(framed.width()).arg(framed.height()),
      1));
  ClickStart();
  // The picker, once it has found its place; its toolbar lies above the
  // frame (the picker has no picture of the screen to measure).
  QList<int> picker = Geometry("^Dialog$"), before;
  while (picker != before) {
    before = picker;
    QThread::msleep(300);
    picker = Geometry("^Dialog$");
  }
  ASSERT_EQ(picker.size(), 4);
  const QPoint shown(picker[0] + framed.x(), picker[1] + framed.y());
  Click(shown.x() + framed.width() - 220 + 157, shown.y() - 25);  // 确定
  Drive("move 1800 900");
  Drive("share 0");
  ASSERT_TRUE(WaitFor([&] { return Recordings().size() == 1; })) << "no recording";
  QThread::msleep(1500);
  const QString shot = m_home + "/screen.png";
  Drive("shot " + shot);
  QThread::msleep(1500);
  ClickStop();
  ASSERT_NO_FATAL_FAILURE(WaitForRecordingEnd());
  StopProgram();

  testsupport::MediaProbe probe;
  const std::vector<Picture> at = PicturesAt({1.5}, &probe);
  ASSERT_NE(probe.Video(), nullptr);
  // As framed, sides made even.
  EXPECT_NEAR(probe.Video()->width, framed.width(), 2);
  EXPECT_NEAR(probe.Video()->height, framed.height(), 2);
  const QImage screen = QImage(shot).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(screen.isNull());
  ASSERT_FALSE(at[0].bgra.empty());
  // The screen's rows that the file holds: those where the frame was seen,
  // not some rows above or below.
  const auto unlike = [&](int dy) {
    int64_t sum = 0, count = 0;
    for (int y = 0; y < at[0].height; y += 4)
      for (int x = 0; x < at[0].width; x += 4) {
        const QRgb s = screen.pixel(shown.x() + x, shown.y() + dy + y);
        const uint8_t* f = at[0].At(x, y);
        sum += std::abs(qBlue(s) - f[0]) + std::abs(qGreen(s) - f[1]) + std::abs(qRed(s) - f[2]);
        ++count;
      }
    return double(sum) / count;
  };
  int best = 0;
  for (int dy = -40; dy <= 40; ++dy)
    if (unlike(dy) < unlike(best)) best = dy;
  EXPECT_EQ(best, 0) << "the file holds the screen " << -best << " pixels above the frame";
  EXPECT_LT(unlike(0), 12.0);
}

}  // namespace

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QThread>

#include <cstdlib>
#include <vector>

#include "e2e/e2esupport.h"
#include "support/mediaprobe.h"
#include "support/testsupport.h"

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
    m_driver.setProcessEnvironment(env);
    m_driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_driver.start("/usr/bin/python3", {KORVOREC_SOURCE_DIR "/tests/gnome/gnome_desktop.py"});
    ASSERT_TRUE(m_driver.waitForReadyRead(20000));
    ASSERT_EQ(m_driver.readLine().trimmed(), "ready");
  }

  void TearDown() override {
    if (HasFailure() && m_driver.state() == QProcess::Running) {
      QDir().mkpath(QString::fromStdString(testsupport::BuildDir()) + "/screenshots");
      Drive(QString("shot %1/screenshots/%2.png")
                .arg(QString::fromStdString(testsupport::BuildDir()))
                .arg(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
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

  // A message box's one button.
  void ConfirmMessage() {
    const QList<int> box = Geometry("^Dialog$");
    ASSERT_EQ(box.size(), 4);
    Click(box[0] + box[2] / 2, box[1] + box[3] - 41);
    QThread::msleep(300);
  }

  // The program as the session starts it, with these settings added, its
  // notice confirmed.
  void StartProgram(const QString& settings = QString()) {
    QDir().mkpath(m_home + "/.config/Korvo");
    QFile conf(m_home + "/.config/Korvo/screenrecorder.conf");
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write(QString("[%General]\nfilesaveurl=%1\nrecord_status_bar=false\n[record]\n"
                       "recordtype=0\nrecordaudio=0\nrecordresolution=0\nvideoframerate=20\n%2")
                   .arg(m_out, settings)
                   .toUtf8());
    conf.close();
    QProcessEnvironment env = EnvironmentWithHome(m_home);
    env.insert("DISPLAY", Env("KORVOREC_GNOME_DISPLAY"));
    env.insert("XAUTHORITY", Env("KORVOREC_GNOME_XAUTHORITY"));
    env.insert("WAYLAND_DISPLAY", Env("KORVOREC_GNOME_WAYLAND"));
    env.insert("XDG_SESSION_TYPE", "wayland");
    env.insert("XDG_CURRENT_DESKTOP", "GNOME");
    env.insert("DBUS_SESSION_BUS_ADDRESS", Env("KORVOREC_GNOME_BUS"));
    env.remove("QT_QPA_PLATFORM");
    m_program.setProcessEnvironment(env);
    m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_program.start(QString::fromStdString(testsupport::BuildDir()) + "/korvorec", QStringList());
    ASSERT_TRUE(m_program.waitForStarted(5000));
    m_main = Geometry("^Korvo");
    ASSERT_EQ(m_main.size(), 4) << "main window never shown";
    ASSERT_NO_FATAL_FAILURE(ConfirmMessage());
  }

  void StopProgram() {
    if (m_program.state() == QProcess::NotRunning) return;
    m_program.terminate();
    if (!m_program.waitForFinished(15000)) m_program.kill();
    m_program.waitForFinished(5000);
    WaitFor([] { return !InstanceRunning(); }, 5000);
  }

  // The record page's buttons (the page lies right of the 130-pixel sidebar,
  // 60 pixels below the top).
  void ClickStart() { Click(m_main[0] + 130 + 45, m_main[1] + 60 + 478); }
  void ClickStop() { Click(m_main[0] + 130 + 110, m_main[1] + 60 + 508); }

  QString Log() {
    QFile log(m_home + "/.local/share/ScreenRecorder/log/sr.INFO");
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
  }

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

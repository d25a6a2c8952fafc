/*
 * Tests for the camera preview that floats over the screen while a monitor recording runs. Each
 * test starts from the main window against the X11 backend, with a fake camera set up in SetUp
 * through the FakeCameras and Settings singletons. The first test checks where the preview sits
 * and what it shows, and that the stop closes the camera. The second checks that an unknown camera
 * only brings a message box, and the recording then goes on without it. TearDown puts both
 * singletons back, because they outlive each test; main runs everything at a scale factor of 2.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdlib>

#include "../camera/camerafixtures.h"
#include "camera/videopreviewerwidget.h"
#include "guitestenv.h"
#include "mainwindow/diskspace.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/recordstatusbar.h"
#include "platform/backend.h"
#include "settings.h"

using platform::CameraPixelFormat;
using platform::fake::FakeCamera;
using platform::fake::FakeCameras;

namespace {

// Returns the first top-level widget of type T, or nullptr if none is open.
template <typename T>
T* TopLevel() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<T*>(w)) return window;
  return nullptr;
}

VideoPreviewerWidget* CameraWindow() { return TopLevel<VideoPreviewerWidget>(); }

class CameraPreviewRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips, rather than fails, on machines without the display and the PulseAudio server.
    if (!testsupport::HaveDisplay() || !testsupport::HavePulse())
      GTEST_SKIP() << "needs the test display and sound server";
    platform::Backend::Use(platform::BackendKind::X11);
    platform::UseFakeCameras(true);
    guitest::App();
    // One fake MJPEG camera at 640x360. Its single sample frame is the test picture, and Settings
    // then selects it by device path and name.
    FakeCamera cam;
    cam.device = {"/dev/video5", "Desk Cam"};
    cam.formats = {camtest::Format(CameraPixelFormat::MJPEG, 640, 360)};
    cam.samples[0] = {camtest::ToMjpeg(camtest::TestPicture(640, 360))};
    FakeCameras::Instance().SetCameras({cam});
    ASSERT_TRUE(Settings::Instance()->Init());
    Settings* settings = Settings::Instance();
    settings->SetGeneralFilesaveurl(QString::fromStdString(m_dir.path()));
    settings->SetRecordRecordtype(RecordMode::Monitor);
    settings->SetRecordRecordaudio(0);
    settings->SetRecordRecordresolution(3);
    settings->SetRecordVideoframerate(15);
    settings->SetGeneralRecordStatusBar(true);
    settings->SetGeneralHideWhenRecord(false);
    settings->SetRecordCameraSwitch(true);
    settings->SetRecordCamera("/dev/video5", "Desk Cam");
    // Passing nullptr resets the free-space source, as the tests that replace it do when they
    // finish.
    SetFreeDiskBytesSource(nullptr);
  }
  void TearDown() override {
    // Settings persists between tests, so the camera switch is turned off here to keep it from
    // reaching later tests.
    Settings::Instance()->SetRecordCameraSwitch(false);
    FakeCameras::Instance().Reset();
    platform::UseFakeCameras(false);
  }
  testsupport::TempDir m_dir;
};

// The program runs at twice the device pixels (main below): the offsets
// from the bottom of the screen are device pixels.
TEST_F(CameraPreviewRecordingTest, TheCameraFloatsOverTheScreenWhileRecording) {
  MainWindow window;
  window.show();
  auto* start = window.findChild<QPushButton*>("pushButton");
  auto* stop = window.findChild<QPushButton*>("pushButton_stop");
  ASSERT_TRUE(start && stop);
  EXPECT_EQ(window.GetRecordingCameraId(), "");

  QTest::mouseClick(start, Qt::LeftButton);
  ASSERT_TRUE(window.IsRecording());
  VideoPreviewerWidget* preview = CameraWindow();
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(preview->isVisible());
  // 360 by 202 keeps the shape of the 640x360 camera.
  EXPECT_EQ(preview->size(), QSize(360, 202));
  EXPECT_EQ(window.GetRecordingCameraId(), "/dev/video5");
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  // The offsets below depend on this ratio, which main sets through QT_SCALE_FACTOR.
  ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
  // The preview sits flush with the right edge of the work area; QRect::right() is left + width -
  // 1, hence the + 1.
  EXPECT_EQ(preview->x(), work.right() + 1 - preview->width());
  // 400 device pixels above the bottom edge are 200 logical pixels at ratio 2.
  EXPECT_EQ(preview->y(), work.bottom() + 1 - 400 / 2);
  // With one monitor there is no room outside the recording for the bar.
  RecordStatusBar* bar = TopLevel<RecordStatusBar>();
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(bar->isVisible());

  QImage shot;
  // Polls up to 100 times at 30 ms each, about 3 s, until the grabbed preview shows red a quarter
  // of the way across, then checks red there and blue at three quarters.
  for (int i = 0; i < 100; ++i) {
    QTest::qWait(30);
    shot = QGuiApplication::primaryScreen()->grabWindow(0, preview->x(), preview->y(), 360, 202).toImage();
    if (camtest::Near(shot.pixelColor(shot.width() / 4, shot.height() / 2), QColor(255, 0, 0))) break;
  }
  EXPECT_TRUE(camtest::Near(shot.pixelColor(shot.width() / 4, shot.height() / 2), QColor(255, 0, 0)));
  EXPECT_TRUE(camtest::Near(shot.pixelColor(shot.width() * 3 / 4, shot.height() / 2), QColor(0, 0, 255)));
  QTest::qWait(500);

  // Switched off while it runs, the camera still goes with the stop.
  Settings::Instance()->SetRecordCameraSwitch(false);
  QTest::mouseClick(stop, Qt::LeftButton);
  EXPECT_FALSE(window.IsRecording());
  EXPECT_FALSE(preview->isVisible());
  EXPECT_EQ(preview->DeviceId(), "");
  EXPECT_EQ(window.GetRecordingCameraId(), "");
  EXPECT_EQ(FakeCameras::Instance().RunningStreams(), 0);
}

// Said before the recording starts; it records without the camera.
TEST_F(CameraPreviewRecordingTest, AMissingCameraShowsNoWindow) {
  Settings::Instance()->SetRecordCamera("/dev/video9", "Gone Cam");
  MainWindow window;
  window.show();
  QString told;
  // The click below blocks while the modal box is open. This timer fires inside that loop, reads
  // the box's text, checks that recording has not begun yet and closes the box. If no box is up,
  // told stays empty.
  QTimer::singleShot(300, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (!box) return;
    told = box->findChild<QLabel*>("label")->text();
    EXPECT_FALSE(window.IsRecording());
    box->close();
  });
  QTest::mouseClick(window.findChild<QPushButton*>("pushButton"), Qt::LeftButton);
  EXPECT_EQ(told, QStringLiteral("找不到摄像头，本次录制不显示摄像头画面"));
  ASSERT_TRUE(window.IsRecording());
  VideoPreviewerWidget* preview = CameraWindow();
  // The preview may never have been created, or it exists but stays hidden.
  EXPECT_TRUE(!preview || !preview->isVisible());
  EXPECT_EQ(window.GetRecordingCameraId(), "");
  QTest::qWait(300);
  QTest::mouseClick(window.findChild<QPushButton*>("pushButton_stop"), Qt::LeftButton);
  EXPECT_FALSE(window.IsRecording());
}

}  // namespace

// On a display of its own, at a scale other than 1.
int main(int argc, char** argv) {
  // Must be set before the QApplication is created, so it comes first in main.
  setenv("QT_SCALE_FACTOR", "2", 1);
  return testsupport::RunTestsOnOwnDisplay(argc, argv);
}

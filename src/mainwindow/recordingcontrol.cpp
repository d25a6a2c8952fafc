#include <glog/logging.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <system_error>
#include <vector>

#include "camera/deviceinfods.h"
#include "camera/videopreviewerwidget.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/recordernotifyevent.h"
#include "platform/screen_duplication.h"
#include "platform/session.h"
#include "platform/session_capabilities.h"
#include "platform/shell.h"
#include "platform/windows.h"
#include "recorder/recorder.h"
#include "settings.h"
#include "settingsdialog/monitorlist.h"
#include "settingsdialog/monitorpreviewdialog.h"
#include "settingsdialog/regiondisplaydlg.h"
#include "settingsdialog/regionrecorddialog.h"
#include "settingsdialog/windowsnapshotdialog.h"
#include "ui_mainwindow.h"
#include "utils.h"
#include "utils_ui.h"
#include "widgets/messagedialog.h"

// The start, pause, resume and stop roads of the main window.

namespace {

// How long a hidden window may take to leave the screen, and how long the
// compositor is given to paint the screen without it.
constexpr int kHideTimeoutMs = 2000;
constexpr int kRepaintMs = 150;

// Room kept around a recorded region for its frame, in device pixels.
constexpr int kRegionFrameMargin = 8;

// Placement works in device pixels of the virtual screen, as the monitors
// and the recorded region are given. The toolkit keeps each screen's origin
// and scales what lies beyond it.
QScreen* ScreenAt(const QPoint& device) {
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect g = screen->geometry();
    if (QRect(g.topLeft(), g.size() * screen->devicePixelRatio()).contains(device)) return screen;
  }
  return QGuiApplication::primaryScreen();
}

QPoint ToLogical(const QPoint& device) {
  const QScreen* screen = ScreenAt(device);
  if (!screen) return device;
  const QPoint origin = screen->geometry().topLeft();
  return origin + (device - origin) / screen->devicePixelRatio();
}

QSize ToDevice(const QSize& logical, const QRect& monitor) {
  const QScreen* screen = ScreenAt(monitor.center());
  return screen ? logical * screen->devicePixelRatio() : logical;
}

QRect ToQRect(const platform::Rect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

// The monitor less what the desktop keeps for its panels.
QRect WorkArea(const QRect& monitor) {
  const QScreen* screen = ScreenAt(monitor.center());
  if (!screen) return monitor;
  const QRect g = screen->geometry();
  const QRect a = screen->availableGeometry();
  const qreal ratio = screen->devicePixelRatio();
  const QRect available(g.topLeft() + (a.topLeft() - g.topLeft()) * ratio, a.size() * ratio);
  const QRect work = monitor & available;
  return work.isEmpty() ? monitor : work;
}

// At the right edge of the work area, lift pixels above its bottom.
QRect BottomRightOf(const QRect& work, const QSize& size, int lift) {
  return QRect(QPoint(work.right() + 1 - size.width(), work.bottom() + 1 - lift), size);
}

// The status bar's usual place is at the bottom right of the recorded
// monitor. Where that covers the area to avoid it goes beside a region,
// else onto another monitor; with no room anywhere, nowhere (a null rect).
QRect PlaceStatusBar(const QRect& monitor, const std::vector<QRect>& monitors,
                     const QRect& avoid, const QSize& size) {
  constexpr int kLift = 100;
  const QRect usual = BottomRightOf(WorkArea(monitor), size, kLift);
  if (avoid.isEmpty() || !usual.intersects(avoid)) return usual;

  for (const QRect& screen : monitors) {
    if (!screen.intersects(avoid) || avoid.contains(screen)) continue;
    // The region's monitor: below, above, right of or left of the region.
    const QRect work = WorkArea(screen);
    const int w = size.width(), h = size.height();
    const int x = qBound(work.left(), avoid.right() + 1 - w, work.right() + 1 - w);
    const int y = qBound(work.top(), avoid.bottom() + 1 - h, work.bottom() + 1 - h);
    for (const QRect& beside :
         {QRect(QPoint(x, avoid.bottom() + 1), size), QRect(QPoint(x, avoid.top() - h), size),
          QRect(QPoint(avoid.right() + 1, y), size), QRect(QPoint(avoid.left() - w, y), size)}) {
      if (work.contains(beside) && !beside.intersects(avoid)) return beside;
    }
  }
  for (const QRect& other : monitors) {
    const QRect place = BottomRightOf(WorkArea(other), size, kLift);
    if (!place.intersects(avoid)) return place;
  }
  return QRect();
}

// What the user is told when no recording can be made in the save folder.
QString SaveFolderRefusal(SaveFolderFault fault) {
  switch (fault) {
    case SaveFolderFault::NotWritable: return QStringLiteral("文件存储路径无法写入！");
    case SaveFolderFault::TooLong: return QStringLiteral("文件存储路径太长！");
    default: return QStringLiteral("文件存储路径不存在！");
  }
}

}  // namespace

bool MainWindow::IsRecording() const { return m_recorder && m_recorder->IsRecording(); }

void MainWindow::OnRecorderNotify(NotifyType type, RecordError code) {
  if (type != kNotifyError && type != kNotifySoundSourceLost) return;
  QCoreApplication::postEvent(this, new RecorderNotifyEvent(type, code), Qt::NormalEventPriority);
}

void MainWindow::HandleRecorderEvent(NotifyType type, RecordError code) {
  // A sound source gone: the recording goes on with silence in its place,
  // and the stop tells for how long.
  if (type == kNotifySoundSourceLost) {
    LOG(WARNING) << (code == kRecordMicInitFailed ? "the microphone" : "the speaker")
                 << " was lost: silence takes its place";
    return;
  }
  // The recording cannot go on: stop on the GUI thread (the file is
  // finished); the stop says why.
  if (type != kNotifyError || code == kRecordSuccess || !m_recorder) return;
  StopRecording(true, code);
}

void MainWindow::TellSoundGaps(const std::vector<Recorder::SoundGaps>& gaps) {
  // Sources that missed the same stretches for the same cause share a box.
  struct Told {
    bool noSoundSystem;
    QStringList stretches;
    bool open;  // missing to the end
    QStringList devices, sounds;
  };
  std::vector<Told> told;
  for (const Recorder::SoundGaps& source : gaps) {
    Told t{source.noSoundSystemAtStart, {}, false, {}, {}};
    // As the recording's time showed them.
    for (const auto& [from, to] : source.stretches) {
      const QString start = FormatDuration(static_cast<uint64_t>(from));
      const QString end = FormatDuration(static_cast<uint64_t>(std::max(to, 0.0)));
      t.open = to < 0;
      t.stretches << (t.open ? start + QStringLiteral("之后")
                             : end == start ? start : start + QStringLiteral("至") + end);
    }
    const bool mic = source.source == kRecordMicInitFailed;
    auto same = std::find_if(told.begin(), told.end(), [&](const Told& o) {
      return o.noSoundSystem == t.noSoundSystem && o.stretches == t.stretches;
    });
    if (same == told.end()) same = told.insert(told.end(), t);
    same->devices << (mic ? QStringLiteral("麦克风") : QStringLiteral("扬声器"));
    same->sounds << (mic ? QStringLiteral("麦克风声音") : QStringLiteral("系统声音"));
  }
  for (const Told& t : told) {
    const QString sounds = t.sounds.join(QStringLiteral("和"));
    QString text;
    if (t.noSoundSystem && t.open && t.stretches.size() == 1)
      text = QStringLiteral("录制开始时找不到声音服务，录制中没有%1").arg(sounds);
    else
      text = (t.noSoundSystem ? QStringLiteral("录制开始时找不到声音服务，")
                              : QStringLiteral("录制中%1%2断开，")
                                    .arg(t.devices.join(QStringLiteral("和")),
                                         t.open ? QStringLiteral("已") : QStringLiteral("曾"))) +
             QStringLiteral("%1的录制中没有%2").arg(t.stretches.join(QStringLiteral("、")), sounds) +
             (t.open ? QString() : QStringLiteral("，之后已恢复"));
    LOG(INFO) << "told the user: " << text.toStdString();
    TellUser(text);
  }
}

void MainWindow::TellUser(const QString& text, bool information) {
  m_pendingNotices << Notice{text, information};
  QTimer::singleShot(0, this, &MainWindow::ShowPendingNotices);
}

void MainWindow::ShowPendingNotices() {
  if (m_showingNotices) return;
  m_showingNotices = true;
  // Never a box over a recording, nor over a start in progress: asked before
  // each, since a start may come while one is open (a hot key, the schedule).
  while (!m_pendingNotices.isEmpty() && !m_recorder && !m_starting) {
    MessageDialog box(this);
    m_noticeBox = &box;
    const Notice notice = m_pendingNotices.first();
    if (notice.information)
      box.Information(notice.text);
    else
      box.Warning(notice.text, false);
    m_noticeBox = nullptr;
    // One taken down by a start comes again after the recording.
    if (!m_noticeWithdrawn) m_pendingNotices.removeFirst();
    m_noticeWithdrawn = false;
  }
  m_showingNotices = false;
}

void MainWindow::WithdrawNotice() {
  if (!m_noticeBox) return;
  LOG(INFO) << "a notice box waits for the end of the recording";
  m_noticeWithdrawn = true;
  m_noticeBox->reject();
}

void MainWindow::WaitForHiddenWindows() {
  // Every top-level window of this process that the window system still
  // shows although the program no longer does.
  const qint64 pid = QCoreApplication::applicationPid();
  const auto pending = [pid] {
    QSet<platform::WindowId> shown;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->isVisible() && widget->internalWinId())
        shown.insert(static_cast<platform::WindowId>(widget->internalWinId()));
    for (const auto& window : platform::Windows().EnumerateTopLevel())
      if (window.pid == pid && window.visible && !shown.contains(window.id)) return true;
    return false;
  };
  const auto handleEvents = [](int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
      QThread::msleep(5);
    }
  };
  QElapsedTimer timer;
  timer.start();
  while (pending() && timer.elapsed() < kHideTimeoutMs) handleEvents(20);
  if (timer.elapsed() >= kHideTimeoutMs) LOG(WARNING) << "a hidden window is still shown";
  // The compositor paints the screen without them at its next frames.
  handleEvents(kRepaintMs);
}

QString MainWindow::MakeOutputFilePath(QString* refusal) {
  SaveFolderFault fault = SaveFolderFault::None;
  const QString path = QString::fromUtf8(
      NewRecordFileName(Settings::Instance()->GetGeneralFilesaveurl(), &fault).c_str());
  if (path.isEmpty()) *refusal = SaveFolderRefusal(fault);
  // Never over a file that is there: the first free "_N" after the name.
  const auto free = [](const QString& candidate) {
    const QFileInfo info(candidate);
    return !info.exists() && !info.isSymLink();
  };
  if (path.isEmpty() || free(path)) return path;
  const QString stem = path.left(path.size() - QString(".mp4").size());
  for (int i = 1;; ++i) {
    const QString candidate = QString("%1_%2.mp4").arg(stem).arg(i);
    if (free(candidate)) return candidate;
  }
}

void MainWindow::PrepareForRecording() {
  // What this desktop cannot do is not asked for (the settings show it
  // greyed out).
  if (platform::Windows().CanExcludeFromCapture()) {
    const bool exclude = Settings::Instance()->GetGeneralNocapWndWhenRecord();
    const platform::Result result = platform::Windows().SetExcludedFromCapture(
        static_cast<platform::WindowId>(winId()), exclude);
    if (exclude && result != platform::Result::Ok)
      LOG(ERROR) << "hide cap window failed,error is " << platform::ResultName(result);
  }
  try {
    if (platform::CanHideDesktopIcons() && Settings::Instance()->GetGeneralHideDesktopIcon())
      SetDesktopIconsVisible(false);
  } catch (const std::system_error& e) {
    LOG(ERROR) << "hiding the desktop icons failed: " << e.what();
  }
  if (platform::CanHideTaskbar() && Settings::Instance()->GetGeneralHideTaskbar())
    SetTaskbarVisible(false);
}

void MainWindow::RestoreAfterRecording() {
  if (platform::Windows().CanExcludeFromCapture())
    platform::Windows().SetExcludedFromCapture(static_cast<platform::WindowId>(winId()), false);
  try {
    if (platform::CanHideDesktopIcons() && Settings::Instance()->GetGeneralHideDesktopIcon())
      SetDesktopIconsVisible(true);
  } catch (const std::system_error& e) {
    LOG(ERROR) << "showing the desktop icons failed: " << e.what();
  }
  if (platform::CanHideTaskbar() && Settings::Instance()->GetGeneralHideTaskbar())
    SetTaskbarVisible(true);
  // The camera may have been switched off while it ran: stop whatever runs.
  if (m_cameraPreview) {
    m_cameraPreview->StopPreview();
    m_cameraPreview->hide();
  }
  m_statusBar.SetTimeText("00:00:00");
  m_statusBar.hide();
}

void MainWindow::ShowRecordingWidgets(const RecordParams&) {
  const RecordParams p = m_recorder->GetRecordParams();
  std::vector<QRect> monitorRects;
  QRect monitor;
  for (const auto& m : GetMonitors()) {
    const QRect rect = ToQRect(m.rect);
    monitorRects.push_back(rect);
    if (p.monitor && m.monitor == p.monitor) monitor = rect;
    // A window that the desktop picked lies where we cannot see; its own
    // picture holds no other window, so the bar goes on the primary monitor.
    if (!p.monitor && !p.window && (m.isPrimary || monitorRects.size() == 1)) monitor = rect;
  }
  if (!p.monitor && p.window) {
    const platform::Rect w = platform::Windows().WindowBounds(p.window);
    const int cx = w.left + (w.right - w.left) / 2;
    for (const QRect& rect : monitorRects)
      if (rect.left() <= cx && cx <= rect.right() + 1) {
        monitor = rect;
        break;
      }
  }
  if (monitor.isNull()) {
    LOG(ERROR) << "monitor is null";
    return;
  }
  // What the file shows, with the region's frame around it; a window's own
  // picture holds no other window.
  QRect recorded;
  if (p.mode == RecordMode::Monitor) recorded = monitor;
  if (p.mode == RecordMode::Region) {
    recorded = ToQRect(p.region).adjusted(-kRegionFrameMargin, -kRegionFrameMargin,
                                          kRegionFrameMargin, kRegionFrameMargin);
  }
  if (Settings::Instance()->GetGeneralRecordStatusBar()) {
    const QRect place =
        PlaceStatusBar(monitor, monitorRects, recorded, ToDevice(m_statusBar.size(), monitor));
    // It would be in the file: the window, the tray icon and the hot keys
    // control the recording instead.
    if (place.isNull()) {
      LOG(INFO) << "no room outside the recording: the status bar is not shown";
    } else {
      m_statusBar.move(ToLogical(place.topLeft()));
      m_statusBar.show();
    }
  }
  if (Settings::Instance()->GetRecordCameraSwitch() && p.mode != RecordMode::Window) {
    QString id, description;
    Settings::Instance()->GetRecordCamera(id, description);
    if (!id.isEmpty() && !description.isEmpty()) {
      if (!m_cameraPreview) m_cameraPreview = std::make_unique<VideoPreviewerWidget>();
      // A camera that cannot be previewed leaves no empty window on the recording.
      if (m_cameraPreview->StartPreview(description.toStdString(), id.toStdString())) {
        const QRect place = BottomRightOf(WorkArea(monitor),
                                          ToDevice(m_cameraPreview->size(), monitor), 400);
        m_cameraPreview->move(ToLogical(place.topLeft()));
        m_cameraPreview->show();
      }
    }
  }
}

bool MainWindow::CameraPresent() {
  QString id, description;
  Settings::Instance()->GetRecordCamera(id, description);
  platform::CameraDevice device;
  return !id.isEmpty() &&
         DeviceInfoDS().FindDevice(id.toStdString(), description.toStdString(), &device);
}

void MainWindow::AllowSystemSleep(bool allow) {
  const platform::Result result = platform::Session().KeepAwake(!allow);
  if (result != platform::Result::Ok)
    LOG(WARNING) << "keeping the display awake: " << platform::ResultName(result);
}

void MainWindow::StartPauseRecording() {
  // One start at a time: a request while a start is on its way (a picker or
  // a box of it is open) brings that forward and does nothing else.
  if (m_starting) {
    LOG(INFO) << "a start is already in progress";
    if (QWidget* open = QApplication::activeModalWidget()) {
      open->raise();
      open->activateWindow();
    }
    return;
  }
  m_pausedByLock = false;  // the user decides from here
  if (m_recorder) {
    if (m_recorder->IsPaused()) {
      m_recorder->Resume();
      ShowRecordingLook();
    } else {
      m_recorder->Pause();
      ShowPausedLook();
    }
    return;
  }
  m_starting = true;
  // A notice box open now would be in the recording.
  WithdrawNotice();
  StartNewRecording(SelectedMode());
  m_starting = false;
  ShowPendingNotices();
}

void MainWindow::StartNewRecording(RecordMode mode) {
  m_elapsedSeconds = 0;
  RecordParams params;
  params.mode = mode;
  params.audioMode = static_cast<int>(Settings::Instance()->GetRecordRecordaudio());
  params.resolution = static_cast<int>(Settings::Instance()->GetRecordRecordresolution());
  params.qp = -Settings::Instance()->GetRecordQp();
  // The halo is off where the session keeps it off (see the settings).
  params.highlight = Settings::Instance()->GetKeymouseHighlight() &&
                     platform::GetSessionCapabilities().pointerPlace;

  // The folder and the room on its disk are checked before any picker; the
  // file is named when the recording begins.
  QString refusal;
  m_outputPath = MakeOutputFilePath(&refusal);
  if (m_outputPath.isEmpty()) {
    MessageDialog::ShowMessage(this, refusal);
    return;
  }
  if (!HasEnoughDiskSpace()) {
    MessageDialog::ShowMessage(this, QStringLiteral("磁盘空间不足10M，请清理磁盘!"));
    return;
  }
  if (mode != RecordMode::Window && Settings::Instance()->GetRecordCameraSwitch() &&
      !CameraPresent()) {
    LOG(WARNING) << "the camera to show is not there: recording without it";
    const QString text = QStringLiteral("找不到摄像头，本次录制不显示摄像头画面");
    // A scheduled start does not wait for anyone.
    if (m_scheduleRecording)
      TellUser(text);
    else
      MessageDialog::ShowMessage(this, text);
  }

  bool picked = false;  // a picker covered the screen
  if (mode != RecordMode::Window) {
    const auto monitors = GetMonitors();
    if (monitors.empty()) {
      MessageDialog::ShowMessage(this, QStringLiteral("找不到显示屏幕"));
      LOG(ERROR) << "can't find monitor";
      return;
    }
    if (mode == RecordMode::Monitor && platform::GetSessionCapabilities().desktopPicksMonitor) {
      // The desktop's own dialog picks the monitor as the recording opens
      // its capture (its answer is kept for the next starts).
      params.monitor = 0;
    } else if (monitors.size() == 1) {
      params.monitor = monitors.front().monitor;
    } else {
      MonitorPreviewDialog picker;
      picked = true;
      if (picker.exec() != QDialog::Accepted) return;
      params.monitor = picker.SelectedMonitor();
      if (!params.monitor) {
        // Unplugged while the picker was open: another one is not recorded instead.
        MessageDialog::ShowMessage(this, QStringLiteral("找不到显示屏幕"));
        return;
      }
    }
  }

  bool hidden = false;  // hidden by this start
  if (mode == RecordMode::Region) {
    // Out of the picker's still picture: a window manager keeps a window
    // moved off the screen on it, but takes a hidden one away.
    if (isVisible()) {
      hide();
      hidden = true;
    }
    WaitForHiddenWindows();
    RegionRecordDialog picker;
    picker.SetMonitor(params.monitor);
    picked = true;
    QRect stored;
    if (Settings::Instance()->GetRecordRegionRect(stored)) picker.SetRegion(stored);
    if (picker.exec() == 0) {
      LOG(INFO) << "user cancels recording";
      if (hidden) show();
      return;
    }
    const QRect r = picker.GetRegion();
    Settings::Instance()->SetRecordRegionRect(r);
    params.monitor = picker.GetMonitor();
    if (!params.monitor) {
      // Unplugged during the pick: no other monitor is recorded instead.
      if (hidden) show();
      MessageDialog::ShowMessage(this, QStringLiteral("找不到显示屏幕"));
      return;
    }
    params.region = picker.GetDeviceRegion();
    if (!m_regionFrame) m_regionFrame = std::make_unique<RegionDisplayDlg>();
    m_regionFrame->FrameAround(ToQRect(params.region));
    m_regionFrame->show();
  }

  // Where the desktop's own dialog picks the window, it does so as the
  // recording opens its capture; no window of ours is chosen here.
  if (mode == RecordMode::Window && !platform::GetSessionCapabilities().desktopPicksWindow) {
    WindowSnapshotDialog picker;
    picked = true;
    if (picker.exec() == 0) return;
    params.window = picker.SelectedWindow().window;
  }

  const auto giveUp = [&](const QString& message) {
    if (m_regionFrame) m_regionFrame->hide();
    if (hidden) show();
    MessageDialog::ShowMessage(this, message);
  };
  m_outputPath = MakeOutputFilePath(&refusal);
  if (m_outputPath.isEmpty()) return giveUp(refusal);
  params.outputPath = m_outputPath.toUtf8().toStdString();

  const bool hideWhenRecord = Settings::Instance()->GetGeneralHideWhenRecord();
  if (hideWhenRecord && isVisible()) {
    hide();
    hidden = true;
  }
  // The first picture is taken once the window system has taken down what
  // the program no longer shows (also a notice box this start took down).
  if (hidden || picked || m_noticeWithdrawn) WaitForHiddenWindows();

  m_recorder = std::make_unique<Recorder>();
  m_recorder->CreateMuxer();
  m_recorder->AddObserver(this);
  PrepareForRecording();
  // A dialog of the desktop's that the start may bring comes up over us.
  platform::SetScreenCastDialogParent(isVisible() ? static_cast<platform::WindowId>(winId()) : 0);
  const int result = m_recorder->Start(params);
  if (result == 0) {
    ShowRecordingWidgets(params);
    ShowRecordingLook();
    // Hidden, the tray icon brings it back (or, without a tray, minimised).
    if (hideWhenRecord)
      HideToTray();
    else if (hidden)
      show();
    AllowSystemSleep(false);
    HoldStopHotKey(true);
    m_freeBytes.clear();
    return;
  }

  m_recorder->Stop();
  m_recorder.reset();
  // A failed start leaves no file behind.
  if (QFileInfo(m_outputPath).exists() && QFileInfo(m_outputPath).size() == 0)
    QFile::remove(m_outputPath);
  // The user's own no in the desktop's dialog needs no word from us.
  if (result == kRecordCancelled) {
    if (m_regionFrame) m_regionFrame->hide();
    if (hidden) show();
    RestoreAfterRecording();
    return;
  }
  QString message = QStringLiteral("录制失败");
  if (result == kRecordCapturerInitFailed) message = QStringLiteral("屏幕采集器初始化失败");
  if (result == kRecordSpeakerInitFailed) message = QStringLiteral("扬声器采集器初始化失败");
  if (result == kRecordMicInitFailed) message = QStringLiteral("麦克风采集器初始化失败");
  LOG(ERROR) << "recording failed to start: " << result;
  MessageDialog::ShowMessage(nullptr, message);
  if (m_regionFrame) m_regionFrame->hide();
  if (hidden) show();
  RestoreAfterRecording();
}

void MainWindow::StopRecording(bool tell, RecordError failure) {
  if (!m_recorder) return;
  // A start still waiting for the desktop's dialog is answered there.
  if (m_starting) {
    LOG(INFO) << "a start is in progress: nothing to stop yet";
    return;
  }
  LOG(INFO) << "Stop recording";
  HoldStopHotKey(false);
  m_ui->pushButton->setIcon(QIcon(":/record.png"));
  // Also a failure that first comes up now, or whose report is on its way.
  if (!m_recorder->Stop() && failure == kRecordSuccess) failure = m_recorder->Failure();
  // Read after the stop: a last segment that got no picture is gone by then,
  // and each file is where it was finished.
  const std::vector<std::string> files = m_recorder->GetOutputFiles();
  if (tell) TellSoundGaps(m_recorder->GetSoundGaps());
  for (const std::string& rescued : m_recorder->GetRescuedFiles()) {
    const QString text = QStringLiteral("录制中录制文件或其所在的文件夹被删除，录制内容已重新保存到%1")
                             .arg(QString::fromStdString(rescued));
    LOG(INFO) << "told the user: " << text.toStdString();
    TellUser(text);
  }
  if (m_regionFrame && m_regionFrame->isVisible()) m_regionFrame->hide();
  m_ui->pushButton_stop->setEnabled(false);
  showNormal();
  BringWindowToFront(this);

  ShowRecordedFiles(files);

  ShowIdleLook();
  m_recorder.reset();
  m_pausedByLock = false;
  AllowSystemSleep(true);
  CheckScheduleOnStop();
  m_scheduleRecording = false;
  RestoreAfterRecording();
  if (files.size() > 1) LOG(INFO) << "the recording made " << files.size() << " files";
  if (failure != kRecordSuccess) {
    QString message = QStringLiteral("录制文件无法写入，录制已停止");
    if (failure == kRecordCaptureLost) message = QStringLiteral("录制的屏幕或窗口已不可用，录制已停止");
    if (failure == kRecordEncodeFailed) message = QStringLiteral("录制编码失败，录制已停止");
    TellUser(message);
  }
  // Last: the boxes wait for the user, everything is released by then.
  if (!tell) return;
  if (files.size() > 1)
    TellUser(QStringLiteral("本次录制总共生成%1个文件").arg(static_cast<int>(files.size())), true);
  ShowPendingNotices();
}

void MainWindow::OnSystemShutdown() {
  LOG(INFO) << "System is going to shutdown";
  if (!m_recorder) return;
  m_recorder->Stop();
  m_recorder.reset();
  m_pausedByLock = false;
  HoldStopHotKey(false);
}

void MainWindow::OnSessionChange(platform::SessionEvent event) {
  if (event == platform::SessionEvent::Ending) {
    // The shutdown may yet be called off: finish as a stop does, with no box
    // to hold the session's end.
    LOG(INFO) << "System is going to shutdown";
    StopRecording(false);
    return;
  }
  if (!m_recorder) return;
  if (event == platform::SessionEvent::Locked) {
    if (!m_recorder->IsRecording() || m_recorder->IsPaused()) return;
    m_recorder->Pause();
    ShowPausedLook();
    m_pausedByLock = true;
  } else if (event == platform::SessionEvent::Unlocked) {
    // Only a pause that the lock made ends with it; the user's own stays.
    if (!m_pausedByLock) return;
    m_pausedByLock = false;
    if (!m_recorder->IsPaused()) return;
    m_recorder->Resume();
    ShowRecordingLook();
  }
}

void MainWindow::OnActivateRequest() {
  BringWindowToFront(this);
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<MainWindow*>(widget)) BringWindowToFront(window);
}

/*
 * Builds and runs the main window. The constructor sets up the generated UI, the hot keys, a
 * handler for messages from a second start and a session watcher, then fixes the window's size.
 * InitUi fills the option combos, sidebar, tray, desktop preview and recording table, and starts a
 * one-second tick timer. Each combo reads its starting value from the Settings singleton and
 * writes every later change straight back. The three look functions switch the buttons, status bar
 * and duration timer between recording, paused and idle. Custom events from elsewhere in the
 * program arrive through event() and are routed to list reloads, hot key registration, recording
 * queries and recorder notifications.
 */
#include "mainwindow/mainwindow.h"

#include <glog/logging.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopWidget>
#include <QFileInfo>
#include <QListWidgetItem>
#include <QScreen>
#include <QTimer>

#include <algorithm>

#include "camera/videopreviewerwidget.h"
#include "constants.h"
#include "mainwindow/listviewitemdelegate.h"
#include "mainwindow/recordernotifyevent.h"
#include "mainwindow/scheduleclock.h"
#include "mainwindow/shadowmenu.h"
#include "platform/modules.h"
#include "platform/session_capabilities.h"
#include "platform/windows.h"
#include "settings.h"
#include "settingsdialog/regiondisplaydlg.h"
#include "settingsdialog/settingsdialogevents.h"
#include "ui_mainwindow.h"
#include "utils.h"
#include "widgets/customtitlebar.h"
#include "widgets/messagedialog.h"
#include "widgets/widgetstyle.h"

namespace {

// Posted by a second start of the program to bring this window forward.
constexpr uint32_t kActivateMessage = 2025;

// Item data roles under which each sidebar item keeps the resource paths of its normal and
// selected icons, set in InitSidebar.
constexpr int kIconRole = Qt::UserRole + 1;
constexpr int kSelectedIconRole = Qt::UserRole + 2;

// The mode box's items carry 0 (monitor), 1 (region) and 3 (window).
int ModeItemData(RecordMode mode) {
  switch (mode) {
    case RecordMode::Monitor: return 0;
    case RecordMode::Region: return 1;
    case RecordMode::Window: return 3;
  }
  // Reached only with a value outside the listed enum cases, which then maps to the monitor item.
  return 0;
}

// Inverse of ModeItemData: any value other than 1 or 3, including an empty QVariant whose toInt()
// is 0, falls back to Monitor.
RecordMode ModeOfItemData(const QVariant& data) {
  const int value = data.toInt();
  if (value == 1) return RecordMode::Region;
  if (value == 3) return RecordMode::Window;
  return RecordMode::Monitor;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : FramelessWindow(parent), m_trayIcon(this), m_statusBar(this, nullptr) {
  // Taken before anything else, on the same clock the schedule uses.
  m_startedAt = scheduleclock::NowSeconds();
  m_ui = new Ui_MainWindow;
  m_ui->setupUi(this);
  InitUi();
  RegisterHotKeys();
  // Every other native message is ignored; only the activation message from a second start is
  // acted on.
  platform::Windows().InstallMessageHandler(
      [this](platform::WindowId, uint32_t message, intptr_t, intptr_t) {
        if (message == kActivateMessage) OnActivateRequest();
      });
  platform::Session().Watch([this](platform::SessionEvent event) { OnSessionChange(event); });
  // Pinned to the size setupUi gave, so the frameless window cannot be resized; the title bar
  // takes this same width in InitTitleBar.
  setFixedSize(width(), height());
  // Placed: now the native window, which a second start finds even while
  // this one is hidden.
  winId();
  // A scheduled task whose start passed while the program was not running
  // is switched off and told at once.
  QTimer::singleShot(0, this, [this] {
    // The zero-delay timer runs this once the event loop is running, after construction has
    // finished.
    if (Settings::Instance()->GetRecordEnableRecordSchedule()) CheckRecordSchedule(IsRecording());
  });
}

MainWindow::~MainWindow() {
  CommitRenameEditor();  // a name being typed is not lost at quit
  // Nothing from outside may reach the window once it is gone.
  platform::Windows().InstallMessageHandler(nullptr);
  platform::Session().Watch(nullptr);
  // Leaving with a recording running still finishes its file.
  if (m_recorder) {
    LOG(INFO) << "closing while recording: finishing the file";
    // Stopped before reset so the recorder finishes its file before it is destroyed; sleep is then
    // allowed again, since the running recording had kept the system awake.
    m_recorder->Stop();
    m_recorder.reset();
    AllowSystemSleep(true);
  }
  // The preview floats without a parent, so nothing else would destroy it.
  m_cameraPreview.reset();
  delete m_ui;
}

std::string MainWindow::GetRecordingCameraId() const {
  // Also empty when a recording runs without any camera preview widget.
  if (!IsRecording() || !m_cameraPreview) return std::string();
  return m_cameraPreview->DeviceId();
}

void MainWindow::InitUi() {
  CenterOnScreen();
  InitTitleBar();
  m_ui->pushButton_stop->setEnabled(false);
  InitOptionCombos();
  InitSidebar();
  // Connected only after InitOptionCombos has filled and selected the boxes, so the index changes
  // made while filling never write back into Settings.
  connect(m_ui->comboBox_mode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &MainWindow::onCaptureModeChanged);
  connect(m_ui->comboBox_audio, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &MainWindow::onAudioTypeChanged);
  connect(m_ui->comboBox_img, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &MainWindow::onResoultionChanged);
  InitTray();
  UpdateScreenshot();

  // The tick timer runs for the whole life of the window; the duration timer is started only by
  // ShowRecordingLook.
  m_tickTimer.setInterval(1000);
  connect(&m_tickTimer, &QTimer::timeout, this, &MainWindow::onTimer);
  m_tickTimer.start();
  m_durationTimer.setInterval(1000);
  connect(&m_durationTimer, &QTimer::timeout, this, &MainWindow::onDurationTimer);

  m_style.reset(StyleFactory::Instance()->CreateStyle(0));
  // A null style from the factory is tolerated and leaves the default look.
  if (m_style) m_style->Apply(this);

  InitRecordTable();
}

void MainWindow::CenterOnScreen() {
  // The screen under the cursor; with none, the window keeps its position.
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  QRect frame = geometry();
  frame.moveCenter(available.center());
  // Larger than the screen: the title bar stays on it.
  frame.moveTopLeft(QPoint(std::max(frame.left(), available.left()),
                           std::max(frame.top(), available.top())));
  move(frame.topLeft());
}

void MainWindow::InitTitleBar() {
  m_titleBar = new CustomTitleBar(this);
  m_titleBar->move(0, 0);
  connect(m_titleBar, &CustomTitleBar::signalButtonMinClicked, this,
          &MainWindow::onButtonMinClicked);
  connect(m_titleBar, &CustomTitleBar::signalButtonRestoreClicked, this,
          &MainWindow::onButtonRestoreClicked);
  connect(m_titleBar, &CustomTitleBar::signalButtonMaxClicked, this,
          &MainWindow::onButtonMaxClicked);
  connect(m_titleBar, &CustomTitleBar::signalButtonCloseClicked, this,
          &MainWindow::onButtonCloseClicked);
  connect(m_titleBar, &CustomTitleBar::signalButtonHelpClicked, this,
          &MainWindow::onButtonHelpClicked);
  connect(m_titleBar, &CustomTitleBar::signalButtonSettingsClicked, this,
          &MainWindow::onButtonSettingsClicked);
  m_titleBar->SetButtonType(3);
  // Spans the whole window width, which stays fixed after the constructor.
  m_titleBar->setFixedWidth(width());
  m_titleBar->SetTitleContent(QString::fromUtf8(kAppName), 12);
}

void MainWindow::InitOptionCombos() {
  Settings* settings = Settings::Instance();

  QComboBox* mode = m_ui->comboBox_mode;
  mode->addItem(QStringLiteral("全屏"), ModeItemData(RecordMode::Monitor));
  mode->addItem(QStringLiteral("区域"), ModeItemData(RecordMode::Region));
  // Windows come through the capture library, or where the desktop picks
  // them, through its own dialog.
  if (Settings::IsGlanceSupported() || platform::GetSessionCapabilities().desktopPicksWindow)
    mode->addItem(QStringLiteral("应用窗口"), ModeItemData(RecordMode::Window));
  // A saved Window mode whose item was not added finds -1, and the box keeps its first item,
  // Monitor.
  int index = mode->findData(ModeItemData(settings->GetRecordRecordtype()));
  if (index >= 0) mode->setCurrentIndex(index);

  QComboBox* audio = m_ui->comboBox_audio;
  audio->addItem(QStringLiteral("系统声音"), 0);
  audio->addItem(QStringLiteral("麦克风"), 1);
  audio->addItem(QStringLiteral("麦和系统声音"), 2);
  audio->addItem(QStringLiteral("不录声音"), 3);
  // Selected by position; a value outside the list keeps the first item.
  const unsigned int audioIndex = settings->GetRecordRecordaudio();
  // Item data equals position here (0 to 3); a saved value of 5, for example, leaves the first
  // item selected.
  if (audioIndex < static_cast<unsigned int>(audio->count()))
    audio->setCurrentIndex(static_cast<int>(audioIndex));

  QComboBox* resolution = m_ui->comboBox_img;
  resolution->addItem(QStringLiteral("原画"), 0);
  // 4K carries data 4 but sits second, so the resolution is looked up by data, not by position.
  resolution->addItem(QStringLiteral("4K 4096P"), 4);
  resolution->addItem(QStringLiteral("超清 1080P"), 1);
  resolution->addItem(QStringLiteral("高清 720P"), 2);
  resolution->addItem(QStringLiteral("标清 480P"), 3);
  index = resolution->findData(static_cast<int>(settings->GetRecordRecordresolution()));
  if (index >= 0) resolution->setCurrentIndex(index);
}

RecordMode MainWindow::SelectedMode() const {
  return ModeOfItemData(m_ui->comboBox_mode->currentData());
}

void MainWindow::InitSidebar() {
  auto* record = new QListWidgetItem(QStringLiteral("录制"));
  record->setData(kIconRole, QStringLiteral(":/category_record.png"));
  record->setData(kSelectedIconRole, QStringLiteral(":/category_record_selected.png"));
  m_ui->listWidget_sidebar->insertItem(0, record);
  auto* list = new QListWidgetItem(QStringLiteral("列表"));
  list->setData(kIconRole, QStringLiteral(":/category_videolist.png"));
  list->setData(kSelectedIconRole, QStringLiteral(":/category_videolist_selected.png"));
  // Rows 0 and 1 are also the stacked widget's page indexes, as
  // on_listWidget_sidebar_currentRowChanged maps row to page.
  m_ui->listWidget_sidebar->insertItem(1, list);
  m_sidebarDelegate = new ListviewItemDelegate(this);
  m_ui->listWidget_sidebar->setItemDelegate(m_sidebarDelegate);
  // Fires the auto-connected row slot, which shows page 0; no rename is pending yet, so its commit
  // does nothing.
  m_ui->listWidget_sidebar->setCurrentRow(0);
}

void MainWindow::InitTray() {
  auto* openAction = new QAction(QStringLiteral("打开主面板"), this);
  // showNormal brings back a hidden or minimised window.
  connect(openAction, &QAction::triggered, this, &QWidget::showNormal);
  auto* quitAction = new QAction(QStringLiteral("退出"), this);
  connect(quitAction, &QAction::triggered, qApp, &QCoreApplication::quit);
  m_trayMenu = new ShadowMenu(this);
  m_trayMenu->addAction(openAction);
  m_trayMenu->addAction(quitAction);
  m_trayIcon.setIcon(QIcon(QPixmap(":/logo.png")));
  m_trayIcon.setToolTip(QString::fromUtf8(kAppName));
  connect(&m_trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::iconActivated);
}

void MainWindow::UpdateScreenshot() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  // The virtual geometry spans all screens, so the preview shows the whole desktop, not only the
  // primary screen.
  const QRect rect = screen->virtualGeometry();
  m_ui->label_screenshot->setPixmap(screen->grabWindow(QApplication::desktop()->winId(), rect.x(),
                                                       rect.y(), rect.width(), rect.height()));
}

void MainWindow::HideToTray() {
  // Without a tray host no icon could bring a hidden window back.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    LOG(INFO) << "no system tray: minimising instead of hiding";
    showMinimized();
    return;
  }
  hide();
  m_trayIcon.show();
}

QString MainWindow::FormatDuration(uint64_t seconds) {
  // Example: 3725 seconds gives "01:02:05"; the width of 2 is a minimum, so 360000 seconds gives
  // "100:00:00".
  return QString("%1:%2:%3")
      .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
      .arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void MainWindow::ShowRecordingLook() {
  m_ui->pushButton->setIcon(QIcon(":/pause.png"));
  m_ui->pushButton_stop->setEnabled(true);
  m_statusBar.SetRecordState(0);
  // Elapsed seconds are counted only while this timer runs; pausing stops it without clearing the
  // count.
  m_durationTimer.start();
}

void MainWindow::ShowPausedLook() {
  m_ui->pushButton->setIcon(QIcon(":/record.png"));
  m_statusBar.SetRecordState(2);
  m_durationTimer.stop();
}

void MainWindow::ShowIdleLook() {
  m_ui->pushButton->setIcon(QIcon(":/record.png"));
  m_ui->pushButton_stop->setEnabled(false);
  m_durationTimer.stop();
  // Only the idle look resets the count and both time texts, then hides the floating status bar.
  m_elapsedSeconds = 0;
  m_ui->label_duration->setText("00:00:00");
  m_statusBar.SetTimeText("00:00:00");
  m_statusBar.hide();
}

void MainWindow::on_pushButton_clicked() { StartPauseRecording(); }

void MainWindow::on_pushButton_stop_clicked() { StopRecording(); }

void MainWindow::onButtonMinClicked() { showMinimized(); }

void MainWindow::onButtonRestoreClicked() {
  QPoint pos;
  QSize size;
  // Uses the position and size that onButtonMaxClicked saved.
  m_titleBar->GetRestoreInfo(pos, size);
  setGeometry(QRect(pos, size));
}

// Only saves the current geometry for a later restore; nothing here enlarges the window.
void MainWindow::onButtonMaxClicked() { m_titleBar->SaveRestoreInfo(pos(), size()); }

void MainWindow::onButtonCloseClicked() {
  if (Settings::Instance()->GetGeneralHidewhenclose()) {
    HideToTray();
    return;
  }
  // Stops with the default arguments, so the usual boxes after a stop still appear before the
  // window closes.
  StopRecording();
  close();
}

void MainWindow::onButtonHelpClicked() {
  // Built once on first use and reused afterwards.
  if (!m_helpMenu) {
    m_helpMenu = new ShadowMenu(this);
    m_helpMenu->addAction(QStringLiteral("使用手册"), this, &MainWindow::onFeedback);
  }
  m_helpMenu->popup(QCursor::pos());
}

// The user's manual is installed beside the program; the desktop's browser
// shows it.
void MainWindow::onFeedback() {
  const QString manual = QString::fromStdString(platform::ProgramFolder()) + "/manual.html";
  if (!QFileInfo::exists(manual)) {
    LOG(ERROR) << "the manual is not installed: " << manual.toStdString();
    MessageDialog::ShowMessage(this, QStringLiteral("找不到使用手册"));
    return;
  }
  OpenWithDesktop(manual, QStringLiteral("没有可以打开使用手册的程序"));
}

void MainWindow::iconActivated(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Context: {
      const QPoint cursor = QCursor::pos();
      // Lifted by the menu's own height so it opens upward from the cursor, above a tray at the
      // bottom of the screen.
      m_trayMenu->popup(QPoint(cursor.x(), cursor.y() - m_trayMenu->sizeHint().height()));
      break;
    }
    case QSystemTrayIcon::DoubleClick:
    case QSystemTrayIcon::Trigger:
      show();
      break;
    default:
      break;
  }
}

void MainWindow::onCaptureModeChanged(int) {
  Settings::Instance()->SetRecordRecordtype(SelectedMode());
}

void MainWindow::onAudioTypeChanged(int) {
  // The item data (0 to 3) is stored, not the text.
  Settings::Instance()->SetRecordRecordaudio(m_ui->comboBox_audio->currentData().toUInt());
}

void MainWindow::onResoultionChanged(int) {
  Settings::Instance()->SetRecordRecordresolution(m_ui->comboBox_img->currentData().toUInt());
}

void MainWindow::on_listWidget_sidebar_currentRowChanged(int currentRow) {
  // A name still being typed is written back before its page goes away; the viewport repaint lets
  // the delegate redraw the icons of the rows whose selection changed.
  CommitRenameEditor();
  m_ui->listWidget_sidebar->viewport()->update();
  m_ui->stackedWidget->setCurrentIndex(currentRow);
}

bool MainWindow::event(QEvent* event) {
  // No return here, so the reload event still reaches the base class below.
  if (event->type() == MediaFilesReloadEvent::kType) ReloadRecordList();
  if (event->type() == HotKeysChangedEvent::kType) {
    RegisterHotKeys();
    return true;
  }
  if (event->type() == RecordingQueryEvent::kType) {
    // The cast relies on this event type id belonging only to RecordingQueryEvent.
    auto* query = static_cast<RecordingQueryEvent*>(event);
    // The answer is written into the event itself, so only a sender that delivers it synchronously
    // can read it back.
    query->recording = IsRecording();
    query->cameraId = GetRecordingCameraId();
    return true;
  }
  if (event->type() == RecorderNotifyEvent::kType) {
    auto* notify = static_cast<RecorderNotifyEvent*>(event);
    // Falls through to the base class after handling, unlike the hot key and query events, which
    // are consumed.
    HandleRecorderEvent(static_cast<NotifyType>(notify->NotifyType()),
                        static_cast<RecordError>(notify->ErrorCode()));
  }
  return QMainWindow::event(event);
}

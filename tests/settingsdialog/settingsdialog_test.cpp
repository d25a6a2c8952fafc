/*
 * Drives the settings dialog through Qt Test the way a user would, with clicks on the page list,
 * key presses into combo boxes and line edits, and answered modal boxes, then checks both the
 * widgets and the Settings store behind them. The DialogTest fixture supplies settings(), the
 * Child<T>() lookups by object name, and OnModal(), which takes a callback for the next modal
 * window, so a test queues its answer before the click that opens that window. Each test writes
 * the store first and only then constructs SettingsDialog, because the constructor already fills
 * every page from the store. Values are written on the close button or SaveSettings(), while hot
 * keys, colours and the key display screen are stored as soon as they are chosen. Tests that touch
 * the schedule, the save folder or hot keys first create a MainWindow, which those paths go
 * through.
 */
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QUrl>

#include <memory>

#include "dialogtestenv.h"
#include "mainwindow/mainwindow.h"
#include "platform/fake/fake_monitors.h"
#include "platform/monitors.h"
#include "settingsdialog/settingsdialog.h"
#include "settingsdialog/settingsdialogevents.h"
#include "settingsdialog/watermarkpreviewer.h"
#include "utils.h"
#include "utils_ui.h"

namespace {

using dialogtest::DialogTest;

// Counts the folder-change events that reach a window.
class ReloadCounter : public QObject {
 public:
  // Number of MediaFilesReloadEvent events seen so far; the event is posted, so tests read this
  // only after QApplication::processEvents().
  int count = 0;

 protected:
  // Returning false lets every event, counted or not, still reach the watched window.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == MediaFilesReloadEvent::kType) ++count;
    return false;
  }
};

class SettingsDialogTest : public DialogTest {
 protected:
  // Shows the dialog the way a user sees it.
  static void Show(SettingsDialog& dialog) {
    // The dialog must be exposed before ShowRow can click rows or a grab can read pixels.
    dialog.show();
    // A failed ASSERT inside this void helper returns from the helper only; the calling test
    // carries on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  }

  // The close button saves every page and hides the dialog; when a save is refused a modal message
  // opens instead, so tests expecting that queue AnswerMessage before this click.
  static void ClickClose(SettingsDialog& dialog) {
    QTest::mouseClick(Child<QPushButton>(&dialog, "ButtonClose"), Qt::LeftButton);
  }

  // Tests call this only after Show, so the list is laid out and the row's visualRect is where it
  // is drawn; the click at its centre selects the row through the same mouse path a user takes.
  static void ShowRow(SettingsDialog& dialog, int row) {
    auto* list = Child<QListView>(&dialog, "listView");
    const QRect r = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
  }

  // The next message box: its text is kept in *text, then OK is clicked.
  static void AnswerMessage(QString* text) {
    // Registered before the action that opens the box; the label and the OK button are found by
    // their object names inside the message box.
    OnModal([text](QWidget* modal) {
      *text = modal->findChild<QLabel*>("label")->text();
      QTest::mouseClick(modal->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
    });
  }
};

// Checks the dialog before it is shown: its fixed size, the ten page titles in list order, the
// title bar, the hidden minimize button and the version label.
TEST_F(SettingsDialogTest, OpensOnTheFirstOfTenPages) {
  SettingsDialog dialog(nullptr);
  EXPECT_EQ(dialog.size(), QSize(656, 452));
  auto* list = Child<QListView>(&dialog, "listView");
  auto* stack = Child<QStackedWidget>(&dialog, "stackedWidget");
  const char* names[] = {"通用", "录制", "计划录制", "视频设备", "音频设备",
                         "水印", "键盘设置", "鼠标设置", "快捷键", "关于"};
  ASSERT_EQ(list->model()->rowCount(), 10);
  ASSERT_EQ(stack->count(), 10);
  for (int row = 0; row < 10; ++row) {
    EXPECT_EQ(list->model()->index(row, 0).data().toString(), QString::fromUtf8(names[row]));
    // No row may be editable, so a click on a title only selects it.
    EXPECT_FALSE(list->model()->flags(list->model()->index(row, 0)) & Qt::ItemIsEditable);
  }
  EXPECT_EQ(list->currentIndex().row(), 0);
  EXPECT_EQ(stack->currentIndex(), 0);

  QLabel* title = Child<QLabel>(&dialog, "TitleContent");
  EXPECT_EQ(title->text(), QStringLiteral("设置"));
  EXPECT_EQ(title->parentWidget()->width(), 656);
  EXPECT_TRUE(Child<QPushButton>(&dialog, "ButtonMin")->isHidden());
  EXPECT_EQ(Child<QLabel>(&dialog, "label_version")->text(), "1.0.8.082600");

  // Shown because the row clicks below need a laid-out list.
  Show(dialog);
  // List rows and page object names do not match by number: row 8 brings up page_3 and row 2
  // page_6, so any change to the page order must keep this mapping.
  ShowRow(dialog, 8);
  EXPECT_EQ(stack->currentWidget()->objectName(), "page_3");
  ShowRow(dialog, 2);
  EXPECT_EQ(stack->currentWidget()->objectName(), "page_6");
}

// Grabs the list viewport and samples pixels three rows below each item's top, above the text;
// with a row 150 wide the band starts at 150 / 5 = 30, so x = 32 and x = 148 must be the light
// grey, while the unselected row is darker at both x = 2 and x = 32.
TEST_F(SettingsDialogTest, SelectedRowIsDrawnOnALightBandFromAFifthOfItsWidth) {
  SettingsDialog dialog(nullptr);
  Show(dialog);
  auto* list = Child<QListView>(&dialog, "listView");
  const QRect selected = list->visualRect(list->model()->index(0, 0));
  const QRect other = list->visualRect(list->model()->index(1, 0));
  // Every row is 40 pixels high.
  EXPECT_EQ(selected.height(), 40);
  const QImage image = list->viewport()->grab().toImage();
  const int y = selected.top() + 3;  // above the text
  const int band = selected.width() / 5;
  EXPECT_EQ(QColor(image.pixel(band + 2, y)), QColor(245, 245, 245));
  EXPECT_EQ(QColor(image.pixel(selected.width() - 2, y)), QColor(245, 245, 245));
  EXPECT_EQ(QColor(image.pixel(2, other.top() + 3)), QColor(226, 226, 226));
  EXPECT_EQ(QColor(image.pixel(band + 2, other.top() + 3)), QColor(226, 226, 226));
}

// Sets one value per control, then constructs the dialog without showing it, so everything checked
// below was loaded by the constructor alone.
TEST_F(SettingsDialogTest, LoadsEveryPageFromTheStore) {
  Settings* s = settings();
  s->SetGeneralHideWhenRecord(true);
  s->SetRecordAutorun(false);
  s->SetGeneralNocapWndWhenRecord(true);
  s->SetGeneralHideDesktopIcon(true);
  s->SetGeneralHideTaskbar(false);
  s->SetGeneralRecordStatusBar(true);
  s->SetGeneralHidewhenclose(false);
  s->SetRecordVideoframerate(29.97);
  // Quality is stored as a negative number and maps straight onto the slider range checked below.
  s->SetRecordQp(-40);
  s->SetRecordAudiobitrate(192);
  s->SetRecordAudiofrequency(44100);
  s->SetGeneralFilesaveurl("/tmp/recordings here");
  s->SetRecordFilesegment(1);
  s->SetRecordFsduration(15);
  s->SetRecordFssize(700);
  s->SetWatermarkText("korvo");
  s->SetKeymouseShowkeystroke(false);
  s->SetKeymouseShowcombinekey(true);
  s->SetKeymouseShowcommonkey(false);
  s->SetKeymouseBackgroundopacity(70);
  s->SetGeneralRecordmouse(false);
  s->SetKeymouseHighlight(true);
  s->SetKeymouseHaloDiameter(33);
  s->SetRecordStartpausehotkey(Qt::ControlModifier, Qt::Key_W);
  s->SetRecordStophotkey(Qt::AltModifier, Qt::Key_7);

  SettingsDialog dialog(nullptr);
  EXPECT_TRUE(Child<QCheckBox>(&dialog, "checkBox")->isChecked());
  EXPECT_FALSE(Child<QCheckBox>(&dialog, "checkBox_3")->isChecked());
  EXPECT_TRUE(Child<QCheckBox>(&dialog, "checkBox_nocapturelocalwnd")->isChecked());
  EXPECT_TRUE(Child<QCheckBox>(&dialog, "checkBox_hide_desktop_icon")->isChecked());
  EXPECT_FALSE(Child<QCheckBox>(&dialog, "checkBox_hide_task_bar")->isChecked());
  EXPECT_TRUE(Child<QCheckBox>(&dialog, "checkBox_record_status")->isChecked());
  EXPECT_FALSE(Child<QRadioButton>(&dialog, "radioButton")->isChecked());
  // With hide-when-close stored false, the second radio button of the pair is the one checked.
  EXPECT_TRUE(Child<QRadioButton>(&dialog, "radioButton_2")->isChecked());

  auto* rate = Child<QComboBox>(&dialog, "comboBox");
  // The item data mixes Double and Int values, so a stored rate is matched against both kinds.
  EXPECT_EQ(rate->count(), 10);
  EXPECT_EQ(rate->currentText(), "29.97fps");
  EXPECT_EQ(rate->itemData(3).type(), QVariant::Double);
  EXPECT_EQ(rate->itemData(5).type(), QVariant::Int);
  auto* quality = Child<QSlider>(&dialog, "imageQualitySlider");
  // The slider runs from -51 to 0, so -40 is shown as stored with no conversion.
  EXPECT_EQ(quality->minimum(), -51);
  EXPECT_EQ(quality->maximum(), 0);
  EXPECT_EQ(quality->value(), -40);
  EXPECT_EQ(Child<QComboBox>(&dialog, "comboBox_2")->currentText(), "192kbps");
  EXPECT_EQ(Child<QComboBox>(&dialog, "comboBox_3")->currentText(), "44100Hz");
  EXPECT_EQ(Child<QLineEdit>(&dialog, "lineEdit")->text(), "/tmp/recordings here");
  // The save folder is read-only text; it changes only through the folder chooser.
  EXPECT_TRUE(Child<QLineEdit>(&dialog, "lineEdit")->isReadOnly());
  EXPECT_TRUE(Child<QCheckBox>(&dialog, "checkBox_segment")->isChecked());
  // A stored segment mode of 1 checks radioButton_3 and enables the minutes field.
  EXPECT_TRUE(Child<QRadioButton>(&dialog, "radioButton_3")->isChecked());
  EXPECT_TRUE(Child<QLineEdit>(&dialog, "lineEdit_2")->isEnabled());
  EXPECT_EQ(Child<QLineEdit>(&dialog, "lineEdit_2")->text(), "15");
  EXPECT_EQ(Child<QLineEdit>(&dialog, "lineEdit_3")->text(), "700");

  EXPECT_EQ(Child<QLineEdit>(&dialog, "lineEdit_textwatermark")->text(), "korvo");
  // The watermark text is capped at 40 characters.
  EXPECT_EQ(Child<QLineEdit>(&dialog, "lineEdit_textwatermark")->maxLength(), 40);

  EXPECT_FALSE(Child<QCheckBox>(&dialog, "checkBox_4")->isChecked());
  EXPECT_TRUE(Child<QCheckBox>(&dialog, "checkBox_5")->isChecked());
  // With the keystroke display off, its dependent controls are disabled even when checked.
  EXPECT_FALSE(Child<QCheckBox>(&dialog, "checkBox_5")->isEnabled());  // display is off
  EXPECT_FALSE(Child<QPushButton>(&dialog, "pushButton_7")->isEnabled());
  EXPECT_EQ(Child<QSlider>(&dialog, "horizontalSlider")->value(), 70);

  EXPECT_FALSE(Child<QCheckBox>(&dialog, "checkBox_2")->isChecked());
  EXPECT_TRUE(Child<QCheckBox>(&dialog, "checkBox_8")->isChecked());
  auto* halo = Child<QComboBox>(&dialog, "comboBox_10");
  // Thirty-six halo diameters are offered; the stored 33 is one of them.
  EXPECT_EQ(halo->count(), 36);
  EXPECT_EQ(halo->currentText(), "33");

  // Each hot key is split into a modifier combo and a key combo, one pair per action.
  EXPECT_EQ(Child<QComboBox>(&dialog, "comboBox_5")->currentText(), "CTRL");
  EXPECT_EQ(Child<QComboBox>(&dialog, "comboBox_6")->currentText(), "W");
  EXPECT_EQ(Child<QComboBox>(&dialog, "comboBox_7")->currentText(), "ALT");
  EXPECT_EQ(Child<QComboBox>(&dialog, "comboBox_8")->currentText(), "7");
  EXPECT_EQ(Child<QComboBox>(&dialog, "comboBox_6")->count(), 36);
}

// Changes controls on most pages without visiting them, then checks that the single close click
// wrote them all.
TEST_F(SettingsDialogTest, CloseButtonSavesEveryPage) {
  // Schedule off, so the save skips the schedule checks that could refuse it.
  settings()->SetRecordEnableRecordSchedule(false);
  SettingsDialog dialog(nullptr);
  Show(dialog);
  Child<QCheckBox>(&dialog, "checkBox")->setChecked(true);
  Child<QCheckBox>(&dialog, "checkBox_hide_task_bar")->setChecked(true);
  Child<QCheckBox>(&dialog, "checkBox_record_status")->setChecked(false);
  Child<QCheckBox>(&dialog, "checkBox_3")->setChecked(false);
  Child<QRadioButton>(&dialog, "radioButton_2")->setChecked(true);
  Child<QComboBox>(&dialog, "comboBox")->setCurrentText("23.976fps");
  Child<QSlider>(&dialog, "imageQualitySlider")->setValue(-7);
  Child<QComboBox>(&dialog, "comboBox_2")->setCurrentText("320kbps");
  Child<QComboBox>(&dialog, "comboBox_3")->setCurrentText("96000Hz");
  // Segmenting on with neither radio button checked means by size.
  Child<QCheckBox>(&dialog, "checkBox_segment")->setChecked(true);
  // The minutes value is saved even though the mode is by size.
  Child<QLineEdit>(&dialog, "lineEdit_2")->setText("45");
  {
    // Saved whatever cameras this machine has (none would be told at once).
    const QSignalBlocker quiet(Child<QCheckBox>(&dialog, "checkBox_7"));
    // The QSignalBlocker lasts to the end of this block, so only the check state changes and it is
    // still saved on close.
    Child<QCheckBox>(&dialog, "checkBox_7")->setChecked(true);
  }
  // A non-empty text makes the save also store a position; none was stored, so the test accepts an
  // x near the middle.
  Child<QLineEdit>(&dialog, "lineEdit_textwatermark")->setText("mark");
  Child<QCheckBox>(&dialog, "checkBox_4")->setChecked(true);
  Child<QCheckBox>(&dialog, "checkBox_6")->setChecked(true);
  Child<QSlider>(&dialog, "horizontalSlider")->setValue(55);
  Child<QCheckBox>(&dialog, "checkBox_2")->setChecked(false);
  Child<QCheckBox>(&dialog, "checkBox_8")->setChecked(true);
  Child<QComboBox>(&dialog, "comboBox_10")->setCurrentText("42");

  ClickClose(dialog);
  // A successful save hides the dialog.
  EXPECT_FALSE(dialog.isVisible());

  Settings* s = settings();
  EXPECT_TRUE(s->GetGeneralHideWhenRecord());
  EXPECT_TRUE(s->GetGeneralHideTaskbar());
  EXPECT_FALSE(s->GetGeneralRecordStatusBar());
  EXPECT_FALSE(s->GetRecordAutorun());
  EXPECT_FALSE(s->GetGeneralHidewhenclose());
  EXPECT_DOUBLE_EQ(s->GetRecordVideoframerate(), 23.976);
  EXPECT_EQ(s->GetRecordQp(), -7);
  EXPECT_EQ(s->GetRecordAudiobitrate(), 320u);
  EXPECT_EQ(s->GetRecordAudiofrequency(), 96000u);
  EXPECT_EQ(s->GetRecordFilesegment(), 2);
  EXPECT_EQ(s->GetRecordFsduration(), 45u);
  EXPECT_EQ(s->GetRecordFssize(), 100u);  // nothing stored: the default shown
  EXPECT_TRUE(s->GetRecordCameraSwitch());
  EXPECT_EQ(s->GetWatermarkText(), "mark");
  double x = -1, y = -1;
  ASSERT_TRUE(s->GetWatermarkPos(x, y));
  EXPECT_GT(x, 0.4);
  EXPECT_LT(x, 0.6);
  EXPECT_TRUE(s->GetKeymouseShowkeystroke());
  EXPECT_TRUE(s->GetKeymouseShowcommonkey());
  EXPECT_EQ(s->GetKeymouseBackgroundopacity(), 55);
  // The save always writes the screen combo's current monitor, so a name is stored even though the
  // test set none.
  EXPECT_FALSE(s->GetKeymouseDisplayscreen().isEmpty());
  EXPECT_FALSE(s->GetGeneralRecordmouse());
  EXPECT_TRUE(s->GetKeymouseHighlight());
  EXPECT_EQ(s->GetKeymouseHaloDiameter(), 42);
  // Hot keys: the last accepted pairs, here the store's defaults.
  EXPECT_EQ(s->GetRecordStartpausehotkey(), std::make_pair(int(Qt::AltModifier), int(Qt::Key_9)));
  EXPECT_EQ(s->GetRecordStophotkey(), std::make_pair(int(Qt::ShiftModifier), int(Qt::Key_S)));
}

// Stores values missing from each list; the dialog shows the first item of each list and only a
// save writes them back.
TEST_F(SettingsDialogTest, UnknownStoredValuesFallBackToTheFirstItems) {
  Settings* s = settings();
  s->SetRecordVideoframerate(17);
  s->SetRecordAudiobitrate(100);
  s->SetKeymouseHaloDiameter(99);
  s->SetKeymouseDisplayscreen("no such monitor");
  // Modifier 0 is not listed, so CTRL, the first item, is shown; the key A is kept.
  s->SetRecordStartpausehotkey(0, Qt::Key_A);
  // F5 is not in the key list, so the key combo falls back to its first item while SHIFT is kept.
  s->SetRecordStophotkey(Qt::ShiftModifier, Qt::Key_F5);
  s->SetWatermarkText("");
  s->SetWatermarkPos(0.25, 0.75);

  SettingsDialog dialog(nullptr);
  EXPECT_EQ(Child<QComboBox>(&dialog, "comboBox")->currentText(), "5fps");
  EXPECT_EQ(Child<QComboBox>(&dialog, "comboBox_2")->currentText(), "64kbps");
  EXPECT_EQ(Child<QComboBox>(&dialog, "comboBox_10")->currentText(), "15");
  auto* screen = Child<QComboBox>(&dialog, "comboBox_4");
  // The screen combo lists exactly the monitors the platform layer reports.
  ASSERT_EQ(screen->count(), static_cast<int>(platform::GetMonitors().List().size()));
  EXPECT_EQ(screen->currentIndex(), 0);
  EXPECT_EQ(s->GetKeymouseDisplayscreen(), "no such monitor");  // filling stored nothing
  EXPECT_EQ(Child<QComboBox>(&dialog, "comboBox_5")->currentText(), "CTRL");
  EXPECT_EQ(Child<QComboBox>(&dialog, "comboBox_6")->currentText(), "0");
  EXPECT_EQ(Child<QComboBox>(&dialog, "comboBox_7")->currentText(), "SHIFT");
  EXPECT_EQ(Child<QComboBox>(&dialog, "comboBox_8")->currentText(), "0");

  // Saving stores the shown fallbacks, replacing each unknown value.
  ASSERT_TRUE(dialog.SaveSettings());
  EXPECT_DOUBLE_EQ(s->GetRecordVideoframerate(), 5);
  EXPECT_EQ(s->GetRecordAudiobitrate(), 64u);
  EXPECT_EQ(s->GetKeymouseHaloDiameter(), 15);
  // The unknown monitor name is replaced by the first listed monitor.
  EXPECT_EQ(s->GetKeymouseDisplayscreen(), screen->itemText(0));
  // An empty watermark text leaves the stored position alone.
  double x = 0, y = 0;
  ASSERT_TRUE(s->GetWatermarkPos(x, y));
  EXPECT_DOUBLE_EQ(x, 0.25);
  EXPECT_DOUBLE_EQ(y, 0.75);
}

// Checks which controls each switch enables, and the input rule of the minutes field.
TEST_F(SettingsDialogTest, SegmentAndKeyboardControlsFollowTheirSwitches) {
  settings()->SetRecordFilesegment(0);
  settings()->SetKeymouseShowkeystroke(false);
  SettingsDialog dialog(nullptr);
  auto* segment = Child<QCheckBox>(&dialog, "checkBox_segment");
  auto* minutes = Child<QLineEdit>(&dialog, "lineEdit_2");
  EXPECT_FALSE(segment->isChecked());
  EXPECT_FALSE(minutes->isEnabled());
  // Segmenting off disables the mode buttons as well as the value fields.
  EXPECT_FALSE(Child<QRadioButton>(&dialog, "radioButton_4")->isEnabled());
  // Nothing stored: the defaults, not 0 (which would never split).
  EXPECT_EQ(minutes->text(), "30");
  EXPECT_EQ(Child<QLineEdit>(&dialog, "lineEdit_3")->text(), "100");
  // Checking the switch enables its controls at once, with no save in between.
  segment->setChecked(true);
  EXPECT_TRUE(minutes->isEnabled());
  EXPECT_TRUE(Child<QRadioButton>(&dialog, "radioButton_4")->isEnabled());

  // Typed input is a whole number 1 to 9999 without a leading zero.
  minutes->clear();
  // The first 0 is refused as a leading digit, then 1, 2, 0 and 3 fill the four allowed digits and
  // 4 and 5 are refused, leaving 1203.
  QTest::keyClicks(minutes, "0120345");
  EXPECT_EQ(minutes->text(), "1203");

  auto* show = Child<QCheckBox>(&dialog, "checkBox_4");
  // Turning the keystroke display on enables all seven of its dependent controls.
  show->setChecked(true);
  for (const char* name : {"checkBox_5", "checkBox_6", "horizontalSlider", "comboBox_4",
                           "pushButton_5", "pushButton_6", "pushButton_7"})
    EXPECT_TRUE(Child<QWidget>(&dialog, name)->isEnabled()) << name;
  show->setChecked(false);
  EXPECT_FALSE(Child<QWidget>(&dialog, "comboBox_4")->isEnabled());
  // Turning it off again disables them but never the switch itself.
  EXPECT_TRUE(show->isEnabled());
}

// An emptied segment field would never split the file: refused on close.
TEST_F(SettingsDialogTest, EmptySegmentValueIsRefused) {
  SettingsDialog dialog(nullptr);
  Show(dialog);
  ShowRow(dialog, 1);
  // Real clicks: segmenting on, then by time, so the minutes field is the one checked on close.
  QTest::mouseClick(Child<QCheckBox>(&dialog, "checkBox_segment"), Qt::LeftButton);
  QTest::mouseClick(Child<QRadioButton>(&dialog, "radioButton_3"), Qt::LeftButton);
  auto* minutes = Child<QLineEdit>(&dialog, "lineEdit_2");
  minutes->setFocus();
  // Select all, then delete, leaving the field empty.
  QTest::keyClick(minutes, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(minutes, Qt::Key_Backspace);
  QString message;
  AnswerMessage(&message);
  ClickClose(dialog);
  EXPECT_EQ(message, QStringLiteral("每段录制时间不能为0!"));
  EXPECT_TRUE(dialog.isVisible());
  // The refused close wrote nothing: the fresh store still holds segmenting off.
  EXPECT_EQ(settings()->GetRecordFilesegment(), 0);

  // Typing one digit into the empty field makes the same close succeed.
  QTest::keyClicks(minutes, "5");
  ClickClose(dialog);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(settings()->GetRecordFilesegment(), 1);
  EXPECT_EQ(settings()->GetRecordFsduration(), 5u);
  // The size field was never touched, so its shown default of 100 is stored.
  EXPECT_EQ(settings()->GetRecordFssize(), 100u);
}

// With no schedule stored the editors show a start after now and a stop 60 seconds later, and stay
// disabled until the schedule is turned on.
TEST_F(SettingsDialogTest, ScheduleOffShowsAStartInTheFutureAndAStopAMinuteLater) {
  settings()->SetRecordEnableRecordSchedule(false);
  const QDateTime before = QDateTime::currentDateTime();
  SettingsDialog dialog(nullptr);
  const QDateTime start = Child<QDateTimeEdit>(&dialog, "dateTimeEdit")->dateTime();
  const QDateTime stop = Child<QDateTimeEdit>(&dialog, "dateTimeEdit_2")->dateTime();
  EXPECT_GT(start, before);
  EXPECT_EQ(start.secsTo(stop), 60);
  EXPECT_TRUE(Child<QRadioButton>(&dialog, "radioButton_stoptime")->isChecked());
  EXPECT_FALSE(Child<QDateTimeEdit>(&dialog, "dateTimeEdit")->isEnabled());
  auto* behaviour = Child<QComboBox>(&dialog, "comboBox_behavior");
  ASSERT_EQ(behaviour->count(), 4);
  EXPECT_EQ(behaviour->itemText(1), QStringLiteral("退出Korvo录屏"));
  // Each end action's item data equals its index, checked here at index 3.
  EXPECT_EQ(behaviour->itemData(3).toInt(), 3);
  Child<QCheckBox>(&dialog, "checkBox_scheduleRecord")->setChecked(true);
  // Checking the schedule enables the duration editor.
  EXPECT_TRUE(Child<QTimeEdit>(&dialog, "timeEdit")->isEnabled());
}

TEST_F(SettingsDialogTest, StoredScheduleIsShownAndADurationRecordHasNoStopTime) {
  const QDateTime start = QDateTime::currentDateTime().addDays(1);
  settings()->SetRecordEnableRecordSchedule(true);
  // An invalid stop time with a duration of 3725 seconds and end action 2.
  settings()->SetRecordRecordTask(start, QDateTime(), 3725, 2);
  SettingsDialog dialog(nullptr);
  EXPECT_EQ(Child<QDateTimeEdit>(&dialog, "dateTimeEdit")->dateTime().toSecsSinceEpoch(),
            start.toSecsSinceEpoch());
  EXPECT_TRUE(Child<QRadioButton>(&dialog, "radioButton_recorddruation")->isChecked());
  EXPECT_FALSE(Child<QRadioButton>(&dialog, "radioButton_stoptime")->isChecked());
  // 3725 seconds is 1 hour, 2 minutes and 5 seconds, shown as 01:02:05.
  EXPECT_EQ(Child<QTimeEdit>(&dialog, "timeEdit")->time(), QTime(1, 2, 5));
  // The stored "no stop time" (0) shows when the duration ends, not 1970
  // nor the form's 2000/1/1.
  EXPECT_EQ(Child<QDateTimeEdit>(&dialog, "dateTimeEdit_2")->dateTime().toSecsSinceEpoch(),
            start.toSecsSinceEpoch() + 3725);
  // End action 2 selects the combo item at index 2.
  EXPECT_EQ(Child<QComboBox>(&dialog, "comboBox_behavior")->currentIndex(), 2);
}

// Closing with a bad schedule: the message, the dialog stays, and nothing is
// written. Left with Esc, the old task stays off, so its end action (here:
// shut down) never runs with nothing recorded.
TEST_F(SettingsDialogTest, BadScheduleRefusesToCloseAndStoresNothing) {
  MainWindow window;  // the schedule is saved only beside a main window
  const QDateTime yesterday = QDateTime::currentDateTime().addDays(-1);
  // An old task from yesterday with end action 3, stored while the schedule is off.
  settings()->SetRecordRecordTask(yesterday, yesterday.addSecs(60), 0, 3);
  settings()->SetRecordEnableRecordSchedule(false);
  settings()->SetRecordQp(-30);
  SettingsDialog dialog(nullptr);
  Show(dialog);
  // Changes on other pages, used to show that a refused close writes none of them.
  Child<QSlider>(&dialog, "imageQualitySlider")->setValue(-12);
  ShowRow(dialog, 2);
  QTest::mouseClick(Child<QCheckBox>(&dialog, "checkBox_scheduleRecord"), Qt::LeftButton);
  auto* start = Child<QDateTimeEdit>(&dialog, "dateTimeEdit");
  auto* stop = Child<QDateTimeEdit>(&dialog, "dateTimeEdit_2");
  // A start five seconds in the past fails the first schedule check.
  start->setDateTime(QDateTime::currentDateTime().addSecs(-5));
  Child<QLineEdit>(&dialog, "lineEdit_textwatermark")->setText("after");

  QString message;
  AnswerMessage(&message);
  ClickClose(dialog);
  EXPECT_EQ(message, QStringLiteral("计划录制开始时间不能小于等于当前时间!"));
  EXPECT_TRUE(dialog.isVisible());
  // Esc hides the dialog without saving anything.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(settings()->GetRecordEnableRecordSchedule());
  EXPECT_EQ(settings()->GetRecordQp(), -30);
  EXPECT_EQ(settings()->GetWatermarkText(), "");
  QDateTime a, b;
  uint64_t d = 0;
  int op = 0;
  // The old task is still stored as it was, end action included.
  ASSERT_TRUE(settings()->GetRecordRecordTask(a, b, d, op));
  EXPECT_EQ(a.toSecsSinceEpoch(), yesterday.toSecsSinceEpoch());
  EXPECT_EQ(op, 3);

  // The same dialog shown again keeps the values typed before.
  Show(dialog);
  const QDateTime future = QDateTime::currentDateTime().addDays(2);
  start->setDateTime(future);
  // A stop equal to the start fails the second check.
  stop->setDateTime(future);
  message.clear();
  AnswerMessage(&message);
  ClickClose(dialog);
  EXPECT_EQ(message, QStringLiteral("计划录制结束时间不能小于等于开始时间!"));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(settings()->GetRecordEnableRecordSchedule());

  // One hour after the start passes every check, so this close saves the schedule and all pending
  // changes.
  stop->setDateTime(future.addSecs(3600));
  Child<QComboBox>(&dialog, "comboBox_behavior")->setCurrentIndex(1);
  ClickClose(dialog);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_TRUE(settings()->GetRecordEnableRecordSchedule());
  ASSERT_TRUE(settings()->GetRecordRecordTask(a, b, d, op));
  EXPECT_EQ(a.toSecsSinceEpoch(), future.toSecsSinceEpoch());
  EXPECT_EQ(b.toSecsSinceEpoch(), future.addSecs(3600).toSecsSinceEpoch());
  // A stop-time task is stored with a duration of 0.
  EXPECT_EQ(d, 0u);
  // The stored end action is the combo index chosen, 1 here.
  EXPECT_EQ(op, 1);
  // The quality and watermark changes from before the refusals are saved by this close.
  EXPECT_EQ(settings()->GetRecordQp(), -12);
  EXPECT_EQ(settings()->GetWatermarkText(), "after");
}

// A zero duration would never stop: refused like a past start.
TEST_F(SettingsDialogTest, DurationScheduleIsStoredWithoutEndAndNeverZero) {
  MainWindow window;
  SettingsDialog dialog(nullptr);
  Show(dialog);
  ShowRow(dialog, 2);
  QTest::mouseClick(Child<QCheckBox>(&dialog, "checkBox_scheduleRecord"), Qt::LeftButton);
  // An hour ahead, so the start check passes and only the duration is refused.
  const QDateTime start = QDateTime::currentDateTime().addSecs(3600);
  Child<QDateTimeEdit>(&dialog, "dateTimeEdit")->setDateTime(start);
  // Switches the task from a stop time to a duration.
  QTest::mouseClick(Child<QRadioButton>(&dialog, "radioButton_recorddruation"), Qt::LeftButton);
  auto* duration = Child<QTimeEdit>(&dialog, "timeEdit");
  duration->setTime(QTime(0, 0, 0));
  QString message;
  AnswerMessage(&message);
  ClickClose(dialog);
  EXPECT_EQ(message, QStringLiteral("计划录制时长不能为0!"));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(settings()->GetRecordEnableRecordSchedule());

  // A five-second duration is accepted.
  duration->setTime(QTime(0, 0, 5));
  ClickClose(dialog);
  EXPECT_FALSE(dialog.isVisible());
  QDateTime a, b;
  // Preset to values the read must overwrite.
  uint64_t d = 99;
  int op = -1;
  ASSERT_TRUE(settings()->GetRecordRecordTask(a, b, d, op));
  EXPECT_EQ(a.toSecsSinceEpoch(), start.toSecsSinceEpoch());
  // A duration task stores its stop time as 0 seconds since the epoch.
  EXPECT_EQ(b.toSecsSinceEpoch(), 0);
  EXPECT_EQ(d, 5u);
  // The end action combo was never touched, so its first item, 0, is stored.
  EXPECT_EQ(op, 0);
}

// With no main window the save returns true even with a start in the past, and the schedule flag
// stays as stored.
TEST_F(SettingsDialogTest, WithoutAMainWindowTheScheduleIsLeftAlone) {
  settings()->SetRecordEnableRecordSchedule(false);
  SettingsDialog dialog(nullptr);
  Child<QCheckBox>(&dialog, "checkBox_scheduleRecord")->setChecked(true);
  Child<QDateTimeEdit>(&dialog, "dateTimeEdit")->setDateTime(QDateTime::currentDateTime().addDays(-1));
  EXPECT_TRUE(dialog.SaveSettings());
  EXPECT_FALSE(settings()->GetRecordEnableRecordSchedule());
}

// A reload event goes to the main window only when the save folder really changes: saving the same
// folder again posts nothing.
TEST_F(SettingsDialogTest, ChangedSaveFolderPostsOneReloadToTheMainWindow) {
  MainWindow window;
  ReloadCounter counter;
  window.installEventFilter(&counter);
  settings()->SetGeneralFilesaveurl("/tmp/first");
  {
    // The scope destroys this dialog before the second one is built.
    SettingsDialog dialog(nullptr);
    ASSERT_TRUE(dialog.SaveSettings());
    // The event is posted, so pending events are processed before counting.
    QApplication::processEvents();
    EXPECT_EQ(counter.count, 0);
  }
  SettingsDialog dialog(nullptr);
  Child<QLineEdit>(&dialog, "lineEdit")->setText("/tmp/second");
  ASSERT_TRUE(dialog.SaveSettings());
  QApplication::processEvents();
  EXPECT_EQ(counter.count, 1);
  EXPECT_EQ(settings()->GetGeneralFilesaveurl(), "/tmp/second");
  // Saving again with the folder already stored posts no further event.
  ASSERT_TRUE(dialog.SaveSettings());
  QApplication::processEvents();
  EXPECT_EQ(counter.count, 1);
}

// Each row keeps the last pair the system accepted; a refused one is shown
// with its mark but never stored, not even by the close button.
TEST_F(SettingsDialogTest, HotKeyChangesAreStoredAtOnceUnlessTaken) {
  // Start/pause is Ctrl+W and stop is Alt+X, so the test can later try to take the stop key.
  settings()->SetRecordStartpausehotkey(Qt::ControlModifier, Qt::Key_W);
  settings()->SetRecordStophotkey(Qt::AltModifier, Qt::Key_X);
  MainWindow window;  // holds the start/pause key
  SettingsDialog dialog(nullptr);
  Show(dialog);
  // Row 8 is the hot key page.
  ShowRow(dialog, 8);
  auto* modifier = Child<QComboBox>(&dialog, "comboBox_5");
  auto* key = Child<QComboBox>(&dialog, "comboBox_6");
  auto* mark = Child<QLabel>(&dialog, "label_11");
  // One step down in the key list moves from W to X; the pair is free, the mark stays empty and
  // Ctrl+X (0x58 is Qt::Key_X) is stored without closing.
  QTest::keyClick(key, Qt::Key_Down);  // W -> X
  EXPECT_TRUE(mark->text().isEmpty());
  EXPECT_EQ(settings()->GetRecordStartpausehotkey(),
            std::make_pair(int(Qt::ControlModifier), 0x58));

  // ALT+X is the stop key: refused, nothing stored.
  QTest::keyClick(modifier, Qt::Key_End);  // ALT
  // The refused pair shows the mark and leaves the stored Ctrl+X as it was.
  EXPECT_EQ(mark->text(), QStringLiteral("热键无效"));
  EXPECT_EQ(settings()->GetRecordStartpausehotkey(),
            std::make_pair(int(Qt::ControlModifier), 0x58));
  QTest::keyClick(key, Qt::Key_Down);  // ALT+Y is free
  EXPECT_TRUE(mark->text().isEmpty());
  // Alt+Y, 0x59, is free and stored at once.
  EXPECT_EQ(settings()->GetRecordStartpausehotkey(), std::make_pair(int(Qt::AltModifier), 0x59));
  QTest::keyClick(key, Qt::Key_Up);  // ALT+X again
  EXPECT_EQ(mark->text(), QStringLiteral("热键无效"));
  // Closing while a refused pair is shown keeps the last accepted pair and leaves the stop key as
  // it was.
  ClickClose(dialog);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(settings()->GetRecordStartpausehotkey(), std::make_pair(int(Qt::AltModifier), 0x59));
  EXPECT_EQ(settings()->GetRecordStophotkey(), std::make_pair(int(Qt::AltModifier), 0x58));

  // A new dialog loads the accepted Alt+Y.
  SettingsDialog reopened(nullptr);
  EXPECT_EQ(Child<QComboBox>(&reopened, "comboBox_5")->currentText(), "ALT");
  EXPECT_EQ(Child<QComboBox>(&reopened, "comboBox_6")->currentText(), "Y");
  // Values outside the offered lists have an empty name.
  EXPECT_EQ(SettingsDialog::KeyName(0x5B), "");
  EXPECT_EQ(SettingsDialog::ModifierName(Qt::MetaModifier), "");
}

// Each chooser starts at the value in use: the stored one, or the one drawn
// when none is stored; a choice is stored when accepted only.
TEST_F(SettingsDialogTest, ChoosersStartAtTheValuesInUseAndStoreOnlyWhenAccepted) {
  // The keystroke display must be on, or the colour button pushButton_7 is disabled.
  settings()->SetKeymouseShowkeystroke(true);
  // A known folder, so the folder chooser's start can be checked.
  settings()->SetGeneralFilesaveurl(QDir::tempPath());
  SettingsDialog dialog(nullptr);
  // The colour in use: stored, or the store's default.
  const QColor before = settings()->GetKeymouseBackgroundcolor();
  QColor preset;
  OnModal([&preset](QWidget* modal) {
    auto* colours = qobject_cast<QColorDialog*>(modal);
    ASSERT_NE(colours, nullptr);
    preset = colours->currentColor();
    colours->setCurrentColor(QColor(10, 20, 30));
    // Rejecting after picking a colour must leave the store alone.
    colours->reject();
  });
  QTest::mouseClick(Child<QPushButton>(&dialog, "pushButton_7"), Qt::LeftButton);
  // The colour dialog opened on the colour in use.
  EXPECT_EQ(preset, before);
  EXPECT_EQ(settings()->GetKeymouseBackgroundcolor(), before);

  OnModal([](QWidget* modal) {
    auto* colours = qobject_cast<QColorDialog*>(modal);
    ASSERT_NE(colours, nullptr);
    colours->setCurrentColor(QColor(10, 20, 30));
    // Accepting stores the colour at once, with no close.
    colours->accept();
  });
  QTest::mouseClick(Child<QPushButton>(&dialog, "pushButton_7"), Qt::LeftButton);
  EXPECT_EQ(settings()->GetKeymouseBackgroundcolor(), QColor(10, 20, 30));

  // The watermark colour, unset, is drawn red; a choice also reaches the
  // previewer's text.
  OnModal([&preset](QWidget* modal) {
    auto* colours = qobject_cast<QColorDialog*>(modal);
    ASSERT_NE(colours, nullptr);
    preset = colours->currentColor();
    colours->setCurrentColor(QColor(255, 0, 0));
    colours->accept();
  });
  QTest::mouseClick(Child<QPushButton>(&dialog, "pushButton_4"), Qt::LeftButton);
  EXPECT_EQ(preset, QColor(Qt::red));
  EXPECT_EQ(settings()->GetWatermarkColor(), QColor(255, 0, 0));
  const QWidget* page = Child<QWidget>(&dialog, "page_5");
  bool found = false;
  // The previewer's text colour is set through a style sheet on one of page_5's labels.
  for (QLabel* label : page->findChildren<QLabel*>())
    found = found || label->styleSheet() == "color:rgb(255,0,0)";
  EXPECT_TRUE(found);

  // The font choosers start at the face drawn: the key display's stored
  // family may not be installed, the watermark's is unset (a bold face); in
  // the program's language, which renames the styles made up from weights.
  LoadToolkitTranslations();
  QFont started;
  // Reused for both font buttons; it rejects, so neither font may be stored.
  const auto takeFont = [&started](QWidget* modal) {
    auto* fonts = qobject_cast<QFontDialog*>(modal);
    ASSERT_NE(fonts, nullptr);
    started = fonts->currentFont();
    fonts->reject();
  };
  const QFont keyFont = settings()->GetKeymouseFont();
  OnModal(takeFont);
  QTest::mouseClick(Child<QPushButton>(&dialog, "pushButton_5"), Qt::LeftButton);
  // QFontInfo gives the family that actually resolves, which is what the font dialog starts at.
  EXPECT_EQ(started.family(), QFontInfo(keyFont).family());
  EXPECT_EQ(started.pointSize(), keyFont.pointSize());
  EXPECT_EQ(started.bold(), keyFont.bold());
  OnModal(takeFont);
  QTest::mouseClick(Child<QPushButton>(&dialog, "pushButton_3"), Qt::LeftButton);
  // An unset watermark font starts at the family that WatermarkFont resolves from a default QFont
  // at size 100.
  EXPECT_EQ(started.family(), QFontInfo(WatermarkFont(QFont(), 100)).family());
  EXPECT_TRUE(started.bold());
  // Both rejects left the stored key display font as it was.
  EXPECT_EQ(settings()->GetKeymouseFont(), keyFont);

  // The folder chooser opens on the save folder.
  QString folder;
  OnModal([&folder](QWidget* modal) {
    auto* folders = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(folders, nullptr);
    folder = folders->directory().absolutePath();
    folders->reject();
  });
  // pushButton opens the folder chooser.
  QTest::mouseClick(Child<QPushButton>(&dialog, "pushButton"), Qt::LeftButton);
  EXPECT_EQ(folder, QDir::tempPath());
}

// Two scripted monitors: the stored one is chosen, a change is stored at once.
TEST_F(SettingsDialogTest, KeyDisplayScreenIsStoredWhenChosen) {
  // The fake backend reports scripted monitors; the test switches back to the X11 backend at its
  // end.
  platform::Backend::Use(platform::BackendKind::Fake);
  auto& monitors = platform::fake::FakeMonitors::Instance();
  // Two monitors listed in this order, DP-1 first.
  monitors.SetMonitors({{1, {0, 0, 1920, 1080}, "DP-1", true},
                        {2, {1920, 0, 3840, 1080}, "HDMI-2", false}});
  settings()->SetKeymouseDisplayscreen("HDMI-2");
  {
    SettingsDialog dialog(nullptr);
    auto* screen = Child<QComboBox>(&dialog, "comboBox_4");
    ASSERT_EQ(screen->count(), 2);
    EXPECT_EQ(screen->itemText(0), "DP-1");
    // The stored HDMI-2 is chosen, not the first item.
    EXPECT_EQ(screen->currentText(), "HDMI-2");
    // Changing the index stores the name at once, with the dialog still open.
    screen->setCurrentIndex(0);
    EXPECT_EQ(settings()->GetKeymouseDisplayscreen(), "DP-1");
  }
  // Clears the scripted monitors so later tests see none of them.
  monitors.Reset();
  platform::Backend::Use(platform::BackendKind::X11);
}

TEST_F(SettingsDialogTest, MainWindowSettingsButtonOpensAParentlessDialog) {
  MainWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  settings()->SetRecordQp(-30);
  bool seen = false;
  // The dialog runs modally, so the click below returns only after this callback has pressed its
  // close button, and by then the store holds -3.
  OnModal([&seen](QWidget* modal) {
    auto* dialog = qobject_cast<SettingsDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    seen = true;
    // The main window does not become the dialog's parent.
    EXPECT_EQ(dialog->parentWidget(), nullptr);
    dialog->findChild<QSlider*>("imageQualitySlider")->setValue(-3);
    QTest::mouseClick(dialog->findChild<QPushButton*>("ButtonClose"), Qt::LeftButton);
  });
  QTest::mouseClick(Child<QPushButton>(&window, "Settings"), Qt::LeftButton);
  EXPECT_TRUE(seen);
  EXPECT_EQ(settings()->GetRecordQp(), -3);
}

// The preview button saves and closes the dialog and leaves a full-screen
// preview with the text where the page had it; a refused save leaves none.
TEST_F(SettingsDialogTest, FullScreenPreviewFollowsASuccessfulSave) {
  MainWindow window;
  settings()->SetWatermarkText("wm");
  settings()->SetWatermarkPos(0.1, 0.2);
  // Counts visible WatermarkPreviewer top-level windows, the full-screen previews.
  auto fullScreenPreviews = [] {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (dynamic_cast<WatermarkPreviewer*>(w) && w->isVisible()) ++n;
    return n;
  };
  SettingsDialog dialog(nullptr);
  Show(dialog);
  auto* schedule = Child<QCheckBox>(&dialog, "checkBox_scheduleRecord");
  schedule->setChecked(true);
  // A start yesterday with the schedule on makes the save refuse; the callback below answers that
  // message.
  Child<QDateTimeEdit>(&dialog, "dateTimeEdit")->setDateTime(QDateTime::currentDateTime().addDays(-1));
  OnModal([](QWidget* modal) {
    QTest::mouseClick(modal->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
  });
  // The refused save keeps the dialog open and leaves no preview.
  QTest::mouseClick(Child<QPushButton>(&dialog, "btn_wm_full_preview"), Qt::LeftButton);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(fullScreenPreviews(), 0);

  // With the schedule off the save succeeds, the dialog closes and a preview opens.
  schedule->setChecked(false);
  QTest::mouseClick(Child<QPushButton>(&dialog, "btn_wm_full_preview"), Qt::LeftButton);
  EXPECT_FALSE(dialog.isVisible());
  WatermarkPreviewer* full = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* p = dynamic_cast<WatermarkPreviewer*>(w)) full = p;
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->parentWidget(), nullptr);
  EXPECT_EQ(full->TextLabel()->text(), "wm");
  double x = 0, y = 0;
  full->GetRelativePos(x, y);
  // The text sits where the stored relative position put it, within 0.01.
  EXPECT_NEAR(x, 0.1, 0.01);
  EXPECT_NEAR(y, 0.2, 0.01);
  full->close();
  // Runs the pending deferred deletions before the test ends.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Every page as the user sees it, saved into the build folder. Every style
// sheet parses (a stray brace once kept the check-box and radio-button ones
// from it).
int g_unparsedSheets = 0;
TEST_F(SettingsDialogTest, ScreenshotsOfEveryPage) {
  // The handler has to be a plain function pointer, so a lambda with no captures counts into the
  // global g_unparsedSheets.
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (text.contains("Could not parse stylesheet")) ++g_unparsedSheets;
      });
  // Watermark text mixing scripts, so the shot shows it drawn on the watermark page.
  settings()->SetWatermarkText(QStringLiteral("Korvo录屏 水印"));
  SettingsDialog dialog(nullptr);
  // Placed at the same spot for every shot.
  dialog.move(100, 100);
  Show(dialog);
  for (int row = 0; row < 10; ++row) {
    ShowRow(dialog, row);
    // Gives the newly selected page 50 ms to repaint before the grab.
    QTest::qWait(50);
    EXPECT_TRUE(guitest::SaveScreenshot(&dialog, QString("settings_page_%1").arg(row)));
  }
  // The previous handler is restored before the count is checked.
  qInstallMessageHandler(previous);
  EXPECT_EQ(g_unparsedSheets, 0);
}

// Takes the file the desktop is asked to open.
class OpenedFiles : public QObject {
  Q_OBJECT

 public:
  // Registers this object for file URLs, so opening a local file calls Open here instead of a
  // desktop program.
  OpenedFiles() { QDesktopServices::setUrlHandler("file", this, "Open"); }
  // Unregisters so later tests open files normally again.
  ~OpenedFiles() override { QDesktopServices::unsetUrlHandler("file"); }
  QStringList paths;

 public slots:
  // Named by string in the constructor, so it must stay a slot with this signature.
  void Open(const QUrl& url) { paths << url.toLocalFile(); }
};

// The about page's notices button opens the notices file shipped beside the
// program, wherever the program is started from.
TEST_F(SettingsDialogTest, NoticesButtonOpensTheFileBesideTheProgram) {
  const QString before = QDir::currentPath();
  // Starting from the temp folder shows that the path depends on where the program is, not on the
  // working folder.
  QDir::setCurrent(QDir::tempPath());
  OpenedFiles opened;
  SettingsDialog dialog(nullptr);
  Show(dialog);
  ShowRow(dialog, 9);
  QTest::mouseClick(Child<QPushButton>(&dialog, "pushButton_9"), Qt::LeftButton);
  // The working folder is restored right after the click, before any assertion can return.
  QDir::setCurrent(before);
  // The notices file is expected beside the program in the build folder.
  const QString beside = QString::fromStdString(testsupport::BuildDir()) + "/license.txt";
  ASSERT_EQ(opened.paths, QStringList{beside});
  EXPECT_TRUE(QFileInfo::exists(beside));
}

}  // namespace

// Runs all the tests on a display of their own.
int main(int argc, char** argv) { return testsupport::RunTestsOnOwnDisplay(argc, argv); }

#include "settingsdialog_test.moc"

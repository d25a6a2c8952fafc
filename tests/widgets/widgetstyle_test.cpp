/*
 * Tests the widget styles that StyleFactory makes. Indexes 0 to 6 pick, in order, combo box, push
 * button, line edit, check box, radio button, time edit and slider. ApplyStyle sets a sheet only
 * on a widget of that class, and Apply reaches into a widget's children. Other tests check that
 * the sheet and image resources are built in, grab rendered pixels to see the indicator images,
 * and check the flags of ShadowMenu's popup. Each test needs the test display and the application
 * object that guitest::App() provides.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QListView>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <memory>

#include "mainwindow/guitestenv.h"
#include "mainwindow/shadowmenu.h"
#include "widgets/widgetstyle.h"

namespace {

class WidgetStyleTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp, so guitest::App() is only reached when a display is there.
  void SetUp() override {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "needs the test display";
    guitest::App();
  }
  // The factory hands back a raw pointer; wrapping it deletes each style at the end of its scope.
  // Indexes outside 0..6 give null, which the first test checks.
  static std::unique_ptr<WidgetStyle> Create(int index) {
    return std::unique_ptr<WidgetStyle>(StyleFactory::Instance()->CreateStyle(index));
  }
};

TEST_F(WidgetStyleTest, FactoryIndexesPickTheWidgetClass) {
  QComboBox combo;
  QPushButton button;
  QLineEdit edit;
  QCheckBox check;
  QRadioButton radio;
  QTimeEdit time;
  QSlider slider;
  // The array follows the factory's index order, so widgets[index] is the one widget that
  // Create(index) targets.
  QWidget* widgets[] = {&combo, &button, &edit, &check, &radio, &time, &slider};
  for (int index = 0; index < 7; ++index) {
    auto style = Create(index);
    ASSERT_NE(style, nullptr) << index;
    for (int other = 0; other < 7; ++other)
      EXPECT_EQ(style->IsTarget(widgets[other]), other == index) << index << " " << other;
    EXPECT_FALSE(style->ApplyStyle(nullptr));
    // (index + 1) % 7 takes the next class, wrapping from the slider (6) to the combo box (0), so
    // each style is also tried on a widget it must refuse.
    EXPECT_FALSE(style->ApplyStyle(widgets[(index + 1) % 7]));
    EXPECT_TRUE(style->ApplyStyle(widgets[index]));
    EXPECT_FALSE(widgets[index]->styleSheet().isEmpty()) << index;
  }
  EXPECT_EQ(Create(7), nullptr);
  EXPECT_EQ(Create(-1), nullptr);
  // The factory is one shared object: two calls give the same pointer.
  EXPECT_EQ(StyleFactory::Instance(), StyleFactory::Instance());
}

TEST_F(WidgetStyleTest, ApplyWalksThroughContainersButNotIntoTheRoot) {
  auto style = Create(1);
  EXPECT_FALSE(style->Apply(nullptr));

  QPushButton root;
  QWidget window;
  auto* group = new QGroupBox(&window);
  auto* inner = new QPushButton(group);
  auto* direct = new QPushButton(&window);
  auto* other = new QLineEdit(&window);
  // Style 1 reaches the button inside the group box as well as the direct child. It leaves the
  // line edit and the window itself without a sheet.
  EXPECT_TRUE(style->Apply(&window));
  EXPECT_TRUE(inner->styleSheet().contains("#C9C9C9"));
  EXPECT_TRUE(direct->styleSheet().contains("border-radius:5px"));
  EXPECT_TRUE(other->styleSheet().isEmpty());
  EXPECT_TRUE(window.styleSheet().isEmpty());
  // Apply on a lone button still succeeds, but it only styles children, so the root's own sheet
  // stays empty.
  EXPECT_TRUE(style->Apply(&root));
  EXPECT_TRUE(root.styleSheet().isEmpty());
}

TEST_F(WidgetStyleTest, ComboBoxGetsTheResourceSheetAndAFramelessPopup) {
  QComboBox combo;
  combo.addItems({"a", "b"});
  ASSERT_TRUE(Create(0)->ApplyStyle(&combo));
  EXPECT_TRUE(combo.styleSheet().contains("QComboBox::down-arrow"));
  EXPECT_TRUE(combo.styleSheet().contains("#FDFBFB"));
  ASSERT_NE(qobject_cast<QListView*>(combo.view()), nullptr);
  // The popup flags belong to the top-level window that holds the list view, not to the view.
  QWidget* popup = combo.view()->window();
  EXPECT_TRUE(popup->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(popup->windowFlags().testFlag(Qt::NoDropShadowWindowHint));
  EXPECT_TRUE(popup->testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(combo.count(), 2);
}

TEST_F(WidgetStyleTest, SheetFilesAreCompiledIn) {
  // The ":/" paths are Qt resources, so a failed open means the sheet was not built into the
  // program.
  for (const char* path : {":/comboBox.qss", ":/timeedit.qss", ":/slider.qss"}) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
  }
  QSlider slider;
  ASSERT_TRUE(Create(6)->ApplyStyle(&slider));
  EXPECT_TRUE(slider.styleSheet().contains("QSlider::handle:horizontal:hover"));
  QTimeEdit time;
  ASSERT_TRUE(Create(5)->ApplyStyle(&time));
  EXPECT_TRUE(time.styleSheet().contains(".QTimeEdit::down-arrow"));
}

// Every image the shell's sheets and widgets name is among the resources.
TEST_F(WidgetStyleTest, EveryNamedImageLoads) {
  const char* images[] = {
      ":/logo.png", ":/mode.png", ":/audio_type.png", ":/resolution.png", ":/record.png",
      ":/pause.png", ":/stop.png", ":/stop-disable.png", ":/category_record.png",
      ":/category_record_selected.png", ":/category_videolist.png",
      ":/category_videolist_selected.png", ":/min.png", ":/min-hover.png", ":/close.png",
      ":/close-hover.png", ":/help.png", ":/help-hover.png", ":/information.png",
      ":/warnning.png", ":/pause-noborder.png", ":/play-noborder.png", ":/stop-noborder.png",
      ":/down-arrow.png", ":/up-arrow.png", ":/checkbox-unchecked.png", ":/checkbox-checked.png",
      ":/checkbox-disabled.png", ":/checkbox-checked-disabled.png", ":/radiobutton-unchecked.png",
      ":/radiobutton-checked.png", ":/radiobutton-disabled.png"};
  for (const char* image : images) EXPECT_FALSE(QPixmap(image).isNull()) << image;
}

// The indicator images really show: the accent colour of the checked image
// is drawn where the indicator sits.
TEST_F(WidgetStyleTest, CheckedIndicatorsShowTheProgramsImages) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* check = new QCheckBox(&window);
  auto* radio = new QRadioButton(&window);
  layout->addWidget(check);
  layout->addWidget(radio);
  check->setChecked(true);
  radio->setChecked(true);
  Create(3)->Apply(&window);
  Create(4)->Apply(&window);
  // The window is given a size before grabbing, so the layout gives both widgets room to paint
  // their indicators.
  window.resize(100, 80);
  // The casts give the braced list a single element type.
  for (QWidget* w : {static_cast<QWidget*>(check), static_cast<QWidget*>(radio)}) {
    const QImage image = w->grab().toImage();
    bool accent = false;
    // Only the leftmost 24 columns are scanned, where the indicator is drawn, and the scan stops
    // at the first accent pixel.
    for (int y = 0; y < image.height() && !accent; ++y)
      for (int x = 0; x < std::min(image.width(), 24) && !accent; ++x)
        accent = image.pixelColor(x, y) == QColor(0x46, 0xD4, 0xA6);
    EXPECT_TRUE(accent) << w->metaObject()->className();
  }
}

// Disabled inside a form whose sheet makes all text black (as the settings
// dialog's does), check boxes grey their box and their text, as a disabled
// radio button greys its disc: no white box, no accent, no black letters.
TEST_F(WidgetStyleTest, DisabledCheckBoxesAreGreyed) {
  QWidget form;
  form.setStyleSheet("color:black");
  auto* layout = new QVBoxLayout(&form);
  // One unchecked and one checked box, both disabled, so both indicator images are judged.
  for (bool checked : {false, true}) {
    auto* box = new QCheckBox(QStringLiteral("隐藏任务栏"), &form);
    box->setChecked(checked);
    box->setEnabled(false);
    layout->addWidget(box);
  }
  Create(3)->Apply(&form);
  form.resize(200, 80);
  for (QCheckBox* box : form.findChildren<QCheckBox*>()) {
    const QImage image = box->grab().toImage();
    int grey = 0, bright = 0, darkest = 255;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // Columns left of 24 are the indicator: it must show more than 20 grey pixels and no white
        // or accent pixel. Columns to the right are text, whose darkest grey level must stay above
        // 0x70 despite the form's color:black.
        if (x < 24) {
          grey += c == QColor(0xE0, 0xE0, 0xE0) || c == QColor(0xC9, 0xC9, 0xC9);
          bright += c == QColor(Qt::white) || c == QColor(0x46, 0xD4, 0xA6);
        } else {
          darkest = std::min(darkest, qGray(c.rgb()));
        }
      }
    SCOPED_TRACE(box->isChecked() ? "checked" : "unchecked");
    EXPECT_GT(grey, 20);
    EXPECT_EQ(bright, 0);
    EXPECT_GT(darkest, 0x70) << "black text";
  }
}

// A default-built ShadowMenu must already be a frameless, translucent popup with its own sheet and
// a 15-point font.
TEST_F(WidgetStyleTest, ShadowMenuIsAFramelessTranslucentPopup) {
  ShadowMenu menu;
  EXPECT_EQ(menu.objectName(), "CustomMenu");
  EXPECT_EQ(menu.windowType(), Qt::Popup);
  EXPECT_TRUE(menu.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(menu.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(menu.font().pointSize(), 15);
  EXPECT_TRUE(menu.styleSheet().contains("QMenu::item:selected { background-color: #E7E7E7;}"));
}

}  // namespace

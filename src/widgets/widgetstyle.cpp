/*
 * Gives the program's look to combo boxes, push buttons, line edits, check boxes, radio buttons,
 * time edits and sliders through Qt style sheets. Each WidgetStyle subclass recognises its widget
 * kind in IsTarget and sets that widget's sheet in ApplyStyle, either from a resource file or from
 * an inline string. Apply walks an object's children, styling the ones that match and descending
 * into the others. StyleFactory builds a new style for an index from 0 to 6, and Instance hands
 * out the one factory held in this file.
 */
#include "widgets/widgetstyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimeEdit>

namespace {

// Static storage for the single factory; Instance returns its address, so it lives as long as the
// program.
StyleFactory g_styleFactory;

// Sets the sheet read from a resource file; a missing file sets nothing.
void SetSheetFromFile(QWidget* widget, const QString& path) {
  // The sheet file is read whole, and its bytes are taken as Latin-1, so each byte becomes one
  // character.
  QFile file(path);
  if (file.open(QIODevice::ReadOnly)) {
    widget->setStyleSheet(QString(QLatin1String(file.readAll())));
    file.close();
  }
}

}  // namespace

// Returns false only for a null object. A styled child's own children are not visited. A child
// that is not a widget casts to null, so the recursive call returns at once without looking below
// it.
bool WidgetStyle::Apply(QObject* object) {
  if (!object) return false;
  for (QObject* child : object->children()) {
    if (IsTarget(child))
      ApplyStyle(qobject_cast<QWidget*>(child));
    else
      Apply(qobject_cast<QWidget*>(child));
  }
  return true;
}

// qobject_cast yields null for any other type, which turns into false here.
bool ComboBoxStyle::IsTarget(QObject* object) { return qobject_cast<QComboBox*>(object); }

bool ComboBoxStyle::ApplyStyle(QWidget* widget) {
  auto* combo = qobject_cast<QComboBox*>(widget);
  if (!combo) return false;
  SetSheetFromFile(combo, ":/comboBox.qss");
  // A plain list view takes the item rules of the sheet; the popup gets its
  // rounded corners from a frameless, translucent window.
  combo->setView(new QListView());
  // The flags go on the window that holds the view, since that window is what opens as the popup.
  QWidget* popup = combo->view()->window();
  popup->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
  popup->setAttribute(Qt::WA_TranslucentBackground);
  return true;
}

bool PushButtonStyle::IsTarget(QObject* object) { return qobject_cast<QPushButton*>(object); }

bool PushButtonStyle::ApplyStyle(QWidget* widget) {
  auto* button = qobject_cast<QPushButton*>(widget);
  if (!button) return false;
  // The inline sheet replaces any sheet the button already had; the same holds for every other
  // ApplyStyle here.
  button->setStyleSheet(
      "QPushButton {color:black; border: 1px solid #C9C9C9; border-radius:5px; }"
      "QPushButton:hover { background:#F6F6F6 }"
      "QPushButton:pressed {background:#46D4A6;color:white }");
  return true;
}

bool LineEditStyle::IsTarget(QObject* object) { return qobject_cast<QLineEdit*>(object); }

bool LineEditStyle::ApplyStyle(QWidget* widget) {
  auto* edit = qobject_cast<QLineEdit*>(widget);
  if (!edit) return false;
  edit->setStyleSheet(
      "QLineEdit {border: 1px solid #E9E3E4;border-radius: 5px;} "
      "QLineEdit:disabled{border:1px solid #E0E0E0;border-radius: 5px;background-color:#E0E0E0}");
  return true;
}

bool CheckBoxStyle::IsTarget(QObject* object) { return qobject_cast<QCheckBox*>(object); }

bool CheckBoxStyle::ApplyStyle(QWidget* widget) {
  auto* box = qobject_cast<QCheckBox*>(widget);
  if (!box) return false;
  // Disabled: greyed text and a grey box, as disabled radio buttons and
  // line edits show.
  box->setStyleSheet(
      "QCheckBox::indicator {width:20px;height:20px}"
      "QCheckBox::indicator:unchecked {image: url(:/checkbox-unchecked.png);}"
      "QCheckBox::indicator:checked {image: url(:/checkbox-checked.png);}"
      "QCheckBox:disabled {color:#A0A0A0}"
      "QCheckBox::indicator:unchecked:disabled {image: url(:/checkbox-disabled.png);}"
      "QCheckBox::indicator:checked:disabled {image: url(:/checkbox-checked-disabled.png);}");
  return true;
}

bool RadioButtonStyle::IsTarget(QObject* object) { return qobject_cast<QRadioButton*>(object); }

bool RadioButtonStyle::ApplyStyle(QWidget* widget) {
  auto* button = qobject_cast<QRadioButton*>(widget);
  if (!button) return false;
  // A disabled radio button shows the same image whether it is checked or not.
  button->setStyleSheet(
      "QRadioButton::indicator {width:20px;height:20px}"
      "QRadioButton::indicator:unchecked {image: url(:/radiobutton-unchecked.png);}"
      "QRadioButton::indicator:checked {image: url(:/radiobutton-checked.png);}"
      "QRadioButton::indicator:unchecked:disabled {image: url(:/radiobutton-disabled.png);}"
      "QRadioButton::indicator:checked:disabled {image: url(:/radiobutton-disabled.png);}");
  return true;
}

bool TimeEditStyle::IsTarget(QObject* object) { return qobject_cast<QTimeEdit*>(object); }

bool TimeEditStyle::ApplyStyle(QWidget* widget) {
  auto* edit = qobject_cast<QTimeEdit*>(widget);
  if (!edit) return false;
  // Uses the same resource loader as the combo box, so a missing file leaves the edit as it was.
  SetSheetFromFile(edit, ":/timeedit.qss");
  return true;
}

bool SliderStyle::IsTarget(QObject* object) { return qobject_cast<QSlider*>(object); }

bool SliderStyle::ApplyStyle(QWidget* widget) {
  auto* slider = qobject_cast<QSlider*>(widget);
  if (!slider) return false;
  SetSheetFromFile(slider, ":/slider.qss");
  return true;
}

StyleFactory* StyleFactory::Instance() { return &g_styleFactory; }

// Each call returns a new object that the caller owns. For example, 3 gives a CheckBoxStyle, while
// 7 or -1 gives null.
WidgetStyle* StyleFactory::CreateStyle(int index) {
  switch (index) {
    case 0: return new ComboBoxStyle();
    case 1: return new PushButtonStyle();
    case 2: return new LineEditStyle();
    case 3: return new CheckBoxStyle();
    case 4: return new RadioButtonStyle();
    case 5: return new TimeEditStyle();
    case 6: return new SliderStyle();
    default: return nullptr;
  }
}

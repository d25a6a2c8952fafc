/*
 * Greys out the settings controls that the current desktop session cannot support, based on the
 * platform's session capabilities. Without global hot keys, four combo boxes are disabled and a
 * wrapped note is added to page_3. Without global input or pointer placement, those control groups
 * are disabled and share one tooltip. The ui must already be set up.
 */
#include "settingsdialog/sessionlimits.h"

#include <QLabel>

#include <initializer_list>

#include "platform/session_capabilities.h"
#include "ui_settingsdialog.h"

void ShowSessionLimits(Ui_SettingsDialog* ui) {
  const platform::SessionCapabilities& session = platform::GetSessionCapabilities();
  if (!session.globalHotKeys) {
    for (QWidget* w : {ui->comboBox_5, ui->comboBox_6, ui->comboBox_7, ui->comboBox_8})
      w->setEnabled(false);
    auto* note = new QLabel(ui->page_3);
    note->setObjectName("label_hotkey_session");
    note->setGeometry(20, 150, 480, 60);
    note->setWordWrap(true);
    note->setText(QStringLiteral("全局热键需要 X11 会话或支持全局快捷键的桌面。"
                                 "请用窗口上的按钮或托盘图标开始和停止录制。"));
  }
  const QString why = QStringLiteral("Wayland 会话不让程序读取所有按键和点击，此功能不可用");
  // The lambda captures why by reference, which holds only because it runs inside this call while
  // why is alive.
  const auto disable = [&why](std::initializer_list<QWidget*> widgets) {
    for (QWidget* w : widgets) {
      w->setEnabled(false);
      w->setToolTip(why);
    }
  };
  if (!session.globalInput)
    disable({ui->checkBox_4, ui->checkBox_5, ui->checkBox_6, ui->horizontalSlider, ui->comboBox_4,
             ui->pushButton_5, ui->pushButton_6, ui->pushButton_7});
  // The halo follows the pointer where the screen's pictures place it.
  if (!session.pointerPlace) disable({ui->checkBox_8, ui->comboBox_10, ui->pushButton_8});
}

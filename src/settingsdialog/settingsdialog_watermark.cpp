/*
 * Runs the watermark page of the settings dialog. The text field and the font and colour pickers
 * feed a small WatermarkPreviewer that draws the text on a desktop picture, where the user drags
 * it. InitWatermarkPage must run first, because every handler here uses m_watermarkPreviewer.
 * SaveWatermarkPage stores the text and, when there is text, the label's position as fractions of
 * the preview. The full preview saves first, then opens a screen-sized previewer at those same
 * fractions.
 */
#include "settingsdialog/settingsdialog.h"

#include "settings.h"
#include "settingsdialog/settingsdialog_pickers.h"
#include "settingsdialog/watermarkpreviewer.h"
#include "ui_settingsdialog.h"
#include "utils.h"

namespace {

// The recorder draws an unset watermark colour in red; the preview matches.
QColor WatermarkColor() {
  const QColor color = Settings::Instance()->GetWatermarkColor();
  return color.isValid() ? color : QColor(Qt::red);
}

}  // namespace

void SettingsDialog::InitWatermarkPage() {
  Settings* settings = Settings::Instance();
  const QString text = settings->GetWatermarkText();
  m_ui->lineEdit_textwatermark->setText(text);
  m_watermarkPreviewer = new WatermarkPreviewer(m_ui->page_5);
  // The width follows the grab's aspect: a 1920x1080 grab gives 245*1920/1080 = 435 px.
  m_watermarkPreviewer->SetPreviewHeight(245);
  m_watermarkPreviewer->SetText(text);
  m_watermarkPreviewer->SetTextColor(WatermarkColor());
  m_watermarkPreviewer->SetTextFont(settings->GetWatermarkFont());
  double x = 0, y = 0;
  // Without a stored position, the label stays where SetPreviewHeight put it, at the preview's
  // centre.
  if (settings->GetWatermarkPos(x, y)) m_watermarkPreviewer->SetRelativePos(x, y);
  m_watermarkPreviewer->move(10, 120);
  m_watermarkPreviewer->show();
  connect(m_ui->lineEdit_textwatermark, &QLineEdit::textChanged, this,
          &SettingsDialog::onWatermarkChanged);
  connect(m_ui->btn_wm_full_preview, &QPushButton::clicked, this,
          &SettingsDialog::onWatermarkPreview);
}

void SettingsDialog::onWatermarkChanged(const QString& text) {
  m_watermarkPreviewer->SetText(text);
}

void SettingsDialog::on_pushButton_3_clicked() {
  bool accepted = false;
  // With no font chosen, the one a full-screen recording draws.
  const QFont font = PickFont(
      WatermarkFont(Settings::Instance()->GetWatermarkFont(), GetScreenGeometry().height() / 8),
      &accepted);
  // A cancelled picker leaves both the settings and the preview unchanged.
  if (!accepted) return;
  Settings::Instance()->SetWatermarkFont(font);
  m_watermarkPreviewer->SetTextFont(font);
}

void SettingsDialog::on_pushButton_4_clicked() {
  bool accepted = false;
  const QColor color = PickColor(WatermarkColor(), &accepted);
  if (!accepted) return;
  Settings::Instance()->SetWatermarkColor(color);
  m_watermarkPreviewer->SetTextColor(color);
}

void SettingsDialog::onWatermarkPreview() {
  double x = 0, y = 0;
  m_watermarkPreviewer->GetRelativePos(x, y);
  // Save first: a refused save keeps this dialog open, and a full-screen
  // window on top of it would hide the message.
  if (!SaveSettings()) return;
  Settings* settings = Settings::Instance();
  auto* full = new WatermarkPreviewer(this);
  full->SetText(m_ui->lineEdit_textwatermark->text());
  full->SetTextColor(WatermarkColor());
  full->SetTextFont(settings->GetWatermarkFont());
  full->ShowFullScreen();
  // This runs after going full screen, so the fractions apply to the screen-sized widget.
  full->SetRelativePos(x, y);
  close();
}

void SettingsDialog::SaveWatermarkPage() {
  Settings* settings = Settings::Instance();
  const QString text = m_ui->lineEdit_textwatermark->text();
  settings->SetWatermarkText(text);
  // Empty text keeps the previously stored position.
  if (text.isEmpty()) return;
  double x = 0, y = 0;
  m_watermarkPreviewer->GetRelativePos(x, y);
  settings->SetWatermarkPos(x, y);
}

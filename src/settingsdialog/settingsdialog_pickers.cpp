#include "settingsdialog/settingsdialog_pickers.h"

#include <QColorDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>

namespace {

// The family's own name of the font's style: the dialog looks styles up by
// name, and the one the toolkit makes up from the weight is translated. Of
// the styles that fit, the plainest (shortest) name; "" when none fits.
QString StyleName(const QFont& font) {
  const QFontDatabase fonts;
  QString name;
  for (const QString& style : fonts.styles(font.family())) {
    const QFont candidate = fonts.font(font.family(), style, 12);
    if (candidate.weight() == font.weight() && candidate.italic() == font.italic() &&
        (name.isEmpty() || style.size() < name.size()))
      name = style;
  }
  return name;
}

}  // namespace

QColor PickColor(const QColor& stored, bool* accepted) {
  QColorDialog dialog(nullptr);
  if (stored.isValid()) dialog.setCurrentColor(stored);
  *accepted = dialog.exec() == QDialog::Accepted;
  return dialog.selectedColor();
}

QFont PickFont(const QFont& stored, bool* accepted) {
  QFontDialog dialog(nullptr);
  if (!stored.family().isEmpty()) {
    // The dialog lists installed families only: it starts at the one drawn
    // for the stored family (else at the first of its list), and a size in
    // pixels in points as recordings draw them, at 96 dots per inch.
    QFont start(stored);
    start.setFamily(QFontInfo(stored).family());
    start.setStyleName(StyleName(start));
    if (stored.pixelSize() > 0) start.setPointSizeF(stored.pixelSize() * 72.0 / 96.0);
    dialog.setCurrentFont(start);
  }
  *accepted = dialog.exec() == QDialog::Accepted;
  return dialog.currentFont();
}

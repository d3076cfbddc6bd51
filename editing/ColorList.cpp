/*
 * Builds combo boxes of the watermark colours, where each entry shows a 16×12 swatch with a black
 * border and the colour's name, and carries the WmColor value as item data. ListColor reads that
 * item data back, and ShowColor searches it, so both need a list made by ColorList.
 */
#include "editing/ColorList.h"

#include <QComboBox>
#include <QPainter>
#include <QPixmap>

#include "conversion/hook/WmText.h"
#include "render/WaterMark.h"

// The vector is built on the first call and lives until the program ends, so callers may keep the
// returned reference.
const std::vector<TNamedColor>& WatermarkColors() {
  static const std::vector<TNamedColor> colors = {
      {"Black", WmColor(0, 0, 0)},           {"Maroon", WmColor(128, 0, 0)},       {"Green", WmColor(0, 128, 0)},
      {"Olive", WmColor(128, 128, 0)},       {"Navy", WmColor(0, 0, 128)},         {"Purple", WmColor(128, 0, 128)},
      {"Teal", WmColor(0, 128, 128)},        {"Gray", WmColor(128, 128, 128)},     {"Silver", WmColor(192, 192, 192)},
      {"Red", WmColor(255, 0, 0)},           {"Lime", WmColor(0, 255, 0)},         {"Yellow", WmColor(255, 255, 0)},
      {"Blue", WmColor(0, 0, 255)},          {"Fuchsia", WmColor(255, 0, 255)},    {"Aqua", WmColor(0, 255, 255)},
      {"White", WmColor(255, 255, 255)},     {"Money Green", WmColor(192, 220, 192)}, {"Sky Blue", WmColor(166, 202, 240)},
      {"Cream", WmColor(255, 251, 240)},     {"Medium Gray", WmColor(160, 160, 164)},
  };
  return colors;
}

namespace {

QIcon ColorIcon(const QColor& color) {
  QPixmap swatch(16, 12);
  swatch.fill(color);
  QPainter painter(&swatch);
  painter.setPen(Qt::black);
  // The pixmap is 16×12, so a 15×11 rectangle from 0,0 puts the one-pixel border on the outermost
  // pixels.
  painter.drawRect(0, 0, 15, 11);
  return QIcon(swatch);
}

}  // namespace

QComboBox* ColorList(QWidget* parent) {
  auto* list = new QComboBox(parent);
  for (const TNamedColor& color : WatermarkColors())
    list->addItem(ColorIcon(WmQColor(color.Color)), QLatin1String(color.Name), color.Color);
  return list;
}

int32_t ListColor(const QComboBox* list) { return list->currentData().toInt(); }

void ShowColor(QComboBox* list, int32_t color) {
  // An unknown colour becomes a "Custom" entry at the end; showing the same colour again finds
  // that entry instead of adding another.
  int index = list->findData(color);
  if (index < 0) {
    list->addItem(ColorIcon(WmQColor(color)), QStringLiteral("Custom"), color);
    index = list->count() - 1;
  }
  list->setCurrentIndex(index);
}

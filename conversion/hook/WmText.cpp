/*
 * Maps a TWmFont and its text onto Qt's font, colour and text drawing; WmTextExtent and DrawWmText
 * share WmQFont and kWmTextFlags, so a measured box matches the drawn text.
 */
#include "conversion/hook/WmText.h"

#include <QFontMetrics>

QFont WmQFont(const TWmFont& font) {
  QFont qfont;
  if (!font.Face.empty()) qfont.setFamily(QString::fromStdString(font.Face));
  // A size of 0 or less keeps QFont's default point size.
  if (font.Size > 0) qfont.setPointSize(font.Size);
  qfont.setBold(font.Bold);
  qfont.setItalic(font.Italic);
  qfont.setUnderline(font.Underline);
  qfont.setStrikeOut(font.StrikeOut);
  return qfont;
}

QString WmQText(const std::string& text) { return QString::fromStdString(text); }

QColor WmQColor(int32_t color) { return QColor(WmColorRed(color), WmColorGreen(color), WmColorBlue(color)); }

void SetWmTextResolution(QImage& image) {
  // 96 / 0.0254 is about 3779.53; adding 0.5 before truncation rounds it to 3780.
  constexpr int dotsPerMeter = static_cast<int>(kWmTextDotsPerInch / 0.0254 + 0.5);
  image.setDotsPerMeterX(dotsPerMeter);
  image.setDotsPerMeterY(dotsPerMeter);
}

QSize WmTextExtent(const std::string& text, const TWmFont& font) {
  // Measured against a device of the text's resolution, not the screen's.
  QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
  SetWmTextResolution(device);
  const QFontMetrics metrics(WmQFont(font), &device);
  // An empty rectangle with the drawing flags gives the extent of every line of the text.
  return metrics.boundingRect(QRect(), kWmTextFlags, WmQText(text)).size();
}

void DrawWmText(QPainter& painter, const QRect& box, const std::string& text, const TWmFont& font) {
  painter.setFont(WmQFont(font));
  painter.setPen(WmQColor(font.Color));
  painter.drawText(box, kWmTextFlags, WmQText(text));
}

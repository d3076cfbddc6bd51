// The colour lists of the watermark dialog: the standard colours, each with its swatch.
#pragma once

#include <cstdint>
#include <vector>

class QComboBox;
class QWidget;

struct TNamedColor {
  const char* Name;
  int32_t Color;  // WmColor
};
// In the lists' order: black, maroon, green, olive, navy, purple, teal, gray, silver, red,
// lime, yellow, blue, fuchsia, aqua, white, then money green, sky blue, cream, medium gray.
const std::vector<TNamedColor>& WatermarkColors();

QComboBox* ColorList(QWidget* parent);
// The colour chosen in a list made by ColorList.
int32_t ListColor(const QComboBox* list);
// Shows `color` in the list, adding it when it is none of the list's colours.
void ShowColor(QComboBox* list, int32_t color);

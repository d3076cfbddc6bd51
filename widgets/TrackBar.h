// A horizontal track bar as the players' time sliders use it: the thumb can be hidden (a file
// without a length), a selection band marks a part of the range, and it tells when the left
// mouse button goes down on it and comes up again, after the release has moved it.
#pragma once

#include <QSlider>

class TTrackBar : public QSlider {
  Q_OBJECT

 public:
  explicit TTrackBar(QWidget* parent = nullptr);

  void SetThumbVisible(bool visible);
  bool ThumbVisible() const { return FThumbVisible; }
  // The selection, in positions of the range; kept in order, drawn along the groove.
  void SetSelection(int start, int end);
  void SetSelStart(int start) { SetSelection(start, FSelEnd); }
  void SetSelEnd(int end) { SetSelection(FSelStart, end); }
  int SelStart() const { return FSelStart; }
  int SelEnd() const { return FSelEnd; }

 signals:
  void LeftButtonPressed();
  void LeftButtonReleased();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool FThumbVisible = true;
  int FSelStart = 0;
  int FSelEnd = 0;
};

// Turns the decoded pictures of a stream stored turned (a phone held upright) so the player,
// its hook and its snapshots all see them upright. Used on the video-decoding thread only.
#pragma once

#include "media/FFmpegRAII.h"

class TPictureTurner {
 public:
  // `degrees`: the clockwise quarter turn, 0, 90, 180 or 270 (0 turns nothing).
  explicit TPictureTurner(int degrees) : Degrees(degrees) {}

  int Degrees;
  // Replaces `frame` by the upright picture, keeping its times. False, with `frame` as it was,
  // when the picture cannot be turned.
  bool Turn(AVFrame* frame);

 private:
  bool Build(const AVFrame* frame);

  TFilterGraph Graph;
  AVFilterContext* Source = nullptr;
  AVFilterContext* Sink = nullptr;
  int Width = -1, Height = -1, PixelFormat = -1;
  TFrame Turned{nullptr};
};

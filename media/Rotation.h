// The display rotation phones and cameras store with a video stream: the picture is kept as
// the sensor saw it, and a player turns it to show it upright.
#pragma once

#include <string>

struct AVStream;

// The clockwise quarter turn that shows the stream's pictures upright: 0, 90, 180 or 270.
// Read from the display matrix side data, else from the older "rotate" tag; other angles go
// to the nearest quarter turn. A mirrored matrix is read for its rotation alone.
int StreamRotation(const AVStream* stream);

// The filter chain that turns a picture clockwise by `degrees` (0, 90, 180 or 270); empty for 0.
std::string RotationFilters(int degrees);

// True when a turn by `degrees` swaps the picture's width and height.
inline bool SwapsSides(int degrees) { return degrees == 90 || degrees == 270; }

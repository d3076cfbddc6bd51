// Snapshot capture: the picture on screen saved as up to four files in the snapshot folder,
// "Snapshot_full.bmp", "Snapshot_small.bmp", "Snapshot_full.jpg" and "Snapshot_small.jpg",
// as the Preferences dialog switches them on. A new capture replaces the previous one.
#pragma once

#include <QImage>
#include <QSize>
#include <string>
#include <vector>

#include "media/Bitmap24.h"
#include "settings/SettingsStore.h"

// A copy of a 24-bit frame; a null image for an empty one.
QImage SnapshotImage(const TBitmap24& frame);
// `picture` stretched over the whole of a white picture of `size`, proportions not kept.
QImage StretchedSnapshot(const QImage& picture, QSize size);

struct TSnapshotResult {
  std::string Folder;              // where the files went, with a trailing "/"
  std::vector<std::string> Files;  // written, in order
  bool Complete = false;           // every file that was switched on was written
};

// Writes `full` and `small` as the settings ask, in the order full BMP, small BMP, full JPEG,
// small JPEG, JPEG at the "jpgCmp" quality. A snapshot folder that cannot be created is
// replaced, after a warning, by the default folder, which is created, stored and written to.
// A file that cannot be written is reported in a message and ends the capture; the files
// written before it stay, and an existing file of that name is left as it was.
TSnapshotResult SaveSnapshots(TSettingsStore& settings, const QImage& full, const QImage& small);

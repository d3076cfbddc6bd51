/*
 * Turns a player frame into a Qt picture, makes a stretched copy of it, and writes the copies the
 * settings ask for into the snapshot folder. SaveSnapshots first settles and stores the folder. It
 * then walks a fixed table of four possible files and hands each wanted one to WritePicture,
 * stopping at the first that fails. The returned record lists the paths written and whether the
 * run finished.
 */
#include "preview/Snapshot.h"

#include <QImageWriter>
#include <algorithm>
#include <QPainter>
#include <QSaveFile>

#include "qthost/DialogSeam.h"
#include "settings/GlobalObject.h"

namespace {

// Written through a temporary file, so a failed write never leaves half a picture behind
// or spoils the previous capture.
bool WritePicture(const QImage& picture, const std::string& path, const char* format, int quality, QString& error) {
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) {
    error = file.errorString();
    return false;
  }
  QImageWriter writer(&file, format);
  // A quality of 0, which the BMP entries pass, keeps the writer's default; the JPEG entries
  // always pass a value from 1 to 100.
  if (quality > 0) writer.setQuality(quality);
  if (!writer.write(picture)) {
    error = writer.errorString();
    // Dropping the temporary file here means commit is never reached, so the target keeps its old
    // contents.
    file.cancelWriting();
    return false;
  }
  if (!file.commit()) {
    error = file.errorString();
    return false;
  }
  return true;
}

}  // namespace

QImage SnapshotImage(const TBitmap24& frame) {
  if (frame.Empty()) return {};
  // The frame's B, G, R rows, copied so the picture outlives the frame.
  return QImage(frame.Pixels.data(), frame.Width, frame.Height, frame.Stride, QImage::Format_BGR888)
      .convertToFormat(QImage::Format_RGB888);
}

QImage StretchedSnapshot(const QImage& picture, QSize size) {
  QImage small(size, QImage::Format_RGB888);
  // The white fill is what remains wherever the draw leaves a pixel uncovered.
  small.fill(Qt::white);
  QPainter painter(&small);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(QPoint(0, 0), size), picture);
  return small;
}

TSnapshotResult SaveSnapshots(TSettingsStore& settings, const QImage& full, const QImage& small) {
  TSnapshotResult result;
  const std::string configured = settings.SnapOutPutDir();
  result.Folder = CreateFolderOrDefault(configured, [](const std::string& text) {
    DialogSeam().ShowMessage("Warning", text, TMessageIcon::miWarning);
  });
  if (result.Folder != configured) settings.SetSnapOutPutDir(result.Folder);
  // A trailing slash lets the names be appended directly: "/pics" becomes "/pics/", giving
  // "/pics/Snapshot_full.bmp".
  if (result.Folder.empty() || result.Folder.back() != '/') result.Folder += '/';

  const bool fullSize = settings.SnapFullSize(), smallSize = settings.SnapSmallSize();
  const bool bmp = settings.SnapBmp(), jpg = settings.SnapJpg();
  // A stored 0 becomes 1 and 150 becomes 100, so every JPEG entry passes a quality above 0 and
  // reaches setQuality.
  const int quality = std::clamp(settings.JpgCmp(), 1, 100);
  const struct {
    bool Wanted;
    const QImage& Picture;
    const char* Name;
    const char* Format;
    int Quality;
  } files[] = {
      {fullSize && bmp, full, "Snapshot_full.bmp", "bmp", 0},
      {smallSize && bmp, small, "Snapshot_small.bmp", "bmp", 0},
      {fullSize && jpg, full, "Snapshot_full.jpg", "jpeg", quality},
      {smallSize && jpg, small, "Snapshot_small.jpg", "jpeg", quality},
  };
  for (const auto& file : files) {
    if (!file.Wanted) continue;
    const std::string path = result.Folder + file.Name;
    QString error;
    if (!WritePicture(file.Picture, path, file.Format, file.Quality, error)) {
      DialogSeam().ShowMessage(ApplicationTitleText, "Cannot write " + path + ": " + error.toStdString() + ".",
                               TMessageIcon::miError);
      // Complete stays false, and Files keeps only the paths written before this one.
      return result;
    }
    result.Files.push_back(path);
  }
  result.Complete = true;
  return result;
}

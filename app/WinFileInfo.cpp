#include "app/WinFileInfo.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

#include "settings/GlobalObject.h"
#include "widgets/ShortName.h"

namespace {

constexpr int WholeNameLength = 45;
constexpr int ShortNameLength = 40;

// Media libraries give 0 or -1 for a figure they do not know; neither is worth showing.
QString PositiveNumber(int64_t value) { return value > 0 ? QString::number(value) : QString(); }

QLineEdit* ReadOnlyBox(QWidget* parent) {
  auto* box = new QLineEdit(parent);
  box->setReadOnly(true);
  return box;
}

}  // namespace

QString ShortSourceName(const QString& name) { return ShortenedName(name, WholeNameLength, ShortNameLength); }

QString DurationText(int64_t durationUs) {
  const long long d = durationUs < 0 ? 0 : durationUs;
  return QString::asprintf("%lld.%.3lld", d / 1000000, d / 1000 % 1000) + QStringLiteral(" Second");
}

QString FrameRateText(int32_t num, int32_t den) {
  if (num <= 0 || den <= 0) return QString();
  QString text = QString::number(static_cast<double>(num) / den, 'f', 3);
  while (text.endsWith(QLatin1Char('0'))) text.chop(1);
  if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  return text;
}

QString TotalFrameText(int64_t durationUs, int32_t num, int32_t den) {
  if (durationUs <= 0 || num <= 0 || den <= 0) return QString();
  const long double frames = std::round(static_cast<long double>(durationUs) * num / den / 1e6L);
  return frames < 1e18L ? QString::number(static_cast<qint64>(frames)) : QString();
}

QString AudioFormatText(const std::string& report, int stream) {
  // The stream's own line, so a tag value that happens to hold "Audio: " is never read.
  const std::string start = "Stream #" + std::to_string(stream);
  for (size_t begin = 0; begin < report.size();) {
    size_t end = report.find('\n', begin);
    if (end == std::string::npos) end = report.size();
    const std::string_view line(report.data() + begin, end - begin);
    // "Stream #1" must not match the line of stream #10.
    const bool longerNumber =
        line.size() > start.size() && std::isdigit(static_cast<unsigned char>(line[start.size()]));
    if (line.starts_with(start) && !longerNumber) {
      const size_t audio = line.find("Audio: ");
      if (audio == std::string_view::npos) return QString();
      std::string_view format = line.substr(audio + 7);
      format = format.substr(0, format.find(','));
      // This library generation appends the container's codec tag, " (P[0][0][0] / 0x0050)";
      // the codec's name is what the box is for.
      const size_t tag = format.rfind(" / 0x");
      const size_t open = tag == std::string_view::npos ? tag : format.rfind(" (", tag);
      if (open != std::string_view::npos && format.ends_with(')')) format = format.substr(0, open);
      return QString::fromUtf8(format);
    }
    begin = end + 1;
  }
  return QString();
}

TfrmFileInfo::TfrmFileInfo(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("File infomation"));
  setFixedSize(420, 460);

  lblSourceName = new QLabel(this);
  lblSourceName->setMinimumWidth(270);
  lblFileLength = new QLabel(this);
  auto* file = new QFormLayout;
  file->addRow(QStringLiteral("File Name:"), lblSourceName);
  file->addRow(QStringLiteral("Duration:"), lblFileLength);

  auto* video = new QGroupBox(QStringLiteral("Video "), this);
  auto* videoRows = new QFormLayout(video);
  edtFormat = ReadOnlyBox(video);
  edtResloution = ReadOnlyBox(video);
  edtFrameRate = ReadOnlyBox(video);
  edtTotalFrame = ReadOnlyBox(video);
  edtBitRate = ReadOnlyBox(video);
  videoRows->addRow(QStringLiteral("Format:"), edtFormat);
  videoRows->addRow(QStringLiteral("Resloution:"), edtResloution);
  videoRows->addRow(QStringLiteral("Frame Rate:"), edtFrameRate);
  videoRows->addRow(QStringLiteral("Total Frame:"), edtTotalFrame);
  videoRows->addRow(QStringLiteral("Bit Rate:"), edtBitRate);

  auto* audio = new QGroupBox(QStringLiteral("Audio"), this);
  auto* audioRows = new QFormLayout(audio);
  edtAudioForamt = ReadOnlyBox(audio);
  edtSampleRate = ReadOnlyBox(audio);
  edtChannel = ReadOnlyBox(audio);
  edtAudioBitRate = ReadOnlyBox(audio);
  audioRows->addRow(QStringLiteral("Format:"), edtAudioForamt);
  audioRows->addRow(QStringLiteral("Sample Rate:"), edtSampleRate);
  audioRows->addRow(QStringLiteral("Channel:"), edtChannel);
  audioRows->addRow(QStringLiteral("Bit Rate:"), edtAudioBitRate);

  // One label width for both groups, so their boxes line up.
  int labelWidth = 0;
  for (QFormLayout* rows : {videoRows, audioRows})
    for (int row = 0; row < rows->rowCount(); ++row)
      labelWidth = std::max(labelWidth, rows->itemAt(row, QFormLayout::LabelRole)->widget()->sizeHint().width());
  for (QFormLayout* rows : {videoRows, audioRows})
    for (int row = 0; row < rows->rowCount(); ++row)
      rows->itemAt(row, QFormLayout::LabelRole)->widget()->setMinimumWidth(labelWidth);

  btn1 = new QPushButton(QStringLiteral("&Ok"), this);
  btn1->setDefault(true);
  connect(btn1, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btn1);
  buttons->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(file);
  layout->addWidget(video);
  layout->addWidget(audio);
  layout->addStretch(1);
  layout->addLayout(buttons);
}

void TfrmFileInfo::SetSourceFile(const std::string& path) { FSourceFile = path; }

void TfrmFileInfo::showEvent(QShowEvent* event) {
  // A spontaneous show is the window system restoring the dialog, not a new showing.
  if (!event->spontaneous()) FormShow();
  QDialog::showEvent(event);
}

void TfrmFileInfo::hideEvent(QHideEvent* event) {
  if (!event->spontaneous()) FormClose();
  QDialog::hideEvent(event);
}

void TfrmFileInfo::ClearBoxes() {
  lblSourceName->clear();
  lblSourceName->setToolTip(QString());
  lblFileLength->clear();
  for (QLineEdit* box : {edtFormat, edtResloution, edtFrameRate, edtTotalFrame, edtBitRate, edtAudioForamt,
                         edtSampleRate, edtChannel, edtAudioBitRate})
    box->clear();
}

void TfrmFileInfo::FormClose() {
  FFConverter.ClearTasks();
  FFConverter.AVProbe().Close();
}

void TfrmFileInfo::FormShow() {
  ClearBoxes();
  // Whatever an earlier showing held is let go before the file is read again.
  FormClose();
  if (FSourceFile.empty()) return;
  if (!FFConverter.LibrariesLoaded() && !FFConverter.LoadLibraries(MediaLibraryFolder())) return;
  const int task = FFConverter.AddTask(FSourceFile);
  TAVProbe* taskProbe = task >= 0 ? FFConverter.InputProbe(task, 0) : nullptr;
  TAVProbe& own = FFConverter.AVProbe();
  // A file that does not open, or has no picture, is not described at all.
  if (taskProbe == nullptr || !own.LoadFile(FSourceFile) || own.VideoStreamCount() <= 0) return;

  // The name without its folder, which a full path would crowd out; the tip has the path.
  const QString path = QString::fromStdString(FSourceFile);
  lblSourceName->setText(ShortSourceName(QFileInfo(path).fileName()));
  lblSourceName->setToolTip(path);
  TFileStreamInfo file;
  own.GetFileStreamInfo(file);
  lblFileLength->setText(DurationText(file.Duration));
  edtFormat->setText(QString::fromStdString(own.GetFormatName()));
  ShowVideo(own, *taskProbe, file.Duration);
  ShowAudio(own, *taskProbe);
}

void TfrmFileInfo::ShowVideo(TAVProbe& own, TAVProbe& task, int64_t fileDurationUs) {
  const int index = own.FirstVideoStream();
  TVideoStreamInfo info;
  if (!own.IsVideoStream(index) || !task.GetVideoStreamInfo(index, info)) return;
  if (info.Width > 0 && info.Height > 0)
    edtResloution->setText(QStringLiteral("%1x%2").arg(info.Width).arg(info.Height));
  edtBitRate->setText(PositiveNumber(info.BitRate));
  edtFrameRate->setText(FrameRateText(info.FrameRateNum, info.FrameRateDen));
  // The file's duration is the picture's only when nothing else plays in the file.
  const int64_t durationUs = info.DurationUs >= 0 || own.StreamCount() != 1 ? info.DurationUs : fileDurationUs;
  edtTotalFrame->setText(TotalFrameText(durationUs, info.FrameRateNum, info.FrameRateDen));
}

void TfrmFileInfo::ShowAudio(TAVProbe& own, TAVProbe& task) {
  const int index = own.FirstAudioStream();
  TAudioStreamInfo info;
  // No IsAudioStream(-1) for a silent file: it would log a bad stream index.
  if (index < 0 || !own.IsAudioStream(index) || !task.GetAudioStreamInfo(index, info)) return;
  edtAudioBitRate->setText(PositiveNumber(info.BitRate));
  edtSampleRate->setText(PositiveNumber(info.SampleRate));
  edtChannel->setText(PositiveNumber(info.Channels));
  edtAudioForamt->setText(AudioFormatText(own.GetFileInfoText(), index));
}

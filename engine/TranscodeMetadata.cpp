// What a file says about its content besides pictures and sound: the global tags (title,
// artist, album, ...), the streams' languages and the chapters, carried into the outputs.
#include <algorithm>
#include <cstring>

#include "engine/TranscodeRun.h"

namespace {

// Tags that describe the source's container or muxer, not the content; the output's muxer
// writes its own.
bool DescribesContainer(const char* key) {
  for (const char* name : {"major_brand", "minor_version", "compatible_brands", "encoder"})
    if (Lib.av_strcasecmp(key, name) == 0) return true;
  return false;
}

void CopyTags(const AVDictionary* from, AVDictionary** to) {
  const AVDictionaryEntry* tag = nullptr;
  // Tags set for the output itself ("metadata", "timestamp") are already there and win.
  while ((tag = Lib.av_dict_get(from, "", tag, AV_DICT_IGNORE_SUFFIX)))
    if (!DescribesContainer(tag->key)) Lib.av_dict_set(to, tag->key, tag->value, AV_DICT_DONT_OVERWRITE);
}

// Times of a damaged file may lie anywhere; shifting them must not overflow.
int64_t ShiftedTime(int64_t time, int64_t shift) {
  if (shift > 0 && time > INT64_MAX - shift) return INT64_MAX;
  if (shift < 0 && time < INT64_MIN - shift) return INT64_MIN;
  return time + shift;
}

// The file's own tags. Ogg keeps them with its streams, so an Ogg file without global tags
// gives its first audio stream's (else its first stream's).
const AVDictionary* ContentTags(const AVFormatContext* ctx) {
  if (Lib.av_dict_count(ctx->metadata) > 0 || ctx->nb_streams == 0 || std::strcmp(ctx->iformat->name, "ogg") != 0)
    return ctx->metadata;
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return ctx->streams[i]->metadata;
  return ctx->streams[0]->metadata;
}

// A stream without a language of the task's choosing speaks its source's.
void CopyLanguage(const AVStream* source, AVStream* target) {
  if (Lib.av_dict_get(target->metadata, "language", nullptr, 0)) return;
  if (const AVDictionaryEntry* language = Lib.av_dict_get(source->metadata, "language", nullptr, 0))
    Lib.av_dict_set(&target->metadata, "language", language->value, 0);
}

}  // namespace

// The input whose tags and chapters output `outputIndex` gets: the last metadata map naming
// the output chooses it (input -1: none), else the first input.
const TInputFile* TTranscodeRun::MetadataSource(int outputIndex) {
  int input = 0;
  for (const TMetadataMap& map : Options.MetadataMaps)
    if (map.OutputFile == outputIndex) input = map.InputFile;
  return input >= 0 && input < Task.InputCount() ? Task.Inputs[input].get() : nullptr;
}

void TTranscodeRun::CopyMetadata() {
  for (const TMetadataMap& map : Options.MetadataMaps) {
    if (map.OutputFile < 0 || map.OutputFile >= Task.OutputCount())
      throw EFFmpegError(Format("Invalid output file index %d map_meta_data(%d,%d)", map.OutputFile,
                                map.OutputFile, map.InputFile));
    if (map.InputFile < -1 || map.InputFile >= Task.InputCount())
      throw EFFmpegError(Format("Invalid input file index %d map_meta_data(%d,%d)", map.InputFile,
                                map.OutputFile, map.InputFile));
  }
  for (int f = 0; f < Task.OutputCount(); ++f) {
    TOutputFile& out = *Task.Outputs[f];
    if (const TInputFile* in = MetadataSource(f)) {
      CopyTags(ContentTags(in->Context.get()), &out.Context->metadata);
      CopyChapters(*in, out);
    }
    for (auto& os : out.Streams) CopyLanguage(os->Source->Stream, os->Stream);
  }
}

// The chapters move with the timeline: the input's offset and the output's start shift them,
// and they are cut to the span the output keeps. Muxers that cannot store chapters ignore them.
void TTranscodeRun::CopyChapters(const TInputFile& in, TOutputFile& out) {
  AVFormatContext* oc = out.Context.get();
  const int64_t shiftUs = in.TimeOffset - out.Settings.StartTime;
  for (unsigned i = 0; i < in.Context->nb_chapters; ++i) {
    const AVChapter* source = in.Context->chapters[i];
    const int64_t shift = Lib.av_rescale_q(shiftUs, AV_TIME_BASE_Q, source->time_base);
    const int64_t limit = out.Settings.RecordingTime == INT64_MAX
                              ? INT64_MAX
                              : Lib.av_rescale_q(out.Settings.RecordingTime, AV_TIME_BASE_Q, source->time_base);
    const int64_t start = ShiftedTime(source->start, shift), end = ShiftedTime(source->end, shift);
    if (end <= 0 || start >= limit) continue;
    // avformat_free_context frees the chapters, so they come from the library's allocator.
    auto* chapter = static_cast<AVChapter*>(Lib.av_mallocz(sizeof(AVChapter)));
    if (!chapter) throw EFFmpegError("Out of memory");
    chapter->id = source->id;
    chapter->time_base = source->time_base;
    chapter->start = std::max<int64_t>(start, 0);
    chapter->end = std::min(end, limit);
    if (Lib.av_dict_copy(&chapter->metadata, source->metadata, 0) < 0 ||
        Lib.av_dynarray_add_nofree(&oc->chapters, reinterpret_cast<int*>(&oc->nb_chapters), chapter) < 0) {
      Lib.av_dict_free(&chapter->metadata);
      Lib.av_free(chapter);
      throw EFFmpegError("Out of memory");
    }
  }
}

// Which input stream feeds each output stream.
#include "engine/TranscodeRun.h"

// Tries each input in turn: first its best stream of the output's kind, then its other streams in
// index order. The first stream of that kind that is not discarded and feeds no output yet is
// taken. In join mode only the first input is searched, because MapStreams has discarded the
// others.
TInputStream* TTranscodeRun::FindSource(TOutputStream& os, int outputIndex) {
  (void)outputIndex;
  // The best stream of the kind among the unused ones; in join mode the first input's.
  for (auto& in : Task.Inputs) {
    const int best = Lib.av_find_best_stream(in->Context.get(), os.Type, -1, -1, nullptr, 0);
    std::vector<int> order;
    if (best >= 0) order.push_back(best);
    for (int i = 0; i < static_cast<int>(in->Streams.size()); ++i)
      if (i != best) order.push_back(i);
    for (int i : order) {
      TInputStream& s = in->Streams[i];
      if (s.Stream->codecpar->codec_type == os.Type && s.Stream->discard != AVDISCARD_ALL && s.Outputs.empty())
        return &s;
    }
    if (Task.JoinMode) break;
  }
  // None unused: share the last one of the kind.
  TInputStream* last = nullptr;
  for (auto& in : Task.Inputs) {
    for (TInputStream& s : in->Streams)
      if (s.Stream->codecpar->codec_type == os.Type && s.Stream->discard != AVDISCARD_ALL) last = &s;
    if (Task.JoinMode) break;
  }
  return last;
}

// Checks an explicit map against the input's bounds and against the output's kind. fileIndex and
// streamIndex serve only to name the output in the error text.
TInputStream* TTranscodeRun::MappedSource(const TStreamMap& map, AVMediaType type, int fileIndex, int streamIndex) {
  if (map.File < 0 || map.File >= Task.InputCount() || map.Stream < 0 ||
      map.Stream >= static_cast<int>(Task.Inputs[map.File]->Streams.size()))
    throw EFFmpegError(Format("Could not find input stream #%d.%d", map.File, map.Stream));
  TInputStream& s = Task.Inputs[map.File]->Streams[map.Stream];
  if (s.Stream->codecpar->codec_type != type)
    throw EFFmpegError(Format("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)", map.File,
                              map.Stream, KindName(s.Stream->codecpar->codec_type), fileIndex, streamIndex,
                              KindName(type)));
  return &s;
}

void TTranscodeRun::MapStreams() {
  const auto all = AllOutputStreams();
  // Join mode reads the first input first; the others wait their turn.
  if (Task.JoinMode)
    for (int i = 1; i < Task.InputCount(); ++i)
      for (TInputStream& s : Task.Inputs[i]->Streams) s.Stream->discard = AVDISCARD_ALL;
  // With maps given there must be exactly one per output stream; `next` consumes them in output
  // order, file by file.
  if (!Options.StreamMaps.empty() && Options.StreamMaps.size() != all.size())
    throw EFFmpegError("Number of stream maps must match number of output streams");
  size_t next = 0;
  for (int f = 0; f < Task.OutputCount(); ++f) {
    TOutputFile& out = *Task.Outputs[f];
    if (out.Streams.empty()) throw EFFmpegError(Format("Output file #%d does not contain any stream", f));
    for (auto& os : out.Streams) {
      const int index = os->Stream->index;
      os->Source = Options.StreamMaps.empty() ? FindSource(*os, f)
                                              : MappedSource(Options.StreamMaps[next++], os->Type, f, index);
      if (!os->Source)
        throw EFFmpegError(Format("Could not find input stream matching output stream #%d.%d (%s)", f, index,
                                  KindName(os->Type)));
      // Registering the output keeps the source stream. A source is marked for decoding unless the
      // output copies it.
      os->Source->Outputs.push_back(os.get());
      os->Source->Discard = false;
      if (!os->Copy) os->Source->DecodingNeeded = true;
    }
  }
  // Any stream still marked Discard after mapping is skipped by the demuxer.
  for (auto& in : Task.Inputs)
    for (TInputStream& s : in->Streams)
      if (s.Discard) s.Stream->discard = AVDISCARD_ALL;
}

// Must follow MapStreams, because each output's Source is dereferenced here.
void TTranscodeRun::LogMapping() {
  Log(llVerbose, "Stream mapping:");
  for (int f = 0; f < Task.OutputCount(); ++f)
    for (auto& os : Task.Outputs[f]->Streams)
      Log(llVerbose, Format("  Stream #%d.%d -> #%d.%d (%s)", os->Source->FileIndex, os->Source->Stream->index, f,
                            os->Stream->index, os->Copy ? "copy" : os->Codec->name));
}

// Join mode: the inputs one after the other, continuing the same output streams.
#include <algorithm>

#include "engine/TranscodeRun.h"

// Join mode: the current input has ended; the next one continues the same output streams
// where this one stopped.
void TTranscodeRun::NextJoinedInput() {
  TInputFile& done = *Task.Inputs[JoinIndex];
  done.Eof = true;
  for (TInputStream& s : done.Streams)
    if (s.DecodingNeeded && !s.DecoderFlushed) {
      s.DecoderFlushed = true;
      Decode(s, nullptr);
    }
  // The next input starts where the streams' last frames ended, and the stages must no
  // longer be using the sources about to change. After a stop the loop ends anyway.
  SyncStages();
  if (Task.StopRequested) return;
  if (++JoinIndex >= Task.InputCount()) return;
  TInputFile& next = *Task.Inputs[JoinIndex];
  int64_t end = 0;
  for (TOutputStream* os : AllOutputStreams()) end = std::max(end, os->SentEnd);
  const int64_t start = next.Context->start_time != AV_NOPTS_VALUE ? next.Context->start_time : 0;
  next.TimeOffset = end - start;
  for (TOutputStream* os : AllOutputStreams()) {
    TInputStream* source = FindJoinSource(next, os->Type);
    if (!source) continue;
    std::erase(os->Source->Outputs, os);
    os->Source = source;
    source->Outputs.push_back(os);
    source->Discard = false;
    if (!os->Copy) {
      source->DecodingNeeded = true;
      OpenDecoder(*source);
    }
  }
  for (TInputStream& s : next.Streams) s.Stream->discard = s.Discard ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
}

TInputStream* TTranscodeRun::FindJoinSource(TInputFile& in, AVMediaType type) {
  const int best = Lib.av_find_best_stream(in.Context.get(), type, -1, -1, nullptr, 0);
  return best >= 0 ? &in.Streams[best] : nullptr;
}

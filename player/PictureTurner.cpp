/*
 * Turns decoded pictures with a libavfilter graph: a buffer source, the rotation filters for the
 * angle, and a buffer sink. Turn rebuilds the graph whenever the frame size or pixel format
 * changes, pushes the frame through, pulls the result into a reused frame, and moves it into the
 * caller's frame.
 */
#include "player/PictureTurner.h"

#include "media/FFUtils.h"
#include "media/Rotation.h"

bool TPictureTurner::Build(const AVFrame* frame) {
  Graph.reset(Lib.avfilter_graph_alloc());
  if (!Graph) return false;
  Graph->nb_threads = 1;
  // A sample aspect ratio of 0 means unknown, and it is then taken as 1/1.
  const AVRational sar = frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : AVRational{1, 1};
  const std::string args = Format("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", frame->width,
                                  frame->height, frame->format, AV_TIME_BASE, sar.num, sar.den);
  if (Lib.avfilter_graph_create_filter(&Source, Lib.avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr,
                                       Graph.get()) < 0 ||
      Lib.avfilter_graph_create_filter(&Sink, Lib.avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                       Graph.get()) < 0)
    return false;
  TFilterInOut outputs(Lib.avfilter_inout_alloc()), inputs(Lib.avfilter_inout_alloc());
  if (!outputs || !inputs) return false;
  // "in" and "out" name the source's output and the sink's input, which the parsed filter chain
  // connects to.
  outputs->name = Lib.av_strdup("in");
  outputs->filter_ctx = Source;
  inputs->name = Lib.av_strdup("out");
  inputs->filter_ctx = Sink;
  AVFilterInOut* in = inputs.release();
  AVFilterInOut* out = outputs.release();
  // Parsing takes over the lists it uses; whatever it leaves is freed just after.
  const int parsed = Lib.avfilter_graph_parse_ptr(Graph.get(), RotationFilters(Degrees).c_str(), &in, &out, nullptr);
  Lib.avfilter_inout_free(&in);
  Lib.avfilter_inout_free(&out);
  if (parsed < 0 || Lib.avfilter_graph_config(Graph.get(), nullptr) < 0) return false;
  // The size and format are recorded only after the graph is configured, so a failed build is
  // retried on the next frame.
  Width = frame->width;
  Height = frame->height;
  PixelFormat = frame->format;
  return true;
}

bool TPictureTurner::Turn(AVFrame* frame) {
  if (Degrees == 0) return true;
  if ((frame->width != Width || frame->height != Height || frame->format != PixelFormat || !Graph) && !Build(frame)) {
    // The graph is dropped, so the next frame tries a new build.
    Graph.reset();
    return false;
  }
  if (!Turned) Turned.reset(Lib.av_frame_alloc());
  if (!Turned) return false;
  // KEEP_REF leaves the caller's frame untouched, so it is still the original picture when
  // filtering fails.
  if (Lib.av_buffersrc_add_frame_flags(Source, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
      Lib.av_buffersink_get_frame(Sink, Turned.get()) < 0)
    return false;
  // The filters keep the presentation time; the decoder's own guesses go along.
  Turned->best_effort_timestamp = frame->best_effort_timestamp;
  Turned->pkt_dts = frame->pkt_dts;
  // After the move, `frame` holds the turned picture and Turned is empty, ready for the next call.
  Lib.av_frame_unref(frame);
  Lib.av_frame_move_ref(frame, Turned.get());
  return true;
}

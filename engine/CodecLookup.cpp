/*
 * Turns codec names into codecs, rejecting unknown names, codecs of the wrong media type and
 * experimental ones the strictness forbids, with messages meant for the user. For stream copying
 * it asks the muxer guessed from the output name whether the source's first video or audio stream
 * fits, and phrases the refusal from a readable codec name and a container name with its article.
 * KeyFrameAtOrBefore opens the file on its own, apart from any probe, to find where a copied
 * picture can start. Every library call goes through the Lib entry table.
 */
#include "engine/CodecLookup.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/GenerationBridge.h"
#include "media/EngineError.h"
#include "media/FFUtils.h"
#include "media/FFmpegEntryPoints.h"
#include "media/FFmpegRAII.h"
#include "probe/AVProbe.h"

// The name goes through the bridge first; the unknown and wrong-type messages quote the name as
// given, while the experimental one quotes the codec's own name.
const AVCodec* FindCodecByName(const std::string& name, AVMediaType type, bool encoder, int strictness,
                               std::string* note) {
  const char* kind = encoder ? "encoder" : "decoder";
  const std::string bridged = BridgeCodecName(name, encoder, strictness, note);
  const AVCodec* codec = encoder ? Lib.avcodec_find_encoder_by_name(bridged.c_str())
                                 : Lib.avcodec_find_decoder_by_name(bridged.c_str());
  if (!codec) throw EFFmpegError(Format("Unknown %s '%s'", kind, name.c_str()));
  if (codec->type != type) throw EFFmpegError(Format("Invalid %s type '%s'", kind, name.c_str()));
  // FF_COMPLIANCE_EXPERIMENTAL is the lowest usual level (-2); only a strictness at or below it
  // lets an experimental codec through.
  if ((codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) && strictness > FF_COMPLIANCE_EXPERIMENTAL) {
    std::string text = Format("%s '%s' is experimental and might produce bad results.\r\n"
                              "Add '-strict experimental' if you want to use it.",
                              kind, codec->name);
    void* it = nullptr;
    // The first codec with the same id, the same side and no experimental flag is offered; when
    // none exists the message keeps only the strict hint.
    while (const AVCodec* c = Lib.av_codec_iterate(&it)) {
      const bool sameSide = encoder ? Lib.av_codec_is_encoder(c) : Lib.av_codec_is_decoder(c);
      if (c->id == codec->id && sameSide && !(c->capabilities & AV_CODEC_CAP_EXPERIMENTAL)) {
        text += Format("\r\nOr use the non experimental %s '%s'.", kind, c->name);
        break;
      }
    }
    throw EFFmpegError(text);
  }
  return codec;
}

namespace {

std::string UpperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// "an FLV file", "a WEBM file": the article as the name is spoken, letter by letter for the
// short names and as a word for the few that are said as one.
std::string WithArticle(const std::string& name) {
  static const char* const words[] = {"MOV", "WEBM", "WAV", "MPEG", "MPG", "OGG", "OPUS"};
  const bool word = std::any_of(std::begin(words), std::end(words), [&](const char* w) { return name == w; });
  const char first = name.empty() ? 'X' : name.front();
  // Letter names that begin with a vowel sound (A, E, F, H, I, L, M, N, O, R, S, X) take "an":
  // "FLV" and "MP4" give "an", "MOV" as a word gives "a MOV", "OGG" gives "an OGG". An empty name
  // reads as 'X' and gives "an ".
  const bool vowelSound = word ? std::strchr("AEIOU", first) != nullptr : std::strchr("AEFHILMNORSX", first) != nullptr;
  return (vowelSound ? "an " : "a ") + name;
}

}  // namespace

std::string ReadableCodecName(AVCodecID id) {
  static const std::pair<AVCodecID, const char*> names[] = {
      {AV_CODEC_ID_H264, "H.264"},   {AV_CODEC_ID_HEVC, "HEVC"},       {AV_CODEC_ID_VP8, "VP8"},
      {AV_CODEC_ID_VP9, "VP9"},      {AV_CODEC_ID_AV1, "AV1"},         {AV_CODEC_ID_MPEG4, "MPEG-4 Part 2"},
      {AV_CODEC_ID_MPEG2VIDEO, "MPEG-2"}, {AV_CODEC_ID_MPEG1VIDEO, "MPEG-1"}, {AV_CODEC_ID_AAC, "AAC"},
      {AV_CODEC_ID_OPUS, "Opus"},    {AV_CODEC_ID_MP3, "MP3"},         {AV_CODEC_ID_FLAC, "FLAC"},
      {AV_CODEC_ID_VORBIS, "Vorbis"}, {AV_CODEC_ID_AC3, "AC-3"},       {AV_CODEC_ID_EAC3, "E-AC-3"},
  };
  // The table wins; for other ids the descriptor's long name is cut before the first " / " or "
  // (", whichever comes first, both absent keeping it whole.
  for (const auto& [codec, name] : names)
    if (codec == id) return name;
  const AVCodecDescriptor* d = Lib.avcodec_descriptor_get(id);
  if (!d) return "an unknown codec";
  std::string text = d->long_name ? d->long_name : "";
  text = text.substr(0, std::min(text.find(" / "), text.find(" (")));
  // A cut that leaves nothing, as with a missing long name, falls back to the upper-cased short
  // name.
  return text.empty() ? UpperCase(d->name) : text;
}

std::string ContainerDisplayName(const AVOutputFormat* format, const std::string& fileName) {
  const size_t slash = fileName.find_last_of('/');
  const size_t dot = fileName.find_last_of('.');
  // Only an extension after the last slash and not ending the name counts: "out.flv" gives "FLV",
  // while "dir.v/out" falls back to the muxer name cut at its first comma and upper-cased.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot + 1 < fileName.size())
    return UpperCase(fileName.substr(dot + 1));
  return format && format->name ? UpperCase(std::string(format->name).substr(0, std::string(format->name).find(','))) : "";
}

std::string StreamCopyFitProblem(AVCodecID id, const AVOutputFormat* format, const std::string& fileName) {
  if (!format || id == AV_CODEC_ID_NONE) return {};
  // The query returns 1 when the muxer takes the codec, 0 when it does not, and a negative value
  // when the muxer cannot tell; 0 is reported with no fallback.
  const int answer = Lib.avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL);
  bool fits = answer == 1;
  if (answer < 0) {
    // The muxer keeps no list: only what it writes by default is sure to be welcome.
    const AVMediaType type = Lib.avcodec_descriptor_get(id) ? Lib.avcodec_descriptor_get(id)->type : AVMEDIA_TYPE_UNKNOWN;
    // A codec without a descriptor has unknown type, matches no default and is reported.
    fits = (type == AVMEDIA_TYPE_VIDEO && format->video_codec == id) ||
           (type == AVMEDIA_TYPE_AUDIO && format->audio_codec == id) ||
           (type == AVMEDIA_TYPE_SUBTITLE && format->subtitle_codec == id);
  }
  if (fits) return {};
  return ReadableCodecName(id) + " cannot be kept in " + WithArticle(ContainerDisplayName(format, fileName)) +
         " file; choose an encoder";
}

namespace {

// Only video and audio have a first stream here; any other type gives null, so
// SourceCopyFitProblem reports nothing for it.
const AVStream* FirstStreamOf(TCustomAVProbe& probe, AVMediaType type) {
  const AVFormatContext* ctx = probe.FormatContext();
  if (!ctx) return nullptr;
  const int index = type == AVMEDIA_TYPE_VIDEO ? probe.FirstVideoStream()
                    : type == AVMEDIA_TYPE_AUDIO ? probe.FirstAudioStream()
                                                 : -1;
  return index >= 0 && static_cast<unsigned>(index) < ctx->nb_streams ? ctx->streams[index] : nullptr;
}

}  // namespace

std::string SourceCopyFitProblem(TCustomAVProbe& probe, AVMediaType type, const std::string& outputFile,
                                 const std::string& formatName) {
  const AVStream* stream = FirstStreamOf(probe, type);
  if (!stream) return {};
  const AVOutputFormat* format =
      Lib.av_guess_format(formatName.empty() ? nullptr : formatName.c_str(), outputFile.c_str(), nullptr);
  return StreamCopyFitProblem(stream->codecpar->codec_id, format, outputFile);
}

std::string SourceCodecName(TCustomAVProbe& probe, AVMediaType type) {
  const AVStream* stream = FirstStreamOf(probe, type);
  return stream ? Lib.avcodec_get_name(stream->codecpar->codec_id) : "";
}

int64_t KeyFrameAtOrBefore(const std::string& fileName, int64_t time) {
  AVFormatContext* raw = nullptr;
  // A time of zero or less is returned at once without opening the file; every later failure also
  // returns `time` unchanged.
  if (time <= 0 || Lib.avformat_open_input(&raw, fileName.c_str(), nullptr, nullptr) < 0) return time;
  TInputFormat ctx(raw);
  if (Lib.avformat_find_stream_info(ctx.get(), nullptr) < 0) return time;
  const int video = Lib.av_find_best_stream(ctx.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) return time;
  // `time` counts from the file's start, so the seek adds start_time: a start of 1,400,000 µs and
  // a time of 5,000,000 seek to 6,400,000.
  const int64_t start = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
  // The same seek the converter makes for "ss": backwards to the key frame at or before it.
  if (Lib.avformat_seek_file(ctx.get(), -1, INT64_MIN, start + time, start + time, 0) < 0) return time;
  TPacket pkt(Lib.av_packet_alloc());
  if (!pkt) return time;
  const AVStream* stream = ctx->streams[video];
  // A few hundred packets reach the next key frame of any sane file; beyond that the file
  // cannot tell.
  for (int read = 0; read < 2000 && Lib.av_read_frame(ctx.get(), pkt.get()) >= 0; ++read) {
    const bool found = pkt->stream_index == video && (pkt->flags & AV_PKT_FLAG_KEY) && pkt->pts != AV_NOPTS_VALUE;
    const int64_t pts = pkt->pts;
    // The packet is released before the test so every packet read is freed, key frame or not.
    Lib.av_packet_unref(pkt.get());
    if (!found) continue;
    // The key frame's pts goes to microseconds and loses the start offset; the clamp turns a key
    // frame past `time` into `time` and one before the start into 0. A key frame at 1 s in a file
    // starting at 0, asked for 1.5 s, gives 1,000,000.
    const int64_t at = Lib.av_rescale_q(pts, stream->time_base, AV_TIME_BASE_Q) - start;
    return std::clamp<int64_t>(at, 0, time);
  }
  // Reached when reading fails or 2000 packets pass without a video key frame.
  return time;
}

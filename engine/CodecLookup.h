// Finds the encoder or decoder a stream asks for by name, after the generation bridge.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// `name` as the option language has it ("libfaac", "vorbis", "3gp", ...). Raises EFFmpegError
// with the user's text when the name is unknown, names a codec of another media type, or an
// experimental one that `strictness` (the "strict" option; FF_COMPLIANCE_*) does not allow.
// `note` receives the bridge's log line when the name was replaced.
const AVCodec* FindCodecByName(const std::string& name, AVMediaType type, bool encoder,
                               int strictness = FF_COMPLIANCE_NORMAL, std::string* note = nullptr);

// ---- Keeping a stream as it is ("copy") ---------------------------------------------------

class TCustomAVProbe;

// A codec's name as users know it: "H.264", "HEVC", "AAC", "Opus"; the library's own long
// name (without its explanations) for the codecs this list leaves out.
std::string ReadableCodecName(AVCodecID id);
// The container of `fileName` as messages name it: the file's extension upper-cased ("FLV",
// "MKV"), else the muxer's short name upper-cased.
std::string ContainerDisplayName(const AVOutputFormat* format, const std::string& fileName);
// Why a stream of codec `id` cannot be copied into `fileName` written by `format`, in the
// words the user sees ("H.264 cannot be kept in an FLV file; choose an encoder"); empty when
// the muxer takes it. A muxer that cannot tell takes only its own default codecs.
std::string StreamCopyFitProblem(AVCodecID id, const AVOutputFormat* format, const std::string& fileName);
// The same for the first stream of `type` of the file open in `probe`, written to
// `outputFile` by the muxer `formatName` (empty: the one the file name suggests). Empty when it
// fits or the file has no such stream.
std::string SourceCopyFitProblem(TCustomAVProbe& probe, AVMediaType type, const std::string& outputFile,
                                 const std::string& formatName);
// The codec short name ("h264", "hevc") of the first stream of `type` in `probe`; empty when none.
std::string SourceCodecName(TCustomAVProbe& probe, AVMediaType type);
// The time (µs from the start of the file, as "ss" counts it) of the key frame of the first
// video stream at or before `time`: where a copied picture can begin. `time` itself when the
// file cannot tell. Opens the file on its own; the libraries are loaded.
int64_t KeyFrameAtOrBefore(const std::string& fileName, int64_t time);

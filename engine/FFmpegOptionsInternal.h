// What the parts of the option language share: FFmpegOptions.cpp (the option table and the
// task's settings), FFmpegOptionsValues.cpp (reading values), FFmpegOptionsLibrary.cpp
// (library options), FFmpegOptionsTargets.cpp (disc targets), FFmpegOptionsPresets.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/FFmpegOptions.h"
#include "media/FFmpegLogger.h"

namespace FFmpegOptionsDetail {

void Log(const TFFmpegOptions& task, TLogLevel level, const std::string& text);

// The settings of the stream kind 'v', 'a' or 's'.
TStreamKindOptions& Kind(TFFmpegOptions& task, char letter);

// ---- values; a value that does not parse raises EFFmpegError with the user's text --------

int ParseInt(const std::string& value);
int64_t ParseInt64(const std::string& value);
double ParseDouble(const std::string& value);
bool ParseBool(const std::string& value);
// A duration, or a date when `duration` is false, in µs; `option` names it in the error.
int64_t ParseTime(const std::string& option, const std::string& value, bool duration);

// ---- options whose value is more than one number -----------------------------------------

void SetFrameSize(TFFmpegOptions& task, const std::string& value);
void SetFrameRate(TFFmpegOptions& task, const std::string& value);
void SetAspect(TFFmpegOptions& task, const std::string& value);
void SetPixelFormat(TFFmpegOptions& task, const std::string& value);
void SetSampleFormat(TFFmpegOptions& task, const std::string& value);
// "croptop" .. "cropright". `label` is the part of the old deprecation note after "Crop".
void SetCrop(TFFmpegOptions& task, const std::string& value, int TFileOptions::*amount, bool vertical,
             const char* label);
void SetCodec(TFFmpegOptions& task, char letter, const std::string& value);
void SetTag(TFFmpegOptions& task, char letter, const std::string& value);
void SetMatrix(std::vector<uint16_t>& matrix, const std::string& value);
void SetStreamId(TFFmpegOptions& task, const std::string& name, const std::string& value);
void SetItsScale(TFFmpegOptions& task, const std::string& value);
void AddBitstreamFilter(TFFmpegOptions& task, char letter, const std::string& value);
void AddMap(TFFmpegOptions& task, const std::string& value);
void AddMetadataMap(TFFmpegOptions& task, const std::string& value);

// "target": "vcd", "pal-dvd", "ntsc-svcd", ...
void SetTargetOption(TFFmpegOptions& task, const std::string& value);

}  // namespace FFmpegOptionsDetail

// Turns one job, the current output format and what the probe found in the source into the
// converter's option records.
#pragma once

#include <stdexcept>
#include <string>

#include "conversion/run/JobRecord.h"
#include "conversion/run/RunPrompts.h"
#include "engine/FFConverter.h"
#include "probe/AVProbe.h"
#include "profiles/model/ProfileStore.h"
#include "settings/SettingsStore.h"

// The format's values cannot make a conversion: a stored value that must be a whole number is
// not one ("'abc' is not a valid integer value"), a value is beyond what the encoder takes
// ("The frame rate 1000000000 of the format is out of range (1 to 240)"), the crop leaves no
// picture, or the format store cannot say what a video format's encoder is. The text names
// the setting and its value. The run does not catch it: the run is abandoned and the message
// shown.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Why the job cannot be converted while the format keeps a stream as it is ("copy (no
// re-encoding)"): the source's codec does not fit the container ("H.264 cannot be kept in an
// FLV file; choose an encoder"), or the job or the format asks a change of a copied stream
// (a crop, colour adjustments, watermarks, another frame size or rate, a volume). Empty when
// nothing stands in the way, and for a format that copies nothing. `probe` is open on the
// job's source; `outputFile` is the output's name (its extension tells the container when the
// format does not name it).
std::string StreamCopyProblem(const TlvFilesRecord& job, int formatCode, TCustomAVProbe& probe,
                              const std::string& outputFile, const TSettingsStore& settings,
                              const TFormatStore& formats);

// Fills `output` (already reset, with FileName and the job's crop margins set) and, for an
// audio-only format, `input`, from the "formatInfo" + `formatCode` sections of `settings` and
// `formats`. A video format always gets its video: when `formats` is a copy that lacks the
// format or its video encoder, the shipped store's section is read instead, and a user
// section without a video encoder takes the format's default; both with a warning through
// `prompts`. May ask the frame-size question through `prompts`. `probe` is open on the job's
// source; the libraries are loaded.
void BuildOutputOptions(const TlvFilesRecord& job, int formatCode, TOutputOptions& output, TCustomAVProbe& probe,
                        TInputOptions& input, const TSettingsStore& settings, const TFormatStore& formats,
                        const TRunPrompts& prompts = {});

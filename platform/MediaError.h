#pragma once
// Error codes of the media-file layer and their readable texts.
// Every operation of the layer answers 0 on success or a negative code: either one of the layer's own
// (below) or one passed on from FFmpeg, which are AVERROR values (errno codes negated, or FFmpeg's
// own tags). The players put the code into their messages; MediaErrorText gives a sentence for it.
// FFmpeg prints diagnostics to stderr by default; the layer silences them on its first use unless a
// developer asked for them with MediaSetFfmpegLogging. All functions: any thread.

#include <cstdint>
#include <string>

// The layer's own codes, in a range of their own (0xCD4D0001...) so that they never meet an AVERROR.
enum TMediaError : int32_t {
  kMediaErrorBadArgument = -0x32B2FFFF,  // a negative position or count, or a missing output
  kMediaErrorNotWave,                    // the file is no RIFF WAVE file
  kMediaErrorTruncated,                  // the file ends before its format or its data begin
  kMediaErrorBadFormat,                  // a format record that no stream can have
  kMediaErrorNoStream,                   // the file has no stream of the asked kind
  kMediaErrorBufferTooSmall,             // the buffer cannot take one whole block
  kMediaErrorReadFailed,                 // the operating system failed a read
  kMediaErrorNoDecoder,                  // no decoder for the format tag
  kMediaErrorBadBlockAlign,              // a block size that cannot belong to the format
  kMediaErrorNotAFile,                   // the name is no regular file (a device, a FIFO)
};

// A sentence describing `code` (ours, an AVERROR or an errno negated).
std::string MediaErrorText(int32_t code);

// Lets FFmpeg's diagnostics through to stderr (true) or keeps them quiet (false, the default).
void MediaSetFfmpegLogging(bool enabled);

// Quiets FFmpeg's diagnostics once, unless a developer turned them on before. Called by every
// entry point of the layer that reaches FFmpeg.
void MediaPrepareFfmpeg();

/*
 * Turns the layer's error codes into sentences and sets how much FFmpeg logs. MediaErrorText
 * answers the layer's own enumerators with fixed texts and passes any other code to av_strerror.
 * MediaSetFfmpegLogging records that a choice was made before it sets the level.
 * MediaPrepareFfmpeg acts only on its first call, and quiets the log only if no choice came first.
 * A choice made later still wins, since it sets the level directly.
 */
#include "platform/MediaError.h"

#include <atomic>
#include <mutex>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace {

// Set once a developer chose; MediaPrepareFfmpeg then leaves the level alone.
std::atomic<bool> gLoggingChosen{false};
std::once_flag gQuietOnce;

}  // namespace

std::string MediaErrorText(int32_t code) {
  switch (static_cast<TMediaError>(code)) {
    case kMediaErrorBadArgument:
      return "Invalid argument to a media-file operation";
    case kMediaErrorNotWave:
      return "The file is not a RIFF WAVE file";
    case kMediaErrorTruncated:
      return "The file ends before its format or its sound data";
    case kMediaErrorBadFormat:
      return "The file's format record is invalid";
    case kMediaErrorNoStream:
      return "The file has no stream of the requested kind";
    case kMediaErrorBufferTooSmall:
      return "The buffer cannot hold one block of the stream";
    case kMediaErrorReadFailed:
      return "Reading the file failed";
    case kMediaErrorNoDecoder:
      return "No decoder for the stream's format";
    case kMediaErrorBadBlockAlign:
      return "The stream's block size does not fit its format";
    case kMediaErrorNotAFile:
      return "The name is not a regular file";
  }
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // av_strerror answers negative when it has no description for the code, so the bare number is
  // shown instead.
  if (av_strerror(code, text, sizeof text) < 0) return "Media error " + std::to_string(code);
  return text;
}

void MediaSetFfmpegLogging(bool enabled) {
  gLoggingChosen.store(true, std::memory_order_relaxed);
  av_log_set_level(enabled ? AV_LOG_INFO : AV_LOG_QUIET);
}

void MediaPrepareFfmpeg() {
  std::call_once(gQuietOnce, [] {
    if (!gLoggingChosen.load(std::memory_order_relaxed)) av_log_set_level(AV_LOG_QUIET);
  });
}

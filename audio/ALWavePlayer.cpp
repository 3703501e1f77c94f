#include "audio/ALWavePlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/Exceptions.h"

namespace {

// a × b / c rounded to the nearest integer (halves away from zero); -1 when c is 0 or the result
// leaves the 32-bit range.
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  const int64_t product = int64_t{a} * b;
  const int64_t divisor = c;
  const int64_t magnitude = (std::abs(product) + std::abs(divisor) / 2) / std::abs(divisor);
  const int64_t result = (product < 0) != (divisor < 0) ? -magnitude : magnitude;
  if (result < std::numeric_limits<int32_t>::min() || result > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(result);
}

std::string WithFileName(const char* text, const std::string& fileName) {
  // The texts are "Can't open ... : %s ." with the name in place of %s.
  std::string message = text;
  message.replace(message.find("%s"), 2, fileName);
  return message;
}

// Reads of compressed blocks that yield no sample, tried for one request before it is left to the next.
constexpr int kMaxFruitlessReads = 64;

constexpr const char* kCantOpenFile = "Can't open file : %s .";
constexpr const char* kCantOpenStream = "Can't open stream : %s .";

}  // namespace

TALWavePlayer::TALWavePlayer(TLockComponent* owner) : TALCommonPlayer(owner) {}

TALWavePlayer::~TALWavePlayer() {
  // Free has stopped the stream already; a tick must never reach this player's members while they go.
  DestroyTimer();
}

void TALWavePlayer::SetOnCaptionText(TSLTextEvent value) {
  auto section = GetLock().WriteLock();
  FOnCaptionText = std::move(value);
}

void TALWavePlayer::SetOnError(TSLErrorEvent value) {
  auto section = GetLock().WriteLock();
  FOnError = std::move(value);
}

void TALWavePlayer::RaiseError(const std::string& ErrorText, int32_t ErrorCode) {
  const TSLErrorEvent onError = FOnError;
  ReportSLError(*this, onError, ErrorText, static_cast<uint32_t>(ErrorCode));
}

bool TALWavePlayer::TakePcmFormat(const TALWaveFormatEx& header) {
  TALWaveFormatExtensible format{};
  if (header.wFormatTag == kWaveFormatExtensible) {
    std::memcpy(&format, lpFormat.data(), sizeof format);
  } else {
    format = ExtensibleFromWaveFormatEx(header);
  }
  uint16_t& bits = format.Format.wBitsPerSample;
  bits = static_cast<uint16_t>(ContainerBits(bits));
  // The engine's buffers hold 8- to 32-bit containers, and every read writes whole blocks into them:
  // a block must be exactly one container per channel.
  if (format.Format.nChannels == 0 || format.Format.nSamplesPerSec == 0 || bits < 8 || bits > 32 ||
      format.Format.nBlockAlign != format.Format.nChannels * (bits / 8))
    return false;
  uint16_t& valid = format.Samples.wValidBitsPerSample;
  if (ContainerBits(valid) != bits) valid = bits;
  FWaveFormat = format;
  return true;
}

void TALWavePlayer::OpenFile() {
  auto section = GetLock().WriteLock();
  if (!section.Locked() || FOpened) return;
  FExtractPosition = 0;
  FFirstRequest = true;
  if (FFileName.empty()) return;

  std::unique_ptr<TMediaFile> file;
  int32_t error = MediaFileOpen(FFileName, file);
  if (error != 0) {
    RaiseError(WithFileName(kCantOpenFile, FFileName), error);
    return;
  }
  std::unique_ptr<TMediaStream> audio;
  error = file->GetStream(TMediaStreamType::Audio, 0, audio);
  if (error == 0) {
    const TMediaStreamInfo& info = audio->Info();
    lpFormat = audio->Format();
    lpFormat.resize(std::max(lpFormat.size(), sizeof(TALWaveFormatExtensible)), 0);
    TALWaveFormatEx header{};
    std::memcpy(&header, lpFormat.data(), sizeof header);
    // A PCM record is played as it is; anything else (an extensible float stream included) is decoded.
    TALWaveFormatExtensible extensible{};
    std::memcpy(&extensible, lpFormat.data(), sizeof extensible);
    const bool pcm =
        header.wFormatTag == kWaveFormatPcm ||
        (header.wFormatTag == kWaveFormatExtensible && audio->Format().size() >= sizeof extensible &&
         extensible.SubFormat == KSDATAFORMAT_SUBTYPE_PCM);
    if (info.dwRate <= 0 || info.dwScale <= 0) {
      error = kMediaErrorBadFormat;
    } else if (pcm) {
      if (!TakePcmFormat(header)) error = kMediaErrorBadFormat;
    } else {
      error = audio->OpenDecoder(FPACMStream);
      if (error == 0) {
        FUncompressedAudioFormat = MakeExtensiblePcm(header.nSamplesPerSec, 16, 16, header.nChannels,
                                                     DefaultChannelMask(header.nChannels));
        FWaveFormat = FUncompressedAudioFormat;
      }
    }
  }
  if (error != 0) {
    FPACMStream.reset();
    audio.reset();
    file.reset();
    lpFormat.clear();
    RaiseError(WithFileName(kCantOpenStream, FFileName), error);
    return;
  }

  const TMediaStreamInfo& info = audio->Info();
  const int32_t bufferSize = FBufferSize;
  if (FPACMStream) {
    // Codecs with fixed blocks tell the true length: blocks × frames per block, less a stated decoded
    // length that drops the padding of the last block (a stated length above it belongs to a copy cut
    // short). Otherwise the stated length, else an estimate from the byte rate, which encoders may
    // write wrong; a run that finds the data's end before either ends there.
    const int64_t perBlock = FPACMStream->FramesPerBlock();
    if (perBlock > 0)
      FLength = info.DecodedLength >= 0 ? std::min(info.DecodedLength, info.dwLength * perBlock)
                                        : info.dwLength * perBlock;
    else
      FLength = info.DecodedLength >= 0
                    ? info.DecodedLength
                    : static_cast<int64_t>(static_cast<__int128>(FWaveFormat.Format.nSamplesPerSec) *
                                           info.dwLength * info.dwScale / info.dwRate);
    FFrameDelay = static_cast<int32_t>(
        std::nearbyint(999.0 / (static_cast<double>(FWaveFormat.Format.nSamplesPerSec) / bufferSize)));
  } else {
    FLength = info.dwLength;
    // dwScale × BufferSize in signed 32 bits, wrapping as the product of two 32-bit integers does.
    const auto product =
        static_cast<int32_t>(static_cast<uint32_t>(info.dwScale) * static_cast<uint32_t>(bufferSize));
    FFrameDelay = MulDiv(product, 1000, info.dwRate);
  }
  file->GetStream(TMediaStreamType::Text, 0, FTextStream);  // none is no failure
  FMediaFile = std::move(file);
  FAudioStream = std::move(audio);
  FAudioStart = info.dwStart;
  FOpened = true;
}

void TALWavePlayer::StartStream(bool AForceStart) {
  auto section = GetLock().WriteLock();
  if (FFileName.empty()) return;
  OpenFile();
  if (FPlaySegment->GetEnabled()) {
    FStartSample = std::min(FLength - 1, FPlaySegment->GetStartSample());
    FStopSample = std::min(FLength - 1, FPlaySegment->GetStopSample());
  } else {
    FStartSample = FAudioStart;
    FStopSample = FLength - 1;
  }
  FSample = FStartSample;
  FFirstBuffer = true;
  ResetReadPosition();
  if (FOpened) {
    if (AForceStart || !FRunning)
      FOutputPin->Notify(
          TOWStartWaveOperation::Create(FPACMStream ? &FUncompressedAudioFormat : &FWaveFormat, FPaused));
    if (!IsExternalClock() && !FIsPump) FOutputPin->Notify(TOWStartPumpOperation::Create(FMasterPump));
  }
  FInternalBuffer = TALAudioBuffer::CreateSizeEx(
      FWaveFormat.Format.nSamplesPerSec, FWaveFormat.Samples.wValidBitsPerSample,
      FWaveFormat.Format.nChannels, static_cast<uint32_t>(FBufferSize.load()), FWaveFormat.dwChannelMask);
  const IOWNotifyOperation request = TOWPumpRequestOperation::CreateEx(
      PumpIdentity(), TOWPumpType::ptMaster, FPumpPriority, static_cast<double>(FFrameDelay));
  FOutputPin->Notify(request);
  const void* pump = request->As<TOWPumpRequestOperation>()->Pump;
  if (pump == PumpIdentity()) {
    FIsPump = true;
  } else {
    FIsPump = false;
    FMasterPump = pump;
  }
  if (FFrameDelay == 0) FFrameDelay = 10;
  if (FOpened && !FPaused) CreateTimer();
  FRunning = true;
  FClockPin->Notify(TOWClockNeededOperation::Create(true));
}

void TALWavePlayer::ResetReadPosition() {
  auto section = GetLock().WriteLock();
  TALCommonPlayer::ResetReadPosition();
  // A decoded stream's position counts output frames; the decoder knows the block where reading has
  // to begin and drops the frames before the position within it.
  FReadPosition = FPACMStream && FSample >= 0 ? FPACMStream->Seek(FSample) : FSample;
  FExtractPosition = 0;
  FOldTextStart = -1;
}

int32_t TALWavePlayer::ReadSamples(uint8_t* ABuffer, int32_t ACount) {
  const int32_t blockAlign = FWaveFormat.Format.nBlockAlign;
  int32_t R = 0;
  if (FExtractPosition != 0) {
    const int32_t left = FUncompressedLength - FExtractPosition;
    const uint8_t* from = FUncompressedBuffer.data() + int64_t{FExtractPosition} * blockAlign;
    if (left >= ACount) {
      std::memcpy(ABuffer, from, static_cast<size_t>(ACount) * blockAlign);
      FExtractPosition += ACount;
      if (FExtractPosition == FUncompressedLength) FExtractPosition = 0;
      return ACount;
    }
    std::memcpy(ABuffer, from, static_cast<size_t>(left) * blockAlign);
    R = left;
    ABuffer += int64_t{R} * blockAlign;
    ACount -= R;
    FExtractPosition = 0;
    FUncompressedBuffer.clear();
  }
  if (!FAudioStream) return -1;
  if (FPACMStream) return ReadDecoded(ABuffer, ACount, R);
  int32_t samples = 0;
  if (FAudioStream->Read(FReadPosition, ACount, ABuffer, ACount * blockAlign, nullptr, &samples) != 0)
    return -1;
  FReadPosition += samples;
  return R + samples;
}

int32_t TALWavePlayer::ReadDecoded(uint8_t* ABuffer, int32_t ACount, int32_t R) {
  const int32_t blockAlign = FWaveFormat.Format.nBlockAlign;
  const int32_t outputBytes = ACount * blockAlign;
  // The compressed bytes are read into the destination itself; its size in output bytes bounds the
  // read. Only when it cannot take one compressed block (the last samples of a run) a block of its own
  // takes them, instead of a read that fails for ever at the same place.
  uint8_t* source = ABuffer;
  int32_t sourceSize = outputBytes;
  const int32_t sourceBlock = reinterpret_cast<const TALWaveFormatEx*>(lpFormat.data())->nBlockAlign;
  if (sourceSize < sourceBlock) {
    FSourceBlock.resize(static_cast<size_t>(sourceBlock));
    source = FSourceBlock.data();
    sourceSize = sourceBlock;
  }
  // Blocks that decode to nothing (a parser holding a partial frame, corrupt blocks skipped, padding
  // past the decoded length) are no end of the data, which 0 must mean alone: reading goes on. A long
  // stretch of such blocks is left to the next frame (answer -1), so that one frame never reads a
  // whole file.
  for (int reads = 0; reads < kMaxFruitlessReads; ++reads) {
    int32_t bytesRead = 0;
    int32_t samplesRead = 0;
    if (FAudioStream->Read(FReadPosition, ACount, source, sourceSize, &bytesRead, &samplesRead) != 0)
      return -1;
    FReadPosition += samplesRead;
    if (samplesRead == 0) return R;

    int32_t size = 0;
    if (FPACMStream->Size(bytesRead, size) != 0) continue;
    FUncompressedBuffer.resize(static_cast<size_t>(size));
    int32_t used = 0;
    const int32_t converted =
        FPACMStream->Convert(source, bytesRead, FUncompressedBuffer.data(), size, FFirstBuffer, used);
    FFirstBuffer = false;
    if (converted != 0 || used < blockAlign) continue;
    if (used > outputBytes) {
      std::memcpy(ABuffer, FUncompressedBuffer.data(), static_cast<size_t>(outputBytes));
      FExtractPosition = ACount;
      FUncompressedLength = used / blockAlign;
      return R + ACount;
    }
    std::memcpy(ABuffer, FUncompressedBuffer.data(), static_cast<size_t>(used));
    FExtractPosition = 0;
    return R + used / blockAlign;
  }
  return R > 0 ? R : -1;
}

void TALWavePlayer::ReadCaption() {
  if (!FEnabled || !FTextStream) return;
  int64_t from = FSample;
  int64_t to = FSample + FBufferSize;
  if (from > FStopSample) from = FStopSample - 1;
  if (to > FStopSample) to = FStopSample;
  // Audio frames to milliseconds by the emitted rate (for a decoded stream the audio stream's own
  // samples are blocks, not frames), then to text-stream samples.
  const int64_t rate = FWaveFormat.Format.nSamplesPerSec;
  const int64_t textFrom = FTextStream->TimeToSample(from * 1000 / rate);
  const int64_t textTo = FTextStream->TimeToSample(to * 1000 / rate);
  if (textFrom == FOldTextStart) return;
  FOldTextStart = textFrom;
  if (textFrom >= textTo) return;
  const auto count =
      static_cast<int32_t>(std::min<int64_t>(textTo - textFrom, std::numeric_limits<int32_t>::max()));
  int32_t bytes = 0;
  if (FTextStream->Read(textFrom, count, nullptr, 0, &bytes, nullptr) != 0 || bytes <= 0) return;
  // The caption's bytes are taken as UTF-8 (the media layer hands text streams on as it reads them).
  std::string text(static_cast<size_t>(bytes), '\0');
  if (FTextStream->Read(textFrom, count, text.data(), bytes, &bytes, nullptr) != 0) return;
  text.resize(static_cast<size_t>(std::max(bytes, 0)));
  if (!text.empty() && FOnCaptionText) FOnCaptionText(*this, text);
}

void TALWavePlayer::CloseFile() {
  FPACMStream.reset();
  FAudioStream.reset();
  FTextStream.reset();
  FMediaFile.reset();
  lpFormat.clear();
  FUncompressedBuffer.clear();
  FExtractPosition = 0;
}

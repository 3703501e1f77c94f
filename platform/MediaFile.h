#pragma once
// Media files and their streams, as the wave-file player reads them: open a file by name, take its
// first audio or text stream, learn the stream's timing (scale, rate, start, length) and its format
// record, and read stream samples at any position.
//
// A stream sample is what the file counts: for an audio stream one block of the format's block size
// (one sample frame of PCM, one compressed block of ADPCM, one byte of MP3), so that rate / scale is
// blocks per second; for a text stream one tick of its time base. RIFF WAVE files are read by the
// layer itself (RiffWaveFile.h); every other container goes through libavformat (AvFormatFile.h).
//
// Threads: a file and its streams are used by one thread at a time (the player opens and closes on the
// user-interface thread and reads on its clock thread, never at once). Streams keep their file's
// resources alive, so streams and file may be released in any order.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/MediaError.h"

class TAudioDecoder;

enum class TMediaStreamType : uint8_t { Audio, Text };

// Timing of a stream; names as the player knows them.
struct TMediaStreamInfo {
  TMediaStreamType fccType = TMediaStreamType::Audio;
  int32_t dwScale = 0;   // ticks of one stream sample ...
  int32_t dwRate = 0;    // ... per dwRate ticks a second: rate / scale samples per second
  int32_t dwStart = 0;   // first sample
  int64_t dwLength = 0;  // samples from dwStart on
  // Decoded sample frames of the whole stream where the file states them (a WAVE file's `fact`
  // chunk); -1 when it does not.
  int64_t DecodedLength = -1;
};

class TMediaStream {
 public:
  virtual ~TMediaStream() = default;

  virtual const TMediaStreamInfo& Info() const = 0;

  // The stream's format record exactly as the file stores it (for WAVE files the `fmt ` chunk,
  // at least 18 bytes: a 16-byte record is completed with a zero cbSize); for other containers a
  // WAVEFORMATEX made from the codec the demuxer reports, followed by the codec's extra data. Its tag
  // is 1 (PCM) only for little-endian PCM of the stated width.
  virtual const std::vector<uint8_t>& Format() const = 0;

  // Reads up to `count` samples from sample `start` into `buffer` of `bufferSize` bytes; only whole
  // samples that fit are read. Answers 0 and the bytes and samples read (both 0 at the end of the
  // stream), or an error code: kMediaErrorBufferTooSmall when not one sample fits. With `buffer` null,
  // only reports what the read would give. Consecutive reads continue without seeking; a read
  // elsewhere lands on exactly that sample. Either output pointer may be null.
  virtual int32_t Read(int64_t start, int32_t count, void* buffer, int32_t bufferSize, int32_t* bytesRead,
                       int32_t* samplesRead) = 0;

  // Opens a decoder of the audio stream to 16-bit PCM (AudioDecoder.h). Answers 0 and the decoder, or
  // an error code as TAudioDecoder::Open. Here from the format record; a stream whose codec no wave tag
  // names (its record's tag is then kWaveFormatUnknown) opens one for its codec.
  virtual int32_t OpenDecoder(std::unique_ptr<TAudioDecoder>& decoder) const;

  // Stream sample to milliseconds and back, from the stream's scale and rate, both rounded down;
  // -1 when the stream's rate or scale is 0.
  int64_t SampleToTime(int64_t sample) const;
  int64_t TimeToSample(int64_t milliseconds) const;
};

class TMediaFile {
 public:
  virtual ~TMediaFile() = default;

  // The index-th stream of the type (0: the first). Answers 0 and the stream, or kMediaErrorNoStream.
  virtual int32_t GetStream(TMediaStreamType type, int index, std::unique_ptr<TMediaStream>& stream) = 0;
};

// Opens the file `fileName` for reading. Answers 0 and the file, or an error code (an AVERROR for a
// file that does not open or that FFmpeg cannot read, one of ours for a broken WAVE file).
int32_t MediaFileOpen(const std::string& fileName, std::unique_ptr<TMediaFile>& file);

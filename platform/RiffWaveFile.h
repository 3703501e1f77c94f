#pragma once
// The layer's own RIFF WAVE reader: walks the chunks once at open (`fmt `, `fact`, `data`; odd sizes
// padded; unknown chunks skipped; a RIFF size that disagrees with the file tolerated), keeps the
// `fmt ` bytes exactly as stored (an extensible record keeps its tag, valid bits, channel mask and
// sub-format) and reads blocks from the data chunk with positioned reads (pread), so reads never move
// a shared file position and need no seek. Each stream reads ahead of its reader (FileReadAhead.h).
//
// A data chunk that claims more than the file holds is cut to what is there (a recording stopped
// early). PCM and float streams count whole blocks only; compressed streams count a last, partial
// block too, since codecs decode it.
//
// Threads: immutable after Open; Read may be called from any thread, also concurrently, each caller
// with a read-ahead of its own (or none).

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/FileReadAhead.h"
#include "platform/MediaFile.h"

class TRiffWaveFile {
 public:
  // Takes ownership of `fd`, an open, readable regular file whose first bytes are "RIFF", a size and
  // "WAVE". Answers 0 and the file, or an error code (the descriptor is then closed).
  static int32_t Open(int fd, std::shared_ptr<const TRiffWaveFile>& file);

  ~TRiffWaveFile();
  TRiffWaveFile(const TRiffWaveFile&) = delete;
  TRiffWaveFile& operator=(const TRiffWaveFile&) = delete;

  // The `fmt ` chunk's bytes, completed to 18 bytes with a zero cbSize when the file stores the short
  // 16-byte form.
  const std::vector<uint8_t>& Format() const { return FFormat; }
  uint16_t BlockAlign() const { return FBlockAlign; }
  // The record's average bytes per second, or derived where the record has 0; never 0.
  uint32_t AvgBytesPerSec() const { return FAvgBytesPerSec; }
  int64_t Length() const { return FLength; }          // blocks in the data chunk
  int64_t FactLength() const { return FFactLength; }  // decoded frames from `fact`, or -1

  // Reads blocks as TMediaStream::Read describes, through `readAhead` when given.
  int32_t Read(int64_t start, int32_t count, void* buffer, int32_t bufferSize, int32_t* bytesRead,
               int32_t* samplesRead, TFileReadAhead* readAhead = nullptr) const;

 private:
  explicit TRiffWaveFile(int fd) : FFd(fd) {}
  int32_t Parse();
  int32_t CheckFormat();
  int64_t ReadAt(int64_t offset, void* to, int64_t size) const {
    return PositionedRead(FFd, offset, to, size);
  }

  const int FFd;
  std::vector<uint8_t> FFormat;
  uint16_t FBlockAlign = 0;
  uint32_t FAvgBytesPerSec = 0;
  int64_t FLength = 0;
  int64_t FFactLength = -1;
  int64_t FDataOffset = 0;
  int64_t FDataSize = 0;
};

// A media file of one audio stream over a RIFF WAVE file: dwScale = block size, dwRate = average bytes
// per second (AvgBytesPerSec), dwStart = 0, dwLength in blocks, DecodedLength from `fact`. Takes `fd`
// as Open does.
int32_t RiffWaveMediaFileOpen(int fd, std::unique_ptr<TMediaFile>& file);

#include "platform/RiffWaveFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/WaveFormatTags.h"

namespace {

// A `fmt ` chunk is a few dozen bytes; anything beyond this is a broken or hostile file, and refusing
// it keeps a bogus size from turning into a huge allocation.
constexpr uint32_t kMaxFormatChunk = 64 * 1024;
// Real files hold a handful of chunks before their data; a walk through more is no WAVE file and
// would only cost time.
constexpr int kMaxChunks = 4096;

uint32_t LittleEndian32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint16_t LittleEndian16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The tag that decides how samples are laid out: an extensible record's sub-format tag, when its
// GUID is one of the tag-derived ones, else the record's own tag.
uint16_t LayoutTag(const std::vector<uint8_t>& format) {
  const uint16_t tag = LittleEndian16(format.data());
  if (tag != kWaveFormatExtensible) return tag;
  const uint8_t* guid = format.data() + kExtensibleSubFormatOffset;
  if (LittleEndian16(guid + 2) != 0 || std::memcmp(guid + 4, kSubFormatBaseTail, 12) != 0) return tag;
  return LittleEndian16(guid);
}

class TRiffWaveStream final : public TMediaStream {
 public:
  explicit TRiffWaveStream(std::shared_ptr<const TRiffWaveFile> file) : FFile(std::move(file)) {
    FInfo.fccType = TMediaStreamType::Audio;
    FInfo.dwScale = FFile->BlockAlign();
    FInfo.dwRate = static_cast<int32_t>(FFile->AvgBytesPerSec());
    FInfo.dwStart = 0;
    FInfo.dwLength = FFile->Length();
    FInfo.DecodedLength = FFile->FactLength();
  }

  const TMediaStreamInfo& Info() const override { return FInfo; }
  const std::vector<uint8_t>& Format() const override { return FFile->Format(); }
  int32_t Read(int64_t start, int32_t count, void* buffer, int32_t bufferSize, int32_t* bytesRead,
               int32_t* samplesRead) override {
    return FFile->Read(start, count, buffer, bufferSize, bytesRead, samplesRead, &FReadAhead);
  }

 private:
  const std::shared_ptr<const TRiffWaveFile> FFile;
  TMediaStreamInfo FInfo;
  TFileReadAhead FReadAhead;
};

class TRiffWaveMediaFile final : public TMediaFile {
 public:
  explicit TRiffWaveMediaFile(std::shared_ptr<const TRiffWaveFile> file) : FFile(std::move(file)) {}

  int32_t GetStream(TMediaStreamType type, int index, std::unique_ptr<TMediaStream>& stream) override {
    stream.reset();
    if (type != TMediaStreamType::Audio || index != 0) return kMediaErrorNoStream;
    stream = std::make_unique<TRiffWaveStream>(FFile);
    return 0;
  }

 private:
  const std::shared_ptr<const TRiffWaveFile> FFile;
};

}  // namespace

int32_t TRiffWaveFile::Open(int fd, std::shared_ptr<const TRiffWaveFile>& file) {
  file.reset();
  std::shared_ptr<TRiffWaveFile> opened(new TRiffWaveFile(fd));
  if (const int32_t error = opened->Parse(); error != 0) return error;
  file = std::move(opened);
  return 0;
}

TRiffWaveFile::~TRiffWaveFile() {
  close(FFd);
}

int32_t TRiffWaveFile::Parse() {
  struct stat status {};
  if (fstat(FFd, &status) != 0) return -errno;
  if (!S_ISREG(status.st_mode)) return kMediaErrorNotAFile;
  const int64_t fileSize = status.st_size;

  uint8_t header[12];
  const int64_t got = ReadAt(0, header, sizeof header);
  if (got < 0) return kMediaErrorReadFailed;
  if (got < static_cast<int64_t>(sizeof header) || std::memcmp(header, "RIFF", 4) != 0 ||
      std::memcmp(header + 8, "WAVE", 4) != 0)
    return kMediaErrorNotWave;
  // The RIFF size only decides where walking may stop once format and data are known; writers that
  // never patched it (0, or 0xFFFFFFFF while recording) are common.
  const int64_t riffEnd = 8 + int64_t{LittleEndian32(header + 4)};

  bool haveFormat = false;
  bool haveData = false;
  int64_t offset = 12;
  for (int chunks = 0; offset + 8 <= fileSize; ++chunks) {
    if (haveFormat && haveData && offset >= riffEnd) break;
    if (chunks == kMaxChunks) return kMediaErrorBadFormat;
    uint8_t chunk[8];
    if (ReadAt(offset, chunk, 8) != 8) return kMediaErrorReadFailed;
    const uint32_t size = LittleEndian32(chunk + 4);
    const int64_t body = offset + 8;
    const int64_t present = std::min<int64_t>(size, fileSize - body);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && !haveFormat) {
      if (size < 16 || size > kMaxFormatChunk) return kMediaErrorBadFormat;
      if (present < size) return kMediaErrorTruncated;
      FFormat.resize(std::max<size_t>(size, kWaveFormatExSize));
      if (ReadAt(body, FFormat.data(), size) != size) return kMediaErrorReadFailed;
      haveFormat = true;
    } else if (std::memcmp(chunk, "fact", 4) == 0 && FFactLength < 0 && present >= 4) {
      uint8_t count[4];
      if (ReadAt(body, count, 4) != 4) return kMediaErrorReadFailed;
      FFactLength = LittleEndian32(count);
    } else if (std::memcmp(chunk, "data", 4) == 0 && !haveData) {
      FDataOffset = body;
      FDataSize = present;
      haveData = true;
    }
    offset = body + int64_t{size} + (size & 1);
  }
  if (!haveFormat || !haveData) return kMediaErrorTruncated;
  return CheckFormat();
}

int32_t TRiffWaveFile::CheckFormat() {
  const TWaveFormatEx header = ReadWaveFormatEx(FFormat.data(), FFormat.size());
  if (header.wFormatTag == kWaveFormatExtensible && FFormat.size() < kWaveFormatExtensibleSize)
    return kMediaErrorBadFormat;
  if (header.nChannels == 0 || header.nSamplesPerSec == 0 || header.nBlockAlign == 0)
    return kMediaErrorBadFormat;
  FBlockAlign = header.nBlockAlign;

  const uint16_t layout = LayoutTag(FFormat);
  const bool plain = layout == kWaveFormatPcm || layout == kWaveFormatIeeeFloat;
  if (plain) {
    // Uncompressed blocks are read straight into buffers laid out by channels and bits; a block size
    // that disagrees with them would make every read overrun those buffers.
    if (header.wBitsPerSample == 0 ||
        header.nBlockAlign != header.nChannels * ((header.wBitsPerSample + 7) / 8))
      return kMediaErrorBadBlockAlign;
    if (header.wFormatTag == kWaveFormatExtensible &&
        LittleEndian16(FFormat.data() + kExtensibleValidBitsOffset) > header.wBitsPerSample)
      return kMediaErrorBadFormat;
  }
  FLength = plain ? FDataSize / FBlockAlign : (FDataSize + FBlockAlign - 1) / FBlockAlign;

  // The byte rate paces the stream (a player's frame delay). A plain stream's follows from its format,
  // whatever the header says: a header stating 2 GB/s for 8000 frames of 8 bytes a second made a
  // player read its file 12.8 times faster than it plays. A compressed stream's is the header's;
  // writers of variable-rate streams (MP3) may leave it 0, and it is then derived from the data and
  // `fact`.
  int64_t avgBytes = plain ? int64_t{header.nSamplesPerSec} * FBlockAlign : int64_t{header.nAvgBytesPerSec};
  if (avgBytes == 0 && FFactLength > 0)
    avgBytes = static_cast<int64_t>(static_cast<__int128>(FDataSize) * header.nSamplesPerSec / FFactLength);
  if (avgBytes <= 0 || avgBytes > INT32_MAX) return kMediaErrorBadFormat;
  FAvgBytesPerSec = static_cast<uint32_t>(avgBytes);
  return 0;
}

int32_t TRiffWaveFile::Read(int64_t start, int32_t count, void* buffer, int32_t bufferSize,
                            int32_t* bytesRead, int32_t* samplesRead, TFileReadAhead* readAhead) const {
  if (bytesRead) *bytesRead = 0;
  if (samplesRead) *samplesRead = 0;
  if (start < 0 || count < 0 || bufferSize < 0) return kMediaErrorBadArgument;
  if (start >= FLength || count == 0) return 0;

  // Bytes of n blocks from `start`; the stream's last block may be partial.
  const int64_t first = start * FBlockAlign;
  const auto bytesOf = [&](int64_t n) { return std::min(FDataSize, (start + n) * FBlockAlign) - first; };
  // Sizes are reported in 32 bits.
  int64_t n = std::min<int64_t>({count, FLength - start, INT32_MAX / FBlockAlign});
  if (buffer != nullptr && bytesOf(n) > bufferSize) {
    n = std::min<int64_t>(n, bufferSize / FBlockAlign);
    if (n == 0) return kMediaErrorBufferTooSmall;
  }
  int64_t bytes = bytesOf(n);
  if (buffer != nullptr) {
    const int64_t got =
        readAhead ? readAhead->Read(FFd, FDataOffset + first, buffer, bytes, FDataOffset + FDataSize)
                  : ReadAt(FDataOffset + first, buffer, bytes);
    if (got < 0) return kMediaErrorReadFailed;
    if (got < bytes) {
      // The file shrank since it was opened: hand out the whole blocks that are still there.
      n = got / FBlockAlign;
      bytes = n * FBlockAlign;
    }
  }
  if (bytesRead) *bytesRead = static_cast<int32_t>(bytes);
  if (samplesRead) *samplesRead = static_cast<int32_t>(n);
  return 0;
}

int32_t RiffWaveMediaFileOpen(int fd, std::unique_ptr<TMediaFile>& file) {
  file.reset();
  std::shared_ptr<const TRiffWaveFile> wave;
  if (const int32_t error = TRiffWaveFile::Open(fd, wave); error != 0) return error;
  file = std::make_unique<TRiffWaveMediaFile>(std::move(wave));
  return 0;
}

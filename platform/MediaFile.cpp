#include "platform/MediaFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/AudioDecoder.h"
#include "platform/AvFormatFile.h"
#include "platform/RiffWaveFile.h"

int32_t TMediaStream::OpenDecoder(std::unique_ptr<TAudioDecoder>& decoder) const {
  return TAudioDecoder::Open(Format().data(), Format().size(), Info(), decoder);
}

int64_t TMediaStream::SampleToTime(int64_t sample) const {
  const TMediaStreamInfo& info = Info();
  if (info.dwRate <= 0 || info.dwScale <= 0) return -1;
  // 128 bits: sample × scale × 1000 exceeds 64 bits for long streams with large blocks.
  return static_cast<int64_t>(static_cast<__int128>(sample) * info.dwScale * 1000 / info.dwRate);
}

int64_t TMediaStream::TimeToSample(int64_t milliseconds) const {
  const TMediaStreamInfo& info = Info();
  if (info.dwRate <= 0 || info.dwScale <= 0) return -1;
  return static_cast<int64_t>(static_cast<__int128>(milliseconds) * info.dwRate /
                              (static_cast<__int128>(info.dwScale) * 1000));
}

int32_t MediaFileOpen(const std::string& fileName, std::unique_ptr<TMediaFile>& file) {
  file.reset();
  // Not blocking: a FIFO's open would wait for a writer. Reads of regular files ignore the flag.
  const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -errno;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    const int32_t error = S_ISDIR(status.st_mode) ? -EISDIR : kMediaErrorNotAFile;
    close(fd);
    return error;
  }
  // RIFF WAVE files are ours; anything else, RF64 and AVI included, is FFmpeg's.
  uint8_t magic[12] = {};
  const ssize_t got = pread(fd, magic, sizeof magic, 0);
  if (got == static_cast<ssize_t>(sizeof magic) && std::memcmp(magic, "RIFF", 4) == 0 &&
      std::memcmp(magic + 8, "WAVE", 4) == 0)
    return RiffWaveMediaFileOpen(fd, file);
  close(fd);
  return AvFormatMediaFileOpen(fileName, file);
}

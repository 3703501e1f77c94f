// libFuzzer target over the RIFF WAVE reader: any bytes as a file, then the reads and the decoder a
// player would use on what opened. Built and run by `scripts/fuzz wave`.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/AudioDecoder.h"
#include "platform/RiffWaveFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("fuzz-wave", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  std::unique_ptr<TMediaFile> file;
  if (RiffWaveMediaFileOpen(fd, file) != 0) return 0;  // the descriptor is the file's, or closed
  std::unique_ptr<TMediaStream> stream;
  if (file->GetStream(TMediaStreamType::Audio, 0, stream) != 0) __builtin_trap();
  const TMediaStreamInfo& info = stream->Info();
  if (info.dwScale <= 0 || info.dwRate <= 0 || info.dwLength < 0) __builtin_trap();

  std::unique_ptr<TAudioDecoder> decoder;
  const std::vector<uint8_t>& format = stream->Format();
  TAudioDecoder::Open(format.data(), format.size(), info, decoder);

  std::vector<uint8_t> buffer(4096);
  const int64_t starts[] = {0, 1, info.dwLength / 2, info.dwLength - 1, info.dwLength};
  for (const int64_t start : starts) {
    if (start < 0) continue;  // an empty stream
    int32_t bytes = 0, samples = 0;
    if (stream->Read(start, 1024, nullptr, 0, &bytes, &samples) != 0) __builtin_trap();
    if (stream->Read(start, 1024, buffer.data(), static_cast<int32_t>(buffer.size()), &bytes, &samples) != 0)
      continue;
    if (bytes < 0 || bytes > static_cast<int32_t>(buffer.size()) || samples < 0) __builtin_trap();
    if (!decoder) continue;
    if (start == starts[2]) decoder->Seek(start);
    int32_t outputSize = 0, used = 0;
    decoder->Size(bytes, outputSize);
    std::vector<uint8_t> output(outputSize);
    decoder->Convert(buffer.data(), bytes, output.data(), outputSize, start == 0, used);
    if (used < 0 || used > outputSize) __builtin_trap();
  }
  stream->SampleToTime(info.dwLength);
  return 0;
}

#pragma once
// Writing RIFF WAVE files and walking their chunks: the header of a file whose data chunk comes last
// (the virtual device's capture, benchmark fixtures), chunks appended one by one (test fixtures), and
// the one chunk walk, over a file read any way (the capture reopened for appending, the benchmarks'
// streaming loop) or over a whole file's bytes (tests and benchmarks reading a file back). The media
// layer's reader walks files on its own, bounded by what it may read. Little-endian fields.
// Header-only and free of the project's libraries, so that tests and benchmarks of every folder can
// use it. Plain functions: any thread.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

inline void AppendLE16(std::vector<uint8_t>& to, uint32_t value) {
  to.push_back(static_cast<uint8_t>(value));
  to.push_back(static_cast<uint8_t>(value >> 8));
}

inline void AppendLE32(std::vector<uint8_t>& to, uint32_t value) {
  for (int b = 0; b < 4; ++b) to.push_back(static_cast<uint8_t>(value >> (8 * b)));
}

// Appends the chunk id (four characters) with its body; an odd-sized body gets its pad byte.
inline void AppendRiffChunk(std::vector<uint8_t>& to, const char* id, const uint8_t* body, size_t size) {
  to.insert(to.end(), id, id + 4);
  AppendLE32(to, static_cast<uint32_t>(size));
  to.insert(to.end(), body, body + size);
  if (size % 2 != 0) to.push_back(0);
}

// Everything before the samples of a file made of a "fmt " chunk holding record and a "data" chunk of
// dataSize bytes, last: the RIFF header, the fmt chunk and the data chunk's header. The RIFF size
// counts the pad byte that an odd data size needs behind the samples. The data size is at the last
// four bytes, the RIFF size at offset 4.
inline std::vector<uint8_t> WaveFileHeader(const uint8_t* record, size_t recordSize, uint32_t dataSize) {
  std::vector<uint8_t> header = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  // Room for everything at once; it also keeps GCC's bounds check from taking the first append's
  // reallocation for a write behind the twelve bytes (a false -Warray-bounds under -fsanitize=thread).
  header.reserve(header.size() + 8 + recordSize + 1 + 8);
  AppendRiffChunk(header, "fmt ", record, recordSize);
  header.insert(header.end(), {'d', 'a', 't', 'a'});
  AppendLE32(header, dataSize);
  const uint32_t riffSize = static_cast<uint32_t>(header.size() - 8 + dataSize + (dataSize & 1));
  std::memcpy(&header[4], &riffSize, 4);
  return header;
}

struct TRiffChunk {
  size_t Offset;  // of the body in the file
  size_t Size;    // the stated size, cut to the bytes the file holds behind Offset
};

// Whether twelve bytes are a RIFF WAVE file's header.
inline bool IsRiffWaveHeader(const void* header) {
  const auto* bytes = static_cast<const uint8_t*>(header);
  return std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WAVE", 4) == 0;
}

// The walk over the chunks behind the 12-byte RIFF header of a file of fileSize bytes, however the
// file is read: read(offset, to, bytes) fills `to` with the bytes at offset and answers whether it
// could; visit(id, body, size) sees each chunk's four-character id, the offset of its body and its
// size as stated (which may run beyond the file), and answers whether to go on. The pad byte behind
// an odd chunk is walked past. Answers false when a read failed.
template <typename Read, typename Visit>
bool WalkRiffChunks(uint64_t fileSize, Read&& read, Visit&& visit) {
  uint64_t at = 12;
  while (at + 8 <= fileSize) {
    char header[8];
    if (!read(at, header, 8)) return false;
    uint32_t size;
    std::memcpy(&size, header + 4, 4);
    const uint64_t body = at + 8;
    if (!visit(static_cast<const char*>(header), body, size)) return true;
    at = body + size + (size & 1);
  }
  return true;
}

// The first chunk named id (four characters) behind the 12-byte RIFF header of a whole file's bytes,
// or nothing when the walk finds none.
inline std::optional<TRiffChunk> FindRiffChunk(const void* file, size_t fileSize, const char* id) {
  const auto* bytes = static_cast<const uint8_t*>(file);
  std::optional<TRiffChunk> found;
  WalkRiffChunks(
      fileSize,
      [&](uint64_t offset, void* to, size_t count) {
        std::memcpy(to, bytes + offset, count);
        return true;
      },
      [&](const char* chunk, uint64_t body, uint32_t size) {
        if (std::memcmp(chunk, id, 4) != 0) return true;
        found = TRiffChunk{static_cast<size_t>(body), std::min<size_t>(size, fileSize - body)};
        return false;
      });
  return found;
}

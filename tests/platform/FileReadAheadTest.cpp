// The read-ahead of the media-file layer: every request answers exactly the file's bytes at its
// offset, whatever the order of the requests; a seek never serves bytes read ahead before it; and
// reading ahead stops at the end of the region being walked.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "platform/FileReadAhead.h"
#include "tests/platform/MediaFixtures.h"

namespace {

constexpr int64_t kWindow = TFileReadAhead::kWindow;

// A file of `size` bytes where neighbouring bytes differ, opened for reading and writing.
class TPatternFile {
 public:
  explicit TPatternFile(int64_t size) : FBytes(static_cast<size_t>(size)) {
    for (size_t i = 0; i < FBytes.size(); ++i) FBytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    FFd = open(FDir.File("f.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (FFd < 0 || write(FFd, FBytes.data(), FBytes.size()) != static_cast<ssize_t>(FBytes.size()))
      throw std::runtime_error("cannot write the pattern file");
  }
  ~TPatternFile() { close(FFd); }

  int Fd() const { return FFd; }
  const std::vector<uint8_t>& Bytes() const { return FBytes; }
  // Changes `count` bytes at `offset` in the file (and in the expected bytes).
  void Overwrite(int64_t offset, int64_t count) {
    for (int64_t i = offset; i < offset + count; ++i) FBytes[static_cast<size_t>(i)] ^= 0xFF;
    if (pwrite(FFd, FBytes.data() + offset, static_cast<size_t>(count), offset) != count)
      throw std::runtime_error("cannot change the pattern file");
  }

 private:
  TTempDir FDir;
  std::vector<uint8_t> FBytes;
  int FFd = -1;
};

// Reads `size` bytes at `offset` and expects exactly the file's bytes there (fewer at its end).
void ExpectExact(TFileReadAhead& readAhead, const TPatternFile& file, int64_t offset, int64_t size,
                 int64_t limit) {
  std::vector<uint8_t> got(static_cast<size_t>(size), 0xEE);
  const int64_t fileSize = static_cast<int64_t>(file.Bytes().size());
  const int64_t expected = std::max<int64_t>(0, std::min(size, fileSize - offset));
  ASSERT_EQ(readAhead.Read(file.Fd(), offset, got.data(), size, limit), expected)
      << "at " << offset << ", " << size << " bytes";
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + expected, file.Bytes().begin() + offset))
      << "at " << offset << ", " << size << " bytes";
}

TEST(FileReadAhead, AnswersTheFilesBytesForEveryOrderOfRequests) {
  const int64_t size = 5 * kWindow + 1234;
  TPatternFile file(size);
  struct TRequest {
    int64_t Offset, Size;
  };
  // In order across window ends, seeks back and forth, into a window already held, odd sizes,
  // requests of a window and more, and past the end of the file.
  const std::vector<TRequest> requests = {
      {0, 4096},
      {4096, 4096},
      {8192, kWindow - 8192 + 100},
      {kWindow + 100, 4096},
      {17, 3},
      {20, 1},
      {3 * kWindow - 5, 10},
      {3 * kWindow + 5, 2 * kWindow},
      {5 * kWindow, 999},
      {5 * kWindow + 999, 4096},
      {1000, kWindow},
      {1000 + kWindow, 1},
      {size - 1, 1},
      {size, 4096},
      {0, size},
      {4096, 4096},
  };
  TFileReadAhead readAhead;
  for (const TRequest& request : requests) ExpectExact(readAhead, file, request.Offset, request.Size, size);
}

TEST(FileReadAhead, ASeekNeverServesBytesReadBeforeIt) {
  TPatternFile file(4 * kWindow);
  TFileReadAhead readAhead;
  ExpectExact(readAhead, file, 0, 4096, 4 * kWindow);
  // Read ahead already: the next block in order comes from the window, not the file.
  file.Overwrite(4096, 16);
  std::vector<uint8_t> next(4096);
  ASSERT_EQ(readAhead.Read(file.Fd(), 4096, next.data(), 4096, 4 * kWindow), 4096);
  EXPECT_NE(next[0], file.Bytes()[4096]);
  // A request elsewhere is a seek, even one that lands inside the window held: the file is read again.
  file.Overwrite(16384, 16);
  ExpectExact(readAhead, file, 16384, 4096, 4 * kWindow);
  file.Overwrite(0, 16);
  ExpectExact(readAhead, file, 0, 4096, 4 * kWindow);
}

TEST(FileReadAhead, ReadsAheadNoFurtherThanTheLimit) {
  TPatternFile file(4 * kWindow);
  TFileReadAhead readAhead;
  const int64_t limit = 6000;
  ExpectExact(readAhead, file, 0, 4096, limit);
  // Bytes beyond the limit were not read ahead, so a change there is seen by the next request in order.
  file.Overwrite(limit, 100);
  ExpectExact(readAhead, file, 4096, 4096, 2 * limit);
}

}  // namespace

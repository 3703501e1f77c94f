// The read-ahead of the media-file layer: every request answers exactly the file's bytes at its
// offset, whatever the order of the requests and however the window changes between them; a seek never
// serves bytes read ahead before it; reading ahead stops at the end of the region being walked; and
// the read-aheads alive share the cache out in windows.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "platform/FileReadAhead.h"
#include "tests/platform/MediaFixtures.h"

namespace {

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
  TFileReadAhead readAhead;
  const int64_t kWindow = TFileReadAhead::Window();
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
  for (const TRequest& request : requests) ExpectExact(readAhead, file, request.Offset, request.Size, size);
}

TEST(FileReadAhead, ASeekNeverServesBytesReadBeforeIt) {
  TFileReadAhead readAhead;
  const int64_t kWindow = TFileReadAhead::Window();
  TPatternFile file(4 * kWindow);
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
  TFileReadAhead readAhead;
  TPatternFile file(4 * TFileReadAhead::kMaxWindow);
  const int64_t limit = 6000;
  ExpectExact(readAhead, file, 0, 4096, limit);
  // Bytes beyond the limit were not read ahead, so a change there is seen by the next request in order.
  file.Overwrite(limit, 100);
  ExpectExact(readAhead, file, 4096, 4096, 2 * limit);
}

TEST(FileReadAhead, SharesTheCacheOutInWholePagesWithinItsBounds) {
  constexpr int64_t KiB = 1024, MiB = 1024 * KiB;
  struct TCase {
    int64_t Cache, Streams, Window;
  };
  const TCase cases[] = {
      {MiB, 0, 256 * KiB},     {MiB, 1, 256 * KiB},     {MiB, 4, 256 * KiB},        {MiB, 5, 204 * KiB},
      {MiB, 8, 128 * KiB},     {MiB, 32, 32 * KiB},     {MiB, 128, 32 * KiB},       {4 * MiB, 32, 128 * KiB},
      {64 * KiB, 1, 64 * KiB}, {64 * KiB, 3, 32 * KiB}, {MiB + 1000, 3, 256 * KiB}, {MiB, 6, 168 * KiB},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TFileReadAhead::WindowFor(c.Cache, c.Streams), c.Window)
        << c.Streams << " streams sharing " << c.Cache << " bytes";
}

TEST(FileReadAhead, TheWindowShrinksWhileMoreReadAheadsLiveAndGrowsBackWhenTheyGo) {
  TFileReadAhead first;
  const int64_t alone = TFileReadAhead::Window();
  {
    std::vector<TFileReadAhead> many(1000);
    EXPECT_EQ(TFileReadAhead::Window(), TFileReadAhead::kMinWindow);
  }
  EXPECT_EQ(TFileReadAhead::Window(), alone);
}

TEST(FileReadAhead, AnswersTheFilesBytesWhileTheWindowChangesBetweenRequests) {
  TPatternFile file(8 * TFileReadAhead::kMaxWindow);
  const int64_t size = static_cast<int64_t>(file.Bytes().size());
  TFileReadAhead readAhead;
  int64_t at = 0;
  const auto readOn = [&](int64_t bytes) {
    for (const int64_t end = at + bytes; at < end; at += 4096) ExpectExact(readAhead, file, at, 4096, size);
  };
  // Small windows while many streams are open, then large ones again (the window is made anew), then
  // small ones: reading in order goes on exactly across every change.
  {
    std::vector<TFileReadAhead> many(1000);
    readOn(TFileReadAhead::kMaxWindow + 8192);
  }
  readOn(2 * TFileReadAhead::kMaxWindow);
  {
    std::vector<TFileReadAhead> many(1000);
    readOn(TFileReadAhead::kMaxWindow);
  }
  readOn(size - at);
}

}  // namespace

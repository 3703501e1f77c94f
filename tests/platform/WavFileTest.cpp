#include <gtest/gtest.h>

#include "platform/WavFile.h"

TEST(WavFile, HeaderCountsThePadByteAndTheWalkFindsChunksPastOddOnes) {
  const std::vector<uint8_t> record(16, 0x11);
  std::vector<uint8_t> file = WaveFileHeader(record.data(), record.size(), 3);
  ASSERT_EQ(file.size(), 44u);
  uint32_t riffSize, dataSize;
  std::memcpy(&riffSize, &file[4], 4);
  std::memcpy(&dataSize, &file[40], 4);
  EXPECT_EQ(riffSize, 36u + 3 + 1);  // three samples bytes and their pad byte
  EXPECT_EQ(dataSize, 3u);
  file.insert(file.end(), {1, 2, 3, 0});
  const auto fmt = FindRiffChunk(file.data(), file.size(), "fmt ");
  ASSERT_TRUE(fmt);
  EXPECT_EQ(fmt->Offset, 20u);
  EXPECT_EQ(fmt->Size, 16u);

  // An odd chunk before the data is walked past with its pad byte; a size beyond the file is cut.
  std::vector<uint8_t> odd = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  const uint8_t junk[3] = {9, 9, 9};
  AppendRiffChunk(odd, "JUNK", junk, 3);
  odd.insert(odd.end(), {'d', 'a', 't', 'a'});
  AppendLE32(odd, 1000);
  odd.insert(odd.end(), {5, 6});
  const auto data = FindRiffChunk(odd.data(), odd.size(), "data");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->Offset, 32u);
  EXPECT_EQ(data->Size, 2u);
  EXPECT_FALSE(FindRiffChunk(odd.data(), odd.size(), "LIST"));
}

// The RIFF WAVE path of the media-file layer: stream info, format records kept as stored, exact reads
// at any block, the chunk walk's tolerance and the errors of broken files.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/MediaFile.h"
#include "platform/WaveFormatTags.h"
#include "tests/platform/MediaFixtures.h"
#include "tests/support/WavWriter.h"

namespace {

// One row of the parametrized suite. Name becomes the generated test name through the lambda given
// to INSTANTIATE_TEST_SUITE_P. Format goes to TWavWriter as it stands, and Shift is passed to
// TestSignal so that samples with fewer valid bits sit at the top of their container.
struct TPcmCase {
  const char* Name;
  TWavFormat Format;
  int Shift;  // valid bits below the container
};

// Picks the significant bits of the signal. ValidBits is used only for an extensible format that
// sets it; otherwise the container bits are used. For Extensible24In32 that gives 24 bits shifted
// up by 8, written as 32-bit words, so the low 8 bits of each word are zero.
std::vector<uint8_t> CaseData(const TPcmCase& c, int64_t frames) {
  const int bits = c.Format.Extensible && c.Format.ValidBits != 0 ? c.Format.ValidBits : c.Format.Bits;
  // Float data is the 16-bit test signal divided by 32768, which keeps every value inside [-1, 1).
  // The Float32 case reaches this branch through its Tag.
  if (c.Format.Tag == kWaveFormatIeeeFloat) {
    std::vector<float> samples;
    for (int32_t s : TestSignal(frames, c.Format.Channels, 16))
      samples.push_back(static_cast<float>(s) / 32768.0f);
    return TWavWriter::Float(samples);
  }
  return TWavWriter::Pcm(TestSignal(frames, c.Format.Channels, bits, c.Shift), c.Format.Bits);
}

// Holds no state; each test reads its TPcmCase through GetParam.
class RiffWavePcm : public testing::TestWithParam<TPcmCase> {};

TEST_P(RiffWavePcm, ReportsTheStoredFormatAndReadsEveryBlockExactly) {
  const TPcmCase& c = GetParam();
  constexpr int64_t kFrames = 5000;
  TTempDir dir;
  const std::vector<uint8_t> data = CaseData(c, kFrames);
  TWavWriter().Format(c.Format).Data(data).Save(dir.File("t.wav"));

  std::unique_ptr<TMediaFile> file;
  ASSERT_EQ(MediaFileOpen(dir.File("t.wav"), file), 0);
  std::unique_ptr<TMediaStream> stream;
  ASSERT_EQ(file->GetStream(TMediaStreamType::Audio, 0, stream), 0);

  // One stream sample is one block, so the rate in samples is Rate * blockAlign / blockAlign. For
  // S16Stereo, blockAlign is 4 and dwRate is 176400, which is 44100 blocks a second.
  const int blockAlign = c.Format.BlockAlign();
  const TMediaStreamInfo& info = stream->Info();
  EXPECT_EQ(info.dwScale, blockAlign);
  EXPECT_EQ(info.dwRate, static_cast<int32_t>(c.Format.Rate * blockAlign));
  EXPECT_EQ(info.dwStart, 0);
  EXPECT_EQ(info.dwLength, kFrames);
  // Compares the format record byte for byte with the one the writer stored, so the layer must
  // hand back the record unchanged.
  EXPECT_EQ(stream->Format(), TWavWriter::FormatRecord(c.Format));

  // Consecutive reads, then reads that jump back and forth, each compared with the data written.
  const int64_t starts[] = {0, 1024, 2048, 17, 4999, 3001, 0};
  // Each expected count is min(1024, 5000 - start). Start 4999 yields a single frame, and the
  // final 0 repeats the first read after the jumps.
  for (const int64_t start : starts) {
    // The buffer holds exactly 1024 blocks, so no read here can fail for lack of room.
    std::vector<uint8_t> buffer(1024 * blockAlign, 0xEE);
    int32_t bytes = -1, samples = -1;
    ASSERT_EQ(stream->Read(start, 1024, buffer.data(), static_cast<int32_t>(buffer.size()), &bytes, &samples),
              0);
    const int64_t expected = std::min<int64_t>(1024, kFrames - start);
    ASSERT_EQ(samples, expected) << "start " << start;
    ASSERT_EQ(bytes, expected * blockAlign);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + bytes, data.begin() + start * blockAlign))
        << "start " << start;
  }
  // Reading at the frame just past the end is not an error: it succeeds and reports zero samples
  // and zero bytes.
  int32_t bytes = -1, samples = -1;
  std::vector<uint8_t> buffer(blockAlign);
  EXPECT_EQ(stream->Read(kFrames, 1, buffer.data(), blockAlign, &bytes, &samples), 0);
  EXPECT_EQ(samples, 0);
  EXPECT_EQ(bytes, 0);
}

// 6 channels (a player derives mask 0x3F from the count), extensible 24-bit front and back pairs
// (mask 0x33), 12 valid
// bits in 16, 24 valid bits in 32.
INSTANTIATE_TEST_SUITE_P(
    Formats, RiffWavePcm,
    testing::Values(
        TPcmCase{"U8Mono", {.Channels = 1, .Rate = 22050, .Bits = 8}, 0},
        TPcmCase{"S16Stereo", {.Channels = 2, .Rate = 44100, .Bits = 16}, 0},
        TPcmCase{"S24Stereo", {.Channels = 2, .Rate = 48000, .Bits = 24}, 0},
        TPcmCase{"S32Stereo", {.Channels = 2, .Rate = 44100, .Bits = 32}, 0},
        TPcmCase{"S12In16", {.Channels = 1, .Rate = 8000, .Bits = 12}, 4},
        TPcmCase{"SixChannels", {.Channels = 6, .Rate = 44100, .Bits = 16}, 0},
        TPcmCase{"Extensible24Mask33",
                 {.Channels = 4, .Rate = 96000, .Bits = 24, .Extensible = true, .ChannelMask = 0x33},
                 0},
        TPcmCase{"Extensible6Mask3F",
                 {.Channels = 6, .Rate = 48000, .Bits = 16, .Extensible = true, .ChannelMask = 0x3F},
                 0},
        TPcmCase{"Extensible24In32",
                 {.Channels = 2, .Rate = 44100, .Bits = 32, .Extensible = true, .ValidBits = 24},
                 8},
        TPcmCase{"Float32", {.Tag = 3, .Channels = 2, .Rate = 44100, .Bits = 32}, 0}),
    [](const testing::TestParamInfo<TPcmCase>& info) { return std::string(info.param.Name); });

// Uses EXPECT rather than ASSERT because GoogleTest's ASSERT macros need a function returning
// void. When opening fails the stream stays null, and each caller stops at its ASSERT_TRUE.
std::unique_ptr<TMediaStream> OpenAudio(const std::string& path) {
  std::unique_ptr<TMediaFile> file;
  std::unique_ptr<TMediaStream> stream;
  EXPECT_EQ(MediaFileOpen(path, file), 0);
  if (file) {
    EXPECT_EQ(file->GetStream(TMediaStreamType::Audio, 0, stream), 0);
  }
  return stream;  // keeps the file's resources alive on its own
}

// Every stated RIFF size, from 0 through 12 to 0xFFFFFFFF, disagrees with the real file length, so
// the stream can only be found by walking the chunks themselves.
TEST(RiffWaveFile, WalksPastUnknownAndOddChunksAndToleratesAWrongRiffSize) {
  const TWavFormat format{.Channels = 1, .Rate = 8000, .Bits = 16};
  const std::vector<uint8_t> data = TWavWriter::Pcm(TestSignal(100, 1, 16), 16);
  // Each riffSize gets its own folder and file.
  for (const uint32_t riffSize : {0u, 12u, 0xFFFFFFFFu}) {
    TTempDir dir;
    TWavWriter()
        .Chunk("JUNK", {1, 2, 3})  // odd: a pad byte follows
        .Format(format)
        .Chunk("LIST", {'I', 'N', 'F', 'O', 'x'})
        .Fact(100)
        .Data(data)
        .Chunk("id3 ", std::vector<uint8_t>(9, 0))
        .RiffSize(riffSize)
        .Save(dir.File("t.wav"));
    const auto stream = OpenAudio(dir.File("t.wav"));
    ASSERT_TRUE(stream) << riffSize;
    // DecodedLength is checked against the 100 frames given in the fact chunk.
    EXPECT_EQ(stream->Info().dwLength, 100);
    EXPECT_EQ(stream->Info().DecodedLength, 100);
    std::vector<uint8_t> all(200);
    int32_t bytes = 0;
    // 100 mono 16-bit frames make 200 bytes. The id3 chunk after the data must not leak into them.
    ASSERT_EQ(stream->Read(0, 100, all.data(), 200, &bytes, nullptr), 0);
    EXPECT_EQ(all, data);
  }
}

// Here the data chunk comes before the format chunk, so opening has to look past the data to find
// the format.
TEST(RiffWaveFile, FindsAFormatChunkThatFollowsTheData) {
  TTempDir dir;
  const std::vector<uint8_t> data = TWavWriter::Pcm(TestSignal(30, 1, 8), 8);
  TWavWriter().Data(data).Format({.Channels = 1, .Rate = 8000, .Bits = 8}).Save(dir.File("t.wav"));
  const auto stream = OpenAudio(dir.File("t.wav"));
  ASSERT_TRUE(stream);
  std::vector<uint8_t> all(30);
  int32_t samples = 0;
  // A null bytes pointer is allowed; only the sample count is asked for.
  ASSERT_EQ(stream->Read(0, 30, all.data(), 30, nullptr, &samples), 0);
  EXPECT_EQ(samples, 30);
  EXPECT_EQ(all, data);
}

// 11 stereo 16-bit frames are 44 bytes, and dropping 2 leaves 42. That is 10 whole 4-byte frames,
// which is what dwLength must report despite the huge claimed size.
TEST(RiffWaveFile, CutsADataChunkThatClaimsMoreThanTheFileHolds) {
  TTempDir dir;
  // 10 frames and half of one more of 16-bit stereo.
  std::vector<uint8_t> data = TWavWriter::Pcm(TestSignal(11, 2, 16), 16);
  data.erase(data.end() - 2, data.end());
  TWavWriter()
      .Format({.Channels = 2, .Rate = 8000, .Bits = 16})
      .DataClaiming(0xFFFFFFF0u, data)
      .Save(dir.File("t.wav"));
  const auto stream = OpenAudio(dir.File("t.wav"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->Info().dwLength, 10);
  // No fact chunk is written here, and the expected DecodedLength is -1.
  EXPECT_EQ(stream->Info().DecodedLength, -1);
}

// The stream's pace and times come from its byte rate. A plain stream's follows from its format, so a
// header that states another (none, a few bytes, or 2 GB a second) changes nothing.
TEST(RiffWaveFile, APlainStreamsByteRateFollowsItsFormatWhateverTheHeaderStates) {
  // A 32-bit stereo format, an extensible mono one and a float one. For the first, blockAlign is
  // 8, so the expected dwRate is 8000 * 8 = 64000 whatever the header says.
  const TWavFormat formats[] = {{.Channels = 2, .Rate = 8000, .Bits = 32},
                                {.Channels = 1, .Rate = 44100, .Bits = 16, .Extensible = true},
                                {.Tag = 3, .Channels = 2, .Rate = 48000, .Bits = 32}};
  for (const TWavFormat& format : formats) {
    for (const uint32_t stated : {0u, 1u, 2046884352u}) {
      SCOPED_TRACE(testing::Message() << format.Rate << " Hz, header stating " << stated << " bytes/s");
      std::vector<uint8_t> record = TWavWriter::FormatRecord(format);
      // Offset 8 of the WAVEFORMATEX layout is nAvgBytesPerSec; the stated value overwrites it in
      // host byte order.
      std::memcpy(record.data() + 8, &stated, sizeof stated);
      TTempDir dir;
      TWavWriter()
          .Chunk("fmt ", record)
          .Data(std::vector<uint8_t>(100 * format.BlockAlign()))
          .Save(dir.File("t.wav"));
      const auto stream = OpenAudio(dir.File("t.wav"));
      ASSERT_TRUE(stream);
      EXPECT_EQ(stream->Info().dwRate, static_cast<int32_t>(format.Rate * format.BlockAlign()));
      // The data is 100 blocks of zeros, so the length stays 100 blocks.
      EXPECT_EQ(stream->Info().dwLength, 100);
    }
  }
}

// The short 16-byte PCM record has no extra-size field. The stream must report the writer's full
// record for the same format, with that field present and zero.
TEST(RiffWaveFile, CompletesTheShortPcmRecordWithAZeroExtraSize) {
  TTempDir dir;
  TWavWriter()
      .Format({.Channels = 2, .Rate = 44100, .Bits = 16, .ShortRecord = true})
      .Data(std::vector<uint8_t>(40))
      .Save(dir.File("t.wav"));
  const auto stream = OpenAudio(dir.File("t.wav"));
  ASSERT_TRUE(stream);
  std::vector<uint8_t> expected = TWavWriter::FormatRecord({.Channels = 2, .Rate = 44100, .Bits = 16});
  EXPECT_EQ(stream->Format(), expected);
}

TEST(RiffWaveFile, CountsTheLastPartialBlockOfACompressedStream) {
  TTempDir dir;
  // IMA ADPCM mono, 256-byte blocks: two whole blocks and 100 bytes.
  std::vector<uint8_t> fmt =
      TWavWriter::FormatRecord({.Tag = kWaveFormatImaAdpcm, .Channels = 1, .Rate = 8000, .Bits = 4});
  // nBlockAlign is at offset 12, little-endian, so these bytes make 0x0100 = 256.
  fmt[12] = 0x00;  // nBlockAlign = 256
  fmt[13] = 0x01;
  TWavWriter().Chunk("fmt ", fmt).Data(std::vector<uint8_t>(612, 0x11)).Save(dir.File("t.wav"));
  const auto stream = OpenAudio(dir.File("t.wav"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->Info().dwScale, 256);
  // 612 bytes are 2 * 256 + 100, and the partial last block counts, giving 3.
  EXPECT_EQ(stream->Info().dwLength, 3);
  std::vector<uint8_t> buffer(1024);
  int32_t bytes = 0, samples = 0;
  // Asking for 5 blocks from block 1 yields only blocks 1 and 2, which are 256 + 100 = 356 bytes.
  ASSERT_EQ(stream->Read(1, 5, buffer.data(), 1024, &bytes, &samples), 0);
  EXPECT_EQ(samples, 2);
  EXPECT_EQ(bytes, 356);
}

TEST(RiffWaveFile, ReadsOnlyWholeBlocksThatFitAndAnswersSizesWithoutABuffer) {
  TTempDir dir;
  const std::vector<uint8_t> data = TWavWriter::Pcm(TestSignal(50, 2, 24), 24);  // 6-byte blocks
  TWavWriter().Format({.Channels = 2, .Rate = 8000, .Bits = 24}).Data(data).Save(dir.File("t.wav"));
  const auto stream = OpenAudio(dir.File("t.wav"));
  ASSERT_TRUE(stream);
  std::vector<uint8_t> buffer(64);
  int32_t bytes = 0, samples = 0;
  // 24-bit stereo blocks are 6 bytes, so 64 bytes hold 10 whole blocks, or 60 bytes. Frame 3
  // starts at byte 18 of the data.
  ASSERT_EQ(stream->Read(3, 40, buffer.data(), 64, &bytes, &samples), 0);
  EXPECT_EQ(samples, 10);
  EXPECT_EQ(bytes, 60);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 60, data.begin() + 18));

  // With no buffer, Read only answers sizes. Frames 45 to 49 remain, which is 5 blocks of 30
  // bytes.
  ASSERT_EQ(stream->Read(45, 40, nullptr, 0, &bytes, &samples), 0);
  EXPECT_EQ(samples, 5);
  EXPECT_EQ(bytes, 30);

  // A 5-byte buffer cannot hold even one 6-byte block.
  EXPECT_EQ(stream->Read(0, 1, buffer.data(), 5, &bytes, &samples), kMediaErrorBufferTooSmall);
  EXPECT_EQ(stream->Read(-1, 1, buffer.data(), 64, &bytes, &samples), kMediaErrorBadArgument);
  EXPECT_EQ(stream->Read(0, -1, buffer.data(), 64, &bytes, &samples), kMediaErrorBadArgument);
}

TEST(RiffWaveFile, HasNoTextStreamAndNoSecondAudioStream) {
  TTempDir dir;
  // Only audio index 0 exists in a WAVE file. Text and index 1 both answer kMediaErrorNoStream and
  // leave the stream null.
  TWavWriter().Format({}).Data(std::vector<uint8_t>(8)).Save(dir.File("t.wav"));
  std::unique_ptr<TMediaFile> file;
  ASSERT_EQ(MediaFileOpen(dir.File("t.wav"), file), 0);
  std::unique_ptr<TMediaStream> stream;
  EXPECT_EQ(file->GetStream(TMediaStreamType::Text, 0, stream), kMediaErrorNoStream);
  EXPECT_EQ(file->GetStream(TMediaStreamType::Audio, 1, stream), kMediaErrorNoStream);
  EXPECT_FALSE(stream);
}

TEST(RiffWaveFile, BrokenFilesGiveAnErrorCodeWithAText) {
  const std::vector<uint8_t> data(64);
  const TWavFormat pcm{.Channels = 2, .Rate = 44100, .Bits = 16};
  std::vector<uint8_t> badAlign = TWavWriter::FormatRecord(pcm);
  badAlign[12] = 6;  // 6-byte blocks for 16-bit stereo
  std::vector<uint8_t> zeroAlign = TWavWriter::FormatRecord(pcm);
  zeroAlign[12] = 0;
  std::vector<uint8_t> shortExtensible = TWavWriter::FormatRecord(pcm);
  // Tag 0xFFFE marks an extensible record, but the 16-byte record lacks the extension that tag
  // needs.
  shortExtensible[0] = 0xFE;
  shortExtensible[1] = 0xFF;
  std::vector<uint8_t> validAboveContainer = TWavWriter::FormatRecord({.Extensible = true, .ValidBits = 20});
  const std::vector<uint8_t> whole = TWavWriter().Format(pcm).Data(data).Bytes();

  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    int32_t Error;  // kAnyError: whatever FFmpeg answers for a file that is no WAVE file
  };
  // Zero can stand for "any error" because a successful open never appears in this table.
  constexpr int32_t kAnyError = 0;
  // "riff header cut" keeps 10 of the 12 header bytes, so the file is not taken for WAVE. "format
  // cut" keeps the 12-byte RIFF header, the 8-byte chunk header and 4 bytes of the format record.
  const TCase cases[] = {
      {"empty", {}, kAnyError},
      {"riff header cut", std::vector<uint8_t>(whole.begin(), whole.begin() + 10), kAnyError},
      {"no data", TWavWriter().Format(pcm).Bytes(), kMediaErrorTruncated},
      {"no format", TWavWriter().Data(data).Bytes(), kMediaErrorTruncated},
      {"format cut", std::vector<uint8_t>(whole.begin(), whole.begin() + 24), kMediaErrorTruncated},
      {"block size off", TWavWriter().Chunk("fmt ", badAlign).Data(data).Bytes(), kMediaErrorBadBlockAlign},
      {"block size 0", TWavWriter().Chunk("fmt ", zeroAlign).Data(data).Bytes(), kMediaErrorBadFormat},
      {"short extensible", TWavWriter().Chunk("fmt ", shortExtensible).Data(data).Bytes(),
       kMediaErrorBadFormat},
      {"valid bits above container", TWavWriter().Chunk("fmt ", validAboveContainer).Data(data).Bytes(),
       kMediaErrorBadFormat},
      {"format of 8 bytes", TWavWriter().Chunk("fmt ", std::vector<uint8_t>(8)).Data(data).Bytes(),
       kMediaErrorBadFormat},
  };
  // Each case checks that no file object is returned and that the error has a non-empty text.
  for (const TCase& c : cases) {
    TTempDir dir;
    TWavWriter::SaveBytes(dir.File("t.wav"), c.Bytes);
    std::unique_ptr<TMediaFile> file;
    const int32_t error = MediaFileOpen(dir.File("t.wav"), file);
    if (c.Error == kAnyError) {
      EXPECT_LT(error, 0) << c.Name;
    } else {
      EXPECT_EQ(error, c.Error) << c.Name << ": " << MediaErrorText(error);
    }
    EXPECT_FALSE(file) << c.Name;
    EXPECT_FALSE(MediaErrorText(error).empty());
  }
}

TEST(RiffWaveFile, AFormatChunkClaimingGigabytesIsRefusedWithoutAllocating) {
  TTempDir dir;
  std::vector<uint8_t> bytes = TWavWriter().Chunk("fmt ", std::vector<uint8_t>(16)).Bytes();
  // Bytes 16 to 19 are the fmt chunk's size field after the 12-byte RIFF header and the chunk id.
  // Little-endian, it claims 0x7FFFFFFF bytes while only 16 follow.
  bytes[16] = bytes[17] = bytes[18] = 0xFF;  // fmt size 0x??FFFFFF
  bytes[19] = 0x7F;
  TWavWriter::SaveBytes(dir.File("t.wav"), bytes);
  std::unique_ptr<TMediaFile> file;
  EXPECT_EQ(MediaFileOpen(dir.File("t.wav"), file), kMediaErrorBadFormat);
}

}  // namespace

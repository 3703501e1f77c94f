// The decoder of compressed wave data, driven the way the wave-file player drives it: read a request's
// worth of stream blocks, ask the output size, convert. Its output is compared with ffmpeg's own
// command-line decode of the same file, over every compressed kind a track file may have.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/AudioDecoder.h"
#include "platform/MediaFile.h"
#include "platform/WaveFormatTags.h"
#include "tests/platform/MediaFixtures.h"
#include "tests/support/WavWriter.h"

namespace {

constexpr int kChannels = 2;
constexpr int kRate = 22050;
constexpr int64_t kFrames = 33075;  // 1.5 s
constexpr int kRequest = 1024;      // frames per read, as a player asks

// How a kind's file and its reference decode are made. sox is fast and decodes G.711 exactly as
// FFmpeg does; its ADPCM decoders round differently, so ADPCM references come from ffmpeg.
enum class TTool : uint8_t { Sox, SoxThenFfmpeg, Ffmpeg, OwnWriter };

// ExactPositions tells whether Seek maps a frame onto a whole block exactly. It is false only for
// Mp3, whose decoder reports 0 frames per block.
struct TKind {
  const char* Name;
  TTool Tool;
  const char* Encoding;  // sox's -e or ffmpeg's -c:a
  bool ExactPositions;
};

// Mp3 must stay the last entry, because the parser test picks it by position.
const TKind kKinds[] = {
    {"ImaAdpcm", TTool::SoxThenFfmpeg, "ima-adpcm", true},
    {"MsAdpcm", TTool::SoxThenFfmpeg, "ms-adpcm", true},
    {"MuLaw", TTool::Sox, "u-law", true},
    {"ALaw", TTool::Sox, "a-law", true},
    {"Float", TTool::OwnWriter, nullptr, true},
    {"Mp3", TTool::Ffmpeg, "libmp3lame", false},
};

// The fixtures of the kind under test, made on first use: a 16-bit source, the kind made from it, and
// a reference decode of the kind.
class AudioDecoderKinds : public testing::TestWithParam<TKind> {
 protected:
  // Deletes the shared directory after the suite. File makes a new one when FDir is null, so a
  // later suite built on this class, such as AudioDecoderParser, starts with a fresh directory.
  static void TearDownTestSuite() {
    delete FDir;
    FDir = nullptr;
  }

  // Makes a kind's file once per directory and returns the existing path afterwards. Each time it
  // makes one, it rewrites the 16-bit source, converts it with the kind's tool, and writes the
  // reference decode next to it as raw signed 16-bit samples in path + ".raw".
  static std::string File(const TKind& kind) {
    if (FDir == nullptr) FDir = new TTempDir();
    const std::string file = FDir->File(std::string(kind.Name) + ".wav");
    if (std::filesystem::exists(file)) return file;
    const std::vector<int32_t> source = TestSignal(kFrames, kChannels, 16);
    const std::string sourceFile = FDir->File("source.wav");
    TWavWriter()
        .Format({.Channels = kChannels, .Rate = kRate, .Bits = 16})
        .Data(TWavWriter::Pcm(source, 16))
        .Save(sourceFile);
    switch (kind.Tool) {
      case TTool::Sox:
        RunSox(sourceFile + " -e " + kind.Encoding + " " + file);
        RunSox(file + " -e signed -b 16 -t raw " + file + ".raw");
        break;
      case TTool::SoxThenFfmpeg:
        RunSox(sourceFile + " -e " + kind.Encoding + " " + file);
        RunFfmpeg("-i " + file + " -f s16le " + file + ".raw");
        break;
      case TTool::Ffmpeg:
        RunFfmpeg("-i " + sourceFile + " -c:a " + kind.Encoding + " -f wav " + file);
        RunFfmpeg("-i " + file + " -f s16le " + file + ".raw");
        break;
      // Since the float values convert back exactly, the reference is the 16-bit source itself.
      // The file gets a fact chunk of kFrames.
      case TTool::OwnWriter: {
        // Values of 16-bit samples / 32768 convert back exactly.
        std::vector<float> floats;
        for (int32_t s : source) floats.push_back(static_cast<float>(s) / 32768.0f);
        TWavWriter()
            .Format({.Tag = kWaveFormatIeeeFloat, .Channels = kChannels, .Rate = kRate, .Bits = 32})
            .Fact(kFrames)
            .Data(TWavWriter::Float(floats))
            .Save(file);
        TWavWriter::SaveBytes(file + ".raw", TWavWriter::Pcm(source, 16));
        break;
      }
    }
    return file;
  }

  // Copies the raw bytes into 16-bit samples in host byte order. An odd trailing byte would be
  // dropped.
  static std::vector<int16_t> Reference(const TKind& kind) {
    const std::vector<uint8_t> bytes = ReadWholeFile(File(kind) + ".raw");
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

  static TTempDir* FDir;
};
TTempDir* AudioDecoderKinds::FDir = nullptr;

// Keeps the stream that blocks are read from together with the decoder built from that stream's
// format record.
struct TOpened {
  std::unique_ptr<TMediaStream> Stream;
  std::unique_ptr<TAudioDecoder> Decoder;
};

// Returns an empty TOpened if the file does not open. Callers check Decoder before they use it.
TOpened OpenDecoding(const std::string& path) {
  TOpened opened;
  std::unique_ptr<TMediaFile> file;
  EXPECT_EQ(MediaFileOpen(path, file), 0) << path;
  if (!file) return opened;
  EXPECT_EQ(file->GetStream(TMediaStreamType::Audio, 0, opened.Stream), 0);
  const std::vector<uint8_t>& format = opened.Stream->Format();
  EXPECT_EQ(TAudioDecoder::Open(format.data(), format.size(), opened.Stream->Info(), opened.Decoder), 0);
  return opened;
}

// Decodes from stream block `block` on, as a player reads: requests of kRequest frames, the request's
// output size bounding the compressed bytes read (or `blocksPerRead` stream blocks at a time). Stops
// after `maxFrames` frames or at the end.
std::vector<int16_t> DecodeFrom(TOpened& o, int64_t block, int64_t maxFrames,
                                int32_t blocksPerRead = kRequest) {
  // The request buffer holds kRequest frames of output, so with 16-bit stereo output it is 1024 ×
  // 4 = 4096 bytes. Its size caps the compressed bytes Read may return.
  const int outBlock = o.Decoder->OutputBlockAlign();
  std::vector<int16_t> out;
  std::vector<uint8_t> request(kRequest * outBlock);
  bool first = true;
  // out counts 16-bit samples, so the frame limit is scaled by the channel count.
  while (static_cast<int64_t>(out.size()) < maxFrames * kChannels) {
    int32_t bytes = 0, samples = 0;
    EXPECT_EQ(o.Stream->Read(block, blocksPerRead, request.data(), static_cast<int32_t>(request.size()),
                             &bytes, &samples),
              0);
    // A read that returns no blocks means the stream has ended.
    if (samples == 0) break;
    // Read reports stream blocks in samples, and the next read starts after them.
    block += samples;
    int32_t size = 0;
    EXPECT_EQ(o.Decoder->Size(bytes, size), 0);
    std::vector<uint8_t> decoded(size);
    int32_t used = 0;
    // The bytes read end their buffer, as a player's block of its own for a run's last samples does:
    // nothing past them may be read (AddressSanitizer tells).
    const std::vector<uint8_t> source(request.begin(), request.begin() + bytes);
    EXPECT_EQ(o.Decoder->Convert(source.data(), bytes, decoded.data(), size, first, used), 0);
    // Only the first Convert after the starting block passes true.
    first = false;
    const auto* samplesOut = reinterpret_cast<const int16_t*>(decoded.data());
    // used is a byte count, so halving it gives the number of 16-bit samples.
    out.insert(out.end(), samplesOut, samplesOut + used / 2);
  }
  // The last request can decode past maxFrames, so the output is cut back to exactly that many
  // frames.
  if (static_cast<int64_t>(out.size()) > maxFrames * kChannels) out.resize(maxFrames * kChannels);
  return out;
}

TEST_P(AudioDecoderKinds, DecodesTheWholeStreamAsFfmpegDoesTrimmedToTheFactLength) {
  const TKind& kind = GetParam();
  TOpened o = OpenDecoding(File(kind));
  ASSERT_TRUE(o.Decoder);
  EXPECT_EQ(o.Decoder->Channels(), kChannels);
  EXPECT_EQ(o.Decoder->SampleRate(), kRate);
  const int64_t fact = o.Stream->Info().DecodedLength;
  ASSERT_GT(fact, 0);

  // 1 << 40 frames is far beyond any test file, so this decodes to the end.
  const std::vector<int16_t> decoded = DecodeFrom(o, 0, int64_t{1} << 40);
  const std::vector<int16_t> reference = Reference(kind);
  // The decoder must stop at the fact length. The comparison uses only the common prefix because
  // the reference tools may not trim to it.
  EXPECT_EQ(static_cast<int64_t>(decoded.size()), fact * kChannels);
  const size_t common = std::min(decoded.size(), reference.size());
  ASSERT_GT(common, 0u);
  EXPECT_TRUE(std::equal(decoded.begin(), decoded.begin() + common, reference.begin()));
}

TEST_P(AudioDecoderKinds, ASeekLandsOnTheFrameAsked) {
  const TKind& kind = GetParam();
  const std::vector<int16_t> reference = Reference(kind);
  TOpened o = OpenDecoding(File(kind));
  ASSERT_TRUE(o.Decoder);
  const int64_t perBlock = o.Decoder->FramesPerBlock();
  if (!kind.ExactPositions) {
    // Frames per block vary: the seek is estimated from the byte rate, within a frame of MP3.
    EXPECT_EQ(perBlock, 0);
    const int64_t block = o.Decoder->Seek(kFrames / 2);
    const TMediaStreamInfo& info = o.Stream->Info();
    // The expected block is frames / rate seconds times dwRate / dwScale blocks per second. With
    // 16537.5 frames at 22050 Hz that is 0.75 s of blocks, and the result may be off by one.
    EXPECT_NEAR(static_cast<double>(block), kFrames / 2.0 * info.dwRate / info.dwScale / kRate, 1.0);
    EXPECT_FALSE(DecodeFrom(o, block, 4096).empty());
    return;
  }
  ASSERT_GT(perBlock, 0);
  const int64_t fact = o.Stream->Info().DecodedLength;
  for (const int64_t frame :
       {int64_t{0}, int64_t{1}, perBlock - 1, perBlock, 3 * perBlock + 17, int64_t{20000}, fact - 10}) {
    const int64_t block = o.Decoder->Seek(frame);
    const std::vector<int16_t> decoded = DecodeFrom(o, block, 3000);
    // Near the end fewer than 3000 frames remain: fact - 10 leaves exactly 10.
    const int64_t expected = std::min<int64_t>(3000, fact - frame);
    ASSERT_EQ(static_cast<int64_t>(decoded.size()), expected * kChannels) << "frame " << frame;
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), reference.begin() + frame * kChannels))
        << "frame " << frame;
  }
}

// A parser takes a stream's bytes in any portions: one that holds the start of a frame from the call
// before and finds its end near the end of the bytes given must read nothing past them.
using AudioDecoderParser = AudioDecoderKinds;

TEST_F(AudioDecoderParser, DecodesMp3HandedOverInPortionsThatEndTheirBuffers) {
  const TKind& mp3 = kKinds[std::size(kKinds) - 1];
  ASSERT_STREQ(mp3.Name, "Mp3");
  const std::vector<int16_t> reference = Reference(mp3);
  TOpened o = OpenDecoding(File(mp3));
  ASSERT_TRUE(o.Decoder);
  // Reads the whole stream in one call, with up to 1 MiB of bytes and blocks.
  std::vector<uint8_t> stream(1 << 20);
  int32_t bytes = 0, blocks = 0;
  ASSERT_EQ(o.Stream->Read(0, 1 << 20, stream.data(), static_cast<int32_t>(stream.size()), &bytes, &blocks),
            0);
  ASSERT_GT(bytes, 0);
  // The portion sizes are not tied to frame sizes, so frames straddle calls.
  for (const int32_t portion : {29, 100, 353}) {
    SCOPED_TRACE(portion);
    o.Decoder->Seek(0);
    std::vector<int16_t> decoded;
    for (int32_t at = 0; at < bytes; at += portion) {
      // Each portion gets a vector of its own, so a parser that reads past the portion's end goes
      // beyond the buffer.
      const std::vector<uint8_t> source(stream.begin() + at, stream.begin() + std::min(bytes, at + portion));
      const auto count = static_cast<int32_t>(source.size());
      int32_t size = 0, used = 0;
      ASSERT_EQ(o.Decoder->Size(count, size), 0);
      std::vector<uint8_t> output(static_cast<size_t>(size));
      ASSERT_EQ(o.Decoder->Convert(source.data(), count, output.data(), size, at == 0, used), 0);
      const auto* samples = reinterpret_cast<const int16_t*>(output.data());
      decoded.insert(decoded.end(), samples, samples + used / 2);
    }
    // At least half the reference must come out, so a decoder that drops most frames fails.
    ASSERT_GT(decoded.size(), reference.size() / 2);
    const size_t common = std::min(decoded.size(), reference.size());
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.begin() + common, reference.begin()));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, AudioDecoderKinds, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<TKind>& info) {
                           return std::string(info.param.Name);
                         });

// Builds a format record: tag, channels, a rate of 22050, average bytes per second of 22050 ×
// block align, block align, bits, extra size, then the extra bytes. The rate therefore takes bytes
// 4 to 7.
std::vector<uint8_t> Record(uint16_t tag, uint16_t channels, uint16_t blockAlign, uint16_t bits,
                            std::vector<uint8_t> extra = {}) {
  std::vector<uint8_t> r;
  TWavWriter::Put16(r, tag);
  TWavWriter::Put16(r, channels);
  TWavWriter::Put32(r, 22050);
  TWavWriter::Put32(r, 22050u * blockAlign);
  TWavWriter::Put16(r, blockAlign);
  TWavWriter::Put16(r, bits);
  TWavWriter::Put16(r, static_cast<uint32_t>(extra.size()));
  r.insert(r.end(), extra.begin(), extra.end());
  return r;
}

// dwRate / dwScale is blocks per second. Block align 4 gives 88200 / 4 = 22050.
TMediaStreamInfo Timing(const std::vector<uint8_t>& record) {
  const TWaveFormatEx header = ReadWaveFormatEx(record.data(), record.size());
  return {.dwScale = header.nBlockAlign, .dwRate = static_cast<int32_t>(header.nAvgBytesPerSec)};
}

TEST(AudioDecoder, RefusesUnknownTagsAndBlockSizesThatCannotBelongToTheCodec) {
  // Flipping the last byte of the sub-format makes the extensible record name a sub-format the
  // decoder does not know.
  std::vector<uint8_t> foreignGuid = TWavWriter::FormatRecord({.Tag = 1, .Extensible = true});
  foreignGuid[kExtensibleSubFormatOffset + 15] ^= 0xFF;
  std::vector<uint8_t> absurdRate = Record(kWaveFormatMpegLayer3, 2, 1, 0);
  absurdRate[7] = 0x53;  // 1.4 GHz: sizes derived from it would run to gigabytes
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Format;
    int32_t Error;
  };
  const TCase cases[] = {
      {"unknown tag", Record(0x1234, 2, 4, 16), kMediaErrorNoDecoder},
      {"tag 0", Record(kWaveFormatUnknown, 2, 4, 16), kMediaErrorNoDecoder},
      {"foreign sub-format", foreignGuid, kMediaErrorNoDecoder},
      {"float of 24 bits", Record(kWaveFormatIeeeFloat, 2, 6, 24), kMediaErrorNoDecoder},
      {"PCM block off", Record(kWaveFormatPcm, 2, 6, 16), kMediaErrorBadBlockAlign},
      {"float block off", Record(kWaveFormatIeeeFloat, 2, 4, 32), kMediaErrorBadBlockAlign},
      {"mu-law block off", Record(kWaveFormatMuLaw, 2, 1, 8), kMediaErrorBadBlockAlign},
      {"IMA block off", Record(kWaveFormatImaAdpcm, 1, 1001, 4, {0xF9, 0x07}), kMediaErrorBadBlockAlign},
      {"IMA block of headers only", Record(kWaveFormatImaAdpcm, 2, 8, 4, {0x01, 0x00}),
       kMediaErrorBadBlockAlign},
      {"IMA of 3 bits", Record(kWaveFormatImaAdpcm, 1, 1024, 3, {0xF9, 0x07}), kMediaErrorBadBlockAlign},
      {"MS ADPCM of 3 channels", Record(kWaveFormatMsAdpcm, 3, 1024, 4), kMediaErrorBadBlockAlign},
      {"MS ADPCM block below header", Record(kWaveFormatMsAdpcm, 2, 13, 4), kMediaErrorBadBlockAlign},
      {"no channels", Record(kWaveFormatMuLaw, 0, 1, 8), kMediaErrorBadFormat},
      {"absurd rate", absurdRate, kMediaErrorBadFormat},
      {"record of 10 bytes", std::vector<uint8_t>(10, 1), kMediaErrorBadFormat},
  };
  // Every case must fail with its own code and leave the decoder null.
  for (const TCase& c : cases) {
    std::unique_ptr<TAudioDecoder> decoder;
    EXPECT_EQ(TAudioDecoder::Open(c.Format.data(), c.Format.size(), Timing(c.Format), decoder), c.Error)
        << c.Name;
    EXPECT_FALSE(decoder) << c.Name;
  }
}

// An extensible record with the float sub-format decodes as float even though tag and sub-format
// travel together.
TEST(AudioDecoder, DecodesAnExtensibleFloatRecordByItsSubFormat) {
  const std::vector<uint8_t> record = TWavWriter::FormatRecord(
      {.Tag = kWaveFormatIeeeFloat, .Channels = 1, .Rate = 22050, .Bits = 32, .Extensible = true});
  std::unique_ptr<TAudioDecoder> decoder;
  ASSERT_EQ(TAudioDecoder::Open(record.data(), record.size(), Timing(record), decoder), 0);
  const std::vector<uint8_t> input = TWavWriter::Float({0.5f, -0.25f, 2.0f, -1.0f});
  std::vector<int16_t> output(8);
  int32_t used = 0;
  // The input is four floats, 16 bytes. The output buffer holds 16 bytes, and the four 16-bit
  // samples use 8 of them.
  ASSERT_EQ(decoder->Convert(input.data(), 16, reinterpret_cast<uint8_t*>(output.data()), 16, true, used), 0);
  ASSERT_EQ(used, 8);
  // Out of range saturates.
  EXPECT_EQ(output[0], 16384);
  EXPECT_EQ(output[1], -8192);
  EXPECT_EQ(output[2], 32767);
  EXPECT_EQ(output[3], -32768);
}

// Mu-law turns each input byte into 2 output bytes, so 10000 bytes decode to 20000. When the
// output space runs short, the rest waits for later calls: 7000 bytes now, Size(0) reports 13000
// pending, then 9000 and 4000 follow. The joined pieces must equal the single-call decode.
TEST(AudioDecoder, KeepsOutputThatDoesNotFitForTheNextCall) {
  const std::vector<uint8_t> record = Record(kWaveFormatMuLaw, 1, 1, 8);
  std::unique_ptr<TAudioDecoder> decoder;
  ASSERT_EQ(TAudioDecoder::Open(record.data(), record.size(), Timing(record), decoder), 0);
  std::vector<uint8_t> input(10000);
  // Multiplying by 7 and truncating to a byte spreads the inputs over many byte values.
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 7);
  int32_t size = 0;
  ASSERT_EQ(decoder->Size(10000, size), 0);
  std::vector<uint8_t> whole(size);
  int32_t used = 0;
  ASSERT_EQ(decoder->Convert(input.data(), 10000, whole.data(), size, true, used), 0);
  ASSERT_EQ(used, 20000);

  std::vector<uint8_t> pieces(20000);
  int32_t first = 0, second = 0, third = 0;
  // first = true again, so this run starts afresh rather than continuing the whole-buffer decode
  // above.
  ASSERT_EQ(decoder->Convert(input.data(), 10000, pieces.data(), 7000, true, first), 0);
  ASSERT_EQ(decoder->Size(0, size), 0);
  EXPECT_EQ(size, 13000);
  ASSERT_EQ(decoder->Convert(nullptr, 0, pieces.data() + first, 9000, false, second), 0);
  ASSERT_EQ(decoder->Convert(nullptr, 0, pieces.data() + first + second, 9000, false, third), 0);
  EXPECT_EQ(first, 7000);
  EXPECT_EQ(second, 9000);
  EXPECT_EQ(third, 4000);
  EXPECT_EQ(pieces, std::vector<uint8_t>(whole.begin(), whole.begin() + used));
}

// Feeds 50000 bytes of noise in 5000-byte calls to four decoders. Every call must succeed and
// write no more than Size allowed.
TEST(AudioDecoder, SkipsGarbageInputWithoutFailing) {
  std::vector<uint8_t> garbage(50000);
  uint32_t state = 12345;
  // A fixed-seed generator gives the same noise on every run, so a failure can be repeated.
  for (uint8_t& b : garbage) b = static_cast<uint8_t>((state = state * 1103515245 + 12345) >> 16);
  const std::vector<uint8_t> records[] = {
      Record(kWaveFormatMpegLayer3, 2, 1, 0), Record(kWaveFormatImaAdpcm, 2, 2048, 4, {0xF9, 0x07}),
      Record(kWaveFormatMsAdpcm, 1, 256, 4), Record(0x0031, 1, 65, 0)};  // GSM 6.10
  // FFmpeg complains about every broken frame; none of it may reach stderr.
  testing::internal::CaptureStderr();
  for (const std::vector<uint8_t>& record : records) {
    std::unique_ptr<TAudioDecoder> decoder;
    ASSERT_EQ(TAudioDecoder::Open(record.data(), record.size(), Timing(record), decoder), 0);
    for (int at = 0; at < 50000; at += 5000) {
      int32_t size = 0, used = 0;
      ASSERT_EQ(decoder->Size(5000, size), 0);
      std::vector<uint8_t> output(size);
      EXPECT_EQ(decoder->Convert(garbage.data() + at, 5000, output.data(), size, at == 0, used), 0);
      EXPECT_LE(used, size);
    }
  }
  // Nothing FFmpeg reported about the broken frames may have reached stderr.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace

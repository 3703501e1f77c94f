// Opening media files by name: files that do not open, containers other than RIFF WAVE (through
// libavformat) with their audio and text streams, and the sample/time conversions.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/AudioDecoder.h"
#include "platform/MediaFile.h"
#include "platform/WaveFormatTags.h"
#include "tests/platform/MediaFixtures.h"
#include "tests/support/WavWriter.h"

namespace {

TEST(MediaFile, FilesThatDoNotOpenGiveAnErrorCodeAndNoFile) {
  TTempDir dir;
  std::ofstream(dir.File("notes.txt")) << "This is a text file, not a sound.\n";
  const std::vector<uint8_t> garbage(4096, 0x5A);
  TWavWriter::SaveBytes(dir.File("garbage.avi"), garbage);
  ASSERT_EQ(mkfifo(dir.File("fifo.wav").c_str(), 0600), 0);
  struct TCase {
    std::string Path;
    int32_t Error;  // 0: any error
  };
  const TCase cases[] = {
      {dir.File("missing.wav"), -ENOENT},
      {dir.File(""), -EISDIR},
      {dir.File("fifo.wav"), kMediaErrorNotAFile},  // opening it must not wait for a writer
      {"/dev/null", kMediaErrorNotAFile},
      {dir.File("notes.txt"), 0},
      {dir.File("garbage.avi"), 0},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TMediaFile> file;
    const int32_t error = MediaFileOpen(c.Path, file);
    if (c.Error != 0) {
      EXPECT_EQ(error, c.Error) << c.Path;
    } else {
      EXPECT_LT(error, 0) << c.Path;
    }
    EXPECT_FALSE(file) << c.Path;
    EXPECT_FALSE(MediaErrorText(error).empty());
  }
}

TEST(MediaFile, AContainerClaimingMoreChannelsThanAWaveHeaderHoldsGivesNoAudioStream) {
  TTempDir dir;
  TWavWriter()
      .Format({.Channels = 2, .Rate = 8000, .Bits = 16})
      .Data(TWavWriter::Pcm(TestSignal(400, 2, 16), 16))
      .Save(dir.File("s.wav"));
  RunFfmpeg("-i " + dir.File("s.wav") + " -c:a pcm_s16le -f matroska " + dir.File("a.mkv"));
  // The track's channels (2, one byte) and rate (a double) become 1,086,259,200 channels in five bytes
  // and the rate as a float, so that no element changes its size; a block of 16-bit samples would
  // then hold more bytes than an int counts.
  std::vector<uint8_t> bytes = ReadWholeFile(dir.File("a.mkv"));
  const std::vector<uint8_t> from = {0x9F, 0x81, 0x02, 0xB5, 0x88, 0x40, 0xBF, 0x40, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> to = {0x9F, 0x85, 0x00, 0x40, 0xBF, 0x00, 0x00, 0xB5, 0x84, 0x45, 0xFA, 0, 0};
  const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
  ASSERT_NE(at, bytes.end()) << "the track's audio settings are not where they were";
  std::copy(to.begin(), to.end(), at);
  TWavWriter::SaveBytes(dir.File("many.mkv"), bytes);

  std::unique_ptr<TMediaFile> file;
  const int32_t opened = MediaFileOpen(dir.File("many.mkv"), file);
  std::unique_ptr<TMediaStream> stream;
  if (opened == 0) {
    EXPECT_LT(file->GetStream(TMediaStreamType::Audio, 0, stream), 0);
  }
  EXPECT_FALSE(stream);
}

TEST(MediaFile, ReadsPcmInAviExactlyAtEveryPosition) {
  TTempDir dir;
  constexpr int64_t kFrames = 30000;
  const std::vector<uint8_t> data = TWavWriter::Pcm(TestSignal(kFrames, 2, 16), 16);
  TWavWriter().Format({.Channels = 2, .Rate = 22050, .Bits = 16}).Data(data).Save(dir.File("s.wav"));
  RunFfmpeg("-i " + dir.File("s.wav") + " -c:a copy -f avi " + dir.File("a.avi"));

  std::unique_ptr<TMediaFile> file;
  ASSERT_EQ(MediaFileOpen(dir.File("a.avi"), file), 0);
  std::unique_ptr<TMediaStream> stream;
  ASSERT_EQ(file->GetStream(TMediaStreamType::Audio, 0, stream), 0);
  file.reset();  // the stream keeps the demuxer

  const TWaveFormatEx format = ReadWaveFormatEx(stream->Format().data(), stream->Format().size());
  EXPECT_EQ(format.wFormatTag, kWaveFormatPcm);
  EXPECT_EQ(format.nChannels, 2);
  EXPECT_EQ(format.nSamplesPerSec, 22050u);
  EXPECT_EQ(format.nBlockAlign, 4);
  EXPECT_EQ(format.wBitsPerSample, 16);
  EXPECT_EQ(format.nAvgBytesPerSec, 88200u);
  const TMediaStreamInfo& info = stream->Info();
  EXPECT_EQ(info.dwScale, 4);
  EXPECT_EQ(info.dwRate, 88200);
  EXPECT_EQ(info.dwLength, kFrames);
  EXPECT_EQ(stream->SampleToTime(22050), 1000);
  EXPECT_EQ(stream->TimeToSample(500), 11025);

  // In order, then jumps back, into the middle of a packet, forward, and to the last frames.
  for (const int64_t start : {0, 1000, 2000, 3000, 17, 12345, 29990, 5, 29999}) {
    std::vector<uint8_t> buffer(1000 * 4);
    int32_t bytes = 0, samples = 0;
    ASSERT_EQ(stream->Read(start, 1000, buffer.data(), 4000, &bytes, &samples), 0) << start;
    const int64_t expected = std::min<int64_t>(1000, kFrames - start);
    ASSERT_EQ(samples, expected) << start;
    ASSERT_EQ(bytes, expected * 4) << start;
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + bytes, data.begin() + start * 4)) << start;
  }
  int32_t samples = -1;
  std::vector<uint8_t> buffer(4);
  EXPECT_EQ(stream->Read(kFrames, 1, buffer.data(), 4, nullptr, &samples), 0);
  EXPECT_EQ(samples, 0);
}

TEST(MediaFile, AVideoOnlyFileHasNoAudioStream) {
  TTempDir dir;
  RunFfmpeg("-f lavfi -i testsrc=d=0.2:s=32x24:r=10 -c:v mjpeg -f avi " + dir.File("v.avi"));
  std::unique_ptr<TMediaFile> file;
  ASSERT_EQ(MediaFileOpen(dir.File("v.avi"), file), 0);
  std::unique_ptr<TMediaStream> stream;
  EXPECT_EQ(file->GetStream(TMediaStreamType::Audio, 0, stream), kMediaErrorNoStream);
  EXPECT_EQ(file->GetStream(TMediaStreamType::Text, 0, stream), kMediaErrorNoStream);
  EXPECT_FALSE(stream);
}

TEST(MediaFile, GivesTheCaptionsOfATextStreamAndDecodesItsMp3Audio) {
  TTempDir dir;
  std::ofstream(dir.File("c.srt")) << "1\n00:00:00,200 --> 00:00:00,700\nErste Zeile\n\n"
                                   << "2\n00:00:01,000 --> 00:00:01,400\nZweite\n\n";
  RunFfmpeg("-f lavfi -i sine=f=440:d=1.5:r=22050 -i " + dir.File("c.srt") +
            " -c:a libmp3lame -b:a 64k -c:s srt " + dir.File("m.mkv"));
  std::unique_ptr<TMediaFile> file;
  ASSERT_EQ(MediaFileOpen(dir.File("m.mkv"), file), 0);
  std::unique_ptr<TMediaStream> text;
  ASSERT_EQ(file->GetStream(TMediaStreamType::Text, 0, text), 0);
  std::unique_ptr<TMediaStream> audio;
  ASSERT_EQ(file->GetStream(TMediaStreamType::Audio, 0, audio), 0);

  // Matroska counts milliseconds; the muxer may shift all times a little (MP3's encoder delay).
  EXPECT_EQ(text->Info().fccType, TMediaStreamType::Text);
  EXPECT_EQ(text->TimeToSample(1000), 1000);
  const int32_t first = text->Info().dwStart;
  EXPECT_NEAR(first, 200, 100);
  EXPECT_EQ(text->Info().dwLength, 1200);  // to the end of the last caption
  int32_t bytes = -1;
  ASSERT_EQ(text->Read(0, first, nullptr, 0, &bytes, nullptr), 0);
  EXPECT_EQ(bytes, 0);
  ASSERT_EQ(text->Read(first, 1, nullptr, 0, &bytes, nullptr), 0);
  ASSERT_EQ(bytes, 11);
  std::string caption(bytes, '\0');
  ASSERT_EQ(text->Read(first, 1, caption.data(), bytes, &bytes, nullptr), 0);
  EXPECT_EQ(caption, "Erste Zeile");
  ASSERT_EQ(text->Read(0, 2000, nullptr, 0, &bytes, nullptr), 0);
  EXPECT_EQ(bytes, 17);

  // The audio read after the text stream's pass through the file still starts at the beginning.
  const TWaveFormatEx format = ReadWaveFormatEx(audio->Format().data(), audio->Format().size());
  EXPECT_EQ(format.wFormatTag, kWaveFormatMpegLayer3);
  EXPECT_EQ(format.nChannels, 1);
  EXPECT_EQ(format.nSamplesPerSec, 22050u);
  EXPECT_EQ(audio->Info().dwRate, 8000);
  std::unique_ptr<TAudioDecoder> decoder;
  ASSERT_EQ(TAudioDecoder::Open(audio->Format().data(), audio->Format().size(), audio->Info(), decoder), 0);
  std::vector<uint8_t> compressed(4096);
  int64_t position = 0, frames = 0;
  double energy = 0;
  for (;;) {
    int32_t samples = 0, size = 0, used = 0;
    ASSERT_EQ(audio->Read(position, 4096, compressed.data(), 4096, &bytes, &samples), 0);
    if (samples == 0) break;
    position += samples;
    ASSERT_EQ(decoder->Size(bytes, size), 0);
    std::vector<int16_t> decoded(size / 2);
    ASSERT_EQ(decoder->Convert(compressed.data(), bytes, reinterpret_cast<uint8_t*>(decoded.data()), size,
                               frames == 0, used),
              0);
    frames += used / 2;
    for (int i = 0; i < used / 2; ++i) energy += static_cast<double>(decoded[i]) * decoded[i];
  }
  // 1.5 s of a sine at lavfi's amplitude 1/8: RMS about 4096 / sqrt(2).
  EXPECT_NEAR(static_cast<double>(frames), 1.5 * 22050, 2000);
  EXPECT_NEAR(std::sqrt(energy / static_cast<double>(frames)), 4096 / std::sqrt(2.0), 300);
}

}  // namespace

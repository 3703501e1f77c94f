#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "audio/ALWavePlayer.h"
#include "framework/Exceptions.h"
#include "platform/WavFile.h"
#include "tests/audio/PlayerFixture.h"

namespace {

std::string ErrorMessage(const std::string& text, int32_t code) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, " - %u - %X", static_cast<uint32_t>(code),
                static_cast<uint32_t>(code));
  return text + suffix;
}

// Every sample of channel `channel` of a 16-bit PCM WAVE file written by ffmpeg (a 44-byte header or
// more: the data chunk is found by name).
std::vector<int32_t> ReadPcm16Channel(const std::string& path, int channels, int channel) {
  const std::vector<uint8_t> bytes = ReadWholeFile(path);
  std::vector<int32_t> samples;
  const std::optional<TRiffChunk> data = FindRiffChunk(bytes.data(), bytes.size(), "data");
  if (!data) return samples;
  const size_t end = data->Offset + data->Size;
  for (size_t i = data->Offset + 2 * channel; i + 2 <= end; i += 2 * channels) {
    int16_t s;
    std::memcpy(&s, &bytes[i], 2);
    samples.push_back(s);
  }
  return samples;
}

}  // namespace

class ALWavePlayer : public PlayerFixture {
 protected:
  // An IMA ADPCM file of the test signal at `rate` and its decoding by ffmpeg, as 16-bit PCM.
  std::string WriteAdpcm(int64_t frames, uint32_t rate, std::string& reference) {
    const std::string source = WritePcm("source.wav", frames, 2, rate);
    const std::string path = dir.File("adpcm.wav");
    reference = dir.File("reference.wav");
    RunFfmpeg("-i '" + source + "' -c:a adpcm_ima_wav '" + path + "'");
    RunFfmpeg("-i '" + path + "' -c:a pcm_s16le '" + reference + "'");
    return path;
  }
};

TEST_F(ALWavePlayer, PcmStreamsAreEmittedExtensibleWithTheirLengthAndFrameDelay) {
  struct TCase {
    TWavFormat Format;
    uint16_t Bits, ValidBits;
    uint32_t Mask;
  };
  const TCase cases[] = {
      {{.Channels = 2, .Rate = 44100, .Bits = 16}, 16, 16, 0x3},
      {{.Channels = 6, .Rate = 44100, .Bits = 16}, 16, 16, 0x3F},
      {{.Channels = 1, .Rate = 44100, .Bits = 12}, 16, 12, 0x1},
      {{.Channels = 2, .Rate = 44100, .Bits = 24}, 24, 24, 0x3},
      {{.Channels = 4, .Rate = 44100, .Bits = 16, .Extensible = true, .ChannelMask = 0x33}, 16, 16, 0x33},
      // Valid bits below their container's width: played as the full container.
      {{.Channels = 2, .Rate = 44100, .Bits = 32, .Extensible = true, .ValidBits = 24}, 32, 32, 0x3},
      {{.Channels = 2, .Rate = 48000, .Bits = 24, .Extensible = true, .ValidBits = 20}, 24, 20, 0x3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Format.Channels << " channels, " << c.Format.Bits << " bits");
    const std::string path = dir.File("f.wav");
    const int64_t frames = 3000;
    TWavWriter()
        .Format(c.Format)
        .Data(std::vector<uint8_t>(static_cast<size_t>(frames) * c.Format.BlockAlign(), 0x11))
        .Save(path);
    auto player = TLockComponent::Create<TALWavePlayer>();
    player->SetFileName(path);
    player->Open();
    const TALWaveFormatExtensible format = player->GetWaveFormat();
    EXPECT_EQ(format.Format.wFormatTag, kWaveFormatExtensible);
    EXPECT_EQ(format.Format.cbSize, 22);
    EXPECT_EQ(format.Format.nChannels, c.Format.Channels);
    EXPECT_EQ(format.Format.nSamplesPerSec, c.Format.Rate);
    EXPECT_EQ(format.Format.nBlockAlign, c.Format.BlockAlign());
    EXPECT_EQ(format.Format.wBitsPerSample, c.Bits);
    EXPECT_EQ(format.Samples.wValidBitsPerSample, c.ValidBits);
    EXPECT_EQ(format.dwChannelMask, c.Mask);
    EXPECT_EQ(format.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
    EXPECT_EQ(player->GetSamplesCount(), frames);
    EXPECT_EQ(player->GetFrameDelay(), c.Format.Rate == 44100 ? 23 : 21);

    // Frames carry whole blocks: every byte of the file arrives.
    TCapturingSink frameSink;
    frameSink.Pin().Connect(player->GetOutputPin());
    player->Start();
    engine.Advance(30);
    const auto buffers = frameSink.Buffers();
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_EQ(buffers[0]->GetDataStep(), c.Format.BlockAlign());
    EXPECT_EQ(buffers[0]->GetByteSize(), 1024u * c.Format.BlockAlign());
    const uint8_t* data = buffers[0]->GetReadPointer();
    EXPECT_TRUE(std::all_of(data, data + buffers[0]->GetByteSize(), [](uint8_t b) { return b == 0x11; }));
  }
}

// A file the fuzzer made: PCM, 2 channels, 8000 Hz, 32 bits, whose header states 2 046 884 352 bytes a
// second and whose data chunk claims 3200 bytes of which 69 are there. Its pace and times are those of
// its format: 1024 frames of 8 bytes at 64 000 bytes a second take 128 ms, its 8 whole frames 1 ms.
TEST_F(ALWavePlayer, APcmFileStatingAWrongByteRateIsPacedAndTimedByItsFormat) {
  const std::string path = dir.File("stated byte rate.wav");
  const std::vector<uint8_t> bytes = {
      0x52, 0x49, 0x46, 0x46, 0xB2, 0x0C, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6D, 0x74, 0x20,
      0x12, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x40, 0x1F, 0x00, 0x00, 0x00, 0xFA, 0x00, 0x7A,
      0x08, 0x00, 0x20, 0x00, 0x00, 0x00, 0x66, 0x61, 0x63, 0x74, 0x04, 0x00, 0x00, 0x00, 0x90, 0x01,
      0x00, 0x00, 0x64, 0x61, 0x74, 0x61, 0x80, 0x0C, 0x00, 0x00, 0x00, 0xC0, 0x8E, 0x3C, 0x00, 0x7F,
      0x83, 0x87, 0x31, 0x00, 0x3F, 0xAC, 0x1C, 0x39, 0x88, 0x01, 0xF7, 0xD6, 0x04, 0x39, 0x10, 0x00,
      0x0F, 0xDB, 0x92, 0xE0, 0x01, 0x00, 0x7F, 0xDF, 0xF7, 0xFD, 0xFF, 0x11, 0x68, 0x13, 0x01, 0xC4,
      0x9F, 0xCE, 0x9E, 0x38, 0x1B, 0xA7, 0xA7, 0xB7, 0x98, 0x20, 0x08, 0x02, 0x01, 0x8C, 0x1F, 0xE5,
      0x03, 0x16, 0x9C, 0xA0, 0x7F, 0x83, 0x87, 0x31, 0x00, 0x3F,
  };
  TWavWriter::SaveBytes(path, bytes);
  auto player = TLockComponent::Create<TALWavePlayer>();
  player->SetFileName(path);
  player->Open();
  ASSERT_TRUE(player->GetOpened());
  EXPECT_EQ(player->GetSamplesCount(), 8);
  EXPECT_EQ(player->GetFrameDelay(), 128);
  EXPECT_EQ(player->GetDurationTime(), 10000);  // 1 ms in 100-ns units
}

// A compressed stream plays as 16-bit PCM equal to the decoder's reference, wherever it is entered.
TEST_F(ALWavePlayer, CompressedStreamPlaysAndSeeksExactlyAsTheReferenceDecodes) {
  std::string referencePath;
  const std::string path = WriteAdpcm(30000, 22050, referencePath);
  const std::vector<int32_t> reference = ReadPcm16Channel(referencePath, 2, 1);
  ASSERT_GT(reference.size(), 25000u);

  auto player = MakePlayer(path);
  const TALWaveFormatExtensible format = player->GetWaveFormat();
  EXPECT_EQ(format.Format.wBitsPerSample, 16);
  EXPECT_EQ(format.Format.nChannels, 2);
  EXPECT_EQ(format.Format.nSamplesPerSec, 22050u);
  EXPECT_EQ(format.Format.nBlockAlign, 4);
  EXPECT_EQ(player->GetFrameDelay(), 46);
  EXPECT_EQ(player->GetSamplesCount(), static_cast<int64_t>(reference.size()));

  player->Start();
  engine.Advance(46 * 40);
  engine.RunQueued();
  EXPECT_EQ(sink.ChannelSamples(1), reference);
  EXPECT_EQ(sink.Count<TOWEndStopOperation>(), 1u);

  for (const int64_t position : {int64_t{3001}, int64_t{17}, int64_t{20000}, int64_t{1}}) {
    SCOPED_TRACE(position);
    sink.Clear();
    player->Start();
    player->SetCurrentSample(position);
    engine.Advance(46 * 3);
    const std::vector<int32_t> got = sink.ChannelSamples(1);
    ASSERT_EQ(got.size(), 3u * 1024);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), reference.begin() + position));
    player->Stop();
  }
}

TEST_F(ALWavePlayer, MissingFileRaisesOrReportsCantOpenFile) {
  const std::string path = dir.File("missing.wav");
  auto player = TLockComponent::Create<TALWavePlayer>();
  player->SetFileName(path);
  try {
    player->Open();
    ADD_FAILURE() << "no exception";
  } catch (const ESLException& e) {
    EXPECT_EQ(std::string(e.what()), ErrorMessage("Can't open file : " + path + " .", -ENOENT));
  }
  EXPECT_FALSE(player->GetOpened());

  std::string text;
  int32_t code = 0;
  player->SetOnError([&](TLockComponent&, const std::string& errorText, int32_t errorCode, bool& handled) {
    text = errorText;
    code = errorCode;
    handled = true;
  });
  player->Open();
  EXPECT_EQ(text, "Can't open file : " + path + " .");
  EXPECT_EQ(code, -ENOENT);
  EXPECT_FALSE(player->GetOpened());

  // A handled failure at Start: the run is set up with the file closed, and nothing plays.
  sink.Pin().Connect(player->GetOutputPin());
  player->Start();
  EXPECT_TRUE(player->GetEnabled());
  EXPECT_FALSE(player->GetOpened());
  EXPECT_FALSE(player->HasClockGen());
  engine.Advance(100);
  EXPECT_EQ(sink.Count<TOWStartWaveOperation>(), 0u);
  EXPECT_EQ(sink.BufferCount(), 0u);
}

TEST_F(ALWavePlayer, FilesWithoutAPlayableAudioStreamRaiseCantOpenStream) {
  // A video without sound, and a wave file whose compression no decoder knows (it would play as noise).
  const std::string video = dir.File("video.avi");
  RunFfmpeg("-f lavfi -i testsrc=size=32x32:rate=5 -t 0.4 -c:v mjpeg '" + video + "'");
  const std::string unknown = dir.File("unknown.wav");
  TWavWriter()
      .Format(TWavFormat{.Tag = 0x1234, .Channels = 2, .Rate = 44100, .Bits = 4})
      .Data(std::vector<uint8_t>(4000, 1))
      .Save(unknown);
  const std::pair<std::string, int32_t> cases[] = {{video, kMediaErrorNoStream},
                                                   {unknown, kMediaErrorNoDecoder}};
  for (const auto& [path, code] : cases) {
    SCOPED_TRACE(path);
    auto player = TLockComponent::Create<TALWavePlayer>();
    player->SetFileName(path);
    try {
      player->Open();
      ADD_FAILURE() << "no exception";
    } catch (const ESLException& e) {
      EXPECT_EQ(std::string(e.what()), ErrorMessage("Can't open stream : " + path + " .", code));
    }
    EXPECT_FALSE(player->GetOpened());
  }
}

TEST_F(ALWavePlayer, EmptyFileNameNeverOpens) {
  auto player = MakePlayer("");
  player->Start();
  EXPECT_FALSE(player->GetOpened());
  engine.Advance(100);
  EXPECT_EQ(sink.Count<TOWStartWaveOperation>(), 0u);
  EXPECT_EQ(sink.BufferCount(), 0u);
}

TEST_F(ALWavePlayer, NewFileNameOfAnEnabledPlayerRestartsOnTheNewFile) {
  const std::string first = WritePcm("first.wav", 5000);
  const std::string second = WritePcm("second.wav", 3000, 1, 22050);
  auto player = MakePlayer(first);
  int stops = 0;
  player->SetOnStop([&](TLockComponent&) { ++stops; });
  player->Start();
  engine.Advance(kTick);
  player->SetFileName(second);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(sink.Count<TOWEndStopOperation>(), 1u);
  EXPECT_EQ(sink.Count<TOWStartWaveOperation>(), 2u);
  EXPECT_EQ(player->GetWaveFormat().Format.nSamplesPerSec, 22050u);
  EXPECT_EQ(player->GetSamplesCount(), 3000);
  EXPECT_EQ(player->GetCurrentSample(), 0);
  engine.Advance(2 * 46);
  EXPECT_EQ(sink.BufferCount(), 3u);
  EXPECT_EQ(sink.Buffers()[1]->GetChannels(), 1u);
}

TEST_F(ALWavePlayer, CaptionsOfATextStreamArriveOnceEachWithTheirFrames) {
  std::ofstream(dir.File("c.srt")) << "1\n00:00:00,200 --> 00:00:00,700\nErste Zeile\n\n"
                                   << "2\n00:00:01,000 --> 00:00:01,400\nZweite\n\n";
  const std::string path = dir.File("m.mkv");
  RunFfmpeg("-f lavfi -i sine=f=440:d=1.5:r=22050 -i '" + dir.File("c.srt") + "' -c:a pcm_s16le -c:s srt '" +
            path + "'");
  std::mutex mutex;
  std::vector<std::string> captions;
  auto player = MakePlayer(path);
  player->SetOnCaptionText([&](TLockComponent&, const std::string& text) {
    std::lock_guard guard(mutex);
    captions.push_back(text);
  });
  player->Start();
  engine.Advance(46 * 40);
  std::lock_guard guard(mutex);
  EXPECT_EQ(captions, (std::vector<std::string>{"Erste Zeile", "Zweite"}));
}

// Without RestartOnNewFile the old file closes without a stop down the pin, the clock goes on, and the
// new file is announced and plays on at once.
TEST_F(ALWavePlayer, NewFileNameWithoutRestartPlaysOnInTheNewFile) {
  const std::string first = WritePcm("first.wav", 5000);
  const std::string second = WritePcm("second.wav", 3000, 1);
  auto player = MakePlayer(first);
  player->SetRestartOnNewFile(false);
  player->Start();
  engine.Advance(kTick);
  player->SetFileName(second);
  EXPECT_TRUE(player->GetEnabled());
  EXPECT_TRUE(player->HasClockGen());
  EXPECT_EQ(sink.Count<TOWStopOperation>(), 0u);
  EXPECT_EQ(sink.Count<TOWStartWaveOperation>(), 2u);
  engine.Advance(kTick);
  ASSERT_EQ(sink.BufferCount(), 2u);
  EXPECT_EQ(sink.Buffers()[1]->GetChannels(), 1u);
  EXPECT_EQ(sink.Buffers()[1]->GetSample(0, 0), TestSample(0, 0, 16));
}

// A kept clock would go on at the old file's pace: 44.1 kHz frames every 23 ms, where the new
// 11025 Hz file needs one every 93 ms.
TEST_F(ALWavePlayer, NewFileNameWithoutRestartPacesAtTheNewFilesFrameDelay) {
  const std::string first = WritePcm("first.wav", 50000);
  const std::string slow = WritePcm("slow.wav", 20000, 2, 11025);
  auto player = MakePlayer(first);
  player->SetRestartOnNewFile(false);
  player->Start();
  engine.Advance(kTick);
  ASSERT_EQ(sink.BufferCount(), 1u);
  player->SetFileName(slow);
  EXPECT_EQ(player->GetFrameDelay(), 93);
  engine.Advance(92);
  EXPECT_EQ(sink.BufferCount(), 1u);
  engine.Advance(1);
  EXPECT_EQ(sink.BufferCount(), 2u);
  engine.Advance(3 * 93);
  EXPECT_EQ(sink.BufferCount(), 5u);
}

// Compressed WAVE files whose stated length is not what their data holds: ffmpeg writes no `fact`
// when it writes to a pipe and a byte rate of its default bit rate (IMA ADPCM then claims more
// frames than it holds, MS ADPCM fewer), and a copy cut short keeps the `fact` of the whole file.
// The length comes from the blocks; where the data still ends early (a last block cut in two), the run
// ends there with its one stop, and with Loop wraps round there.
TEST_F(ALWavePlayer, CompressedStreamsPlayAllTheirDataAndEndWhereItEnds) {
  struct TCase {
    const char* Name;
    const char* Codec;
    uint16_t Channels;
    uint32_t Rate;
    bool CutShort;  // written with `fact`, then the data cut inside a block
    bool Loop;
  };
  const TCase cases[] = {
      {"ima-no-fact", "adpcm_ima_wav", 2, 22050, false, false},
      {"ms-no-fact", "adpcm_ms", 1, 11025, false, false},
      {"ima-cut-short", "adpcm_ima_wav", 2, 22050, true, false},
      {"ima-cut-short-loop", "adpcm_ima_wav", 2, 22050, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string source = WritePcm(std::string(c.Name) + "-source.wav", 20000, c.Channels, c.Rate);
    const std::string path = dir.File(std::string(c.Name) + ".wav");
    if (c.CutShort) {
      RunFfmpeg("-i '" + source + "' -c:a " + c.Codec + " '" + path + "'");
      std::vector<uint8_t> bytes = ReadWholeFile(path);
      bytes.resize(bytes.size() * 6 / 10 + 333);
      TWavWriter::SaveBytes(path, bytes);
    } else {
      RunFfmpeg("-i '" + source + "' -c:a " + c.Codec + " -f wav - > '" + path + "'");
    }
    const std::string referencePath = dir.File(std::string(c.Name) + "-reference.wav");
    RunFfmpeg("-i '" + path + "' -c:a pcm_s16le '" + referencePath + "'");
    const std::vector<int32_t> reference = ReadPcm16Channel(referencePath, c.Channels, 0);
    ASSERT_GT(reference.size(), 5000u);

    TCapturingSink frameSink;
    int stops = 0;
    auto player = TLockComponent::Create<TALWavePlayer>();
    player->SetFileName(path);
    player->Open();
    frameSink.Pin().Connect(player->GetOutputPin());
    player->SetOnStop([&](TLockComponent&) { ++stops; });
    player->SetLoop(c.Loop);
    if (!c.CutShort) {
      EXPECT_EQ(player->GetSamplesCount(), static_cast<int64_t>(reference.size()));
    }
    const int32_t delay = player->GetFrameDelay();
    const auto frames = static_cast<int>(reference.size() / 1024 + 1);
    player->Start();
    engine.Advance(delay * (frames + 3));
    engine.RunQueued();
    std::vector<int32_t> got = frameSink.ChannelSamples(0);
    if (c.Loop) {
      EXPECT_EQ(stops, 0);
      EXPECT_TRUE(player->GetEnabled());
      ASSERT_GT(got.size(), reference.size() + 1024);
      EXPECT_TRUE(std::equal(reference.begin(), reference.end(), got.begin()));
      EXPECT_TRUE(
          std::equal(got.begin() + static_cast<ptrdiff_t>(reference.size()), got.end(), reference.begin()));
      continue;
    }
    EXPECT_EQ(got, reference);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(frameSink.Count<TOWEndStopOperation>(), 1u);
    EXPECT_FALSE(player->GetEnabled());
    EXPECT_EQ(player->GetCurrentSample(), static_cast<int64_t>(reference.size()));
  }
}

// Samples that are no little-endian PCM of the stated width (a big-endian RIFX file, Sun AU files of
// big-endian, µ-law or A-law samples, an AIFF file) are decoded by the codec the container names,
// never read as they lie.
TEST_F(ALWavePlayer, BigEndianAndCompandedSamplesOfOtherContainersPlayAsTheyDecode) {
  const std::string source = WritePcm("source.wav", 6000, 2, 22050);
  struct TCase {
    const char* Name;
    const char* Encoding;  // sox's output options
    bool Lossless;         // else compared with ffmpeg's decoding
  };
  const TCase cases[] = {
      {"rifx.wav", "-e signed -b 16 -B", true}, {"mu.au", "-e mu-law -b 8", false},
      {"a.au", "-e a-law -b 8", false},         {"s16.au", "-e signed -b 16", true},
      {"s16.aiff", "-e signed -b 16", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir.File(c.Name);
    RunSox("'" + source + "' " + c.Encoding + " '" + path + "'");
    std::vector<int32_t> expected = Expected(0, 6000, 1);
    if (!c.Lossless) {
      const std::string referencePath = dir.File(std::string(c.Name) + "-reference.wav");
      RunFfmpeg("-i '" + path + "' -c:a pcm_s16le '" + referencePath + "'");
      expected = ReadPcm16Channel(referencePath, 2, 1);
    }
    TCapturingSink frameSink;
    auto player = TLockComponent::Create<TALWavePlayer>();
    player->SetFileName(path);
    player->Open();
    frameSink.Pin().Connect(player->GetOutputPin());
    const TALWaveFormatExtensible format = player->GetWaveFormat();
    EXPECT_EQ(format.Format.wBitsPerSample, 16);
    EXPECT_EQ(format.Format.nChannels, 2);
    EXPECT_EQ(format.Format.nSamplesPerSec, 22050u);
    EXPECT_EQ(player->GetSamplesCount(), 6000);
    player->Start();
    engine.Advance(46 * 8);
    engine.RunQueued();
    EXPECT_EQ(frameSink.ChannelSamples(1), expected);
    EXPECT_FALSE(player->GetEnabled());
  }
}

// PCM in Matroska files whose container states more than their packets hold: cut before the first
// packet (the length then comes from the header's duration alone) or inside the data. A run plays
// what the packets hold and ends where they end with its one stop; a run moved past their end ends at
// once, instead of failing every read there for ever.
TEST_F(ALWavePlayer, StreamsOfOtherContainersEndWhereTheirPacketsEnd) {
  struct TCase {
    const char* Name;
    const char* Container;
    const char* FirstPacket;  // the bytes that begin the packet data, cut at when Keep is 0
    double Keep;              // else the part of the file kept
  };
  const TCase cases[] = {
      {"no-packets.mkv", "matroska", "\x1F\x43\xB6\x75", 0},  // the first Cluster
      {"cut-short.mkv", "matroska", nullptr, 0.6},
  };
  const int64_t frames = 20000;
  const std::string source = WritePcm("source.wav", frames, 2, 22050);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir.File(c.Name);
    RunFfmpeg("-i '" + source + "' -c:a pcm_s16le -f " + c.Container + " '" + path + "'");
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    if (c.FirstPacket != nullptr) {
      const auto at = std::search(bytes.begin(), bytes.end(), c.FirstPacket, c.FirstPacket + 4,
                                  [](uint8_t byte, char mark) { return byte == static_cast<uint8_t>(mark); });
      ASSERT_NE(at, bytes.end());
      bytes.erase(at + 4, bytes.end());
    } else {
      bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * c.Keep));
    }
    TWavWriter::SaveBytes(path, bytes);

    TCapturingSink frameSink;
    int stops = 0;
    auto player = TLockComponent::Create<TALWavePlayer>();
    player->SetFileName(path);
    player->Open();
    ASSERT_TRUE(player->GetOpened());
    frameSink.Pin().Connect(player->GetOutputPin());
    player->SetOnStop([&](TLockComponent&) { ++stops; });
    const int64_t stated = player->GetSamplesCount();
    ASSERT_GT(stated, 0);
    const int32_t delay = player->GetFrameDelay();
    player->Start();
    engine.Advance(delay * static_cast<int32_t>(stated / 1024 + 4));
    engine.RunQueued();
    const std::vector<int32_t> got = frameSink.ChannelSamples(0);
    EXPECT_LT(static_cast<int64_t>(got.size()), stated);
    EXPECT_EQ(got, Expected(0, static_cast<int64_t>(got.size())));
    if (c.FirstPacket == nullptr) {
      EXPECT_GT(got.size(), 1024u);
    }
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(frameSink.Count<TOWEndStopOperation>(), 1u);
    EXPECT_FALSE(player->GetEnabled());
    EXPECT_EQ(player->GetCurrentSample(), static_cast<int64_t>(got.size()));

    player->Start();
    player->SetCurrentSample(stated - 100);
    engine.Advance(delay * 4);
    engine.RunQueued();
    EXPECT_EQ(stops, 2);
    EXPECT_FALSE(player->GetEnabled());
  }
}

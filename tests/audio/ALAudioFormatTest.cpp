/*
 * Checks the audio format settings objects: their defaults and the 40-byte wave format record they
 * keep, how setters clamp values and recompute that record, when the change procedure runs, and
 * what Assign copies between the basic, plain and optional classes. The fixture's change procedure
 * counts its calls; inside each it checks that the write lock is held and that the record's block
 * size already agrees with its bits and channels. The record helpers and their wrap-around are
 * checked on their own at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "audio/ALAudioFormat.h"

namespace {

// A settings object with a change procedure that counts its calls and checks that it runs inside the
// write section, after the record was recomputed.
struct Fixture {
  // Created is set through the first constructor argument with the object being built. The change
  // procedure reaches the record through it because Format is still unassigned while the
  // constructor runs and notifies.
  IChangeNotifyLockPtr Lock = TChangeNotifyLock::Create();
  int Changes = 0;
  TLockPersistent* Created = nullptr;
  std::unique_ptr<TALOptionalAudioFormat> Format;

  Fixture() {
    Format = std::make_unique<TALOptionalAudioFormat>(
        [this](TLockPersistent& p) { Created = &p; }, this, Lock,
        [this] {
          EXPECT_TRUE(Lock->HeldByCurrentThread());
          // While the object is being built it is no more than the class whose constructor runs.
          const auto* r = dynamic_cast<TALAudioFormatBasic&>(*Created).GetWaveFormat();
          EXPECT_EQ(r->Format.nBlockAlign, r->Format.wBitsPerSample / 8 * r->Format.nChannels);
          ++Changes;
        });
  }
  const TALWaveFormatExtensible& Record() const { return *Format->GetWaveFormat(); }
};

}  // namespace

// Construction alone notifies four times. The default is 2 channels of 16 bits at 11025 Hz, so a
// block is 16 / 8 × 2 = 4 bytes and the byte rate is 11025 × 4 = 44100.
TEST(ALAudioFormat, NewObjectHoldsTheDefaultRecordAfterFourNotifications) {
  Fixture f;
  EXPECT_EQ(f.Changes, 4);
  EXPECT_EQ(f.Created, static_cast<TLockPersistent*>(f.Format.get()));
  EXPECT_EQ(f.Format->GetOwner(), &f);
  const auto& r = f.Record();
  EXPECT_EQ(r.Format.wFormatTag, 0xFFFE);
  EXPECT_EQ(r.Format.nChannels, 2);
  EXPECT_EQ(r.Format.nSamplesPerSec, 11025u);
  EXPECT_EQ(r.Format.nAvgBytesPerSec, 44100u);
  EXPECT_EQ(r.Format.nBlockAlign, 4);
  EXPECT_EQ(r.Format.wBitsPerSample, 16);
  EXPECT_EQ(r.Format.cbSize, 22);
  EXPECT_EQ(r.Samples.wValidBitsPerSample, 16);
  EXPECT_EQ(r.dwChannelMask, 3u);
  EXPECT_EQ(r.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
  EXPECT_EQ(f.Format->GetBufferSize(), 1024u);
  EXPECT_FALSE(f.Format->GetEnabled());

  // Byte layout of the record as it travels: little-endian, no padding.
  uint8_t bytes[40];
  // The record is compared as 40 raw bytes, which matches only if the structure is packed without
  // padding; multi-byte fields read low byte first (11025 appears as 0x11, 0x2B).
  std::memcpy(bytes, &r, 40);
  const uint8_t expected[40] = {0xFE, 0xFF, 2,    0, 0x11, 0x2B, 0, 0,    0x44, 0xAC, 0,    0,   4, 0,
                                16,   0,    22,   0, 16,   0,    3, 0,    0,    0,    1,    0,   0, 0,
                                0,    0,    0x10, 0, 0x80, 0,    0, 0xAA, 0,    0x38, 0x9B, 0x71};
  EXPECT_EQ(std::memcmp(bytes, expected, 40), 0);
}

TEST(ALAudioFormat, BasicAndPlainFormatsWithoutLockOrChangeProcedureWork) {
  TALAudioFormatBasic basic(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(basic.GetSampleRate(), 11025u);
  TALAudioFormat format(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(format.GetBufferSize(), 1024u);
  format.SetBufferSize(0);
  EXPECT_EQ(format.GetBufferSize(), 1u);
}

// Writing each stored value again notifies nothing, and one channel then halves the block to 2
// bytes and the byte rate to 22050. A buffer size of 0 is stored as 1, and that change and
// enabling each notify once: 5 + 2 = 7.
TEST(ALAudioFormat, WritingTheStoredValueNotifiesNothing) {
  Fixture f;
  f.Format->SetCountChannels(2);
  f.Format->SetBits(16);
  f.Format->SetSampleRate(11025);
  f.Format->SetChannelMask(TALSpeakers(3));
  f.Format->SetBufferSize(1024);
  f.Format->SetEnabled(false);
  EXPECT_EQ(f.Changes, 4);
  f.Format->SetCountChannels(1);
  EXPECT_EQ(f.Changes, 5);
  EXPECT_EQ(f.Record().Format.nBlockAlign, 2);
  EXPECT_EQ(f.Record().Format.nAvgBytesPerSec, 22050u);
  f.Format->SetBufferSize(0);
  EXPECT_EQ(f.Format->GetBufferSize(), 1u);
  f.Format->SetEnabled(true);
  EXPECT_TRUE(f.Format->GetEnabled());
  EXPECT_EQ(f.Changes, 7);
}

TEST(ALAudioFormat, SettersClampAndRecomputeTheRecord) {
  struct Case {
    uint32_t Channels, Bits;
    uint16_t StoredChannels, StoredBits, Container;
  };
  // Bits are clamped to 1..32 and the container is the next multiple of 8 (12 goes in 16, 20 in
  // 24, 0 is stored as 1 in 8). In every case here the channel count equals the request's low 16
  // bits clamped to 1..32, so 65538 gives 2 and 65576 gives 32.
  const Case cases[] = {
      {2, 12, 2, 12, 16}, {2, 20, 2, 20, 24},     {2, 24, 2, 24, 24},
      {2, 32, 2, 32, 32}, {2, 0, 2, 1, 8},        {2, 40, 2, 32, 32},
      {0, 16, 1, 16, 16}, {65538, 16, 2, 16, 16}, {65536 + 40, 8, 32, 8, 8},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.Format->SetSampleRate(44100);
    f.Format->SetCountChannels(c.Channels);
    f.Format->SetBits(c.Bits);
    const auto& r = f.Record();
    SCOPED_TRACE(testing::Message() << "channels " << c.Channels << " bits " << c.Bits);
    EXPECT_EQ(f.Format->GetChannels(), c.StoredChannels);
    EXPECT_EQ(f.Format->GetBits(), c.StoredBits);
    EXPECT_EQ(r.Samples.wValidBitsPerSample, c.StoredBits);
    EXPECT_EQ(r.Format.wBitsPerSample, c.Container);
    EXPECT_EQ(r.Format.nBlockAlign, c.Container / 8 * c.StoredChannels);
    EXPECT_EQ(r.Format.nAvgBytesPerSec, 44100u * r.Format.nBlockAlign);
    EXPECT_EQ(r.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
  }
}

// The sample rate has no lower clamp, and the channel mask is kept apart from the channel count: a
// one-speaker mask leaves 2 channels.
TEST(ALAudioFormat, RateZeroAndAnyMaskAreStoredAsGiven) {
  Fixture f;
  f.Format->SetSampleRate(0);
  EXPECT_EQ(f.Format->GetSampleRate(), 0u);
  EXPECT_EQ(f.Record().Format.nAvgBytesPerSec, 0u);
  TALSpeakers centre;
  centre.Include(TALSpeaker::spFrontCenter);
  f.Format->SetChannelMask(centre);
  EXPECT_EQ(f.Record().dwChannelMask, 4u);
  EXPECT_EQ(f.Format->GetChannels(), 2u);
  f.Format->SetChannelMask(TALSpeakers(0xFFFFFFFFu));
  EXPECT_EQ(f.Format->GetChannelMask().Mask, 0xFFFFFFFFu);
}

// 32 channels of 32 bits give a 128-byte block, and the byte rate is taken modulo 2^32 without an
// error.
TEST(ALAudioFormat, RecordArithmeticWrapsSilently) {
  Fixture f;
  f.Format->SetCountChannels(32);
  f.Format->SetBits(32);
  f.Format->SetSampleRate(0xFFFFFFFFu);
  EXPECT_EQ(f.Record().Format.nBlockAlign, 128);
  EXPECT_EQ(f.Record().Format.nAvgBytesPerSec, 0xFFFFFFFFu * 128u);
}

TEST(ALAudioFormat, AssignCopiesThePropertiesBothClassesHave) {
  Fixture target;
  TALOptionalAudioFormat source(nullptr, nullptr, nullptr, nullptr);
  source.SetCountChannels(6);
  source.SetBits(24);
  source.SetSampleRate(48000);
  source.SetChannelMask(TALSpeakers(0x3F));
  source.SetBufferSize(512);
  source.SetEnabled(true);
  target.Format->Assign(source);
  // The target differs from the source in six properties, so Assign notifies six times on top of
  // construction's four.
  EXPECT_EQ(target.Changes, 4 + 6);
  EXPECT_EQ(std::memcmp(target.Format->GetWaveFormat(), source.GetWaveFormat(), 40), 0);
  EXPECT_EQ(target.Format->GetBufferSize(), 512u);
  EXPECT_TRUE(target.Format->GetEnabled());

  // A basic source lacks BufferSize and Enabled: the target keeps its own.
  TALAudioFormatBasic basic(nullptr, nullptr, nullptr, nullptr);
  target.Format->Assign(basic);
  // The basic source's default 2 channels replace the 6 copied before.
  EXPECT_EQ(target.Format->GetChannels(), 2u);
  EXPECT_EQ(target.Format->GetBufferSize(), 512u);
  EXPECT_TRUE(target.Format->GetEnabled());

  // Assigning to a plain format leaves what the target class lacks alone.
  TALAudioFormat plain(nullptr, nullptr, nullptr, nullptr);
  plain.Assign(source);
  EXPECT_EQ(plain.GetBufferSize(), 512u);
  EXPECT_EQ(plain.GetSampleRate(), 48000u);
}

TEST(ALAudioFormat, AssignFromAnUnrelatedSettingsObjectRaises) {
  struct TOther : TLockPersistent {
    TOther() : TLockPersistent(nullptr, nullptr, nullptr, nullptr) {}
  } other;
  Fixture f;
  // A source of an unrelated class raises EConvertError and changes nothing, so no notification is
  // added.
  EXPECT_THROW(f.Format->Assign(other), EConvertError);
  EXPECT_EQ(f.Changes, 4);
}

TEST(ALAudioFormat, TheRecordHelpersFillEveryFieldAndWrapAsTheFieldsDo) {
  // Container and valid bits are given apart: 6 channels in 24-bit containers give an 18-byte
  // block and 48000 × 18 = 864000 bytes per second, while the 20 valid bits are stored as given.
  const TALWaveFormatExtensible r = MakeExtensiblePcm(48000, 24, 20, 6, 0x3F);
  EXPECT_EQ(r.Format.wFormatTag, kWaveFormatExtensible);
  EXPECT_EQ(r.Format.nChannels, 6);
  EXPECT_EQ(r.Format.nSamplesPerSec, 48000u);
  EXPECT_EQ(r.Format.nBlockAlign, 18);
  EXPECT_EQ(r.Format.nAvgBytesPerSec, 864000u);
  EXPECT_EQ(r.Format.wBitsPerSample, 24);
  EXPECT_EQ(r.Format.cbSize, 22);
  EXPECT_EQ(r.Samples.wValidBitsPerSample, 20);
  EXPECT_EQ(r.dwChannelMask, 0x3Fu);
  EXPECT_EQ(r.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
  // A block size beyond 16 bits wraps: 65535 channels × 4 bytes.
  EXPECT_EQ(MakeExtensiblePcm(1, 32, 32, 65535, 0).Format.nBlockAlign, uint16_t(65535 * 4));

  // A plain header keeps its own block size and byte rate, even when they disagree with its bits.
  const TALWaveFormatEx plain{kWaveFormatPcm, 2, 44100, 12345, 3, 12, 0};
  const TALWaveFormatExtensible e = ExtensibleFromWaveFormatEx(plain);
  EXPECT_EQ(e.Format.wFormatTag, kWaveFormatExtensible);
  EXPECT_EQ(e.Format.nBlockAlign, 3);
  EXPECT_EQ(e.Format.nAvgBytesPerSec, 12345u);
  EXPECT_EQ(e.Format.wBitsPerSample, 12);
  EXPECT_EQ(e.Format.cbSize, 22);
  EXPECT_EQ(e.Samples.wValidBitsPerSample, 12);
  EXPECT_EQ(e.dwChannelMask, 3u);
  EXPECT_EQ(e.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);

  // ContainerBits rounds up to a multiple of 8, and DefaultChannelMask sets the low n bits for
  // 1..31 channels and gives 0 for 0 and for 32.
  for (const auto& [bits, container] : {std::pair{1u, 8u}, {8u, 8u}, {9u, 16u}, {20u, 24u}, {32u, 32u}})
    EXPECT_EQ(ContainerBits(bits), container) << bits;
  for (const auto& [channels, mask] : {std::pair{0u, 0u}, {1u, 1u}, {2u, 3u}, {31u, 0x7FFFFFFFu}, {32u, 0u}})
    EXPECT_EQ(DefaultChannelMask(channels), mask) << channels;
}

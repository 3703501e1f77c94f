/*
 * Checks TALAudioBuffer from the outside: how each creator fills the 40-byte extensible header and
 * sizes its store, how samples of every width are read, converted and copied between channel
 * layouts, and how views share one store until one of them writes. Samples flattens a buffer frame
 * by frame so expected values can be written as plain vectors, and ThrownText turns a thrown
 * exception into its message so error texts can be compared. Later tests build on the sharing
 * rules: ranges, Resize, the change listener, the persisted form and views passed between threads
 * all check whether a store was kept, copied or replaced.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <latch>
#include <thread>
#include <utility>
#include <vector>

#include "audio/ALInternalStore.h"
#include "audio/ALSimpleAudioBuffer.h"
#include "framework/Exceptions.h"
#include "tests/support/AudioBufferFixtures.h"

namespace {

// Frame-major order with channels inside each frame: two stereo frames give {L0, R0, L1, R1}, the
// order every expected vector below uses.
std::vector<int32_t> Samples(const IALAudioBuffer& buffer) {
  std::vector<int32_t> values;
  for (uint32_t i = 0; i < buffer.GetSize(); ++i) {
    for (uint32_t c = 0; c < buffer.GetChannels(); ++c) values.push_back(buffer.GetSample(i, c));
  }
  return values;
}

// Returns what() of a caught E; a call that returns normally yields "nothing thrown", which fails
// any comparison with a real message, and exceptions of other types pass through and fail the
// test.
template <class E, class F>
std::string ThrownText(F f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "nothing thrown";
}

}  // namespace

// Each row is rate, bits and channels in, then expected store size, container width, block align,
// byte rate, mask and frames; the store size is the 40-byte header plus frames times align.
TEST(ALSimpleAudioBuffer, CreatorsWriteTheHeaderAndSizesOfTheFormat) {
  struct Case {
    IALAudioBufferPtr buffer;
    uint32_t block, channels, bits, container, align, avg, mask, size;
  };
  // Worked rows: 16 bits stereo gives align 4, 40 + 1024 * 4 = 4136 and 44100 * 4 = 176400 bytes
  // per second; 12 bits sit in a 16-bit container (40 + 10 * 2 = 60), 20 bits in a 24-bit one (40
  // + 10 * 3 = 70); with 0 bits the size comes out 0 although 5 frames were asked.
  const std::vector<Case> cases = {
      {TALAudioBuffer::CreateSizeEx(44100, 16, 2, 1024, 0), 4136, 2, 16, 16, 4, 176400, 3, 1024},
      {TALAudioBuffer::CreateSizeEx(8000, 12, 1, 10, 0), 60, 1, 12, 16, 2, 16000, 1, 10},
      {TALAudioBuffer::CreateSizeEx(8000, 20, 1, 10, 0), 70, 1, 20, 24, 3, 24000, 1, 10},
      {TALAudioBuffer::Create(), 40, 1, 8, 8, 1, 11025, 1, 0},
      {TALAudioBuffer::CreateSize(48000, 32, 3, 2), 64, 3, 32, 32, 12, 576000, 7, 2},
      {TALAudioBuffer::CreateSize(48000, 0, 2, 5), 40, 2, 0, 0, 0, 0, 3, 0},
  };
  for (const Case& c : cases) {
    // GetDataContainer is reached only through the concrete class.
    const auto& object = static_cast<const TALAudioBuffer&>(*c.buffer);
    const TALWaveFormatExtensible header = c.buffer->GetWaveFormat();
    EXPECT_EQ(object.GetDataContainer()->GetSize(), c.block);
    EXPECT_EQ(c.buffer->GetChannels(), c.channels);
    EXPECT_EQ(c.buffer->GetBitsPerSample(), c.bits);
    EXPECT_EQ(c.buffer->GetSampleBitWidth(), c.container);
    EXPECT_EQ(c.buffer->GetDataStep(), c.align);
    EXPECT_EQ(header.Format.nAvgBytesPerSec, c.avg);
    EXPECT_EQ(c.buffer->GetChannelMask().Mask, c.mask);
    EXPECT_EQ(c.buffer->GetSize(), c.size);
    EXPECT_EQ(c.buffer->GetByteSize(), c.size * c.align);
    // 0xFFFE marks the extensible format, whose extension is the 22 bytes counted in cbSize.
    EXPECT_EQ(header.Format.wFormatTag, 0xFFFE);
    EXPECT_EQ(header.Format.cbSize, 22);
    EXPECT_EQ(header.Samples.wValidBitsPerSample, c.bits);
    EXPECT_EQ(header.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
    EXPECT_EQ(c.buffer->GetWaveFormatSize(), 40u);
    // The samples follow the header in the same container, 40 bytes in.
    EXPECT_EQ(c.buffer->GetReadPointer(), object.GetDataContainer()->GetData() + 40);
    EXPECT_TRUE(c.buffer->AllSamplesEqual(0));
  }
}

// The samples of every store start on a cache line (the file reads copy into them and the kernels
// load 32 bytes at a time), also for a store made to be overwritten, after a clone and a resize into a
// new store.
TEST(ALSimpleAudioBuffer, SamplesStartOnACacheLine) {
  const auto aligned = [](const uint8_t* AP) { return reinterpret_cast<uintptr_t>(AP) % 64 == 0; };
  // Sizes include empty and odd counts, so the alignment cannot come from the size alone.
  for (const uint32_t size : {0u, 1u, 3u, 1024u, 4097u, 65536u}) {
    const IALAudioBufferPtr buffer = TALAudioBuffer::CreateSizeEx(44100, 16, 2, size, 0);
    EXPECT_TRUE(aligned(buffer->GetReadPointer())) << size;
    const IALAudioBufferPtr store = TALAudioBuffer::CreateSizeExForOverwrite(44100, 16, 2, size, 0);
    EXPECT_TRUE(aligned(store->GetReadPointer())) << size;
    const IALAudioBufferPtr copy = TALAudioBuffer::CreateCopy(buffer);
    EXPECT_TRUE(aligned(copy->GetModifyPointer())) << size;
    // Growing by 100 frames while preserving forces a store of a new size, whose samples must be
    // aligned too.
    copy->Resize(size + 100, true);
    EXPECT_TRUE(aligned(copy->GetReadPointer())) << size;
  }
}

TEST(ALSimpleAudioBuffer, MasksAreTrimmedToTheChannelCount) {
  struct Case {
    uint32_t channels, mask, expected;
  };
  // Worked cases: two channels with 0x3F keep 3, one channel with 6 keeps 2, a zero mask becomes
  // the full mask 3 for two channels, and zero channels give 0.
  for (const Case& c :
       {Case{2, 0x3F, 3}, Case{1, 6, 2}, Case{3, 0x103, 0x103}, Case{0, 5, 0}, Case{2, 0x30001, 0x30001},
        Case{2, 0, 3}, Case{1, 0x10000, 0x10000}, Case{2, 0x8001, 0x8001}, Case{1, 0x18000, 0x8000}}) {
    EXPECT_EQ(TALAudioBuffer::CreateSizeEx(44100, 16, c.channels, 1, c.mask)->GetChannelMask().Mask,
              c.expected)
        << c.channels << " channels, mask " << c.mask;
    // The same trimming holds when the mask arrives in a header passed to CreateWaveFormat.
    TALWaveFormatExtensible format = TALAudioBuffer::CreateSizeEx(8000, 8, c.channels, 0, 0)->GetWaveFormat();
    format.dwChannelMask = c.mask;
    EXPECT_EQ(TALAudioBuffer::CreateWaveFormat(&format, 1)->GetChannelMask().Mask, c.expected);
  }
  // Without trimming: CreateSize always the full mask (shift modulo 32), CreateDataEx as given.
  EXPECT_EQ(TALAudioBuffer::CreateSize(8000, 8, 32, 0)->GetChannelMask().Mask, 0u);
  // Three channels give the three low bits, 7.
  EXPECT_EQ(TALAudioBuffer::CreateSize(8000, 8, 3, 0)->GetChannelMask().Mask, 7u);
  const uint8_t data[2] = {1, 2};
  // CreateDataEx keeps a zero mask as 0, where CreateSizeEx turned it into 3.
  EXPECT_EQ(TALAudioBuffer::CreateDataEx(data, 8000, 8, 2, 1, 0)->GetChannelMask().Mask, 0u);
  EXPECT_EQ(TALAudioBuffer::CreateDataEx(data, 8000, 8, 2, 1, 0x3F)->GetChannelMask().Mask, 0x3Fu);
}

TEST(ALSimpleAudioBuffer, NullArgumentsFailAnAssertionAndImpossibleFormatsARangeCheck) {
  const auto target = TALAudioBuffer::CreateSize(8000, 8, 1, 4);
  const std::vector<std::function<void()>> nulls = {
      [] { TALAudioBuffer::CreateData(nullptr, 8000, 8, 1, 1); },
      [] { TALAudioBuffer::CreateDataEx(nullptr, 8000, 8, 1, 1, 1); },
      [] { TALAudioBuffer::CreateFloatData(nullptr, 8000, 1, 4, 1); },
      [] { TALAudioBuffer::CreateWaveFormat(nullptr, 1); },
      [] { TALAudioBuffer::CreateCopy(nullptr); },
      [] { TALAudioBuffer::CreateUniversal(nullptr); },
      [&] { target->CopyTo(0, nullptr, 0, 1); },
      [&] { target->AddSamples(nullptr); },
  };
  // Every null pointer argument raises EAssertionFailed with the same message, whether in a
  // creator or in CopyTo and AddSamples.
  for (const auto& f : nulls) EXPECT_EQ(ThrownText<EAssertionFailed>(f), "Assertion failure");
  // Impossible formats raise ERangeError instead: for example 1 << 28 stereo 32-bit frames would
  // need 2^31 bytes of samples.
  for (auto f : {std::function<void()>([] { TALAudioBuffer::CreateSize(8000, 8, 70000, 1); }),
                 std::function<void()>([] { TALAudioBuffer::CreateSize(8000, 32, 20000, 1); }),
                 std::function<void()>([] { TALAudioBuffer::CreateSize(8000, 32, 2, 1u << 28); }),
                 std::function<void()>([] { TALAudioBuffer::CreateSize(8000, 0x10008, 1, 1); })}) {
    EXPECT_THROW(f(), ERangeError);
  }
}

TEST(ALSimpleAudioBuffer, SamplesReadSignedAtEveryWidthAndRoundTrip) {
  struct Case {
    uint32_t bits;
    std::vector<uint8_t> bytes;
    int32_t value;
  };
  // 8-bit samples read as the stored byte taken signed (200 gives -56); 20 bits in a 24-bit
  // container read the whole container, so bytes 01 00 80 give -8388607.
  for (const Case& c : {Case{8, {200}, -56}, Case{8, {127}, 127}, Case{16, {0x00, 0x80}, -32768},
                        Case{24, {0xFF, 0xFF, 0xFF}, -1}, Case{24, {0xFF, 0xFF, 0x7F}, 8388607},
                        Case{24, {0x00, 0x00, 0x80}, -8388608}, Case{32, {0x00, 0x00, 0x00, 0x80}, INT32_MIN},
                        Case{12, {0x34, 0x12}, 0x1234}, Case{20, {0x01, 0x00, 0x80}, -8388607}}) {
    auto buffer = TALAudioBuffer::CreateData(c.bytes.data(), 8000, c.bits, 1, 1);
    EXPECT_EQ(buffer->GetSample(0, 0), c.value) << c.bits;
    auto copy = TALAudioBuffer::CreateSize(8000, c.bits, 1, 1);
    // Writing the value read back must reproduce the original bytes exactly, checked with memcmp.
    copy->SetSample(0, 0, buffer->GetSample(0, 0));
    EXPECT_EQ(std::memcmp(copy->GetReadPointer(), c.bytes.data(), c.bytes.size()), 0) << c.bits;
  }
}

TEST(ALSimpleAudioBuffer, SingleSampleAccessChecksTheChannelBeforeTheIndex) {
  auto a = Filled(16, 2, {1, 2, 3, 4});
  // With both channel 2 and index 9 out of range, the message names the channel.
  EXPECT_EQ(ThrownText<ERangeError>([&] { a->GetSample(9, 2); }), "Channel out of range = 2");
  EXPECT_EQ(ThrownText<ERangeError>([&] { a->GetSample(2, 1); }), "Index out of range = 2");
  EXPECT_EQ(ThrownText<ERangeError>([&] { a->SetSample(5, 0, 0); }), "Index out of range = 5");
  // SetSample made the store private before it checked.
  auto b = TALAudioBuffer::CreateCopy(a);
  EXPECT_FALSE(a->Unique());
  EXPECT_THROW(a->SetSample(7, 0, 0), ERangeError);
  EXPECT_TRUE(a->Unique());
  // a now owns a private copy; b keeps the old store, and both still hold equal samples.
  EXPECT_NE(a->GetReadPointer(), b->GetReadPointer());
  EXPECT_EQ(Samples(*b), Samples(*a));

  // An empty buffer reports any value as matching, even for channel 7 of two, while the non-empty
  // a still rejects channel 2.
  EXPECT_TRUE(TALAudioBuffer::CreateSize(8000, 16, 2, 0)->AllSamplesEqual(5));
  EXPECT_TRUE(TALAudioBuffer::CreateSize(8000, 16, 2, 0)->ChannelSamplesEqual(7, 5));
  EXPECT_THROW(a->ChannelSamplesEqual(2, 1), ERangeError);
  auto c = Filled(8, 2, {5, 9, 5, 9});
  EXPECT_TRUE(c->ChannelSamplesEqual(1, 9));
  EXPECT_FALSE(c->AllSamplesEqual(5));
  // Filling channel 1 with 5 makes all four samples 5.
  c->FillChannel(1, 5);
  EXPECT_TRUE(c->AllSamplesEqual(5));
}

TEST(ALSimpleAudioBuffer, ViewsShareTheStoreUntilOneOfThemWrites) {
  auto a = Filled(16, 2, {1, 2, 3, 4, 5, 6});
  // Four ways of making a view: from the object, a copy, a universal wrapper and MakeCopy; each
  // reads the same store.
  const std::vector<IALAudioBufferPtr> views = {TALAudioBuffer::CreateEx(*a), TALAudioBuffer::CreateCopy(a),
                                                TALAudioBuffer::CreateUniversal(a),
                                                std::dynamic_pointer_cast<IALAudioBuffer>(a->MakeCopy())};
  for (const auto& view : views) {
    EXPECT_EQ(view->GetReadPointer(), a->GetReadPointer());
    EXPECT_EQ(view->GetSize(), 3u);
  }
  EXPECT_FALSE(a->Unique());

  // GetWritePointer: a new store with the same header and silent samples; the others keep theirs.
  auto writer = views[0];
  uint8_t* fresh = writer->GetWritePointer();
  EXPECT_NE(fresh, a->GetReadPointer());
  EXPECT_TRUE(writer->AllSamplesEqual(0));
  const TALWaveFormatExtensible h1 = writer->GetWaveFormat(), h2 = a->GetWaveFormat();
  EXPECT_EQ(std::memcmp(&h1, &h2, sizeof h1), 0);
  // Only the writer's fresh store is overwritten, so a still reads its original samples.
  std::memset(fresh, 0x11, writer->GetByteSize());
  EXPECT_EQ(Samples(*a), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));

  // GetModifyPointer keeps the samples.
  auto modifier = views[1];
  int16_t* samples = reinterpret_cast<int16_t*>(modifier->GetModifyPointer());
  samples[0] = 100;
  // GetModifyPointer copied the samples first, so only the first sample differs.
  EXPECT_EQ(Samples(*modifier), (std::vector<int32_t>{100, 2, 3, 4, 5, 6}));
  EXPECT_EQ(a->GetSample(0, 0), 1);

  // A view that is the single owner writes in place.
  auto lone = TALAudioBuffer::CreateSize(8000, 16, 1, 4);
  EXPECT_TRUE(lone->Unique());
  const uint8_t* before = lone->GetReadPointer();
  // Sole owner: neither write pointer replaces the store.
  EXPECT_EQ(lone->GetWritePointer(), before);
  EXPECT_EQ(lone->GetModifyPointer(), before);
}

// A range is a view of some frames of a larger store (a player's frames of its read-ahead): it reads
// them where they lie, and nothing done through it reaches the store's other frames or its owners.
TEST(ALSimpleAudioBuffer, ARangeSharesItsFramesAndNeverReachesTheRestOfTheStore) {
  // Each frame is two 16-bit samples, 4 bytes.
  auto a = Filled(16, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});  // 6 frames
  IALAudioBufferPtr whole = a;
  auto range = TALAudioBuffer::CreateRange(whole, 2, 3);
  // Frame 2 starts 2 * 4 = 8 bytes into the store's samples.
  EXPECT_EQ(range->GetReadPointer(), a->GetReadPointer() + 2 * 4);
  EXPECT_EQ(range->GetSize(), 3u);
  // 3 frames of 4 bytes.
  EXPECT_EQ(range->GetByteSize(), 12u);
  EXPECT_EQ(Samples(*range), (std::vector<int32_t>{5, 6, 7, 8, 9, 10}));
  const TALWaveFormatExtensible h1 = range->GetWaveFormat(), h2 = a->GetWaveFormat();
  EXPECT_EQ(std::memcmp(&h1, &h2, sizeof h1), 0);
  // Views of a range, and ranges of a range, cover the same frames.
  for (const IALAudioBufferPtr& view :
       {TALAudioBuffer::CreateCopy(range), TALAudioBuffer::CreateUniversal(range)})
    EXPECT_EQ(Samples(*view), Samples(*range));
  // Offsets add up: frame 1 of a range starting at frame 2 is store frame 3, so two frames give
  // {7, 8, 9, 10}.
  EXPECT_EQ(Samples(*TALAudioBuffer::CreateRange(range, 1, 2)), (std::vector<int32_t>{7, 8, 9, 10}));
  // An empty range at the very end (offset 6 of 6 frames) is allowed.
  EXPECT_TRUE(TALAudioBuffer::CreateRange(whole, 6, 0)->GetSize() == 0);
  // Each pair reaches past the 6 frames (0 + 7, 7 + 0, 4 + 3) and fails an assertion.
  for (const auto& [offset, count] : {std::pair{0u, 7u}, std::pair{7u, 0u}, std::pair{4u, 3u}}) {
    EXPECT_EQ(ThrownText<EAssertionFailed>([&] { TALAudioBuffer::CreateRange(whole, offset, count); }),
              "Assertion failure");
  }

  // Writes give the range a store of just its frames (kept or silent); the store's owner keeps its own.
  auto modified = TALAudioBuffer::CreateRange(whole, 1, 2);
  reinterpret_cast<int16_t*>(modified->GetModifyPointer())[0] = 100;
  EXPECT_EQ(Samples(*modified), (std::vector<int32_t>{100, 4, 5, 6}));
  // The private store holds only the header and the range's 2 frames: 40 + 8 bytes.
  EXPECT_EQ(static_cast<const TALAudioBuffer&>(*modified).GetDataContainer()->GetSize(), 40u + 2 * 4);
  auto written = TALAudioBuffer::CreateRange(whole, 1, 2);
  written->GetWritePointer();
  EXPECT_EQ(Samples(*written), (std::vector<int32_t>{0, 0, 0, 0}));
  auto added = TALAudioBuffer::CreateRange(whole, 4, 2);
  added->AddConstant(1000);
  // Store frames 4 and 5 hold 9 to 12, each raised by 1000 in the range's own store.
  EXPECT_EQ(Samples(*added), (std::vector<int32_t>{1009, 1010, 1011, 1012}));
  // The shared store is untouched by all three writes.
  EXPECT_EQ(Samples(*a), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

  // Growing, even as the store's only owner, never uncovers the frames that follow in the store.
  auto grown = TALAudioBuffer::CreateRange(whole, 1, 2);
  auto regrown = TALAudioBuffer::CreateRange(whole, 3, 2);
  // Growing without preserving silences every frame, although store frame 5 follows.
  regrown->Resize(3, false);
  EXPECT_EQ(Samples(*regrown), (std::vector<int32_t>{0, 0, 0, 0, 0, 0}));
  a.reset();
  range.reset();
  whole.reset();
  // The other owners were released above, so grown is now the store's only owner.
  EXPECT_TRUE(grown->Unique());
  const uint8_t* before = grown->GetReadPointer();
  grown->Resize(1, true);  // shrinking keeps the store
  EXPECT_EQ(grown->GetReadPointer(), before);
  grown->Resize(4, true);
  // The kept frames {3, 4} come back followed by silence, not by store frames 3 and 4.
  EXPECT_EQ(Samples(*grown), (std::vector<int32_t>{3, 4, 0, 0, 0, 0, 0, 0}));
}

// A buffer for overwriting is a buffer of the same format whose samples were not cleared.
TEST(ALSimpleAudioBuffer, BufferForOverwriteHasTheFormatOfItsPlainTwin) {
  // Same rate, width, channels, size and mask for both creators.
  const auto plain = TALAudioBuffer::CreateSizeEx(48000, 20, 3, 7, 0x107);
  const auto raw = TALAudioBuffer::CreateSizeExForOverwrite(48000, 20, 3, 7, 0x107);
  const TALWaveFormatExtensible h1 = plain->GetWaveFormat(), h2 = raw->GetWaveFormat();
  EXPECT_EQ(std::memcmp(&h1, &h2, sizeof h1), 0);
  EXPECT_EQ(raw->GetSize(), 7u);
  EXPECT_EQ(raw->GetByteSize(), plain->GetByteSize());
  // The samples are at least 16-byte aligned.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(raw->GetReadPointer()) % 16, 0u);
  EXPECT_EQ(raw->GetWritePointer(), raw->GetReadPointer());  // its own, private store
}

TEST(ALSimpleAudioBuffer, ANonOwningReaderDoesNotCountAsOwner) {
  auto a = Filled(8, 1, {1, 2});
  // The reader counts as an owner until RemoveOwnerShip.
  auto reader = TALAudioBuffer::CreateExObject(*a);
  EXPECT_FALSE(a->Unique());
  reader->RemoveOwnerShip();
  EXPECT_TRUE(a->Unique());
  EXPECT_EQ(reader->GetReadPointer(), a->GetReadPointer());
  a.reset();  // the reader still holds the store
  EXPECT_EQ(Samples(*reader), (std::vector<int32_t>{1, 2}));
}

TEST(ALSimpleAudioBuffer, CopyToMatchesSpeakersAndSilencesUnfedChannels) {
  struct Case {
    const char* name;
    uint32_t sourceChannels, sourceMask, targetChannels, targetMask, targetBits;
    std::vector<int32_t> source, expected;
  };
  // Targets start filled with 9; the copy covers target frames 1..2 from source frames 0..1.
  const std::vector<Case> cases = {
      {"mono into stereo", 1, 1, 2, 3, 16, {10, 20, 30}, {9, 9, 10, 0, 20, 0}},
      {"stereo into mono", 2, 3, 1, 1, 16, {10, 11, 20, 21, 30, 31}, {9, 10, 20}},
      {"disjoint masks", 1, 4, 2, 3, 16, {10, 20, 30}, {9, 9, 0, 0, 0, 0}},
      {"8-bit silence is 127", 1, 1, 2, 3, 8, {10, 20, 30}, {9, 9, 10, 127, 20, 127}},
      {"24-bit silence", 1, 2, 2, 3, 24, {10, 20, 30}, {9, 9, 0, 10, 0, 20}},
      {"centre into left, right, centre", 2, 5, 3, 7, 32, {1, 2, 3, 4, 5, 6}, {9, 9, 9, 1, 0, 2, 3, 0, 4}},
  };
  for (const Case& c : cases) {
    // The source takes the target's width, so only the channel layout differs.
    auto source = Filled(c.targetBits, c.sourceChannels, c.source, c.sourceMask);
    auto target = TALAudioBuffer::CreateSizeExObject(
        8000, c.targetBits, c.targetChannels, uint32_t(c.expected.size() / c.targetChannels), c.targetMask);
    // For 8 bits the fill value is lowered by 127 so that GetSample reads 9.
    target->FillSamples(c.targetBits == 8 ? 9 - 127 : 9);
    // The bystander shares the target's store; it must still read 9 after CopyTo, so the copy goes
    // into a private store.
    auto bystander = TALAudioBuffer::CreateCopy(target);
    // Target channels that no source channel feeds become silence: 0, or 127 as read at 8 bits;
    // the disjoint masks 4 and 3 feed no channel at all.
    source->CopyTo(0, target, 1, 2);
    EXPECT_EQ(Samples(*target), c.expected) << c.name;
    EXPECT_TRUE(bystander->AllSamplesEqual(9)) << c.name;
  }
}

TEST(ALSimpleAudioBuffer, CopyToConvertsBetweenSampleWidths) {
  struct Case {
    uint32_t fromBits, toBits;
    int32_t from, to;
  };
  // Values as GetSample reads them (8 bits: the stored byte as a signed number).
  for (const Case& c :
       {Case{8, 16, int8_t(0), -32768}, Case{8, 16, int8_t(255), 32767}, Case{8, 16, 127, -129},
        Case{16, 8, -32768, int8_t(0)}, Case{16, 8, 32767, int8_t(255)}, Case{16, 8, 0, int8_t(128)},
        Case{8, 32, int8_t(0), INT32_MIN}, Case{8, 32, int8_t(255), INT32_MAX},
        Case{32, 8, INT32_MIN, int8_t(0)}, Case{32, 8, INT32_MAX, int8_t(255)},
        Case{8, 24, int8_t(254), 8388607}, Case{16, 24, 32767, 8388607}, Case{16, 32, 1, 65538},
        Case{24, 8, 8388607, int8_t(254)}, Case{24, 16, -8388608, -32767}, Case{24, 32, 1, 256},
        Case{32, 16, INT32_MIN, -32767}, Case{32, 24, INT32_MAX, 8388607}, Case{24, 24, -5, -5}}) {
    auto source = Filled(c.fromBits, 1, {c.from});
    auto target = TALAudioBuffer::CreateSize(8000, c.toBits, 1, 1);
    source->CopyTo(0, target, 0, 1);
    EXPECT_EQ(target->GetSample(0, 0), c.to) << c.fromBits << " > " << c.toBits << ": " << c.from;
  }
}

TEST(ALSimpleAudioBuffer, CopyToLeavesOutFramesBeyondEitherEnd) {
  auto source = Filled(16, 1, {1, 2, 3});
  auto target = Filled(16, 1, {7, 7, 7, 7});
  // Source frames from 1 on number only two, so just target frames 2 and 3 change.
  source->CopyTo(1, target, 2, 1000);
  EXPECT_EQ(Samples(*target), (std::vector<int32_t>{7, 7, 2, 3}));
  // Start frames beyond the source (5) or the target (9) copy nothing.
  source->CopyTo(5, target, 0, 2);
  target->CopyTo(0, source, 9, 2);
  EXPECT_EQ(Samples(*target), (std::vector<int32_t>{7, 7, 2, 3}));
  EXPECT_EQ(Samples(*source), (std::vector<int32_t>{1, 2, 3}));
}

TEST(ALSimpleAudioBuffer, ResizeSharesWhereItCanAndCopiesWhereItMust) {
  auto a = Filled(16, 1, {1, 2, 3, 4});
  const uint8_t* store = a->GetReadPointer();
  // A size of 0 leaves the buffer at its 4 frames.
  a->Resize(0, true);
  EXPECT_EQ(a->GetSize(), 4u);

  auto b = TALAudioBuffer::CreateCopy(a);
  a->Resize(2, false);  // shrinking a shared buffer keeps it shared
  EXPECT_EQ(a->GetSize(), 2u);
  EXPECT_EQ(a->GetReadPointer(), store);
  EXPECT_FALSE(a->Unique());

  a->Resize(4, true);  // growing it again (shared): a new store with the old frames
  EXPECT_NE(a->GetReadPointer(), store);
  EXPECT_EQ(Samples(*a), (std::vector<int32_t>{1, 2, 3, 4}));
  auto c = TALAudioBuffer::CreateCopy(b);
  c->Resize(1, false);
  // Shrinking to 1 first means the growth cannot reuse b's frames; without preserving they are
  // silent.
  c->Resize(6, false);  // without preserving: silence
  EXPECT_EQ(Samples(*c), (std::vector<int32_t>{0, 0, 0, 0, 0, 0}));
  // The header keeps its block align of 2 after both resizes.
  EXPECT_EQ(c->GetWaveFormat().Format.nBlockAlign, 2);
  EXPECT_EQ(Samples(*b), (std::vector<int32_t>{1, 2, 3, 4}));

  // Private and within capacity: the store stays, uncovered frames keep what it held.
  auto d = Filled(16, 1, {5, 6, 7});
  const uint8_t* own = d->GetReadPointer();
  d->Resize(1, false);
  // Still private and within the store's capacity, so the frames shrunk away reappear unchanged.
  d->Resize(3, false);
  EXPECT_EQ(d->GetReadPointer(), own);
  EXPECT_EQ(Samples(*d), (std::vector<int32_t>{5, 6, 7}));
  d->Resize(5, true);
  // Beyond capacity, preserving keeps the 3 frames and silences the new ones.
  EXPECT_EQ(Samples(*d), (std::vector<int32_t>{5, 6, 7, 0, 0}));
}

TEST(ALSimpleAudioBuffer, ChangeListenerIsToldAfterEveryChangeOfStore) {
  auto a = Filled(16, 1, {1, 2});
  int told = 0;
  // The check inside runs at each notification, so size and byte size must already agree when the
  // listener is called.
  a->SetChangeNotify([&](TALAudioBuffer& buffer) {
    ++told;
    EXPECT_EQ(buffer.GetSize(), buffer.GetByteSize() / 2);
  });
  auto b = TALAudioBuffer::CreateCopy(a);
  a->SetSample(0, 0, 5);  // clone
  a->Resize(8, true);     // new store
  a->Resize(2, true);     // refresh only
  a->Assign(b);
  // One call each: the clone of the shared store, the new store, the refresh, and Assign.
  EXPECT_EQ(told, 4);
  // Assign makes a share b's store.
  EXPECT_EQ(a->GetReadPointer(), b->GetReadPointer());
}

TEST(ALSimpleAudioBuffer, FloatDataBecomesFullScaleIntegersInBothLayouts) {
  const std::vector<float> interleaved = {1.0f, -1.0f, 0.5f, 0.0f};
  // Two channels, an 8-byte stride and 2 frames; 1.0 and -1.0 become the integer extremes, 0.5
  // becomes 2^30.
  auto a = TALAudioBuffer::CreateFloatData(interleaved.data(), 48000, 2, 8, 2);
  EXPECT_EQ(a->GetSampleBitWidth(), 32u);
  EXPECT_EQ(Samples(*a), (std::vector<int32_t>{INT32_MAX, INT32_MIN, 1073741824, 0}));
  // Planar chunks of three frames per channel (stride 12 bytes), four frames in all: the second chunk
  // fills the last frame from the first value of each channel's block.
  const std::vector<float> planar = {1.0f,  -1.0f, 0.5f, 0.25f,  0.5f, -0.5f,
                                     0.75f, 9.0f,  9.0f, -0.75f, 9.0f, 9.0f};
  auto b = TALAudioBuffer::CreateFloatDataEx(planar.data(), 48000, 2, 12, 4, 0);
  // Worked: frames pair values 0, 1 and 2 of the two blocks, (1.0, 0.25), (-1.0, 0.5), (0.5,
  // -0.5), then (0.75, -0.75) from the second chunk; 0.25 gives 536870912 and 0.75 gives
  // 1610612736, and the values 9.0 are never read.
  EXPECT_EQ(Samples(*b), (std::vector<int32_t>{INT32_MAX, 536870912, INT32_MIN, 1073741824, 1073741824,
                                               -1073741824, 1610612736, -1610612736}));
  // A zero mask becomes the full stereo mask.
  EXPECT_EQ(b->GetChannelMask().Mask, 3u);
  // A stride below one value converts nothing (and ends).
  auto c = TALAudioBuffer::CreateFloatData(planar.data(), 48000, 2, 0, 3);
  EXPECT_TRUE(c->AllSamplesEqual(0));
}

TEST(ALSimpleAudioBuffer, PersistedFormRoundTripsAndRebuildsOnAnotherFormat) {
  auto a = Filled(24, 2, {1, -2, 3, -4}, 0x5);
  a->SetSequenceStamp(77);
  TALPersistedForm written;
  a->WritePersisted(written);
  const std::string text = written.ToText();
  // The text names each speaker of the mask: centre set, right not.
  EXPECT_NE(text.find("ChannelMask.spFrontCenter=True"), std::string::npos);
  EXPECT_NE(text.find("ChannelMask.spFrontRight=False"), std::string::npos);

  auto b = TALAudioBuffer::CreateObject();
  b->ReadPersisted(TALPersistedForm::FromText(text));
  EXPECT_EQ(b->GetChannels(), 2u);
  EXPECT_EQ(b->GetBitsPerSample(), 24u);
  EXPECT_EQ(b->GetSampleRate(), 44100u);
  EXPECT_EQ(b->GetChannelMask().Mask, 5u);
  // The sequence stamp goes through the text too.
  EXPECT_EQ(b->GetSequenceStamp(), 77u);
  EXPECT_EQ(Samples(*b), Samples(*a));

  // Same format: the store is kept (made private before the data is written).
  auto c = TALAudioBuffer::CreateCopy(b);
  const uint8_t* store = b->GetReadPointer();
  TALPersistedForm sameFormat;
  b->WriteFormat(sameFormat);
  EXPECT_TRUE(b->ReadFormat(sameFormat));
  EXPECT_EQ(b->GetReadPointer(), store);

  // A missing value changes nothing; a broken one is an error with the property's name.
  TALPersistedForm partial = TALPersistedForm::FromText("Size=3\nChannels=1\nBitsPerSample=8\n");
  // A form without every value returns false and leaves the channel count at 2.
  EXPECT_FALSE(b->ReadFormat(partial));
  EXPECT_EQ(b->GetChannels(), 2u);
  // The message quotes the property and the value that could not be read.
  EXPECT_EQ(ThrownText<EConvertError>([&] { b->ReadFormat(TALPersistedForm::FromText("Size=x3\n")); }),
            "Invalid value for Size: 'x3'");
  EXPECT_THROW(b->ReadPersisted(TALPersistedForm::FromText(text + "Data=0G\n")), EConvertError);
  EXPECT_THROW(TALPersistedForm::FromText("no equals sign"), EConvertError);
  // c still reads the original samples after every read into b.
  EXPECT_EQ(Samples(*c), Samples(*a));
}

// Views of one store on several threads: each writer gets its own store, readers never see a change,
// and the last release, wherever it happens, frees the store (ASan/TSan check both).
TEST(ALSimpleAudioBuffer, ViewsOfOneStoreTravelBetweenThreads) {
  // Even threads write their view, odd threads only read theirs.
  constexpr int kThreads = 4;
  auto original = Filled(16, 2, std::vector<int32_t>(512, 3));
  std::vector<IALAudioBufferPtr> views;
  for (int i = 0; i < kThreads; ++i) views.push_back(TALAudioBuffer::CreateCopy(original));
  // Counts every thread plus the main thread, so all views are used only once each thread is
  // running.
  std::latch start(kThreads + 1);
  std::vector<std::thread> threads;
  std::vector<int> results(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    // Each view is moved into its thread, which then holds that view's only reference and drops it
    // itself.
    threads.emplace_back([&, i, view = std::move(views[size_t(i)])]() mutable {
      start.arrive_and_wait();
      if (i % 2 == 0) {
        view->FillSamples(i);
        results[size_t(i)] = view->AllSamplesEqual(i);
      } else {
        results[size_t(i)] = view->AllSamplesEqual(3);
      }
      view.reset();
    });
  }
  start.arrive_and_wait();
  // Read while the even threads write; each writer must have taken its own store.
  const bool originalIntact = original->AllSamplesEqual(3);
  // Released on the main thread while the threads may still hold the store, so the last release
  // can happen on any thread.
  original.reset();
  for (auto& t : threads) t.join();
  EXPECT_TRUE(originalIntact);
  for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(results[size_t(i)]) << i;
}

/*
 * Checks the sample arithmetic of the audio buffers at each width with table-driven cases: each
 * case builds buffers with Filled, runs one operation and compares the samples read back. The
 * tables pin down where results saturate, wrap or round, how 8-bit samples are worked around 127,
 * and which speakers of another buffer reach which channels. They also check that writing through
 * a shared store copies it first, while a no-op or a failing call does not.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "audio/ALSimpleAudioBuffer.h"
#include "framework/Exceptions.h"
#include "tests/support/AudioBufferFixtures.h"

namespace {

// 8-bit buffers are easier to state in raw bytes.
Buffer Bytes8(uint32_t channels, const std::vector<int32_t>& bytes, uint32_t mask = 0) {
  std::vector<int32_t> values;
  // Each byte 0..255 becomes the signed value with the same low 8 bits (200 becomes -56) before
  // Filled gets it, and Samples turns 8-bit samples back into 0..255, so the cases give raw bytes
  // both ways.
  for (int32_t b : bytes) values.push_back(int8_t(uint8_t(b)));
  return Filled(8, channels, values, mask);
}

// Flattens frame by frame with the channels inside each frame, so stereo reads L0, R0, L1, R1;
// 8-bit samples come out as unsigned bytes to match Bytes8.
std::vector<int32_t> Samples(const IALAudioBuffer& buffer) {
  std::vector<int32_t> values;
  for (uint32_t i = 0; i < buffer.GetSize(); ++i) {
    for (uint32_t c = 0; c < buffer.GetChannels(); ++c) {
      const int32_t v = buffer.GetSample(i, c);
      values.push_back(buffer.GetSampleBitWidth() == 8 ? int32_t(uint8_t(v)) : v);
    }
  }
  return values;
}

}  // namespace

// A mono other buffer reaches both stereo channels (each frame adds 1000, then 5, to both). An
// 8-bit sum is worked around 127: 200 and 200 each lie 73 above it, and 127 + 146 = 273 keeps its
// low byte, 17. Likewise 147 × 147 is 20 × 20 = 400 around 127, and 527 wraps to 15.
TEST(ALAudioBufferArithmetic, BufferWithBufferFollowsTheWidthsRules) {
  struct Case {
    const char* name;
    Buffer target, other;
    std::function<void(const Buffer&, const IALAudioBufferPtr&)> op;
    std::vector<int32_t> expected;
  };
  const auto add = [](const Buffer& t, const IALAudioBufferPtr& o) { t->AddSamples(o); };
  const auto divide = [](const Buffer& t, const IALAudioBufferPtr& o) { t->DivideSamples(o); };
  const auto multiply = [](const Buffer& t, const IALAudioBufferPtr& o) { t->MultiplySamples(o); };
  const auto subtract = [](const Buffer& t, const IALAudioBufferPtr& o) { t->SubtractSamples(o); };
  // Speakers pair by mask bit, not by channel number. Mask 7 holds bits 0, 1 and 2 and mask 5
  // holds bits 0 and 2, so the other's second channel lands on the target's third (3 + 30 = 33)
  // and the middle channel keeps 2. A nonzero dividend over zero gives the extreme of its sign,
  // and 5 / 2 = 2.5 rounds to 2 but 7 / 2 = 3.5 rounds to 4.
  const std::vector<Case> cases = {
      {"16-bit mono into stereo saturates",
       Filled(16, 2, {32000, 32000, -5, 7}),
       Filled(16, 1, {1000, 5}),
       add,
       {32767, 32767, 0, 12}},
      {"16-bit subtract saturates", Filled(16, 1, {-32000}), Filled(16, 1, {1000}), subtract, {-32768}},
      {"16-bit divide rounds half to even",
       Filled(16, 1, {5, 7, 9, -9}),
       Filled(16, 1, {2, 2, 0, 0}),
       divide,
       {2, 4, 32767, -32768}},
      {"8-bit add wraps", Bytes8(1, {200}), Bytes8(1, {200}), add, {17}},
      {"8-bit divide", Bytes8(1, {227, 27, 50}), Bytes8(1, {137, 130, 127}), divide, {137, 94, 127}},
      {"8-bit multiply", Bytes8(1, {147}), Bytes8(1, {147}), multiply, {15}},
      {"24-bit add wraps", Filled(24, 1, {8388607}), Filled(24, 1, {1}), add, {-8388608}},
      {"24-bit divide by zero", Filled(24, 1, {5, -5}), Filled(24, 1, {0, 0}), divide, {8388607, -8388608}},
      {"32-bit multiply wraps", Filled(32, 1, {65536}), Filled(32, 1, {65536}), multiply, {0}},
      {"32-bit smallest by -1", Filled(32, 1, {INT32_MIN}), Filled(32, 1, {-1}), divide, {INT32_MAX}},
      {"speakers matched: 7 with 5",
       Filled(16, 3, {1, 2, 3}, 7),
       Filled(16, 2, {10, 30}, 5),
       add,
       {11, 2, 33}},
      {"other's extra speakers unread", Filled(16, 1, {1}, 2), Filled(16, 2, {10, 20}, 3), add, {21}},
      {"disjoint speakers", Filled(16, 2, {1, 2}, 3), Filled(16, 2, {10, 20}, 0xC), add, {1, 2}},
      {"longer other: only this buffer's frames",
       Filled(16, 1, {1, 2}),
       Filled(16, 1, {10, 20, 30}),
       add,
       {11, 22}},
      {"shorter other: the rest unchanged", Filled(16, 1, {1, 2, 3}), Filled(16, 1, {10}), add, {11, 2, 3}},
      {"other container width: unchanged", Filled(16, 1, {1, 2}), Filled(32, 1, {10, 20}), add, {1, 2}},
      {"12 valid bits use the 16-bit routine", Filled(12, 1, {32767}), Filled(16, 1, {1}), add, {32767}},
  };
  for (const Case& c : cases) {
    c.op(c.target, c.other);
    EXPECT_EQ(Samples(*c.target), c.expected) << c.name;
  }
}

// Constants act on 8-bit samples as raw bytes: 127 × 2 = 254, 100 + 200 saturates at 255,
// subtracting 286 uses its low byte 30 (100 − 30 = 70), and 127 / 2 = 63.5 rounds to 64 but 125 /
// 2 = 62.5 to 62. FillSamples(0) still gives the centre 127, while FillChannel writes 0 raw.
TEST(ALAudioBufferArithmetic, FillsAndConstantsFollowTheWidthsRules) {
  struct Case {
    const char* name;
    Buffer buffer;
    std::function<void(const Buffer&)> op;
    std::vector<int32_t> expected;
  };
  // At the wider widths the whole-buffer AddConstant saturates at 16 and 32 bits but wraps at 24.
  // AddChannelConstant wraps at 32 bits (INT32_MAX + 1 gives INT32_MIN). Division truncates toward
  // zero (−7 / 2 = −3), and INT32_MIN / −1 gives INT32_MAX.
  const std::vector<Case> cases = {
      {"8-bit fill is centred", Bytes8(2, {1, 2}), [](const Buffer& b) { b->FillSamples(0); }, {127, 127}},
      {"8-bit fill channel is raw", Bytes8(2, {1, 2}), [](const Buffer& b) { b->FillChannel(1, 0); }, {1, 0}},
      {"8-bit clear", Bytes8(1, {1, 200}), [](const Buffer& b) { b->ClearSamples(); }, {127, 127}},
      {"24-bit fill", Filled(24, 2, {1, 2}), [](const Buffer& b) { b->FillSamples(-2); }, {-2, -2}},
      {"24-bit fill channel",
       Filled(24, 2, {1, 2}),
       [](const Buffer& b) { b->FillChannel(0, -9000000); },
       {-611392, 2}},
      {"16-bit fill keeps the low bits",
       Filled(16, 1, {1}),
       [](const Buffer& b) { b->FillSamples(0x12345); },
       {0x2345}},
      {"32-bit fill channel",
       Filled(32, 2, {1, 2}),
       [](const Buffer& b) { b->FillChannel(1, INT32_MIN); },
       {1, INT32_MIN}},
      {"8-bit multiply constant", Bytes8(1, {127}), [](const Buffer& b) { b->MultiplyConstant(2); }, {254}},
      {"8-bit add constant saturates", Bytes8(1, {100}), [](const Buffer& b) { b->AddConstant(200); }, {255}},
      {"8-bit subtract takes the low byte",
       Bytes8(1, {100}),
       [](const Buffer& b) { b->SubtractConstant(256 + 30); },
       {70}},
      {"8-bit divide rounds", Bytes8(1, {127, 125}), [](const Buffer& b) { b->DivideConstant(2); }, {64, 62}},
      {"16-bit add constant saturates",
       Filled(16, 1, {32000, -100}),
       [](const Buffer& b) { b->AddConstant(1000); },
       {32767, 900}},
      {"16-bit divide by zero",
       Filled(16, 1, {5, -5, 0}),
       [](const Buffer& b) { b->DivideConstant(0); },
       {32767, -32768, 0}},
      {"24-bit add constant wraps",
       Filled(24, 1, {8388607}),
       [](const Buffer& b) { b->AddConstant(1); },
       {-8388608}},
      {"24-bit divide truncates", Filled(24, 1, {-7}), [](const Buffer& b) { b->DivideConstant(2); }, {-3}},
      {"32-bit add constant saturates",
       Filled(32, 1, {INT32_MAX}),
       [](const Buffer& b) { b->AddConstant(1); },
       {INT32_MAX}},
      {"32-bit divide constant truncates",
       Filled(32, 1, {-7, INT32_MIN}),
       [](const Buffer& b) { b->DivideConstant(-1); },
       {7, INT32_MAX}},
      {"32-bit channel constant wraps",
       Filled(32, 2, {INT32_MAX, 5}),
       [](const Buffer& b) { b->AddChannelConstant(0, 1); },
       {INT32_MIN, 5}},
      {"16-bit channel constant saturates",
       Filled(16, 2, {32000, 5}),
       [](const Buffer& b) { b->MultiplyChannelConstant(0, 2); },
       {32767, 5}},
      {"8-bit channel constant on raw bytes",
       Bytes8(2, {250, 250}),
       [](const Buffer& b) { b->SubtractChannelConstant(1, 251); },
       {250, 0}},
      {"24-bit channel divide by zero",
       Filled(24, 2, {-5, 5}),
       [](const Buffer& b) { b->DivideChannelConstant(1, 0); },
       {-5, 8388607}},
  };
  for (const Case& c : cases) {
    c.op(c.buffer);
    EXPECT_EQ(Samples(*c.buffer), c.expected) << c.name;
  }
  // Clearing at 24 and 32 bits is checked byte by byte in the store, not just through GetSample.
  auto b24 = Filled(24, 2, {-1, 5});
  b24->ClearSamples();
  auto b32 = Filled(32, 1, {-1});
  b32->ClearSamples();
  for (const auto& b : {b24, b32}) {
    for (uint32_t i = 0; i < b->GetByteSize(); ++i) EXPECT_EQ(b->GetReadPointer()[i], 0);
  }
}

// Scaling rounds ties to even and keeps the low bits: 3 × 0.5 gives 2, 5 × 0.5 gives 2, and 20000
// × 2 = 40000 wraps to −25536. 8-bit samples scale around 127: 255 lies 128 above and half is 64,
// giving 191; 0 lies 127 below and −63.5 rounds to −64, giving 63.
TEST(ALAudioBufferArithmetic, ScalingRoundsHalfToEvenAndOneDoesNothing) {
  struct Case {
    Buffer buffer;
    double coefficient;
    std::vector<int32_t> expected;
  };
  for (const Case& c :
       {Case{Filled(16, 1, {3, 5, -3}), 0.5, {2, 2, -2}}, Case{Filled(16, 1, {20000}), 2.0, {-25536}},
        Case{Bytes8(1, {0, 255, 127, 3}), 0.0, {127, 127, 127, 127}},
        Case{Bytes8(1, {255, 0}), 0.5, {191, 63}}, Case{Filled(24, 2, {3, -8388608}), 0.5, {2, -4194304}},
        Case{Filled(32, 1, {INT32_MAX}), -1.0, {-INT32_MAX}}}) {
    c.buffer->ScaleSamples(c.coefficient);
    EXPECT_EQ(Samples(*c.buffer), c.expected) << c.coefficient;
  }
  // Scaling by 1.0 must not split a shared store, so both views still read the same memory and
  // neither is unique.
  auto a = Filled(16, 2, {1, 2});
  auto b = TALAudioBuffer::CreateCopy(a);
  a->ScaleSamples(1.0);
  EXPECT_EQ(a->GetReadPointer(), b->GetReadPointer());
  EXPECT_FALSE(a->Unique());
}

// Every writing operation on a view that shares its store gives the same samples as on a private
// store, and the other view keeps the old samples: copy-on-write, at every width.
TEST(ALAudioBufferArithmetic, WritingThroughASharedStoreLeavesOtherViewsAlone) {
  struct Op {
    const char* name;
    std::function<void(const Buffer&)> apply;
  };
  for (uint32_t bits : {8u, 16u, 24u, 32u}) {
    // 8-bit buffers get a big value that still fits a signed byte.
    const int32_t big = bits == 8 ? 100 : 30000;
    const std::vector<int32_t> values = {big, -3, 7, 0, -big, 12};
    const auto other = Filled(bits, 2, {2, -2, 3, 1, 5, 4});
    const std::vector<Op> ops = {
        {"AddSamples", [&](const Buffer& b) { b->AddSamples(other); }},
        {"SubtractSamples", [&](const Buffer& b) { b->SubtractSamples(other); }},
        {"MultiplySamples", [&](const Buffer& b) { b->MultiplySamples(other); }},
        {"DivideSamples", [&](const Buffer& b) { b->DivideSamples(other); }},
        {"FillSamples", [](const Buffer& b) { b->FillSamples(9); }},
        {"AddConstant", [](const Buffer& b) { b->AddConstant(3); }},
        {"SubtractConstant", [](const Buffer& b) { b->SubtractConstant(3); }},
        {"MultiplyConstant", [](const Buffer& b) { b->MultiplyConstant(3); }},
        {"DivideConstant", [](const Buffer& b) { b->DivideConstant(3); }},
        {"FillChannel", [](const Buffer& b) { b->FillChannel(1, 9); }},
        {"AddChannelConstant", [](const Buffer& b) { b->AddChannelConstant(1, 3); }},
        {"SubtractChannelConstant", [](const Buffer& b) { b->SubtractChannelConstant(1, 3); }},
        {"MultiplyChannelConstant", [](const Buffer& b) { b->MultiplyChannelConstant(1, 3); }},
        {"DivideChannelConstant", [](const Buffer& b) { b->DivideChannelConstant(1, 3); }},
        {"ClearSamples", [](const Buffer& b) { b->ClearSamples(); }},
        {"ScaleSamples", [](const Buffer& b) { b->ScaleSamples(0.5); }},
        {"SetSample", [](const Buffer& b) { b->SetSample(1, 1, 4); }},
        {"CopyTo target", [&](const Buffer& b) { other->CopyTo(1, b, 0, 2); }},
        {"Resize growing", [](const Buffer& b) { b->Resize(5, true); }},
    };
    // Each operation runs on a lone buffer and on one whose store a copy shares. The shared one
    // must end like the lone one and the copy must keep its samples. The lone result must also
    // differ from the start, so an operation that changes nothing fails.
    for (const Op& op : ops) {
      auto alone = Filled(bits, 2, values);
      op.apply(alone);
      auto shared = Filled(bits, 2, values);
      auto bystander = TALAudioBuffer::CreateCopy(shared);
      const std::vector<int32_t> before = Samples(*bystander);
      op.apply(shared);
      EXPECT_EQ(Samples(*shared), Samples(*alone)) << bits << " bits, " << op.name;
      EXPECT_EQ(Samples(*bystander), before) << bits << " bits, " << op.name;
      EXPECT_NE(Samples(*alone), before) << bits << " bits, " << op.name << " changed nothing";
    }
  }
}

// 8-bit channels come out centred on 127 (127 gives 0, 0 gives −127, 255 gives 128) and other
// widths as stored. The integer and real copies must agree, and an empty buffer gives empty
// copies.
TEST(ALAudioBufferArithmetic, ChannelsOutAsIntegersAndReals) {
  struct Case {
    Buffer buffer;
    uint32_t channel;
    std::vector<int32_t> expected;
  };
  for (const Case& c :
       {Case{Bytes8(2, {127, 1, 127, 255}), 0, {0, 0}}, Case{Bytes8(2, {127, 0, 127, 255}), 1, {-127, 128}},
        Case{Filled(16, 1, {-32768, 5}), 0, {-32768, 5}}, Case{Filled(24, 2, {1, -8388608}), 1, {-8388608}},
        Case{Filled(32, 1, {INT32_MIN}), 0, {INT32_MIN}}, Case{Filled(16, 2, {}), 1, {}}}) {
    const ISLIntegerBuffer integers = c.buffer->ChannelToIntegerBuffer(c.channel);
    const ISLRealBuffer reals = c.buffer->ChannelToRealBuffer(c.channel);
    ASSERT_EQ(integers->GetSize(), c.expected.size());
    ASSERT_EQ(reals->GetSize(), c.expected.size());
    for (uint32_t i = 0; i < integers->GetSize(); ++i) {
      EXPECT_EQ(integers->GetSample(i), c.expected[i]);
      EXPECT_EQ(reals->GetSample(i), double(c.expected[i]));
    }
  }
}

// A channel index at or past the count throws ERangeError before anything is written. The samples
// stay 1, 2 and the store is still shared with its copy, so the failing call made no copy.
TEST(ALAudioBufferArithmetic, AChannelBeyondTheCountIsARangeError) {
  auto b = Filled(16, 2, {1, 2});
  auto other = TALAudioBuffer::CreateCopy(b);
  const std::vector<std::function<void()>> ops = {
      [&] { b->FillChannel(2, 0); },
      [&] { b->AddChannelConstant(2, 1); },
      [&] { b->SubtractChannelConstant(3, 1); },
      [&] { b->MultiplyChannelConstant(7, 1); },
      [&] { b->DivideChannelConstant(2, 1); },
      [&] { b->ChannelToIntegerBuffer(2); },
      [&] { b->ChannelToRealBuffer(2); },
  };
  for (const auto& op : ops) EXPECT_THROW(op(), ERangeError);
  EXPECT_EQ(Samples(*b), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(b->GetReadPointer(), other->GetReadPointer());
}

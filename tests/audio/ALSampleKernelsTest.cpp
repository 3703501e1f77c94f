/*
 * Tests the free sample kernels one rule at a time: the packed 24-bit reader and writer, centred
 * 8-bit arithmetic that wraps, wrapping 24- and 32-bit arithmetic, constant kernels in run, column
 * and copy forms, fills, zeroing and copies, empty regions, depth and float conversions, scaling
 * rounded half to even, the vectorised 16-bit runs checked against their plain references, and
 * saturating arithmetic. Column(n) is the region the tests pass for n samples of one channel, so a
 * stride wider than one sample leaves the other channels' bytes as they were. Most expectations
 * are worked numbers, and some are computed from an independent rule.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "audio/ALSampleKernels.h"

namespace {

// The region {1, n}. The strides passed with it decide which bytes the n samples occupy.
constexpr TALRegion Column(int32_t n) {
  return TALRegion{1, n};
}

// Goes through WriteSample24, so checks built on it inherit the writer's rule for values beyond 24
// bits.
std::array<uint8_t, 3> Bytes24(int32_t v) {
  std::array<uint8_t, 3> b{};
  WriteSample24(v, b.data());
  return b;
}

// Independent statement of the scaling rule: the product rounded half to even (the default rounding
// mode); callers keep the low bits. Only for products within the 64-bit range.
int64_t RoundEvenExact(double product) {
  return int64_t(std::nearbyint(product));
}

}  // namespace

TEST(ALSampleKernels, Sample24ReadsSignExtendedAndWritesTheDocumentedBytes) {
  struct Case {
    std::array<uint8_t, 3> bytes;
    int32_t value;
  };
  // Bytes are little endian and reads sign-extend: bytes 01 02 03 read as 0x030201, and FF FF FF
  // reads as -1.
  for (const Case& c : {Case{{0x00, 0x00, 0x80}, -8388608}, Case{{0xFF, 0xFF, 0x7F}, 8388607},
                        Case{{0xFF, 0xFF, 0xFF}, -1}, Case{{0x01, 0x02, 0x03}, 0x030201}}) {
    EXPECT_EQ(ReadSample24(c.bytes.data()), c.value);
    EXPECT_EQ(Bytes24(c.value), c.bytes);
  }
  // Beyond the range: positive keeps its low 24 bits, negative its low 23 bits with the sign set.
  EXPECT_EQ(Bytes24(8388608), (std::array<uint8_t, 3>{0x00, 0x00, 0x80}));
  // -8388609 is 0xFF7FFFFF; its low 23 bits are all ones, so with the sign set it writes FF FF FF,
  // which reads as -1.
  EXPECT_EQ(Bytes24(-8388609), (std::array<uint8_t, 3>{0xFF, 0xFF, 0xFF}));
}

TEST(ALSampleKernels, CentredEightBitArithmeticWrapsAroundTheCentre) {
  using Kernel = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, const TALRegion&);
  struct Case {
    const char* name;
    Kernel kernel;
    uint8_t d, s, expected;
  };
  // 8-bit samples are centred at 127. Add: 200 and 200 are 73 + 73 = 146, and 146 + 127 = 273,
  // which wraps to 17. Multiply: 147 is 20, 20 × 20 = 400, and 400 + 127 = 527, which wraps to 15.
  // Divide truncates: 27 / 130 is -100 / 3 = -33, giving 94. A divisor at the centre (127, which
  // is 0) gives the centre.
  for (const Case& c :
       {Case{"add", AddCentred8, 200, 200, 17}, Case{"subtract", SubtractCentred8, 100, 200, 27},
        Case{"multiply", MultiplyCentred8, 137, 137, 227},
        Case{"multiply wraps", MultiplyCentred8, 147, 147, 15}, Case{"divide", DivideCentred8, 227, 137, 137},
        Case{"divide negative", DivideCentred8, 27, 130, 94},
        Case{"divide by centre", DivideCentred8, 3, 127, 127},
        Case{"divide zero by centre", DivideCentred8, 255, 127, 127}}) {
    uint8_t d = c.d;
    c.kernel(&c.s, 1, &d, 1, Column(1));
    EXPECT_EQ(d, c.expected) << c.name;
  }
}

TEST(ALSampleKernels, TwentyFourAndThirtyTwoBitArithmeticWrapsAndNeverTraps) {
  using K24 = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, const TALRegion&);
  using K32 = void (*)(const int32_t*, int32_t, int32_t*, int32_t, const TALRegion&);
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case24 {
    K24 kernel;
    int32_t d, s, expected;
  };
  // 8388607 + 1 wraps to -8388608, and 4096 × 4096 = 2^24 keeps zero low bits. Division truncates
  // (-7 / 2 = -3). Dividing by 0 gives the positive or negative limit by the sign of the dividend,
  // and 0 / 0 gives 0.
  for (const Case24& c :
       {Case24{Add24, 8388607, 1, -8388608}, Case24{Subtract24, -8388608, 1, -1},
        Case24{Multiply24, 4096, 4096, 0}, Case24{Multiply24, -3, 5, -15}, Case24{Divide24, -7, 2, -3},
        Case24{Divide24, 5, 0, 8388607}, Case24{Divide24, -5, 0, -8388608}, Case24{Divide24, 0, 0, 0}}) {
    auto d = Bytes24(c.d);
    auto s = Bytes24(c.s);
    c.kernel(s.data(), 3, d.data(), 3, Column(1));
    EXPECT_EQ(ReadSample24(d.data()), c.expected) << c.d << " op " << c.s;
  }
  struct Case32 {
    K32 kernel;
    int32_t d, s, expected;
  };
  // 32-bit results keep their low 32 bits: kMax + 1 gives kMin, and 65536 × 65536 = 2^32 gives 0.
  // kMin / -1 gives kMax, and division by zero follows the 24-bit rule with the 32-bit limits.
  for (const Case32& c :
       {Case32{Add32, kMax, 1, kMin}, Case32{Subtract32, kMin, 1, kMax}, Case32{Multiply32, 65536, 65536, 0},
        Case32{Divide32, -7, 2, -3}, Case32{Divide32, kMin, -1, kMax}, Case32{Divide32, 9, 0, kMax},
        Case32{Divide32, -9, 0, kMin}, Case32{Divide32, 0, 0, 0}}) {
    int32_t d = c.d;
    c.kernel(&c.s, 4, &d, 4, Column(1));
    EXPECT_EQ(d, c.expected) << c.d << " op " << c.s;
  }
}

TEST(ALSampleKernels, ConstantKernelsAgreeInPlaceAndAsCopiesAndKeepOtherChannels) {
  struct Family {
    const char* name;
    void (*run)(int32_t, uint8_t*, int32_t, int32_t);
    void (*runCopy)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t);
    void (*column)(int32_t, uint8_t*, int32_t, const TALRegion&, int32_t);
    void (*columnCopy)(const uint8_t*, int32_t, uint8_t*, int32_t, const TALRegion&, int32_t);
    void (*column32)(int32_t, int32_t*, int32_t, const TALRegion&, int32_t);
    void (*columnCopy32)(const int32_t*, int32_t, int32_t*, int32_t, const TALRegion&, int32_t);
    std::function<int64_t(int64_t, int64_t)> op;
  };
  // Reference quotient: truncating division, with the 24-bit divide-by-zero rule from the test
  // above.
  const auto div = [](int64_t s, int64_t v) {
    return v == 0 ? (s > 0 ? 8388607 : (s < 0 ? -8388608 : 0)) : s / v;
  };
  const std::vector<Family> families = {
      {"add", AddConstant24, AddConstantCopy24, AddChannelConstant24, AddChannelConstantCopy24,
       AddChannelConstant32, AddChannelConstantCopy32, [](int64_t s, int64_t v) { return s + v; }},
      {"subtract", SubtractConstant24, SubtractConstantCopy24, SubtractChannelConstant24,
       SubtractChannelConstantCopy24, SubtractChannelConstant32, SubtractChannelConstantCopy32,
       [](int64_t s, int64_t v) { return s - v; }},
      {"multiply", MultiplyConstant24, MultiplyConstantCopy24, MultiplyChannelConstant24,
       MultiplyChannelConstantCopy24, MultiplyChannelConstant32, MultiplyChannelConstantCopy32,
       [](int64_t s, int64_t v) { return s * v; }},
      {"divide", DivideConstant24, DivideConstantCopy24, DivideChannelConstant24, DivideChannelConstantCopy24,
       DivideChannelConstant32, DivideChannelConstantCopy32, div},
  };
  const std::vector<int32_t> samples = {0, 1, -1, 1000, -1000, 8388607, -8388608};
  for (const Family& f : families) {
    for (int32_t v : {0, 3, -7}) {
      // Runs: in place and copy give the same bytes, and the source of the copy stays as it was.
      std::vector<uint8_t> run(samples.size() * 3), copy(run.size()), source(run.size());
      for (size_t i = 0; i < samples.size(); ++i) WriteSample24(samples[i], &source[3 * i]);
      // run starts as a copy of source, so the in-place result can be compared with the copy
      // form's output.
      run = source;
      f.run(v, run.data(), int32_t(samples.size()), 0);
      const auto sourceBefore = source;
      f.runCopy(source.data(), v, copy.data(), int32_t(samples.size()), 0);
      EXPECT_EQ(run, copy) << f.name << " " << v;
      EXPECT_EQ(source, sourceBefore);
      for (size_t i = 0; i < samples.size(); ++i) {
        std::array<uint8_t, 3> expected{};
        // The expectation keeps the low 32 bits of the exact 64-bit result and passes them through
        // the 24-bit writer. A result such as 8388607 + 3 is therefore expected to follow the
        // writer's rule beyond the range.
        WriteSample24(int32_t(uint32_t(f.op(samples[i], v))), expected.data());
        EXPECT_EQ(ReadSample24(&run[3 * i]), ReadSample24(expected.data()))
            << f.name << " " << samples[i] << " " << v;
      }
      // Columns: channel 0 of stereo frames; channel 1 keeps its bytes.
      std::vector<uint8_t> frames(samples.size() * 6, 0xAB), framesCopy(frames.size(), 0xAB);
      for (size_t i = 0; i < samples.size(); ++i) WriteSample24(samples[i], &frames[6 * i]);
      const auto framesSource = frames;
      f.column(v, frames.data(), 6, Column(int32_t(samples.size())), 0);
      f.columnCopy(framesSource.data(), v, framesCopy.data(), 6, Column(int32_t(samples.size())), 0);
      for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(ReadSample24(&frames[6 * i]), ReadSample24(&run[3 * i])) << f.name;
        EXPECT_EQ(ReadSample24(&framesCopy[6 * i]), ReadSample24(&run[3 * i])) << f.name;
        EXPECT_EQ(ReadSample24(&frames[6 * i + 3]), ReadSample24(&framesSource[6 * i + 3]));
      }
      // 32-bit columns wrap.
      std::vector<int32_t> col32 = {std::numeric_limits<int32_t>::max(), 5, -5, 77}, col32Copy(4, 99);
      const auto col32Source = col32;
      // A stride of 8 bytes over two samples touches indices 0 and 2 only. Index 1 of the copy
      // keeps 99, which shows the copy form writes only its column. The maximum in index 0 wraps
      // for add and multiply.
      f.column32(v, col32.data(), 8, Column(2), 0);
      f.columnCopy32(col32Source.data(), v, col32Copy.data(), 8, Column(2), 0);
      EXPECT_EQ(col32[1], 5);
      EXPECT_EQ(col32[3], 77);
      EXPECT_EQ(col32Copy[1], 99);
      EXPECT_EQ(col32[0], col32Copy[0]);
      EXPECT_EQ(col32[2], col32Copy[2]);
    }
  }
  int32_t x = std::numeric_limits<int32_t>::max();
  // Called with one argument fewer than the family's pointer type. The wrap and the divide-by-zero
  // limit still hold.
  AddChannelConstant32(1, &x, 4, Column(1));
  EXPECT_EQ(x, std::numeric_limits<int32_t>::min());
  x = 9;
  DivideChannelConstant32(0, &x, 4, Column(1));
  EXPECT_EQ(x, std::numeric_limits<int32_t>::max());
}

TEST(ALSampleKernels, Fill24WritesTheLowThreeBytesAndNothingBeyondTheCount) {
  // The counts cover no samples, single samples and lengths up to 11. The buffer leaves room past
  // 33 bytes, so any write beyond 3 × count shows as a changed 0x55.
  for (int32_t count : {0, 1, 3, 4, 5, 8, 11}) {
    std::vector<uint8_t> bytes(3 * 12 + 4, 0x55);
    Fill24(-2, bytes.data(), count);
    for (int32_t i = 0; i < 3 * count; i += 3) {
      EXPECT_EQ(bytes[i], 0xFE) << count;
      EXPECT_EQ(bytes[i + 1], 0xFF);
      EXPECT_EQ(bytes[i + 2], 0xFF);
    }
    for (size_t i = size_t(3 * count); i < bytes.size(); ++i)
      EXPECT_EQ(bytes[i], 0x55) << count << " byte " << i;
  }
  // Beyond 24 bits only the low three bytes count, without the writer's sign rule.
  std::vector<uint8_t> bytes(6);
  // Fill24 writes the low three bytes, 56 34 12, for each of the two samples.
  Fill24(0x7F123456, bytes.data(), 2);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x56, 0x34, 0x12, 0x56, 0x34, 0x12}));
  // 0x80123456 is negative, so the writer's sign rule would set the top bit of the third byte.
  // Fill24 keeps 0x12 there.
  Fill24(int32_t(0x80123456), bytes.data(), 1);
  EXPECT_EQ(bytes[2], 0x12);
}

TEST(ALSampleKernels, ZeroFillAndCopyTouchOnlyTheirSamples) {
  std::vector<uint8_t> bytes(14, 0x55);
  // Four samples are exactly 12 bytes, so byte 12 must keep 0x55, and a count of 0 writes nothing.
  Zero24(bytes.data(), 4);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12), std::vector<uint8_t>(12, 0));
  EXPECT_EQ(bytes[12], 0x55);
  Zero24(bytes.data() + 12, 0);
  EXPECT_EQ(bytes[12], 0x55);

  // Channel 1 of three stereo 24-bit frames.
  std::vector<uint8_t> frames(18, 0x55);
  // Starting 3 bytes in with a stride of 6 selects channel 1 of each stereo frame. The value goes
  // through the writer's rule, so -8388609 reads back as -1, unlike with Fill24.
  FillChannel24(-8388609, frames.data() + 3, 6, Column(3));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ReadSample24(&frames[6 * i + 3]), -1);
    EXPECT_EQ(frames[6 * i], 0x55);
  }
  std::vector<uint8_t> target(9, 0);
  // Packs the three channel-1 samples into a target with a 3-byte stride. Each is -1, so every
  // byte becomes 0xFF. Copy24 returns 0 for this copy.
  EXPECT_EQ(Copy24(frames.data() + 3, 6, target.data(), 3, Column(3)), 0);
  EXPECT_EQ(target, std::vector<uint8_t>(9, 0xFF));

  std::vector<int32_t> words(6, 0);
  // A stride of 8 bytes from index 1 writes indices 1, 3 and 5.
  SetColumn32(7, words.data() + 1, 8, Column(3));
  EXPECT_EQ(words, (std::vector<int32_t>{0, 7, 0, 7, 0, 7}));
}

TEST(ALSampleKernels, EmptyRegionsAndCountsTouchNothing) {
  std::vector<uint8_t> bytes(16, 0x55);
  const auto before = bytes;
  const int16_t* s16 = reinterpret_cast<const int16_t*>(bytes.data());
  // Each region has a zero or negative part, so every kernel family must leave all 16 bytes
  // unchanged. The same holds for the counts 0 and -1 below.
  for (TALRegion r : {TALRegion{1, 0}, TALRegion{0, 5}, TALRegion{1, -3}, TALRegion{-1, 3}}) {
    Add24(bytes.data(), 3, bytes.data() + 3, 3, r);
    AddCentred8(bytes.data(), 1, bytes.data() + 1, 1, r);
    FillChannel24(1, bytes.data(), 3, r);
    ScaleInPlace16(0.5, reinterpret_cast<int16_t*>(bytes.data()), 2, r);
    Convert16To24(s16, 2, bytes.data(), 3, r);
    SaturateConstant8(TALArithmetic::Add, 1, bytes.data(), 1, bytes.data(), 1, r);
    SetSamples8(1, bytes.data(), 1, r);
  }
  for (int32_t n : {0, -1}) {
    Fill24(1, bytes.data(), n);
    Zero24(bytes.data(), n);
    AddConstant24(1, bytes.data(), n);
  }
  EXPECT_EQ(bytes, before);
}

TEST(ALSampleKernels, DepthConversionsMapFullScaleAndClampWhatLiesBeyond) {
  auto from8To24 = [](uint8_t s) {
    std::array<uint8_t, 3> d{};
    Convert8To24(&s, 1, d.data(), 3, Column(1));
    return ReadSample24(d.data());
  };
  auto from16To24 = [](int16_t s) {
    std::array<uint8_t, 3> d{};
    Convert16To24(&s, 2, d.data(), 3, Column(1));
    return ReadSample24(d.data());
  };
  auto from16To32 = [](int16_t s) {
    int32_t d = 0;
    Convert16To32(&s, 2, &d, 4, Column(1));
    return d;
  };
  auto from24To32 = [](int32_t s) {
    auto b = Bytes24(s);
    int32_t d = 0;
    Convert24To32(b.data(), 3, &d, 4, Column(1));
    return d;
  };
  auto from24To8 = [](int32_t s) {
    auto b = Bytes24(s);
    uint8_t d = 0;
    Convert24To8(b.data(), 3, &d, 1, Column(1));
    return int32_t(d);
  };
  auto from24To16 = [](int32_t s) {
    auto b = Bytes24(s);
    int16_t d = 0;
    Convert24To16(b.data(), 3, &d, 2, Column(1));
    return int32_t(d);
  };
  auto from32To16 = [](int32_t s) {
    int16_t d = 0;
    Convert32To16(&s, 4, &d, 2, Column(1), TALAlgorithmHint::Accurate);
    return int32_t(d);
  };
  auto from32To24 = [](int32_t s) {
    std::array<uint8_t, 3> d{};
    Convert32To24(&s, 4, d.data(), 3, Column(1));
    return ReadSample24(d.data());
  };
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    const char* name;
    int64_t got, expected;
  };
  // Full scale maps to full scale: 8-bit 254 (127 above the centre) gives 8388607, and 0 gives
  // -8388607. Widening multiplies by the ratio of the positive maxima, so 16 to 32 bits of 1 gives
  // 65538 (2147483647 / 32767 ≈ 65538.00003), and 24 to 32 bits of 1 gives 256. The most negative
  // input lies beyond the mirrored range and clamps: to the target's minimum on widening, and to
  // -32767 or -8388607 on narrowing.
  for (const Case& c :
       {Case{"8>24 127", from8To24(127), 0}, Case{"8>24 254", from8To24(254), 8388607},
        Case{"8>24 0", from8To24(0), -8388607}, Case{"8>24 255 clamped", from8To24(255), 8388607},
        Case{"16>24 max", from16To24(32767), 8388607},
        Case{"16>24 min clamped", from16To24(-32768), -8388608}, Case{"16>32 1", from16To32(1), 65538},
        Case{"16>32 min clamped", from16To32(-32768), kMin}, Case{"24>32 1", from24To32(1), 256},
        Case{"24>32 min clamped", from24To32(-8388608), kMin}, Case{"24>32 max", from24To32(8388607), kMax},
        Case{"24>8 max", from24To8(8388607), 254}, Case{"24>8 min", from24To8(-8388608), 0},
        Case{"24>8 0", from24To8(0), 127}, Case{"24>16 min", from24To16(-8388608), -32767},
        Case{"32>16 min", from32To16(kMin), -32767}, Case{"32>24 max", from32To24(kMax), 8388607},
        Case{"32>24 min", from32To24(kMin), -8388607}}) {
    EXPECT_EQ(c.got, c.expected) << c.name;
  }
}

TEST(ALSampleKernels, FloatConversionRoundsHalfToEvenAndSaturates) {
  struct Case {
    float s;
    int32_t scaleFactor;
    int32_t expected;
  };
  // The result is s × 2^-scaleFactor, rounded half to even. 0.5 × 2^31 = 2^30, and 6.0 × 2^-1 = 3.
  // 1e30 saturates and NaN gives 0. d starts at 12345 so each case shows it was written.
  for (const Case& c :
       {Case{0.5f, -31, 1073741824}, Case{-1.0f, -31, std::numeric_limits<int32_t>::min()},
        Case{1.0f, -31, std::numeric_limits<int32_t>::max()}, Case{2.5f, 0, 2}, Case{3.5f, 0, 4},
        Case{-2.5f, 0, -2}, Case{6.0f, 1, 3}, Case{1e30f, 0, std::numeric_limits<int32_t>::max()},
        Case{-1e30f, 0, std::numeric_limits<int32_t>::min()}, Case{std::nanf(""), -31, 0}}) {
    int32_t d = 12345;
    ConvertFloatTo32(&c.s, 4, &d, 4, Column(1), TALRoundMode::Near, c.scaleFactor);
    EXPECT_EQ(d, c.expected) << c.s << " scale " << c.scaleFactor;
  }
}

TEST(ALSampleKernels, ScalingRoundsHalfToEvenWithoutSaturation) {
  struct Case16 {
    double c;
    int16_t s, expected;
  };
  // 0.5 × 3 = 1.5 rounds to 2, 0.5 × 5 = 2.5 rounds to 2, and -1.5 rounds to -2. There is no
  // saturation: 2 × 20000 = 40000 keeps its low 16 bits, 40000 - 65536 = -25536, and -1 × -32768 =
  // 32768 wraps to -32768.
  for (const Case16& c : {Case16{0.5, 3, 2}, Case16{0.5, 5, 2}, Case16{0.5, -3, -2},
                          Case16{2.0, 20000, -25536}, Case16{-1.0, -32768, -32768}, Case16{0.0, 123, 0}}) {
    int16_t d = c.s;
    ScaleInPlace16(c.c, &d, 2, Column(1));
    EXPECT_EQ(d, c.expected) << c.c << " x " << c.s;
  }
  struct Case8 {
    double c;
    uint8_t s, expected;
  };
  // Scaling acts on the distance from the centre: 255 is 128, 0.5 × 128 = 64, and 64 + 127 = 191.
  // 0 is -127, -63.5 rounds to -64, and -64 + 127 = 63. A coefficient of 0 gives the centre.
  for (const Case8& c : {Case8{0.5, 255, 191}, Case8{0.5, 0, 63}, Case8{0.5, 127, 127}, Case8{0.0, 3, 127},
                         Case8{0.0, 255, 127}}) {
    uint8_t d = c.s;
    ScaleInPlace8(c.c, &d, 1, Column(1));
    EXPECT_EQ(d, c.expected) << c.c << " x " << int(c.s);
  }
  auto b = Bytes24(8388607);
  ScaleInPlace24(2.0, b.data(), 3, Column(1));  // 16777214 kept to 32 bits, then the 24-bit writer
  EXPECT_EQ(ReadSample24(b.data()), -2);
  int32_t x = std::numeric_limits<int32_t>::max();
  ScaleInPlace32(2.0, &x, 4, Column(1));
  // kMax × 2 = 4294967294, whose low 32 bits read as -2.
  EXPECT_EQ(x, -2);
  // NaN and results beyond 64 bits are taken as 0: silence.
  uint8_t silence = 3;
  ScaleInPlace8(std::nan(""), &silence, 1, Column(1));
  EXPECT_EQ(silence, 127);
  x = 5;
  ScaleInPlace32(1e300, &x, 4, Column(1));
  EXPECT_EQ(x, 0);
}

TEST(ALSampleKernels, ScalingByExactlyOneReadsAndWritesNothing) {
  std::vector<int16_t> src = {1, 2, 3}, dst = {7, 8, 9};
  // A coefficient of exactly 1.0 leaves the target as it was, so the copy is not made at all.
  ScaleCopy16(1.0, src.data(), dst.data(), 2, Column(3));
  EXPECT_EQ(dst, (std::vector<int16_t>{7, 8, 9}));
  std::vector<uint8_t> s8 = {0, 255}, d8 = {1, 1};
  ScaleCopy8(1.0, s8.data(), d8.data(), 1, Column(2));
  EXPECT_EQ(d8, (std::vector<uint8_t>{1, 1}));
  // 0 is -127 from the centre, and 0.5 × -127 = -63.5 rounds to -64, giving 63. 255 gives 191, and
  // the source is unchanged.
  ScaleCopy8(0.5, s8.data(), d8.data(), 1, Column(2));
  EXPECT_EQ(d8, (std::vector<uint8_t>{63, 191}));
  EXPECT_EQ(s8, (std::vector<uint8_t>{0, 255}));
}

// The kernels round with a fast form; every sample must match the plain rule, over every 16-bit and
// 8-bit value, a spread of 24- and 32-bit values, packed runs and strided columns, and coefficients
// on both sides of the fast form's limit.
TEST(ALSampleKernels, ScalingMatchesThePlainRoundingRuleSampleBySample) {
  // A spread from tiny to huge, both zeros, and values next to 1. The largest push products of a
  // full-scale sample past the 64-bit range, where the plain rule cannot be checked.
  const std::vector<double> coefficients = {0.5,
                                            -0.5,
                                            0.25,
                                            0.1,
                                            0.7071067811865476,
                                            1.5,
                                            2.0,
                                            -3.75,
                                            1e-9,
                                            0.0,
                                            -0.0,
                                            1e6,
                                            3.0e10,
                                            -1e12,
                                            1e15,
                                            6.5e13,
                                            1e20,
                                            -1e19,
                                            1.0000000000000002,
                                            0.9999999999999999};
  std::vector<int16_t> all16(65536);
  for (int i = 0; i < 65536; ++i) all16[size_t(i)] = int16_t(i - 32768);
  // A fixed seed keeps the 32-bit samples the same from run to run.
  std::mt19937 random(42);
  std::vector<int32_t> some32(4096);
  for (auto& v : some32) v = int32_t(random());
  some32[0] = std::numeric_limits<int32_t>::min();
  some32[1] = std::numeric_limits<int32_t>::max();
  for (double c : coefficients) {
    std::vector<int16_t> packed = all16, copied(all16.size());
    ScaleInPlace16(c, packed.data(), 2, Column(int32_t(packed.size())));
    ScaleCopy16(c, all16.data(), copied.data(), 2, Column(int32_t(all16.size())));
    // The odd slots hold 0x5A5A, and the 4-byte stride scales only the even ones, so a write
    // between samples shows up.
    std::vector<int16_t> strided(all16.size() * 2, 0x5A5A);
    for (size_t i = 0; i < all16.size(); ++i) strided[2 * i] = all16[i];
    ScaleInPlace16(c, strided.data(), 4, Column(int32_t(all16.size())));
    for (size_t i = 0; i < all16.size(); ++i) {
      const double product = c * all16[i];
      // 9.2e18 lies just under 2^63, so the cast in RoundEvenExact is defined for every product
      // that is checked.
      if (std::fabs(product) >= 9.2e18) continue;  // beyond 64 bits: checked elsewhere
      // The expectation keeps the low 16 bits of the rounded product, which matches the kernels'
      // wrapping.
      const int16_t expected = int16_t(uint64_t(RoundEvenExact(product)));
      ASSERT_EQ(packed[i], expected) << c << " x " << all16[i];
      ASSERT_EQ(copied[i], expected) << c << " x " << all16[i];
      ASSERT_EQ(strided[2 * i], expected) << c << " x " << all16[i];
      ASSERT_EQ(strided[2 * i + 1], 0x5A5A);
    }
    for (int s = 0; s < 256; ++s) {
      uint8_t d = uint8_t(s);
      ScaleInPlace8(c, &d, 1, Column(1));
      const double product = c * (s - 127);
      if (std::fabs(product) >= 9.2e18) continue;
      ASSERT_EQ(d, uint8_t(uint64_t(RoundEvenExact(product)) + 127)) << c << " x " << s;
    }
    std::vector<int32_t> s32 = some32;
    ScaleInPlace32(c, s32.data(), 4, Column(int32_t(s32.size())));
    std::vector<uint8_t> s24(some32.size() * 3);
    // Shifting right by 8 turns each 32-bit value into one that fits 24 bits, so the writer stores
    // it exactly.
    for (size_t i = 0; i < some32.size(); ++i) WriteSample24(some32[i] >> 8, &s24[3 * i]);
    ScaleInPlace24(c, s24.data(), 3, Column(int32_t(some32.size())));
    for (size_t i = 0; i < some32.size(); ++i) {
      const double p32 = c * some32[i];
      if (std::fabs(p32) < 9.2e18) {
        ASSERT_EQ(s32[i], int32_t(uint32_t(uint64_t(RoundEvenExact(p32))))) << c << " x " << some32[i];
      }
      const double p24 = c * (some32[i] >> 8);
      if (std::fabs(p24) >= 9.2e18) continue;
      std::array<uint8_t, 3> expected{};
      WriteSample24(int32_t(uint32_t(uint64_t(RoundEvenExact(p24)))), expected.data());
      ASSERT_EQ(ReadSample24(&s24[3 * i]), ReadSample24(expected.data())) << c << " x " << (some32[i] >> 8);
    }
  }
}

// The vectorised 16-bit runs, in every instruction set this CPU has (SSE2 always), against their plain
// references, sample by sample: every length up to a few of the widest vectors and some beyond (the
// tails), starts off the vector alignment by different amounts for source and target, every 16-bit
// sample, the extremes of the range (saturation, products that wrap), scaling in place as the mixer
// does, and the fused scale-and-add against scale, then add.
TEST(ALSampleKernels, VectorisedSixteenBitRunsMatchTheirPlainReferencesSampleBySample) {
  const std::span<const TALRun16Variant> variants = Run16Variants();
  // SSE2 comes first. An AVX2 variant is expected only if the CPU has AVX2, and an AVX-512 variant
  // only if it has all three AVX-512 features checked below.
  ASSERT_STREQ(variants.front().Name, "SSE2");
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vl");
  ASSERT_EQ(variants.size(), 1u + (__builtin_cpu_supports("avx2") ? 1u : 0u) + (avx512 ? 1u : 0u));

  const std::vector<double> coefficients = {
      0.5, -0.5, 0.25, 0.7071067811865476, 1.5, 2.0, -3.75, 1e-9, -1e-300, 0.0, -0.0,
      // The mixer scales by 1.0 as well (in the first track's pass, which copies while it scales).
      1.0, -1.0, 257.003, -40000.5, 65535.99, -65535.99, std::nextafter(65536.0, 0.0),
      -std::nextafter(65536.0, 0.0), 0.9999999999999999,
      // Either side of where the products of every 16-bit sample stop fitting without their low bits
      // cut out: -32768 × -0.999985 rounds to 32768.
      0.99997, -0.99997, 0.99998, -0.99998, -0.999985};
  std::mt19937 random(7);
  // Every 16-bit sample in random order, after the extremes paired with the extremes of the target.
  std::vector<int16_t> source(4 + 100 + 65536 + 4), target(source.size());
  for (size_t i = 0; i < 65536; ++i) source[104 + i] = int16_t(i);
  std::shuffle(source.begin() + 104, source.end() - 4, random);
  for (auto& v : target) v = int16_t(random());
  const int16_t extremes[] = {-32768, -32767, -16384, -1, 0, 1, 16383, 16384, 32766, 32767};
  // i % 10 and i / 10 pair each of the ten source extremes with each of the ten target extremes:
  // 100 pairs.
  for (size_t i = 0; i < 100; ++i) {
    source[4 + i] = extremes[i % 10];
    target[4 + i] = extremes[i / 10];
  }
  std::vector<int32_t> lengths;
  for (int32_t n = 0; n <= 70; ++n) lengths.push_back(n);
  lengths.push_back(2047);
  // 65644 - 8 = 65636 samples. With a start of at most 3 and 4 guard samples, the run ends at
  // 65643, inside the vector.
  lengths.push_back(int32_t(source.size()) - 8);
  // Starts (source, target) in samples: both one off the allocator's 16-byte alignment, and the source
  // three off it while the target lies on it.
  const std::pair<size_t, size_t> starts[] = {{1, 1}, {3, 0}};
  for (const auto& [srcAt, dstAt] : starts) {
    for (const int32_t n : lengths) {
      // What a run may touch and four samples after it, which it must leave as they are.
      const auto head = [n](const std::vector<int16_t>& AFrom, size_t AAt) {
        return std::vector<int16_t>(AFrom.begin(), AFrom.begin() + ptrdiff_t(AAt) + n + 4);
      };
      const int16_t* src = source.data() + srcAt;
      std::vector<int16_t> reference = head(target, dstAt);
      AddSaturatedRun16Reference(src, reference.data() + dstAt, n);
      for (const TALRun16Variant& variant : variants) {
        std::vector<int16_t> vector = head(target, dstAt);
        variant.AddSaturated(src, vector.data() + dstAt, n);
        ASSERT_EQ(vector, reference) << variant.Name << ", add, " << n << " samples";
      }
      std::vector<int16_t> chosen = head(target, dstAt);
      AddSaturatedRun16(src, chosen.data() + dstAt, n);
      ASSERT_EQ(chosen, reference) << "add, " << n << " samples";
      for (const double c : coefficients) {
        // The 0x5A5A fill shows that scale writes exactly n samples and nothing before the start.
        std::vector<int16_t> scaledReference(size_t(dstAt + n + 4), 0x5A5A);
        ScaleRun16Reference(c, src, scaledReference.data() + dstAt, n);
        // Checks the scale reference itself against the independent rounding rule before any
        // variant is compared with it.
        for (int32_t k = 0; k < n; ++k)
          ASSERT_EQ(scaledReference[dstAt + size_t(k)], int16_t(uint64_t(RoundEvenExact(c * src[k]))))
              << c << " x " << src[k];
        std::vector<int16_t> plainMix = head(target, dstAt);
        ScaleAddSaturatedRun16Reference(c, src, plainMix.data() + dstAt, n);
        // The two-pass result scales a copy of the source in place and then adds it. The fused
        // reference must equal it bit for bit.
        std::vector<int16_t> twoPassScaled = head(source, srcAt), twoPassMix = head(target, dstAt);
        ScaleRun16Reference(c, twoPassScaled.data() + srcAt, twoPassScaled.data() + srcAt, n);
        AddSaturatedRun16Reference(twoPassScaled.data() + srcAt, twoPassMix.data() + dstAt, n);
        ASSERT_EQ(plainMix, twoPassMix) << c;

        for (const TALRun16Variant& variant : variants) {
          std::vector<int16_t> scaledVector(size_t(dstAt + n + 4), 0x5A5A);
          variant.Scale(c, src, scaledVector.data() + dstAt, n);
          ASSERT_EQ(scaledVector, scaledReference)
              << variant.Name << ", scale by " << c << ", " << n << " samples";
          std::vector<int16_t> inPlace = head(source, srcAt);
          // In-place scaling must agree with the two-pass scaled source, which includes its
          // untouched head and tail.
          variant.Scale(c, inPlace.data() + srcAt, inPlace.data() + srcAt, n);
          ASSERT_EQ(inPlace, twoPassScaled)
              << variant.Name << ", in place by " << c << ", " << n << " samples";
          std::vector<int16_t> fusedMix = head(target, dstAt);
          variant.ScaleAddSaturated(c, src, fusedMix.data() + dstAt, n);
          ASSERT_EQ(fusedMix, plainMix)
              << variant.Name << ", scale and add by " << c << ", " << n << " samples";
        }
        // The runs themselves, which use the last variant.
        std::vector<int16_t> chosenScaled(size_t(dstAt + n + 4), 0x5A5A), chosenMix = head(target, dstAt);
        ScaleRun16(c, src, chosenScaled.data() + dstAt, n);
        ScaleAddSaturatedRun16(c, src, chosenMix.data() + dstAt, n);
        ASSERT_EQ(chosenScaled, scaledReference) << "scale by " << c << ", " << n << " samples";
        ASSERT_EQ(chosenMix, plainMix) << "scale and add by " << c << ", " << n << " samples";
      }
    }
  }
}

TEST(ALSampleKernels, SaturatingFunctionsClampAndRoundQuotientsToEven) {
  struct Case16 {
    TALArithmetic op;
    int16_t d, s, expected;
  };
  // Results clamp to the 16-bit range: 32000 + 1000 gives 32767, and 300 × -300 = -90000 gives
  // -32768. Quotients round half to even: 5 / 2 gives 2, 7 / 2 gives 4, and -7 / 2 gives -4.
  // -32768 / -1 clamps to 32767, and division by zero gives the limit by the sign of the dividend,
  // or 0 for 0 / 0.
  for (const Case16& c :
       {Case16{TALArithmetic::Add, 32000, 1000, 32767}, Case16{TALArithmetic::Subtract, -32000, 1000, -32768},
        Case16{TALArithmetic::Multiply, 300, -300, -32768}, Case16{TALArithmetic::Divide, 5, 2, 2},
        Case16{TALArithmetic::Divide, 7, 2, 4}, Case16{TALArithmetic::Divide, -7, 2, -4},
        Case16{TALArithmetic::Divide, -32768, -1, 32767}, Case16{TALArithmetic::Divide, 9, 0, 32767},
        Case16{TALArithmetic::Divide, -9, 0, -32768}, Case16{TALArithmetic::Divide, 0, 0, 0}}) {
    int16_t d = c.d;
    SaturateColumn16(c.op, &c.s, 2, &d, 2, Column(1));
    EXPECT_EQ(d, c.expected) << int(c.op) << ": " << c.d << ", " << c.s;
    // The constant form gives the same result with the operand as its value.
    int16_t e = 0;
    // The constant form takes the divisor or operand s as a value and reads d as its source.
    SaturateConstant16(c.op, c.s, &c.d, 2, &e, 2, Column(1));
    EXPECT_EQ(e, c.expected);
  }
  struct Case8 {
    TALArithmetic op;
    uint8_t s, v, expected;
  };
  // These 8-bit cases act on plain unsigned values, not centred ones: 127 × 2 gives 254, and 127 /
  // 2 = 63.5 rounds to 64 while 125 / 2 = 62.5 rounds to 62. Results clamp to 0 and 255.
  for (const Case8& c :
       {Case8{TALArithmetic::Add, 100, 200, 255}, Case8{TALArithmetic::Subtract, 100, 200, 0},
        Case8{TALArithmetic::Multiply, 127, 2, 254}, Case8{TALArithmetic::Divide, 127, 2, 64},
        Case8{TALArithmetic::Divide, 125, 2, 62}, Case8{TALArithmetic::Divide, 9, 0, 255},
        Case8{TALArithmetic::Divide, 0, 0, 0}}) {
    uint8_t d = c.s;
    SaturateConstant8(c.op, c.v, &d, 1, &d, 1, Column(1));
    EXPECT_EQ(d, c.expected) << int(c.op) << ": " << int(c.s) << ", " << int(c.v);
  }
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case32 {
    TALArithmetic op;
    int32_t s, v, expected;
  };
  // At 32 bits the results clamp instead of wrapping: kMax + 1 stays kMax, 65536 × -65536 gives
  // kMin, and kMin / -1 gives kMax.
  for (const Case32& c :
       {Case32{TALArithmetic::Add, kMax, 1, kMax}, Case32{TALArithmetic::Subtract, kMin, 1, kMin},
        Case32{TALArithmetic::Multiply, 65536, -65536, kMin}, Case32{TALArithmetic::Divide, -7, 2, -3},
        Case32{TALArithmetic::Divide, kMin, -1, kMax}, Case32{TALArithmetic::Divide, 4, 0, kMax}}) {
    int32_t d = 0;
    SaturateConstant32(c.op, c.v, &c.s, 4, &d, 4, Column(1));
    EXPECT_EQ(d, c.expected) << int(c.op) << ": " << c.s << ", " << c.v;
  }
  std::vector<int16_t> column = {1, 9, 2, 9};
  // A 4-byte stride over two samples writes indices 0 and 2 and leaves the 9s.
  SetSamples16(-5, column.data(), 4, Column(2));
  EXPECT_EQ(column, (std::vector<int16_t>{-5, 9, -5, 9}));
}

/*
 * Arithmetic, depth conversion, scaling and filling for audio samples. Each buffer is given as a
 * start pointer, a byte step between samples and a region of Width × Height samples. The width
 * adapters U8, I16, I24 and I32 read every sample as int32 and write it back. The generic loops
 * Map, Zip and Set apply an operation through them and take a constant-stride loop when the
 * samples are packed. The plain kernels wrap modulo the width, the Saturate kernels clamp, and
 * Scale rounds half to even. Packed 16-bit add and scale runs go to SSE2, AVX2 or AVX-512 loops
 * chosen once from the CPU, and each vector loop finishes its tail with the plain reference loop.
 */
#include "audio/ALSampleKernels.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

namespace {

// Sample access per width. Values travel as int32_t; Put keeps what fits the container (the low bits,
// except that the 24-bit writer keeps a negative value negative). memcpy keeps unaligned columns legal
// and compiles to plain loads and stores.
struct U8 {
  // kSize is the byte step of a packed run. Map, Zip and Set compare the caller's step with it to
  // pick the packed loop.
  static constexpr int kSize = 1;
  static int32_t Get(const uint8_t* p) { return *p; }
  static void Put(uint8_t* p, int32_t v) { *p = uint8_t(v); }
};
struct I16 {
  static constexpr int kSize = 2;
  // memcpy reads the two bytes at any alignment, and the int16 value widens to int32 keeping its
  // sign.
  static int32_t Get(const uint8_t* p) {
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  // int16_t(v) keeps the low 16 bits: 40000 becomes -25536.
  static void Put(uint8_t* p, int32_t v) {
    const int16_t s = int16_t(v);
    std::memcpy(p, &s, sizeof s);
  }
};
struct I24 {
  static constexpr int kSize = 3;
  static int32_t Get(const uint8_t* p) { return ReadSample24(p); }
  static void Put(uint8_t* p, int32_t v) { WriteSample24(v, p); }
};
struct I32 {
  static constexpr int kSize = 4;
  static int32_t Get(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void Put(uint8_t* p, int32_t v) { std::memcpy(p, &v, sizeof v); }
};

// Width × Height is formed in 64 bits, because two int32 factors can exceed the int32 range. A
// zero side gives 0, and every loop below then does nothing.
int64_t CountOf(const TALRegion& r) {
  return int64_t(r.Width) * int64_t(r.Height);
}

const uint8_t* Bytes(const void* p) {
  return static_cast<const uint8_t*>(p);
}
uint8_t* Bytes(void* p) {
  return static_cast<uint8_t*>(p);
}

// d = f(s) over n samples. Packed runs take a loop with constant strides, which the compiler vectorises.
template <class S, class D, class F>
void Map(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int64_t n, F f) {
  // Steps are in bytes and may differ between source and destination, as they do in a depth
  // conversion.
  if (n <= 0) return;
  if (srcStep == S::kSize && dstStep == D::kSize) {
    for (int64_t k = 0; k < n; ++k) D::Put(dst + k * D::kSize, f(S::Get(src + k * S::kSize)));
  } else {
    for (int64_t k = 0; k < n; ++k) D::Put(dst + k * dstStep, f(S::Get(src + k * srcStep)));
  }
}

// d = f(d, s) over n samples.
template <class T, class F>
void Zip(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int64_t n, F f) {
  if (n <= 0) return;
  // The single width T serves both operands: d is read, combined with s and written back in place.
  if (srcStep == T::kSize && dstStep == T::kSize) {
    for (int64_t k = 0; k < n; ++k) {
      uint8_t* d = dst + k * T::kSize;
      T::Put(d, f(T::Get(d), T::Get(src + k * T::kSize)));
    }
  } else {
    for (int64_t k = 0; k < n; ++k) {
      uint8_t* d = dst + k * dstStep;
      T::Put(d, f(T::Get(d), T::Get(src + k * srcStep)));
    }
  }
}

// Every sample = v.
template <class T>
void Set(int32_t v, uint8_t* dst, int32_t step, int64_t n) {
  // There is no count check here: for n ≤ 0 neither loop runs.
  if (step == T::kSize) {
    for (int64_t k = 0; k < n; ++k) T::Put(dst + k * T::kSize, v);
  } else {
    for (int64_t k = 0; k < n; ++k) T::Put(dst + k * step, v);
  }
}

// Wrapping 32-bit arithmetic without signed overflow.
int32_t WrapAdd(int32_t a, int32_t b) {
  // Unsigned arithmetic wraps modulo 2^32, where signed overflow would be undefined. The bits go
  // back to int32 unchanged, so WrapAdd(kMax32, 1) gives kMin32.
  return int32_t(uint32_t(a) + uint32_t(b));
}
int32_t WrapSub(int32_t a, int32_t b) {
  return int32_t(uint32_t(a) - uint32_t(b));
}
int32_t WrapMul(int32_t a, int32_t b) {
  return int32_t(uint32_t(a) * uint32_t(b));
}

constexpr int32_t kMax24 = 0x7FFFFF;
constexpr int32_t kMin24 = -0x800000;
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();

// Truncating division; a zero divisor gives the range limit with the dividend's sign (0 for 0 ÷ 0).
int32_t DivTrunc(int32_t a, int32_t b, int32_t lo, int32_t hi) {
  // With a zero divisor, Div24(5, 0) gives 8388607, Div24(-5, 0) gives -8388608 and Div24(0, 0)
  // gives 0.
  if (b == 0) return a > 0 ? hi : (a < 0 ? lo : 0);
  // kMin32 / -1 has no int32 result and can trap, so it gives kMax32. Every other dividend is
  // simply negated.
  if (b == -1) return a == kMin32 ? kMax32 : -a;
  return a / b;
}
int32_t Div24(int32_t a, int32_t b) {
  return DivTrunc(a, b, kMin24, kMax24);
}
int32_t Div32(int32_t a, int32_t b) {
  return DivTrunc(a, b, kMin32, kMax32);
}

// Division rounded to nearest, ties to even; a zero divisor as in DivTrunc. The caller saturates.
int64_t DivRound(int64_t a, int64_t b, int64_t lo, int64_t hi) {
  // Same zero-divisor rule, using the 64-bit limits the caller passes.
  if (b == 0) return a > 0 ? hi : (a < 0 ? lo : 0);
  int64_t q = a / b;
  const int64_t r = a % b;
  // q is the truncated quotient. It moves one step away from zero, toward the true quotient's
  // sign, when twice the remainder exceeds |b|, or equals |b| and q is odd. For 7/2: q is 3, r is
  // 1, 2 equals |b| and 3 is odd, so the result is 4. 5/2 stays 2. For -7/2, q is -3 and the signs
  // differ, so the result is -4.
  if (r != 0) {
    const int64_t twice = 2 * (r < 0 ? -r : r);
    const int64_t absB = b < 0 ? -b : b;
    if (twice > absB || (twice == absB && (q & 1) != 0)) q += (a < 0) == (b < 0) ? 1 : -1;
  }
  return q;
}

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Round half to even for |x| < 2^51: adding 1.5 × 2^52 leaves x rounded to an integer in the low
// mantissa bits (two's complement modulo 2^52), under the default rounding mode. Unlike nearbyint this
// needs no SSE4.1 and vectorises with SSE2. x must be a double already: a product fused into the add
// (one FMA) would skip its own rounding, so this file is built with -ffp-contract=off.
constexpr double kRoundMagic = 6755399441055744.0;
// The low 32 bits of the sum's bit pattern are the rounded value modulo 2^32. x = -2.5 rounds to
// -2 and reads as 0xFFFFFFFE.
uint32_t RoundLow32(double x) {
  const double y = x + kRoundMagic;
  uint64_t bits;
  std::memcpy(&bits, &y, sizeof bits);
  return uint32_t(bits);
}

// The largest |coefficient| for which every product with a sample of the width stays below 2^51, so
// that the fast rounding is exact.
template <class T>
constexpr double FastScaleLimit() {
  // For 16-bit samples the limit is 2^51 / 2^15 = 2^36, about 6.9e10. Any smaller |c| keeps |c ×
  // s| below 2^51.
  return 2251799813685248.0 / double(1ull << (8 * T::kSize - 1));  // 2^51 / full scale
}

// The plain rule: the product rounded half to even as a 64-bit integer, 0 when it is NaN or beyond
// the 64-bit range (2^63: every double below it in magnitude converts exactly).
int64_t ScaleRoundReference(double AProduct) {
  // nearbyint rounds under the current mode, which is half to even by default.
  const double r = std::nearbyint(AProduct);
  // The negated test also catches NaN, since every comparison with NaN is false. ±2^63 itself
  // counts as out of range.
  if (!(std::fabs(r) < 9223372036854775808.0)) return 0;
  return int64_t(r);
}

// d = Round(c × (s − centre)) + centre, kept to the width.
template <class T>
void Scale(double c, const uint8_t* src, uint8_t* dst, int32_t step, const TALRegion& region,
           int32_t centre) {
  // A coefficient of exactly 1 returns before any sample is read or written.
  if (c == 1.0) return;
  const int64_t n = CountOf(region);
  if constexpr (std::is_same_v<T, I16>) {
    // The vector path needs a packed run (step 2), a count that fits int32 and |c| below
    // kScaleRun16Limit. ScaleRun16 takes no centre, because the 16-bit centre is 0.
    if (step == 2 && n > 0 && n <= INT32_MAX && std::fabs(c) < kScaleRun16Limit) {
      ScaleRun16(c, reinterpret_cast<const int16_t*>(src), reinterpret_cast<int16_t*>(dst), int32_t(n));
      return;
    }
  }
  // Below the limit the magic-number rounding is exact. Above it, ScaleRoundReference deals with
  // huge, infinite and NaN products.
  if (std::fabs(c) < FastScaleLimit<T>()) {
    Map<T, T>(src, step, dst, step, n, [c, centre](int32_t s) {
      // The sample is centred, the product rounded and taken modulo 2^32, the centre added back,
      // and Put keeps the width's low bits. For 8-bit with c = 0.5 and s = 132, 0.5 × 5 = 2.5
      // rounds to 2, giving 129.
      return int32_t(RoundLow32(c * double(s - centre)) + uint32_t(centre));
    });
  } else {
    Map<T, T>(src, step, dst, step, n, [c, centre](int32_t s) {
      // A product that is NaN or beyond the int64 range becomes 0, so the sample lands on the
      // centre. Other products keep their low 32 bits, as in the fast path.
      return int32_t(uint32_t(uint64_t(ScaleRoundReference(c * double(s - centre)))) + uint32_t(centre));
    });
  }
}

}  // namespace

// Buffer with buffer.

void AddCentred8(const uint8_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep,
                 const TALRegion& ARegion) {
  // The 8-bit kernels treat 127 as zero. d + s − 127 adds the two offsets, and U8::Put wraps the
  // result: 200 + 200 − 127 = 273 is stored as 17.
  Zip<U8>(ASrc, ASrcStep, ADst, ADstStep, CountOf(ARegion), [](int32_t d, int32_t s) { return d + s - 127; });
}
void SubtractCentred8(const uint8_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep,
                      const TALRegion& ARegion) {
  Zip<U8>(ASrc, ASrcStep, ADst, ADstStep, CountOf(ARegion), [](int32_t d, int32_t s) { return d - s + 127; });
}
void MultiplyCentred8(const uint8_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep,
                      const TALRegion& ARegion) {
  // Multiplies the centred values, keeps the low 8 bits of the product and re-centres it. Put
  // wraps the result once more.
  Zip<U8>(ASrc, ASrcStep, ADst, ADstStep, CountOf(ARegion),
          [](int32_t d, int32_t s) { return (((d - 127) * (s - 127)) & 0xFF) + 127; });
}
void DivideCentred8(const uint8_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep,
                    const TALRegion& ARegion) {
  // A source at the centre gives the centre. Otherwise the centred quotient truncates toward zero:
  // d 137 and s 132 give 10 / 5 + 127 = 129.
  Zip<U8>(ASrc, ASrcStep, ADst, ADstStep, CountOf(ARegion),
          [](int32_t d, int32_t s) { return s == 127 ? 127 : (d - 127) / (s - 127) + 127; });
}
void Add24(const uint8_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep, const TALRegion& ARegion) {
  // 24-bit and 32-bit buffer arithmetic wraps through the Wrap helpers, and I24::Put then keeps
  // what fits three bytes.
  Zip<I24>(ASrc, ASrcStep, ADst, ADstStep, CountOf(ARegion), WrapAdd);
}
void Subtract24(const uint8_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep,
                const TALRegion& ARegion) {
  Zip<I24>(ASrc, ASrcStep, ADst, ADstStep, CountOf(ARegion), WrapSub);
}
void Multiply24(const uint8_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep,
                const TALRegion& ARegion) {
  Zip<I24>(ASrc, ASrcStep, ADst, ADstStep, CountOf(ARegion), WrapMul);
}
void Divide24(const uint8_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep,
              const TALRegion& ARegion) {
  // Never traps: Div24 turns a zero divisor into the 24-bit limits.
  Zip<I24>(ASrc, ASrcStep, ADst, ADstStep, CountOf(ARegion), Div24);
}
// The pointers are typed int32, but the steps stay in bytes, so the buffers go to Zip as raw
// bytes.
void Add32(const int32_t* ASrc, int32_t ASrcStep, int32_t* ADst, int32_t ADstStep, const TALRegion& ARegion) {
  Zip<I32>(Bytes(ASrc), ASrcStep, Bytes(ADst), ADstStep, CountOf(ARegion), WrapAdd);
}
void Subtract32(const int32_t* ASrc, int32_t ASrcStep, int32_t* ADst, int32_t ADstStep,
                const TALRegion& ARegion) {
  Zip<I32>(Bytes(ASrc), ASrcStep, Bytes(ADst), ADstStep, CountOf(ARegion), WrapSub);
}
void Multiply32(const int32_t* ASrc, int32_t ASrcStep, int32_t* ADst, int32_t ADstStep,
                const TALRegion& ARegion) {
  Zip<I32>(Bytes(ASrc), ASrcStep, Bytes(ADst), ADstStep, CountOf(ARegion), WrapMul);
}
void Divide32(const int32_t* ASrc, int32_t ASrcStep, int32_t* ADst, int32_t ADstStep,
              const TALRegion& ARegion) {
  Zip<I32>(Bytes(ASrc), ASrcStep, Bytes(ADst), ADstStep, CountOf(ARegion), Div32);
}

// Constant kernels.

#define AL_CONSTANT_KERNELS(Name, Op)                                                                      \
  void Name##Constant24(int32_t AValue, uint8_t* AStart, int32_t ACount, int32_t) {                        \
    Map<I24, I24>(AStart, 3, AStart, 3, ACount, [AValue](int32_t s) { return Op(s, AValue); });            \
  }                                                                                                        \
  void Name##ChannelConstant24(int32_t AValue, uint8_t* AStart, int32_t AStep, const TALRegion& ARegion,   \
                               int32_t) {                                                                  \
    Map<I24, I24>(AStart, AStep, AStart, AStep, CountOf(ARegion),                                          \
                  [AValue](int32_t s) { return Op(s, AValue); });                                          \
  }                                                                                                        \
  void Name##ChannelConstant32(int32_t AValue, int32_t* AStart, int32_t AStep, const TALRegion& ARegion,   \
                               int32_t) {                                                                  \
    Map<I32, I32>(Bytes(AStart), AStep, Bytes(AStart), AStep, CountOf(ARegion),                            \
                  [AValue](int32_t s) { return Op(s, AValue); });                                          \
  }                                                                                                        \
  void Name##ConstantCopy24(const uint8_t* ASrc, int32_t AValue, uint8_t* ADst, int32_t ACount, int32_t) { \
    Map<I24, I24>(ASrc, 3, ADst, 3, ACount, [AValue](int32_t s) { return Op(s, AValue); });                \
  }                                                                                                        \
  void Name##ChannelConstantCopy24(const uint8_t* ASrc, int32_t AValue, uint8_t* ADst, int32_t AStep,      \
                                   const TALRegion& ARegion, int32_t) {                                    \
    Map<I24, I24>(ASrc, AStep, ADst, AStep, CountOf(ARegion),                                              \
                  [AValue](int32_t s) { return Op(s, AValue); });                                          \
  }                                                                                                        \
  void Name##ChannelConstantCopy32(const int32_t* ASrc, int32_t AValue, int32_t* ADst, int32_t AStep,      \
                                   const TALRegion& ARegion, int32_t) {                                    \
    Map<I32, I32>(Bytes(ASrc), AStep, Bytes(ADst), AStep, CountOf(ARegion),                                \
                  [AValue](int32_t s) { return Op(s, AValue); });                                          \
  }

// Each use expands to six functions for one operation. Two are packed 24-bit forms over ACount
// 3-byte samples, one in place and one copying. The other four are strided in-place and copy forms
// over a region, for 24 and for 32 bits.
AL_CONSTANT_KERNELS(Add, WrapAdd)
AL_CONSTANT_KERNELS(Subtract, WrapSub)
AL_CONSTANT_KERNELS(Multiply, WrapMul)
#undef AL_CONSTANT_KERNELS

// Division differs by width only in its zero-divisor limit (24-bit or 32-bit range).

void DivideConstant24(int32_t AValue, uint8_t* AStart, int32_t ACount, int32_t) {
  // Division is written out so that it can use Div24 or Div32, each with its width's zero-divisor
  // limit.
  Map<I24, I24>(AStart, 3, AStart, 3, ACount, [AValue](int32_t s) { return Div24(s, AValue); });
}
void DivideChannelConstant24(int32_t AValue, uint8_t* AStart, int32_t AStep, const TALRegion& ARegion,
                             int32_t) {
  Map<I24, I24>(AStart, AStep, AStart, AStep, CountOf(ARegion),
                [AValue](int32_t s) { return Div24(s, AValue); });
}
void DivideConstantCopy24(const uint8_t* ASrc, int32_t AValue, uint8_t* ADst, int32_t ACount, int32_t) {
  Map<I24, I24>(ASrc, 3, ADst, 3, ACount, [AValue](int32_t s) { return Div24(s, AValue); });
}
void DivideChannelConstantCopy24(const uint8_t* ASrc, int32_t AValue, uint8_t* ADst, int32_t AStep,
                                 const TALRegion& ARegion, int32_t) {
  Map<I24, I24>(ASrc, AStep, ADst, AStep, CountOf(ARegion), [AValue](int32_t s) { return Div24(s, AValue); });
}
void DivideChannelConstant32(int32_t AValue, int32_t* AStart, int32_t AStep, const TALRegion& ARegion,
                             int32_t) {
  Map<I32, I32>(Bytes(AStart), AStep, Bytes(AStart), AStep, CountOf(ARegion),
                [AValue](int32_t s) { return Div32(s, AValue); });
}
void DivideChannelConstantCopy32(const int32_t* ASrc, int32_t AValue, int32_t* ADst, int32_t AStep,
                                 const TALRegion& ARegion, int32_t) {
  Map<I32, I32>(Bytes(ASrc), AStep, Bytes(ADst), AStep, CountOf(ARegion),
                [AValue](int32_t s) { return Div32(s, AValue); });
}

// Fill, zero and copy.

void Zero24(uint8_t* AStart, int32_t ACount) {
  // Zero is all-zero bytes at any width, so one memset of 3 × ACount bytes does the whole run.
  if (ACount <= 0) return;
  std::memset(AStart, 0, size_t(ACount) * 3);
}

void Fill24(int32_t AValue, uint8_t* AStart, int32_t ACount) {
  if (ACount <= 0) return;
  // a, b and c are the low three bytes of AValue, little-endian, forming one 3-byte sample.
  const uint8_t a = uint8_t(AValue), b = uint8_t(AValue >> 8), c = uint8_t(AValue >> 16);
  // Four samples fill 12 bytes, exactly three 32-bit words. Each word is then written as a column
  // with a 12-byte step.
  const uint8_t pattern[12] = {a, b, c, a, b, c, a, b, c, a, b, c};
  int32_t words[3];
  std::memcpy(words, pattern, sizeof words);
  // rows counts whole 4-sample groups. For ACount 10, rows = 30 / 12 = 2: the columns cover
  // samples 0–7, and the tail loop writes samples 8 and 9 from the first three pattern bytes.
  const int64_t rows = (3 * int64_t(ACount)) / 12;
  const TALRegion column{1, int32_t(rows)};
  SetColumn32(words[0], AStart, 12, column);
  SetColumn32(words[1], AStart + 4, 12, column);
  SetColumn32(words[2], AStart + 8, 12, column);
  for (int64_t k = rows * 4; k < ACount; ++k) std::memcpy(AStart + 3 * k, pattern, 3);
}

void FillChannel24(int32_t AValue, uint8_t* AStart, int32_t AStep, const TALRegion& ARegion) {
  Set<I24>(AValue, AStart, AStep, CountOf(ARegion));
}

// Fill24 uses this for its three word columns, each with a 12-byte step.
void SetColumn32(int32_t AValue, void* AStart, int32_t AStep, TALRegion ARegion) {
  Set<I32>(AValue, Bytes(AStart), AStep, CountOf(ARegion));
}

// Copies exactly three bytes per sample, so neither step has to be 3. The return value is always
// 0.
int Copy24(const uint8_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep, const TALRegion& ARegion) {
  const int64_t n = CountOf(ARegion);
  for (int64_t k = 0; k < n; ++k) std::memcpy(ADst + k * ADstStep, ASrc + k * ASrcStep, 3);
  return 0;
}

// Depth conversions.

void Convert8To24(const uint8_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep,
                  const TALRegion& ARegion) {
  // Maps centred 8-bit to signed 24-bit: 0 gives -8388607 and 127 gives 0. 255 gives 128 × 8388607
  // / 127 = 8454659, which is clamped to 8388607.
  Map<U8, I24>(ASrc, ASrcStep, ADst, ADstStep, CountOf(ARegion),
               [](int32_t s) { return int32_t(Clamp((s - 127) * kMax24 / 127, kMin24, kMax24)); });
}
void Convert16To24(const int16_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep,
                   const TALRegion& ARegion) {
  // The product is formed in 64 bits. -32768 gives -8388863, clamped to -8388608, and 32767 gives
  // exactly 8388607.
  Map<I16, I24>(Bytes(ASrc), ASrcStep, ADst, ADstStep, CountOf(ARegion),
                [](int32_t s) { return int32_t(Clamp(int64_t(s) * kMax24 / 0x7FFF, kMin24, kMax24)); });
}
void Convert16To32(const int16_t* ASrc, int32_t ASrcStep, int32_t* ADst, int32_t ADstStep,
                   const TALRegion& ARegion) {
  Map<I16, I32>(Bytes(ASrc), ASrcStep, Bytes(ADst), ADstStep, CountOf(ARegion),
                [](int32_t s) { return int32_t(Clamp(int64_t(s) * kMax32 / 0x7FFF, kMin32, kMax32)); });
}
void Convert24To32(const uint8_t* ASrc, int32_t ASrcStep, int32_t* ADst, int32_t ADstStep,
                   const TALRegion& ARegion) {
  // kMax24 maps to kMax32. kMin24 overshoots to about -2147483903 and is clamped to kMin32.
  Map<I24, I32>(ASrc, ASrcStep, Bytes(ADst), ADstStep, CountOf(ARegion),
                [](int32_t s) { return int32_t(Clamp(int64_t(s) * kMax32 / kMax24, kMin32, kMax32)); });
}
void Convert24To8(const uint8_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep,
                  const TALRegion& ARegion, TALAlgorithmHint) {
  // Down-conversions truncate toward zero and need no clamp. kMax24 gives 254 and kMin24 gives
  // -127 + 127 = 0. The product stays inside int32, since 8388608 × 127 < 2^31.
  Map<I24, U8>(ASrc, ASrcStep, ADst, ADstStep, CountOf(ARegion),
               [](int32_t s) { return s * 127 / kMax24 + 127; });
}
void Convert24To16(const uint8_t* ASrc, int32_t ASrcStep, int16_t* ADst, int32_t ADstStep,
                   const TALRegion& ARegion, TALAlgorithmHint) {
  // kMin24 gives -32767, because the quotient truncates toward zero.
  Map<I24, I16>(ASrc, ASrcStep, Bytes(ADst), ADstStep, CountOf(ARegion),
                [](int32_t s) { return int32_t(int64_t(s) * 0x7FFF / kMax24); });
}
void Convert32To16(const int32_t* ASrc, int32_t ASrcStep, int16_t* ADst, int32_t ADstStep,
                   const TALRegion& ARegion, TALAlgorithmHint) {
  Map<I32, I16>(Bytes(ASrc), ASrcStep, Bytes(ADst), ADstStep, CountOf(ARegion),
                [](int32_t s) { return int32_t(int64_t(s) * 0x7FFF / kMax32); });
}
void Convert32To24(const int32_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep,
                   const TALRegion& ARegion, TALAlgorithmHint) {
  // kMin32 gives -8388607, for the same reason.
  Map<I32, I24>(Bytes(ASrc), ASrcStep, ADst, ADstStep, CountOf(ARegion),
                [](int32_t s) { return int32_t(int64_t(s) * kMax24 / kMax32); });
}

void ConvertFloatTo32(const float* ASrc, int32_t ASrcStep, int32_t* ADst, int32_t ADstStep,
                      const TALRegion& ARegion, TALRoundMode, int32_t AScaleFactor) {
  const int64_t n = CountOf(ARegion);
  // factor is 2^-AScaleFactor, formed first in float: a scale factor of 3 divides each sample by
  // 8.
  const double factor = AScaleFactor == 0 ? 1.0 : double(std::ldexp(1.0f, -AScaleFactor));
  for (int64_t k = 0; k < n; ++k) {
    float s;
    std::memcpy(&s, Bytes(ASrc) + k * ASrcStep, sizeof s);
    // The float sample and its product with a power of two are exact in double, so the only
    // rounding is nearbyint's, under the current mode.
    const double r = std::nearbyint(double(s) * factor);
    int32_t d;
    // NaN gives 0 and out-of-range values saturate. 2147483647.0 is exactly representable, so the
    // comparison r ≥ kMax32 is exact.
    if (std::isnan(r)) {
      d = 0;
    } else if (r >= double(kMax32)) {
      d = kMax32;
    } else if (r <= double(kMin32)) {
      d = kMin32;
    } else {
      d = int32_t(r);
    }
    std::memcpy(Bytes(ADst) + k * ADstStep, &d, sizeof d);
  }
}

// Scaling.

void ScaleInPlace8(double ACoefficient, uint8_t* AStart, int32_t AStep, const TALRegion& ARegion) {
  // 8-bit samples scale about the centre 127, the wider widths about 0.
  Scale<U8>(ACoefficient, AStart, AStart, AStep, ARegion, 127);
}
void ScaleInPlace16(double ACoefficient, int16_t* AStart, int32_t AStep, const TALRegion& ARegion) {
  Scale<I16>(ACoefficient, Bytes(AStart), Bytes(AStart), AStep, ARegion, 0);
}
void ScaleInPlace24(double ACoefficient, uint8_t* AStart, int32_t AStep, const TALRegion& ARegion) {
  Scale<I24>(ACoefficient, AStart, AStart, AStep, ARegion, 0);
}
void ScaleInPlace32(double ACoefficient, int32_t* AStart, int32_t AStep, const TALRegion& ARegion) {
  Scale<I32>(ACoefficient, Bytes(AStart), Bytes(AStart), AStep, ARegion, 0);
}
void ScaleCopy8(double ACoefficient, const uint8_t* ASrc, uint8_t* ADst, int32_t AStep,
                const TALRegion& ARegion) {
  Scale<U8>(ACoefficient, ASrc, ADst, AStep, ARegion, 127);
}
void ScaleCopy16(double ACoefficient, const int16_t* ASrc, int16_t* ADst, int32_t AStep,
                 const TALRegion& ARegion) {
  Scale<I16>(ACoefficient, Bytes(ASrc), Bytes(ADst), AStep, ARegion, 0);
}
void ScaleCopy24(double ACoefficient, const uint8_t* ASrc, uint8_t* ADst, int32_t AStep,
                 const TALRegion& ARegion) {
  Scale<I24>(ACoefficient, ASrc, ADst, AStep, ARegion, 0);
}
void ScaleCopy32(double ACoefficient, const int32_t* ASrc, int32_t* ADst, int32_t AStep,
                 const TALRegion& ARegion) {
  Scale<I32>(ACoefficient, Bytes(ASrc), Bytes(ADst), AStep, ARegion, 0);
}

// Saturating block functions.

void SaturateColumn16(TALArithmetic AOp, const int16_t* ASrc, int32_t ASrcStep, int16_t* ADst,
                      int32_t ADstStep, const TALRegion& ARegion) {
  const uint8_t* src = Bytes(ASrc);
  uint8_t* dst = Bytes(ADst);
  const int64_t n = CountOf(ARegion);
  switch (AOp) {
    case TALArithmetic::Add:
      // A packed run whose count fits int32 goes to the vector add. Strided or larger runs fall
      // through to the plain loop.
      if (ASrcStep == 2 && ADstStep == 2 && n <= INT32_MAX) {
        AddSaturatedRun16(ASrc, ADst, int32_t(n));
        break;
      }
      Zip<I16>(src, ASrcStep, dst, ADstStep, n,
               [](int32_t d, int32_t s) { return int32_t(Clamp(d + s, -32768, 32767)); });
      break;
    case TALArithmetic::Subtract:
      Zip<I16>(src, ASrcStep, dst, ADstStep, n,
               [](int32_t d, int32_t s) { return int32_t(Clamp(d - s, -32768, 32767)); });
      break;
    case TALArithmetic::Multiply:
      // The product of two 16-bit values stays within int32 (at most 2^30), so clamping the int32
      // product is exact.
      Zip<I16>(src, ASrcStep, dst, ADstStep, n,
               [](int32_t d, int32_t s) { return int32_t(Clamp(d * s, -32768, 32767)); });
      break;
    case TALArithmetic::Divide:
      Zip<I16>(src, ASrcStep, dst, ADstStep, n, [](int32_t d, int32_t s) {
        // DivRound rounds half to even, and its limits matter only for a zero divisor. The outer
        // clamp catches -32768 / -1 = 32768.
        return int32_t(Clamp(DivRound(d, s, -32768, 32767), -32768, 32767));
      });
      break;
  }
}

void SaturateConstant8(TALArithmetic AOp, uint8_t AValue, const uint8_t* ASrc, int32_t ASrcStep,
                       uint8_t* ADst, int32_t ADstStep, const TALRegion& ARegion) {
  const int32_t v = AValue;
  const int64_t n = CountOf(ARegion);
  switch (AOp) {
    case TALArithmetic::Add:
      Map<U8, U8>(ASrc, ASrcStep, ADst, ADstStep, n,
                  [v](int32_t s) { return int32_t(Clamp(s + v, 0, 255)); });
      break;
    case TALArithmetic::Subtract:
      Map<U8, U8>(ASrc, ASrcStep, ADst, ADstStep, n,
                  [v](int32_t s) { return int32_t(Clamp(s - v, 0, 255)); });
      break;
    case TALArithmetic::Multiply:
      Map<U8, U8>(ASrc, ASrcStep, ADst, ADstStep, n,
                  [v](int32_t s) { return int32_t(Clamp(s * v, 0, 255)); });
      break;
    case TALArithmetic::Divide:
      Map<U8, U8>(ASrc, ASrcStep, ADst, ADstStep, n,
                  [v](int32_t s) { return int32_t(Clamp(DivRound(s, v, 0, 255), 0, 255)); });
      break;
  }
}

void SaturateConstant16(TALArithmetic AOp, int16_t AValue, const int16_t* ASrc, int32_t ASrcStep,
                        int16_t* ADst, int32_t ADstStep, const TALRegion& ARegion) {
  const int32_t v = AValue;
  const uint8_t* src = Bytes(ASrc);
  uint8_t* dst = Bytes(ADst);
  const int64_t n = CountOf(ARegion);
  switch (AOp) {
    case TALArithmetic::Add:
      Map<I16, I16>(src, ASrcStep, dst, ADstStep, n,
                    [v](int32_t s) { return int32_t(Clamp(s + v, -32768, 32767)); });
      break;
    case TALArithmetic::Subtract:
      Map<I16, I16>(src, ASrcStep, dst, ADstStep, n,
                    [v](int32_t s) { return int32_t(Clamp(s - v, -32768, 32767)); });
      break;
    case TALArithmetic::Multiply:
      Map<I16, I16>(src, ASrcStep, dst, ADstStep, n,
                    [v](int32_t s) { return int32_t(Clamp(s * v, -32768, 32767)); });
      break;
    case TALArithmetic::Divide:
      Map<I16, I16>(src, ASrcStep, dst, ADstStep, n,
                    [v](int32_t s) { return int32_t(Clamp(DivRound(s, v, -32768, 32767), -32768, 32767)); });
      break;
  }
}

void SaturateConstant32(TALArithmetic AOp, int32_t AValue, const int32_t* ASrc, int32_t ASrcStep,
                        int32_t* ADst, int32_t ADstStep, const TALRegion& ARegion) {
  // v is 64-bit, so s + v, s − v and s × v are exact in int64 (|s × v| ≤ 2^62) before the clamp.
  const int64_t v = AValue;
  const uint8_t* src = Bytes(ASrc);
  uint8_t* dst = Bytes(ADst);
  const int64_t n = CountOf(ARegion);
  switch (AOp) {
    case TALArithmetic::Add:
      Map<I32, I32>(src, ASrcStep, dst, ADstStep, n,
                    [v](int32_t s) { return int32_t(Clamp(s + v, kMin32, kMax32)); });
      break;
    case TALArithmetic::Subtract:
      Map<I32, I32>(src, ASrcStep, dst, ADstStep, n,
                    [v](int32_t s) { return int32_t(Clamp(s - v, kMin32, kMax32)); });
      break;
    case TALArithmetic::Multiply:
      Map<I32, I32>(src, ASrcStep, dst, ADstStep, n,
                    [v](int32_t s) { return int32_t(Clamp(s * v, kMin32, kMax32)); });
      break;
    case TALArithmetic::Divide:
      // Division truncates through Div32, where the 8- and 16-bit forms round. A zero divisor
      // gives the int32 limits.
      Map<I32, I32>(src, ASrcStep, dst, ADstStep, n, [AValue](int32_t s) { return Div32(s, AValue); });
      break;
  }
}

void SetSamples8(uint8_t AValue, uint8_t* AStart, int32_t AStep, const TALRegion& ARegion) {
  const int64_t n = CountOf(ARegion);
  // A packed 8-bit run is a single memset.
  if (n > 0 && AStep == 1) {
    std::memset(AStart, AValue, size_t(n));
  } else {
    Set<U8>(AValue, AStart, AStep, n);
  }
}
void SetSamples16(int16_t AValue, int16_t* AStart, int32_t AStep, const TALRegion& ARegion) {
  Set<I16>(AValue, Bytes(AStart), AStep, CountOf(ARegion));
}
void SetSamples32(int32_t AValue, int32_t* AStart, int32_t AStep, const TALRegion& ARegion) {
  Set<I32>(AValue, Bytes(AStart), AStep, CountOf(ARegion));
}

// Packed 16-bit runs.

namespace {

// Uses the same clamp as the saturating vector adds, so a tail done by this loop matches the
// vector lanes.
int16_t AddSaturated16(int16_t AD, int16_t AS) {
  const int32_t sum = int32_t(AD) + int32_t(AS);
  return int16_t(sum < -32768 ? -32768 : (sum > 32767 ? 32767 : sum));
}

int16_t Scaled16(double ACoefficient, int16_t AS) {
  // Keeps the low 16 bits of the rounded product, so 40000 wraps to -25536. A NaN or out-of-range
  // product gives 0.
  return int16_t(uint16_t(uint64_t(ScaleRoundReference(ACoefficient * double(AS)))));
}

}  // namespace

// These plain loops define the rule every vector variant must match, and they finish each
// variant's tail.
void AddSaturatedRun16Reference(const int16_t* ASrc, int16_t* ADst, int32_t ACount) {
  for (int32_t k = 0; k < ACount; ++k) ADst[k] = AddSaturated16(ADst[k], ASrc[k]);
}

void ScaleRun16Reference(double ACoefficient, const int16_t* ASrc, int16_t* ADst, int32_t ACount) {
  for (int32_t k = 0; k < ACount; ++k) ADst[k] = Scaled16(ACoefficient, ASrc[k]);
}

void ScaleAddSaturatedRun16Reference(double ACoefficient, const int16_t* ASrc, int16_t* ADst,
                                     int32_t ACount) {
  for (int32_t k = 0; k < ACount; ++k) ADst[k] = AddSaturated16(ADst[k], Scaled16(ACoefficient, ASrc[k]));
}

namespace {

// Below this magnitude of the coefficient every product with a 16-bit sample rounds into the 16-bit
// range (32768 × 0.99998 < 32767.5), so keeping the low 16 bits changes nothing.
constexpr double kInRangeCoefficient = 0.99998;

// Every variant walks a run in vectors of its width and leaves the rest, fewer samples than one
// vector, to the plain loop. The vector loops return how many samples they did. A scaling loop comes
// twice: AWrap true keeps the low 16 bits of every result, AWrap false may leave that out, for
// coefficients below kInRangeCoefficient, whose results fit as they are.
using TVectorScaleLoop = int32_t (*)(double, const int16_t*, int16_t*, int32_t);

template <bool AAdd, TVectorScaleLoop AInRange, TVectorScaleLoop AWrapping>
void ScaleRunWith(double ACoefficient, const int16_t* ASrc, int16_t* ADst, int32_t ACount) {
  // The in-range loop skips the wrap. Both return the count they did, a multiple of the vector
  // width, and the reference loop finishes from there.
  const int32_t k = std::fabs(ACoefficient) < kInRangeCoefficient
                        ? AInRange(ACoefficient, ASrc, ADst, ACount)
                        : AWrapping(ACoefficient, ASrc, ADst, ACount);
  if constexpr (AAdd)
    ScaleAddSaturatedRun16Reference(ACoefficient, ASrc + k, ADst + k, ACount - k);
  else
    ScaleRun16Reference(ACoefficient, ASrc + k, ADst + k, ACount - k);
}

// SSE2, the floor of every x86-64 CPU: eight samples at a time.

// Eight samples scaled: widened to 32 bits, multiplied in double precision, converted back under the
// default rounding mode (half to even), kept to their low 16 bits and packed (the shifts make every
// value fit, so the saturating pack changes none).
template <bool AWrap>
__m128i Scale8Sse2(__m128i AX, __m128d ACoefficient) {
  const auto four = [ACoefficient](__m128i AV) {
    // cvtepi32_pd reads only the low two lanes, so the 8-byte shift brings lanes 2 and 3 down for
    // the second pair.
    const __m128i a = _mm_cvtpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(AV), ACoefficient));
    const __m128i b = _mm_cvtpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(AV, 8)), ACoefficient));
    const __m128i both = _mm_unpacklo_epi64(a, b);
    // Shifting left and then arithmetically right by 16 sign-extends the low 16 bits: 40000
    // becomes -25536.
    if constexpr (AWrap)
      return _mm_srai_epi32(_mm_slli_epi32(both, 16), 16);
    else
      return both;
  };
  // SSE2 has no sign-extending widen. Each 16-bit sample is therefore put in both halves of a
  // 32-bit lane and shifted right arithmetically by 16. lo then holds samples 0–3 and hi samples
  // 4–7.
  const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(AX, AX), 16);
  const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(AX, AX), 16);
  return _mm_packs_epi32(four(lo), four(hi));
}

__m128i Load8(const int16_t* AP) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(AP));
}
void Store8(int16_t* AP, __m128i AV) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(AP), AV);
}

void AddSaturatedRun16Sse2(const int16_t* ASrc, int16_t* ADst, int32_t ACount) {
  int32_t k = 0;
  // adds_epi16 saturates each lane as AddSaturated16 does, so the tail loop continues the same
  // rule.
  for (; k + 8 <= ACount; k += 8) Store8(ADst + k, _mm_adds_epi16(Load8(ADst + k), Load8(ASrc + k)));
  AddSaturatedRun16Reference(ASrc + k, ADst + k, ACount - k);
}

template <bool AWrap, bool AAdd>
int32_t ScaleLoopSse2(double ACoefficient, const int16_t* ASrc, int16_t* ADst, int32_t ACount) {
  const __m128d coefficient = _mm_set1_pd(ACoefficient);
  int32_t k = 0;
  for (; k + 8 <= ACount; k += 8) {
    const __m128i scaled = Scale8Sse2<AWrap>(Load8(ASrc + k), coefficient);
    // With AAdd, the scaled values are added to the destination with the same saturation.
    Store8(ADst + k, AAdd ? _mm_adds_epi16(Load8(ADst + k), scaled) : scaled);
  }
  return k;
}

// AVX2: sixteen samples at a time, four per double-precision vector.

#define SAITOMAT_AVX2 __attribute__((target("avx2")))

SAITOMAT_AVX2 __m256i Load16(const int16_t* AP) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(AP));
}
SAITOMAT_AVX2 void Store16(int16_t* AP, __m256i AV) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(AP), AV);
}

// Four samples widened, scaled and converted back as 32-bit values.
SAITOMAT_AVX2 __m128i Scale4Avx2(const int16_t* AP, __m256d ACoefficient) {
  // loadl_epi64 reads exactly four samples (8 bytes), and cvtepi16_epi32 sign-extends them to 32
  // bits.
  const __m128i x = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(AP)));
  return _mm256_cvtpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(x), ACoefficient));
}

// Sixteen samples scaled as Scale8Sse2 does. The pack works within each 128-bit half, so the first
// operand carries samples 0-3 and 8-11, the second 4-7 and 12-15.
template <bool AWrap>
SAITOMAT_AVX2 __m256i Scale16Avx2(const int16_t* AP, __m256d ACoefficient) {
  // set_m128i takes the high half first. a holds samples 0–3 and 8–11, b holds 4–7 and 12–15, so
  // packing each half yields 0–7 and then 8–15, in order.
  __m256i a = _mm256_set_m128i(Scale4Avx2(AP + 8, ACoefficient), Scale4Avx2(AP, ACoefficient));
  __m256i b = _mm256_set_m128i(Scale4Avx2(AP + 12, ACoefficient), Scale4Avx2(AP + 4, ACoefficient));
  if constexpr (AWrap) {
    a = _mm256_srai_epi32(_mm256_slli_epi32(a, 16), 16);
    b = _mm256_srai_epi32(_mm256_slli_epi32(b, 16), 16);
  }
  return _mm256_packs_epi32(a, b);
}

SAITOMAT_AVX2 void AddSaturatedRun16Avx2(const int16_t* ASrc, int16_t* ADst, int32_t ACount) {
  int32_t k = 0;
  for (; k + 16 <= ACount; k += 16) Store16(ADst + k, _mm256_adds_epi16(Load16(ADst + k), Load16(ASrc + k)));
  AddSaturatedRun16Reference(ASrc + k, ADst + k, ACount - k);
}

template <bool AWrap, bool AAdd>
SAITOMAT_AVX2 int32_t ScaleLoopAvx2(double ACoefficient, const int16_t* ASrc, int16_t* ADst, int32_t ACount) {
  const __m256d coefficient = _mm256_set1_pd(ACoefficient);
  int32_t k = 0;
  for (; k + 16 <= ACount; k += 16) {
    const __m256i scaled = Scale16Avx2<AWrap>(ASrc + k, coefficient);
    Store16(ADst + k, AAdd ? _mm256_adds_epi16(Load16(ADst + k), scaled) : scaled);
  }
  return k;
}

#undef SAITOMAT_AVX2

// AVX-512: sixteen samples at a time, eight per double-precision vector. It leaves out the
// conversion instructions, which cost more than the arithmetic: a sample s becomes a double as the bit
// pattern of kRoundMagic plus s, minus kRoundMagic (exact), and the product, rounded to a double (not
// fused into the add), rounds as in RoundLow32, leaving the result in the low bits of the pattern.
// Keeping its low 16 bits is the wrap itself, so one loop serves every coefficient: products stay far
// below 2^51 for |coefficient| < kScaleRun16Limit.

#define SAITOMAT_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))
// GCC 12's 512-bit intrinsics start some results from a deliberately undefined vector, which it then
// reports as (maybe) used uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Eight samples scaled, each result in the low 16 bits of a 64-bit lane.
SAITOMAT_AVX512 __m512i Scale8Avx512(const int16_t* AP, __m512d ACoefficient) {
  const __m512d magic = _mm512_set1_pd(kRoundMagic);
  // The sign-extended samples lie within ±32768, far below 2^51. Adding them to the magic's bit
  // pattern therefore gives exactly the double magic + s.
  const __m512i x = _mm512_cvtepi16_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(AP)));
  const __m512d s =
      _mm512_sub_pd(_mm512_castsi512_pd(_mm512_add_epi64(x, _mm512_castpd_si512(magic))), magic);
  // The result is a bit pattern, not a double: its low 16 bits are the rounded product modulo
  // 2^16.
  return _mm512_castpd_si512(_mm512_add_pd(_mm512_mul_pd(s, ACoefficient), magic));
}

// Sixteen samples scaled: the low 16 bits of every lane of the two halves, gathered in order by one
// permutation (cheaper than narrowing each half on its own).
SAITOMAT_AVX512 __m256i Scale16Avx512(const int16_t* AP, __m512d ACoefficient) {
  // Indices 0–31 pick words from the first operand and 32–63 from the second, and word 4j is the
  // low word of 64-bit lane j. _mm512_set_epi16 lists the highest element first, so element 0
  // takes index 0. The upper sixteen indices are filler, dropped by the cast to 256 bits.
  const __m512i lowWords = _mm512_set_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 60, 56, 52, 48,
                                            44, 40, 36, 32, 28, 24, 20, 16, 12, 8, 4, 0);
  return _mm512_castsi512_si256(_mm512_permutex2var_epi16(Scale8Avx512(AP, ACoefficient), lowWords,
                                                          Scale8Avx512(AP + 8, ACoefficient)));
}

SAITOMAT_AVX512 void AddSaturatedRun16Avx512(const int16_t* ASrc, int16_t* ADst, int32_t ACount) {
  int32_t k = 0;
  // Thirty-two 16-bit samples fill one 512-bit vector.
  for (; k + 32 <= ACount; k += 32) {
    const __m512i d = _mm512_loadu_si512(ADst + k);
    _mm512_storeu_si512(ADst + k, _mm512_adds_epi16(d, _mm512_loadu_si512(ASrc + k)));
  }
  AddSaturatedRun16Reference(ASrc + k, ADst + k, ACount - k);
}

template <bool AAdd>
SAITOMAT_AVX512 int32_t ScaleLoopAvx512(double ACoefficient, const int16_t* ASrc, int16_t* ADst,
                                        int32_t ACount) {
  const __m512d coefficient = _mm512_set1_pd(ACoefficient);
  int32_t k = 0;
  for (; k + 16 <= ACount; k += 16) {
    auto* target = reinterpret_cast<__m256i*>(ADst + k);
    const __m256i scaled = Scale16Avx512(ASrc + k, coefficient);
    _mm256_storeu_si256(target, AAdd ? _mm256_adds_epi16(_mm256_loadu_si256(target), scaled) : scaled);
  }
  return k;
}

#pragma GCC diagnostic pop
#undef SAITOMAT_AVX512

// Each variant holds a name, the saturating add, and two scaling runs, plain and saturating-add.
// ScaleRunWith builds each scaling run from an in-range loop and a wrapping loop.
const TALRun16Variant kSse2{"SSE2", AddSaturatedRun16Sse2,
                            ScaleRunWith<false, ScaleLoopSse2<false, false>, ScaleLoopSse2<true, false>>,
                            ScaleRunWith<true, ScaleLoopSse2<false, true>, ScaleLoopSse2<true, true>>};
const TALRun16Variant kAvx2{"AVX2", AddSaturatedRun16Avx2,
                            ScaleRunWith<false, ScaleLoopAvx2<false, false>, ScaleLoopAvx2<true, false>>,
                            ScaleRunWith<true, ScaleLoopAvx2<false, true>, ScaleLoopAvx2<true, true>>};
// The same loop fills both slots, because its results already wrap.
const TALRun16Variant kAvx512{"AVX-512", AddSaturatedRun16Avx512,
                              ScaleRunWith<false, ScaleLoopAvx512<false>, ScaleLoopAvx512<false>>,
                              ScaleRunWith<true, ScaleLoopAvx512<true>, ScaleLoopAvx512<true>>};

// The widest variant this CPU has, chosen once.
const TALRun16Variant& Chosen() {
  // Run16Variants lists variants by increasing width, so back() is the widest one found. The
  // static reference is set on the first call only.
  static const TALRun16Variant& chosen = Run16Variants().back();
  return chosen;
}

}  // namespace

std::span<const TALRun16Variant> Run16Variants() {
  static const std::vector<TALRun16Variant> variants = [] {
    // SSE2 is always listed. AVX2 and AVX-512 join only when the CPU reports them, and AVX-512
    // needs its F, BW and VL parts, the set its functions are compiled for.
    std::vector<TALRun16Variant> found{kSse2};
    if (__builtin_cpu_supports("avx2")) found.push_back(kAvx2);
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl"))
      found.push_back(kAvx512);
    return found;
  }();
  // The span views a function-local static vector, so it stays valid for the rest of the program.
  return variants;
}

void AddSaturatedRun16(const int16_t* ASrc, int16_t* ADst, int32_t ACount) {
  // Each entry point forwards to the variant Chosen picked. A count of 0 or less does nothing,
  // since no loop runs.
  Chosen().AddSaturated(ASrc, ADst, ACount);
}

void ScaleRun16(double ACoefficient, const int16_t* ASrc, int16_t* ADst, int32_t ACount) {
  Chosen().Scale(ACoefficient, ASrc, ADst, ACount);
}

void ScaleAddSaturatedRun16(double ACoefficient, const int16_t* ASrc, int16_t* ADst, int32_t ACount) {
  Chosen().ScaleAddSaturated(ACoefficient, ASrc, ADst, ACount);
}

#pragma once
// Sample kernels: small stateless routines that run one step of arithmetic, filling, copying, depth
// conversion or scaling over the samples of one bit depth. The audio buffer calls them one column
// (one channel of all frames) or one run (all samples back to back) at a time, never per sample.
//
// Sample encodings: 8 bits unsigned with silence at 127; 16 bits signed; 24 bits three bytes
// little-endian, signed, full scale 0x7FFFFF; 32 bits signed.
//
// Shapes the kernels walk:
// - a region (width, height): width × height samples, nothing when that product is 0 or less. The
//   buffer passes width 1, so a region is a column of height samples;
// - a step: signed distance in bytes from one visited sample to the next (the k-th visited sample
//   is at start + k × step);
// - a count: a run of samples packed back to back (3 bytes apart for 24 bits); nothing for 0 or less.
//
// Two families live here:
// - the engine's own kernels, which wrap around on overflow (8-bit centred, 24-bit and 32-bit
//   arithmetic, the constant kernels, fills, copies, depth conversions and scaling);
// - the saturating block functions (SaturateColumn16, SaturateConstant8/16/32, SetSamples8/16/32),
//   which give the results of a signal-processing library: saturation to the sample range, and
//   quotients rounded to the nearest integer, ties to even.
//
// Choices where the arithmetic has no natural answer (no kernel traps, none has undefined behaviour):
// - a zero divisor gives the largest value of the sample range with the dividend's sign, 0 when the
//   dividend is 0 as well (24-bit kernels: 8388607 / -8388608; 32-bit: INT32_MAX / INT32_MIN; the
//   saturating 8-bit division: 255 / 0). The centred 8-bit division gives 127 (silence), as designed;
// - -2147483648 ÷ -1 in 32 bits gives 2147483647;
// - depth conversions whose exact result lies outside the target range are clamped to it
//   (Convert8To24 of 255 gives 8388607, Convert16To24 of -32768 gives -8388608, Convert16To32 of
//   -32768 and Convert24To32 of -8388608 give -2147483648);
// - a scaling result that is NaN or beyond the signed 64-bit range is taken as 0 (8 bits: silence 127);
// - ConvertFloatTo32 stores 0 for NaN.
//
// Threads: any; the kernels keep no state. Two calls interfere only when they write the same samples.
// Source and destination may be the same memory only in the in-place kernels and the saturating
// block functions (which take source == destination for their in-place use).

#include <cstdint>
#include <span>

// A 2-D region of a column kernel: width × height samples are visited.
struct TALRegion {
  int32_t Width;
  int32_t Height;
};

// Accuracy hint of the narrowing conversions; accepted and ignored.
enum class TALAlgorithmHint { Default, Fast, Accurate };

// Rounding mode of ConvertFloatTo32; accepted and ignored (rounding is always to nearest, ties to even).
enum class TALRoundMode { Zero, Near, Financial };

// The operation of a saturating block function.
enum class TALArithmetic { Add, Subtract, Multiply, Divide };

// The signed value b0 + 256·b1 + 65536·b2 of the three bytes at AAddress, sign-extended from bit 23.
inline int32_t ReadSample24(const uint8_t* AAddress) {
  const uint32_t raw = uint32_t(AAddress[0]) | (uint32_t(AAddress[1]) << 8) | (uint32_t(AAddress[2]) << 16);
  return int32_t(raw ^ 0x800000u) - 0x800000;
}

// Stores bits 0-23 of AValue, and for a negative value also sets bit 23, so that a value below
// -8388608 stays negative (keeps its low 23 bits) while a value above 8388607 keeps its low 24 bits.
inline void WriteSample24(int32_t AValue, uint8_t* AAddress) {
  const uint32_t v = uint32_t(AValue);
  AAddress[0] = uint8_t(v);
  AAddress[1] = uint8_t(v >> 8);
  AAddress[2] = uint8_t((v >> 16) | (AValue < 0 ? 0x80u : 0u));
}

// Buffer with buffer: destination = destination op source, in place on the destination.
void AddCentred8(const uint8_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep,
                 const TALRegion& ARegion);
void SubtractCentred8(const uint8_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep,
                      const TALRegion& ARegion);
void MultiplyCentred8(const uint8_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep,
                      const TALRegion& ARegion);
void DivideCentred8(const uint8_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep,
                    const TALRegion& ARegion);
void Add24(const uint8_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep, const TALRegion& ARegion);
void Subtract24(const uint8_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep,
                const TALRegion& ARegion);
void Multiply24(const uint8_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep,
                const TALRegion& ARegion);
void Divide24(const uint8_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep,
              const TALRegion& ARegion);
void Add32(const int32_t* ASrc, int32_t ASrcStep, int32_t* ADst, int32_t ADstStep, const TALRegion& ARegion);
void Subtract32(const int32_t* ASrc, int32_t ASrcStep, int32_t* ADst, int32_t ADstStep,
                const TALRegion& ARegion);
void Multiply32(const int32_t* ASrc, int32_t ASrcStep, int32_t* ADst, int32_t ADstStep,
                const TALRegion& ARegion);
void Divide32(const int32_t* ASrc, int32_t ASrcStep, int32_t* ADst, int32_t ADstStep,
              const TALRegion& ARegion);

// Constant kernels: sample op AValue (subtraction sample − value, division sample ÷ value) in wrapping
// 32-bit arithmetic; 24-bit results go through WriteSample24. The trailing scale factor is ignored.
void AddConstant24(int32_t AValue, uint8_t* AStart, int32_t ACount, int32_t AScaleFactor = 0);
void SubtractConstant24(int32_t AValue, uint8_t* AStart, int32_t ACount, int32_t AScaleFactor = 0);
void MultiplyConstant24(int32_t AValue, uint8_t* AStart, int32_t ACount, int32_t AScaleFactor = 0);
void DivideConstant24(int32_t AValue, uint8_t* AStart, int32_t ACount, int32_t AScaleFactor = 0);
void AddChannelConstant24(int32_t AValue, uint8_t* AStart, int32_t AStep, const TALRegion& ARegion,
                          int32_t AScaleFactor = 0);
void SubtractChannelConstant24(int32_t AValue, uint8_t* AStart, int32_t AStep, const TALRegion& ARegion,
                               int32_t AScaleFactor = 0);
void MultiplyChannelConstant24(int32_t AValue, uint8_t* AStart, int32_t AStep, const TALRegion& ARegion,
                               int32_t AScaleFactor = 0);
void DivideChannelConstant24(int32_t AValue, uint8_t* AStart, int32_t AStep, const TALRegion& ARegion,
                             int32_t AScaleFactor = 0);
void AddChannelConstant32(int32_t AValue, int32_t* AStart, int32_t AStep, const TALRegion& ARegion,
                          int32_t AScaleFactor = 0);
void SubtractChannelConstant32(int32_t AValue, int32_t* AStart, int32_t AStep, const TALRegion& ARegion,
                               int32_t AScaleFactor = 0);
void MultiplyChannelConstant32(int32_t AValue, int32_t* AStart, int32_t AStep, const TALRegion& ARegion,
                               int32_t AScaleFactor = 0);
void DivideChannelConstant32(int32_t AValue, int32_t* AStart, int32_t AStep, const TALRegion& ARegion,
                             int32_t AScaleFactor = 0);
void AddConstantCopy24(const uint8_t* ASrc, int32_t AValue, uint8_t* ADst, int32_t ACount,
                       int32_t AScaleFactor = 0);
void SubtractConstantCopy24(const uint8_t* ASrc, int32_t AValue, uint8_t* ADst, int32_t ACount,
                            int32_t AScaleFactor = 0);
void MultiplyConstantCopy24(const uint8_t* ASrc, int32_t AValue, uint8_t* ADst, int32_t ACount,
                            int32_t AScaleFactor = 0);
void DivideConstantCopy24(const uint8_t* ASrc, int32_t AValue, uint8_t* ADst, int32_t ACount,
                          int32_t AScaleFactor = 0);
// One step serves source and destination in the channel copy kernels.
void AddChannelConstantCopy24(const uint8_t* ASrc, int32_t AValue, uint8_t* ADst, int32_t AStep,
                              const TALRegion& ARegion, int32_t AScaleFactor = 0);
void SubtractChannelConstantCopy24(const uint8_t* ASrc, int32_t AValue, uint8_t* ADst, int32_t AStep,
                                   const TALRegion& ARegion, int32_t AScaleFactor = 0);
void MultiplyChannelConstantCopy24(const uint8_t* ASrc, int32_t AValue, uint8_t* ADst, int32_t AStep,
                                   const TALRegion& ARegion, int32_t AScaleFactor = 0);
void DivideChannelConstantCopy24(const uint8_t* ASrc, int32_t AValue, uint8_t* ADst, int32_t AStep,
                                 const TALRegion& ARegion, int32_t AScaleFactor = 0);
void AddChannelConstantCopy32(const int32_t* ASrc, int32_t AValue, int32_t* ADst, int32_t AStep,
                              const TALRegion& ARegion, int32_t AScaleFactor = 0);
void SubtractChannelConstantCopy32(const int32_t* ASrc, int32_t AValue, int32_t* ADst, int32_t AStep,
                                   const TALRegion& ARegion, int32_t AScaleFactor = 0);
void MultiplyChannelConstantCopy32(const int32_t* ASrc, int32_t AValue, int32_t* ADst, int32_t AStep,
                                   const TALRegion& ARegion, int32_t AScaleFactor = 0);
void DivideChannelConstantCopy32(const int32_t* ASrc, int32_t AValue, int32_t* ADst, int32_t AStep,
                                 const TALRegion& ARegion, int32_t AScaleFactor = 0);

// Fill, zero and copy.
// Sets 3 × ACount bytes to 0.
void Zero24(uint8_t* AStart, int32_t ACount);
// Every one of ACount samples = the low three bytes of AValue, written as three interleaved 32-bit
// columns of the 12-byte pattern of four samples plus the remaining ACount % 4 samples; no byte after
// the last sample is written.
void Fill24(int32_t AValue, uint8_t* AStart, int32_t ACount);
// WriteSample24(AValue) into every sample of the column.
void FillChannel24(int32_t AValue, uint8_t* AStart, int32_t AStep, const TALRegion& ARegion);
// Every 32-bit word of the column = AValue. AStart need not be aligned.
void SetColumn32(int32_t AValue, void* AStart, int32_t AStep, TALRegion ARegion);
// Copies a column of 24-bit samples; returns 0.
int Copy24(const uint8_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep, const TALRegion& ARegion);

// Depth conversions (8-bit samples centred on 127, scaled by the ratio of the full-scale values
// 127, 0x7FFF, 0x7FFFFF, 0x7FFFFFFF, integer division truncating; out-of-range results clamped).
void Convert8To24(const uint8_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep,
                  const TALRegion& ARegion);
void Convert16To24(const int16_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep,
                   const TALRegion& ARegion);
void Convert16To32(const int16_t* ASrc, int32_t ASrcStep, int32_t* ADst, int32_t ADstStep,
                   const TALRegion& ARegion);
void Convert24To32(const uint8_t* ASrc, int32_t ASrcStep, int32_t* ADst, int32_t ADstStep,
                   const TALRegion& ARegion);
void Convert24To8(const uint8_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep,
                  const TALRegion& ARegion, TALAlgorithmHint AHint = TALAlgorithmHint::Default);
void Convert24To16(const uint8_t* ASrc, int32_t ASrcStep, int16_t* ADst, int32_t ADstStep,
                   const TALRegion& ARegion, TALAlgorithmHint AHint = TALAlgorithmHint::Default);
void Convert32To16(const int32_t* ASrc, int32_t ASrcStep, int16_t* ADst, int32_t ADstStep,
                   const TALRegion& ARegion, TALAlgorithmHint AHint = TALAlgorithmHint::Default);
void Convert32To24(const int32_t* ASrc, int32_t ASrcStep, uint8_t* ADst, int32_t ADstStep,
                   const TALRegion& ARegion, TALAlgorithmHint AHint = TALAlgorithmHint::Default);
// d = Round(s × 2^(−AScaleFactor)) (the power in single precision, the product in double), ties to
// even, saturated to the 32-bit range; AScaleFactor 0 rounds s itself.
void ConvertFloatTo32(const float* ASrc, int32_t ASrcStep, int32_t* ADst, int32_t ADstStep,
                      const TALRegion& ARegion, TALRoundMode ARoundMode, int32_t AScaleFactor);

// Scaling: d = Round(ACoefficient × s), ties to even, kept to the sample width without saturation
// (8 bits about the centre: Round(c × (s − 127)) + 127). A coefficient of exactly 1.0 returns at once
// without reading or writing anything. The copy kernels share one step between source and destination.
void ScaleInPlace8(double ACoefficient, uint8_t* AStart, int32_t AStep, const TALRegion& ARegion);
void ScaleInPlace16(double ACoefficient, int16_t* AStart, int32_t AStep, const TALRegion& ARegion);
void ScaleInPlace24(double ACoefficient, uint8_t* AStart, int32_t AStep, const TALRegion& ARegion);
void ScaleInPlace32(double ACoefficient, int32_t* AStart, int32_t AStep, const TALRegion& ARegion);
void ScaleCopy8(double ACoefficient, const uint8_t* ASrc, uint8_t* ADst, int32_t AStep,
                const TALRegion& ARegion);
void ScaleCopy16(double ACoefficient, const int16_t* ASrc, int16_t* ADst, int32_t AStep,
                 const TALRegion& ARegion);
void ScaleCopy24(double ACoefficient, const uint8_t* ASrc, uint8_t* ADst, int32_t AStep,
                 const TALRegion& ARegion);
void ScaleCopy32(double ACoefficient, const int32_t* ASrc, int32_t* ADst, int32_t AStep,
                 const TALRegion& ARegion);

// Saturating block functions. Columns and runs alike: a run is a column with the sample width as step.
// ADst = ADst op ASrc, saturated to -32768 .. 32767; a quotient rounds to nearest, ties to even.
void SaturateColumn16(TALArithmetic AOp, const int16_t* ASrc, int32_t ASrcStep, int16_t* ADst,
                      int32_t ADstStep, const TALRegion& ARegion);
// ADst = ASrc op AValue on raw unsigned bytes, saturated to 0 .. 255; quotients round to nearest, ties
// to even. ASrc may be ADst (in place).
void SaturateConstant8(TALArithmetic AOp, uint8_t AValue, const uint8_t* ASrc, int32_t ASrcStep,
                       uint8_t* ADst, int32_t ADstStep, const TALRegion& ARegion);
// The same for signed 16-bit samples.
void SaturateConstant16(TALArithmetic AOp, int16_t AValue, const int16_t* ASrc, int32_t ASrcStep,
                        int16_t* ADst, int32_t ADstStep, const TALRegion& ARegion);
// The same for signed 32-bit samples, except that a quotient truncates toward zero.
void SaturateConstant32(TALArithmetic AOp, int32_t AValue, const int32_t* ASrc, int32_t ASrcStep,
                        int32_t* ADst, int32_t ADstStep, const TALRegion& ARegion);
// Packed runs of 16-bit samples for the mixer's path, vectorised, each beside the plain loop that
// states its arithmetic sample by sample (the ...Reference functions; tests compare the two). The runs
// use the widest instruction set of the CPU (AVX-512, AVX2, else SSE2), chosen once.
// The scaling runs take |ACoefficient| < kScaleRun16Limit only: every product with a 16-bit sample then
// lies inside the 32-bit range, where the vector conversion rounds half to even exactly.
constexpr double kScaleRun16Limit = 65536.0;
// ADst[k] = ADst[k] + ASrc[k], saturated to -32768 .. 32767, for ACount samples.
void AddSaturatedRun16(const int16_t* ASrc, int16_t* ADst, int32_t ACount);
void AddSaturatedRun16Reference(const int16_t* ASrc, int16_t* ADst, int32_t ACount);
// ADst[k] = Round(ACoefficient × ASrc[k]), ties to even, kept to 16 bits; ASrc may be ADst.
void ScaleRun16(double ACoefficient, const int16_t* ASrc, int16_t* ADst, int32_t ACount);
void ScaleRun16Reference(double ACoefficient, const int16_t* ASrc, int16_t* ADst, int32_t ACount);
// Scaling and adding in one pass, the source left as it is: ADst[k] = ADst[k] + (Round(ACoefficient ×
// ASrc[k]) kept to 16 bits), saturated; ADst as ScaleRun16 into a block of its own followed by
// AddSaturatedRun16 leaves it.
void ScaleAddSaturatedRun16(double ACoefficient, const int16_t* ASrc, int16_t* ADst, int32_t ACount);
void ScaleAddSaturatedRun16Reference(double ACoefficient, const int16_t* ASrc, int16_t* ADst, int32_t ACount);

// One instruction set's version of the three runs above, with the same arithmetic. Run16Variants lists
// those this CPU can run, narrowest (SSE2, which every x86-64 CPU has) first, the one the runs use
// last; tests and benchmarks call each of them.
struct TALRun16Variant {
  const char* Name;
  void (*AddSaturated)(const int16_t* ASrc, int16_t* ADst, int32_t ACount);
  void (*Scale)(double ACoefficient, const int16_t* ASrc, int16_t* ADst, int32_t ACount);
  void (*ScaleAddSaturated)(double ACoefficient, const int16_t* ASrc, int16_t* ADst, int32_t ACount);
};
std::span<const TALRun16Variant> Run16Variants();

// Every sample of the column = AValue.
void SetSamples8(uint8_t AValue, uint8_t* AStart, int32_t AStep, const TALRegion& ARegion);
void SetSamples16(int16_t AValue, int16_t* AStart, int32_t AStep, const TALRegion& ARegion);
void SetSamples32(int32_t AValue, int32_t* AStart, int32_t AStep, const TALRegion& ARegion);

#pragma once
// The floor for mixing speed: a hand-written streaming mix of 16-bit stereo WAV files with the
// engine's arithmetic and nothing else. It reads 1024 frames of every file per block, scales each
// sample by the coefficient in double precision rounding half to even (under the default rounding
// mode, in the widest instruction set the CPU has, as the engine), and adds the tracks in order with
// 16-bit saturation (the first track is scaled, not added). Full blocks only, up to the shortest file,
// as the engine mixes them: a track's last partial block is never mixed. It is also the independent
// reference: its blocks, hashed, must equal the engine's.
//
// Each file reads through a stdio buffer of its own (kReadBuffer bytes): given no buffer, glibc would
// ignore the size asked for and read 4 KiB at a time. The buffers are not cleared: the reads fill
// them, and clearing 256 KiB per track would only fault its pages in before their time.

#include <immintrin.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/WavFile.h"

// A 64-bit hash of byte blocks (FNV-1a over 8-byte words), cheap beside the mixing: four lanes take
// the words of each 32 bytes in turn, so that four multiplications run side by side instead of one
// chain (one chain costs as much per block as mixing one track). A block's last words short of 32
// bytes go to the first lane, its last bytes short of a word one by one, so every byte counts.
class TMixHash {
 public:
  void Add(const void* AData, size_t ABytes) {
    const auto* p = static_cast<const uint8_t*>(AData);
    size_t i = 0;
    for (; i + 32 <= ABytes; i += 32)
      for (size_t lane = 0; lane < 4; ++lane) FLanes[lane] = Mixed(FLanes[lane], Word(p + i + 8 * lane));
    for (; i + 8 <= ABytes; i += 8) FLanes[0] = Mixed(FLanes[0], Word(p + i));
    for (; i < ABytes; ++i) FLanes[0] = Mixed(FLanes[0], p[i]);
  }
  uint64_t Value() const {
    uint64_t value = kOffsetBasis;
    for (const uint64_t lane : FLanes) value = Mixed(value, lane);
    return value;
  }

 private:
  static constexpr uint64_t kOffsetBasis = 14695981039346656037ull;
  static uint64_t Mixed(uint64_t AHash, uint64_t AValue) { return (AHash ^ AValue) * 1099511628211ull; }
  static uint64_t Word(const uint8_t* AP) {
    uint64_t word;
    std::memcpy(&word, AP, 8);
    return word;
  }

  // Distinct starts, so that equal words in two lanes do not cancel out.
  uint64_t FLanes[4] = {kOffsetBasis, kOffsetBasis + 1, kOffsetBasis + 2, kOffsetBasis + 3};
};

// The offset of the data chunk of a WAV file, and its size in bytes; the file is left positioned at
// the data's first byte. The chunks are walked with the file's descriptor, beside its stdio stream.
inline void FindWavData(std::FILE* AFile, long& AOffset, uint32_t& ASize) {
  const int fd = fileno(AFile);
  struct stat info {};
  if (fstat(fd, &info) != 0) throw std::runtime_error("cannot see the file's size");
  const auto readAt = [fd](uint64_t AAt, void* ATo, size_t ABytes) {
    return pread(fd, ATo, ABytes, off_t(AAt)) == ssize_t(ABytes);
  };
  char header[12];
  if (!readAt(0, header, 12) || !IsRiffWaveHeader(header)) throw std::runtime_error("not a RIFF WAVE file");
  std::optional<uint64_t> offset;
  WalkRiffChunks(uint64_t(info.st_size), readAt, [&](const char* AId, uint64_t ABody, uint32_t ASizeStated) {
    if (std::memcmp(AId, "data", 4) != 0) return true;
    offset = ABody;
    ASize = ASizeStated;
    return false;
  });
  if (!offset || std::fseek(AFile, long(*offset), SEEK_SET) != 0) throw std::runtime_error("no data chunk");
  AOffset = long(*offset);
}

// What a streaming mix made: the hash of its blocks, the frames in them, and the input frames of the
// shortest track that no block holds (its last partial block).
struct TStreamingMixResult {
  uint64_t Hash = 0;
  uint64_t Frames = 0;
  uint64_t FramesLeftOut = 0;
};

// One track's block mixed into AMix: its ASamples samples (a multiple of 32, 64-byte aligned, as are
// AMix's) scaled by ACoefficient, stored when AFirst, else added with saturation. Written once per
// instruction set; StreamingMix takes the widest the CPU has, as the engine's mixing does.
using TMixTrack = void (*)(const int16_t* AIn, int16_t* AMix, size_t ASamples, bool AFirst,
                           double ACoefficient);

// SSE2: eight samples widened to 32 bits, scaled in double precision, converted back under the
// default rounding mode (half to even) and packed back to 16 bits (the products of 16-bit samples and
// the coefficient stay far inside the 32-bit range for the coefficients used).
inline void MixTrackSse2(const int16_t* AIn, int16_t* AMix, size_t ASamples, bool AFirst,
                         double ACoefficient) {
  const __m128d coefficient = _mm_set1_pd(ACoefficient);
  for (size_t i = 0; i < ASamples; i += 8) {
    const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(AIn + i));
    __m128i halves[2] = {_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16),
                         _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16)};
    for (__m128i& v : halves) {
      const __m128i a = _mm_cvtpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(v), coefficient));
      const __m128i b = _mm_cvtpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(v, 8)), coefficient));
      v = _mm_unpacklo_epi64(a, b);
    }
    const __m128i value = _mm_packs_epi32(halves[0], halves[1]);
    auto* target = reinterpret_cast<__m128i*>(AMix + i);
    _mm_store_si128(target, AFirst ? value : _mm_adds_epi16(_mm_load_si128(target), value));
  }
}

// AVX2: the same per sixteen samples; the pack works within 128-bit halves, so its first operand holds
// samples 0-3 and 8-11, its second 4-7 and 12-15.
__attribute__((target("avx2"))) inline void MixTrackAvx2(const int16_t* AIn, int16_t* AMix, size_t ASamples,
                                                         bool AFirst, double ACoefficient) {
  const __m256d coefficient = _mm256_set1_pd(ACoefficient);
  for (size_t i = 0; i < ASamples; i += 16) {
    __m128i quarters[4];
    for (size_t q = 0; q < 4; ++q) {
      const __m128i x =
          _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(AIn + i + 4 * q)));
      quarters[q] = _mm256_cvtpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(x), coefficient));
    }
    const __m256i value = _mm256_packs_epi32(_mm256_set_m128i(quarters[2], quarters[0]),
                                             _mm256_set_m128i(quarters[3], quarters[1]));
    auto* target = reinterpret_cast<__m256i*>(AMix + i);
    _mm256_store_si256(target, AFirst ? value : _mm256_adds_epi16(_mm256_load_si256(target), value));
  }
}

// AVX-512: the conversion instructions cost more than the arithmetic, so eight samples at a time
// become doubles by integer addition to the bits of 1.5 × 2^52 (then subtracting it, exact), and
// adding 1.5 × 2^52 to a product rounds it half to even into the low bits; one permutation gathers
// the low 16 bits of sixteen results.
// GCC 12's 512-bit intrinsics start some results from a deliberately undefined vector, which it then
// reports as (maybe) used uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f,avx512bw,avx512vl"))) inline void MixTrackAvx512(const int16_t* AIn,
                                                                                int16_t* AMix,
                                                                                size_t ASamples, bool AFirst,
                                                                                double ACoefficient) {
  const __m512d coefficient = _mm512_set1_pd(ACoefficient);
  const __m512d magic = _mm512_set1_pd(6755399441055744.0);
  const __m512i lowWords = _mm512_set_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 60, 56, 52, 48,
                                            44, 40, 36, 32, 28, 24, 20, 16, 12, 8, 4, 0);
  for (size_t i = 0; i < ASamples; i += 16) {
    __m512i halves[2];
    for (size_t h = 0; h < 2; ++h) {
      const __m512i x =
          _mm512_cvtepi16_epi64(_mm_load_si128(reinterpret_cast<const __m128i*>(AIn + i + 8 * h)));
      const __m512d s =
          _mm512_sub_pd(_mm512_castsi512_pd(_mm512_add_epi64(x, _mm512_castpd_si512(magic))), magic);
      halves[h] = _mm512_castpd_si512(_mm512_add_pd(_mm512_mul_pd(s, coefficient), magic));
    }
    const __m256i value = _mm512_castsi512_si256(_mm512_permutex2var_epi16(halves[0], lowWords, halves[1]));
    auto* target = reinterpret_cast<__m256i*>(AMix + i);
    _mm256_store_si256(target, AFirst ? value : _mm256_adds_epi16(_mm256_load_si256(target), value));
  }
}
#pragma GCC diagnostic pop

inline TMixTrack WidestMixTrack() {
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl"))
    return MixTrackAvx512;
  if (__builtin_cpu_supports("avx2")) return MixTrackAvx2;
  return MixTrackSse2;
}

// Mixes the 16-bit stereo files at ACoefficient each.
inline TStreamingMixResult StreamingMix(const std::vector<std::string>& AFiles, double ACoefficient) {
  constexpr size_t kFrames = 1024, kSamples = kFrames * 2;
  constexpr size_t kReadBuffer = size_t(1) << 18;
  struct TCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  // Declared before the files, so that each buffer outlives the file that reads through it.
  std::vector<std::unique_ptr<char[]>> buffers;
  std::vector<std::unique_ptr<std::FILE, TCloser>> files;
  uint64_t frames = UINT64_MAX;
  for (const std::string& name : AFiles) {
    std::unique_ptr<std::FILE, TCloser> file(std::fopen(name.c_str(), "rb"));
    if (!file) throw std::runtime_error("cannot open " + name);
    buffers.push_back(std::make_unique_for_overwrite<char[]>(kReadBuffer));
    if (std::setvbuf(file.get(), buffers.back().get(), _IOFBF, kReadBuffer) != 0)
      throw std::runtime_error("cannot buffer " + name);
    long offset;
    uint32_t size;
    FindWavData(file.get(), offset, size);
    frames = std::min<uint64_t>(frames, size / 4);
    files.push_back(std::move(file));
  }
  alignas(64) int16_t in[kSamples];
  alignas(64) int16_t mix[kSamples];
  const TMixTrack mixTrack = WidestMixTrack();
  TMixHash hash;
  const uint64_t blocks = AFiles.empty() ? 0 : frames / kFrames;
  for (uint64_t block = 0; block < blocks; ++block) {
    for (size_t t = 0; t < files.size(); ++t) {
      if (std::fread(in, sizeof(int16_t), kSamples, files[t].get()) != kSamples)
        throw std::runtime_error("short read");
      mixTrack(in, mix, kSamples, t == 0, ACoefficient);
    }
    hash.Add(mix, sizeof mix);
  }
  const uint64_t mixed = blocks * kFrames;
  return TStreamingMixResult{hash.Value(), mixed, AFiles.empty() ? 0 : frames - mixed};
}

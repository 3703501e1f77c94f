#pragma once
// The floor for mixing speed: a hand-written streaming mix of 16-bit stereo WAV files with the
// engine's arithmetic and nothing else, as a careful engineer would write it. It walks the files in
// chunks of kChunkFrames frames: each track's next chunk is read with one system call into one input
// buffer that every track reuses, scaled by the track's coefficient in double precision rounding half
// to even (under the default rounding mode, in the widest instruction set the CPU has, as the engine)
// and folded into one accumulator: the first track stored, every further one added with 16-bit
// saturation. Full blocks of 1024 frames only, up to the shortest file, as the engine mixes them: a
// track's last partial block is never mixed. It is also the independent reference: its output,
// hashed, must equal the engine's blocks hashed one after another.
//
// A chunk of 256 KiB (64 blocks) keeps the input and the accumulator together inside the core's
// second-level cache while one system call per track reads 64 blocks; the two buffers are all the
// memory it needs, whatever the track count. They are not cleared: the reads and the first track fill
// them.

#include <fcntl.h>
#include <immintrin.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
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

// The offset of the data chunk of the WAV file open at AFd, and its size in bytes.
inline void FindWavData(int AFd, uint64_t& AOffset, uint32_t& ASize) {
  struct stat info {};
  if (fstat(AFd, &info) != 0) throw std::runtime_error("cannot see the file's size");
  const auto readAt = [AFd](uint64_t AAt, void* ATo, size_t ABytes) {
    return pread(AFd, ATo, ABytes, off_t(AAt)) == ssize_t(ABytes);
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
  if (!offset) throw std::runtime_error("no data chunk");
  AOffset = *offset;
}

// Reads ABytes at AOffset of AFd, going on after short reads and interrupted calls; answers the bytes
// read (fewer at the end of the file), or fewer when a read failed.
inline uint64_t PositionedReadAll(int AFd, uint64_t AOffset, void* ATo, uint64_t ABytes) {
  uint64_t done = 0;
  while (done < ABytes) {
    const ssize_t got = pread(AFd, static_cast<char*>(ATo) + done, ABytes - done, off_t(AOffset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += uint64_t(got);
  }
  return done;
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
// default rounding mode (half to even) and kept to their low 16 bits, as the engine keeps a scaled
// sample (the products of 16-bit samples and the coefficient stay far inside the 32-bit range for the
// coefficients used; shifting the low 16 bits up and back sign-extends them, so that the saturating
// pack only packs).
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
    for (__m128i& v : halves) v = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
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
      const __m128i scaled = _mm256_cvtpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(x), coefficient));
      quarters[q] = _mm_srai_epi32(_mm_slli_epi32(scaled, 16), 16);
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
// the low 16 bits of sixteen results. The product and the sum round each on its own, by instructions
// with their rounding written into them: written as a multiplication and an addition, the compiler
// may fuse the two into one multiply-add (-ffp-contract), which rounds only once.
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
      constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
      halves[h] = _mm512_castpd_si512(
          _mm512_add_round_pd(_mm512_mul_round_pd(s, coefficient, kNearest), magic, kNearest));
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

// Mixes the 16-bit stereo files, file i at ACoefficients[i].
inline TStreamingMixResult StreamingMix(const std::vector<std::string>& AFiles,
                                        const std::vector<double>& ACoefficients) {
  constexpr uint64_t kBlockFrames = 1024, kChunkFrames = 64 * kBlockFrames, kFrameBytes = 4;
  if (ACoefficients.size() != AFiles.size()) throw std::invalid_argument("one coefficient per file");
  struct TTrack {
    int Fd = -1;
    uint64_t DataOffset = 0;
    TTrack() = default;
    TTrack(const TTrack&) = delete;
    TTrack& operator=(const TTrack&) = delete;
    ~TTrack() {
      if (Fd >= 0) close(Fd);
    }
  };
  std::vector<std::unique_ptr<TTrack>> tracks;
  uint64_t frames = UINT64_MAX;
  for (const std::string& name : AFiles) {
    auto track = std::make_unique<TTrack>();
    track->Fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (track->Fd < 0) throw std::runtime_error("cannot open " + name);
    uint32_t size;
    FindWavData(track->Fd, track->DataOffset, size);
    frames = std::min<uint64_t>(frames, size / kFrameBytes);
    tracks.push_back(std::move(track));
  }
  struct TFree {
    void operator()(int16_t* AP) const { std::free(AP); }
  };
  const auto chunk = [] {
    return std::unique_ptr<int16_t[], TFree>(
        static_cast<int16_t*>(std::aligned_alloc(64, kChunkFrames * kFrameBytes)));
  };
  const auto in = chunk(), mix = chunk();
  if (!in || !mix) throw std::bad_alloc();
  const TMixTrack mixTrack = WidestMixTrack();
  TMixHash hash;
  const uint64_t mixed = AFiles.empty() ? 0 : frames / kBlockFrames * kBlockFrames;
  for (uint64_t at = 0; at < mixed; at += kChunkFrames) {
    const uint64_t bytes = std::min(kChunkFrames, mixed - at) * kFrameBytes;
    for (size_t t = 0; t < tracks.size(); ++t) {
      if (PositionedReadAll(tracks[t]->Fd, tracks[t]->DataOffset + at * kFrameBytes, in.get(), bytes) !=
          bytes)
        throw std::runtime_error("short read: " + AFiles[t]);
      mixTrack(in.get(), mix.get(), bytes / 2, t == 0, ACoefficients[t]);
    }
    // Whole blocks of 4096 bytes, a multiple of the hash's 32 bytes: the same hash as block by block.
    hash.Add(mix.get(), bytes);
  }
  return TStreamingMixResult{hash.Value(), mixed, AFiles.empty() ? 0 : frames - mixed};
}

#pragma once
// The mixer's stretch as the tests' reference mixes compute it, written here on its own from the rule
// (not from the engine's code): which frame of a track at one rate each output frame at another rate
// plays.
//
// Output frame k, counted from where the track's stretch began (the start of its stream, or the move
// that last emptied its channel), plays the track's frame nearest to k's moment: R(k) = k × input
// rate / output rate, rounded to the nearest integer with ties to even. The mixer takes the track's
// samples one output block at a time (block n takes R((n + 1)B) - R(nB) of them), so a frame plays at
// most the last sample of its block: a track slower than the output may round up to the next block's
// first sample at a block's end and plays the block's last one instead.

#include <algorithm>
#include <cstdint>

// R(k): k × AInput / AOutput rounded to the nearest integer, ties to even.
inline int64_t NearestStretchedFrame(int64_t k, uint32_t AInput, uint32_t AOutput) {
  const __int128 product = static_cast<__int128>(k) * AInput;
  const auto quotient = static_cast<int64_t>(product / AOutput);
  const auto twice = static_cast<int64_t>(product % AOutput) * 2;
  if (twice > static_cast<int64_t>(AOutput)) return quotient + 1;
  if (twice == static_cast<int64_t>(AOutput) && quotient % 2 != 0) return quotient + 1;
  return quotient;
}

// The frame of a track at AInput that output frame k (at AOutput, blocks of ABlock frames) plays.
inline int64_t StretchedFrame(int64_t k, uint32_t AInput, uint32_t AOutput, uint32_t ABlock = 1024) {
  if (AInput == AOutput) return k;
  const int64_t blockEnd = (k / ABlock + 1) * ABlock;
  return std::min(NearestStretchedFrame(k, AInput, AOutput),
                  NearestStretchedFrame(blockEnd, AInput, AOutput) - 1);
}

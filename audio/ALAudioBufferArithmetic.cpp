// The sample arithmetic of TALAudioBuffer: buffer with buffer, fills, constants on the whole buffer
// or one channel, scaling and channel extraction. Declared in ALSimpleAudioBuffer.h.
//
// Every writing operation either works on a store this view alone owns or first gives the view a new
// store: the buffer-with-buffer operations and FillChannel copy the samples into it before writing;
// FillSamples and ClearSamples take it without copying; the constant operations and ScaleSamples
// compute from the old store straight into the new one, through a temporary second view that keeps
// the old store alive for the duration (released by its handle, also on an exception).

#include <cstring>

#include "audio/ALInternalStore.h"
#include "audio/ALSimpleAudioBuffer.h"
#include "framework/Exceptions.h"

namespace {

// One column (or run) of a buffer-with-buffer operation: destination = destination op source.
// AWidth (container bytes) chooses the routine: centred 8-bit and wrapping 24/32-bit kernels,
// saturating 16-bit.
void CombineColumn(uint32_t AWidth, TALArithmetic AOp, const uint8_t* ASrc, int32_t ASrcStep, uint8_t* ADst,
                   int32_t ADstStep, const TALRegion& ARegion) {
  const auto* s32 = reinterpret_cast<const int32_t*>(ASrc);
  auto* d32 = reinterpret_cast<int32_t*>(ADst);
  switch (AWidth) {
    case 1:
      switch (AOp) {
        case TALArithmetic::Add:
          return AddCentred8(ASrc, ASrcStep, ADst, ADstStep, ARegion);
        case TALArithmetic::Subtract:
          return SubtractCentred8(ASrc, ASrcStep, ADst, ADstStep, ARegion);
        case TALArithmetic::Multiply:
          return MultiplyCentred8(ASrc, ASrcStep, ADst, ADstStep, ARegion);
        case TALArithmetic::Divide:
          return DivideCentred8(ASrc, ASrcStep, ADst, ADstStep, ARegion);
      }
      return;
    case 2:
      return SaturateColumn16(AOp, reinterpret_cast<const int16_t*>(ASrc), ASrcStep,
                              reinterpret_cast<int16_t*>(ADst), ADstStep, ARegion);
    case 3:
      switch (AOp) {
        case TALArithmetic::Add:
          return Add24(ASrc, ASrcStep, ADst, ADstStep, ARegion);
        case TALArithmetic::Subtract:
          return Subtract24(ASrc, ASrcStep, ADst, ADstStep, ARegion);
        case TALArithmetic::Multiply:
          return Multiply24(ASrc, ASrcStep, ADst, ADstStep, ARegion);
        case TALArithmetic::Divide:
          return Divide24(ASrc, ASrcStep, ADst, ADstStep, ARegion);
      }
      return;
    case 4:
      switch (AOp) {
        case TALArithmetic::Add:
          return Add32(s32, ASrcStep, d32, ADstStep, ARegion);
        case TALArithmetic::Subtract:
          return Subtract32(s32, ASrcStep, d32, ADstStep, ARegion);
        case TALArithmetic::Multiply:
          return Multiply32(s32, ASrcStep, d32, ADstStep, ARegion);
        case TALArithmetic::Divide:
          return Divide32(s32, ASrcStep, d32, ADstStep, ARegion);
      }
      return;
    default:
      return;
  }
}

// The 24-bit constant kernels, in place when source and destination are the same memory.
void Constant24(TALArithmetic AOp, int32_t AValue, const uint8_t* ASrc, uint8_t* ADst, int32_t ACount) {
  // The pointers are equal only when the caller found the store owned by this view alone, so the
  // in-place kernels run then; otherwise the copying kernels read the old store and write the new
  // one.
  const bool inPlace = ASrc == ADst;
  switch (AOp) {
    case TALArithmetic::Add:
      return inPlace ? AddConstant24(AValue, ADst, ACount) : AddConstantCopy24(ASrc, AValue, ADst, ACount);
    case TALArithmetic::Subtract:
      return inPlace ? SubtractConstant24(AValue, ADst, ACount)
                     : SubtractConstantCopy24(ASrc, AValue, ADst, ACount);
    case TALArithmetic::Multiply:
      return inPlace ? MultiplyConstant24(AValue, ADst, ACount)
                     : MultiplyConstantCopy24(ASrc, AValue, ADst, ACount);
    case TALArithmetic::Divide:
      return inPlace ? DivideConstant24(AValue, ADst, ACount)
                     : DivideConstantCopy24(ASrc, AValue, ADst, ACount);
  }
}

void ChannelConstant24(TALArithmetic AOp, int32_t AValue, const uint8_t* ASrc, uint8_t* ADst, int32_t AStep,
                       const TALRegion& ARegion) {
  const bool inPlace = ASrc == ADst;
  switch (AOp) {
    case TALArithmetic::Add:
      return inPlace ? AddChannelConstant24(AValue, ADst, AStep, ARegion)
                     : AddChannelConstantCopy24(ASrc, AValue, ADst, AStep, ARegion);
    case TALArithmetic::Subtract:
      return inPlace ? SubtractChannelConstant24(AValue, ADst, AStep, ARegion)
                     : SubtractChannelConstantCopy24(ASrc, AValue, ADst, AStep, ARegion);
    case TALArithmetic::Multiply:
      return inPlace ? MultiplyChannelConstant24(AValue, ADst, AStep, ARegion)
                     : MultiplyChannelConstantCopy24(ASrc, AValue, ADst, AStep, ARegion);
    case TALArithmetic::Divide:
      return inPlace ? DivideChannelConstant24(AValue, ADst, AStep, ARegion)
                     : DivideChannelConstantCopy24(ASrc, AValue, ADst, AStep, ARegion);
  }
}

void ChannelConstant32(TALArithmetic AOp, int32_t AValue, const int32_t* ASrc, int32_t* ADst, int32_t AStep,
                       const TALRegion& ARegion) {
  const bool inPlace = ASrc == ADst;
  switch (AOp) {
    case TALArithmetic::Add:
      return inPlace ? AddChannelConstant32(AValue, ADst, AStep, ARegion)
                     : AddChannelConstantCopy32(ASrc, AValue, ADst, AStep, ARegion);
    case TALArithmetic::Subtract:
      return inPlace ? SubtractChannelConstant32(AValue, ADst, AStep, ARegion)
                     : SubtractChannelConstantCopy32(ASrc, AValue, ADst, AStep, ARegion);
    case TALArithmetic::Multiply:
      return inPlace ? MultiplyChannelConstant32(AValue, ADst, AStep, ARegion)
                     : MultiplyChannelConstantCopy32(ASrc, AValue, ADst, AStep, ARegion);
    case TALArithmetic::Divide:
      return inPlace ? DivideChannelConstant32(AValue, ADst, AStep, ARegion)
                     : DivideChannelConstantCopy32(ASrc, AValue, ADst, AStep, ARegion);
  }
}

}  // namespace

// Gives the container size in bytes for the four container widths the kernels handle, for example
// 24 bits gives 3. Any other width gives 0, and every caller in this file then returns without
// touching the samples.
uint32_t TALAudioBuffer::KernelWidth() const {
  switch (FSampleBitWidth) {
    case 8:
    case 16:
    case 24:
    case 32:
      return FSampleBitWidth / 8;
    default:
      return 0;
  }
}

// Buffer with buffer.

void TALAudioBuffer::CombineSamples(TALArithmetic AOp, const IALAudioBufferPtr& AOther) {
  // A null other buffer fails the assertion here, before it is dereferenced.
  Assert(AOther != nullptr, "Assertion failure");
  const TALAudioBuffer& other = AudioBufferOf(AOther.get());
  // The valid bits choose the routine (8-bit up to 8 bits, 16-bit up to 16); both rules agree with the
  // container for every format a creator makes.
  uint32_t width = 0;
  // The kernel width comes from the valid bits. For example, 12 valid bits in a 16-bit container
  // give width 2. 20 valid bits in a 24-bit container give width 3, and in a 32-bit container
  // width 4.
  if (FBitsPerSample <= 8) {
    width = 1;
  } else if (FBitsPerSample <= 16) {
    width = 2;
  } else {
    // Above 16 valid bits, the container decides. A KernelWidth of 1 or 2 here would be narrower
    // than the valid bits, so it maps to 0, and the check below then leaves both buffers alone.
    width = KernelWidth() >= 3 ? KernelWidth() : 0;
  }
  // The other buffer's samples are read at this buffer's width; a different container would read the
  // wrong bytes, and past its frames, so such a pair of buffers is left alone.
  if (width == 0 || width * 8 != FSampleBitWidth || other.FSampleBitWidth != FSampleBitWidth) return;
  // Only the shorter buffer's frame count is combined, so neither side is read or written past its
  // end. For example, 512 frames against 480 frames gives 480, and the last 32 frames of this
  // buffer keep their samples.
  const uint32_t n = GetSize() < other.GetSize() ? GetSize() : other.GetSize();
  if (n == 0) return;

  // This is one column of n samples. The kernels move from sample to sample by the step they are
  // given.
  const TALRegion column{1, int32_t(n)};
  if (other.FChannels == 1) {
    // A mono other acts on every channel.
    if (FChannels == 0) return;
    // The pointer is taken once, before the loop, so every channel is written into the same store.
    // That store holds the old samples, which the kernels need as the left operand.
    uint8_t* dst = GetModifyPointer();
    const uint8_t* src = other.GetReadPointer();
    for (uint32_t c = 0; c < FChannels; ++c) {
      CombineColumn(width, AOp, src, int32_t(other.FDataStep), dst + c * width, int32_t(FDataStep), column);
    }
    return;
  }
  struct TPair {
    uint32_t Mine, Theirs;
  };
  // There is at most one pair per speaker bit, so kALSpeakerCount entries always suffice.
  TPair pairs[kALSpeakerCount];
  uint32_t pairCount = 0;
  const uint32_t mask = FChannelMask.Mask, otherMask = other.FChannelMask.Mask;
  // A speaker's channel index in a buffer is the number of mask bits set below its bit. Take this
  // mask 0x33 and the other mask 0x7. Bits 0 and 1 are in both, which gives the pairs {0,0} and
  // {1,1}. Bits 2, 4 and 5 are in one mask only. Channels without a partner keep their samples.
  for (uint32_t s = 0; s < uint32_t(kALSpeakerCount); ++s) {
    const uint32_t bit = uint32_t(1) << s;
    if (!(mask & bit) || !(otherMask & bit)) continue;
    const auto mine = uint32_t(__builtin_popcount(mask & (bit - 1)));
    const auto theirs = uint32_t(__builtin_popcount(otherMask & (bit - 1)));
    // A mask with more bits than channels names channels a buffer lacks; those are skipped.
    if (mine < FChannels && theirs < other.FChannels) pairs[pairCount++] = {mine, theirs};
  }
  // The two buffers share no speaker that both of them actually have, so nothing is combined.
  if (pairCount == 0) return;

  uint8_t* dst = GetModifyPointer();
  const uint8_t* src = other.GetReadPointer();
  // The check passes only when channel i pairs with channel i on both sides for every channel of
  // this buffer, and both buffers have the same frame step.
  bool identity = pairCount == FChannels && other.FDataStep == FDataStep;
  for (uint32_t i = 0; identity && i < pairCount; ++i) identity = pairs[i].Mine == i && pairs[i].Theirs == i;
  if (identity) {
    // Same layout on both sides: all channels as one run, which the kernels walk packed.
    CombineColumn(width, AOp, src, int32_t(width), dst, int32_t(width), TALRegion{1, int32_t(n * FChannels)});
    return;
  }
  // In the general case, each paired channel is combined column by column, each side moving by its
  // own frame step.
  for (uint32_t i = 0; i < pairCount; ++i) {
    CombineColumn(width, AOp, src + pairs[i].Theirs * width, int32_t(other.FDataStep),
                  dst + pairs[i].Mine * width, int32_t(FDataStep), column);
  }
}

// Each of these four wrappers only chooses the operation. The other buffer's format and layout are
// checked in CombineSamples.
void TALAudioBuffer::AddSamples(const IALAudioBufferPtr& AOther) {
  CombineSamples(TALArithmetic::Add, AOther);
}
void TALAudioBuffer::SubtractSamples(const IALAudioBufferPtr& AOther) {
  CombineSamples(TALArithmetic::Subtract, AOther);
}
void TALAudioBuffer::MultiplySamples(const IALAudioBufferPtr& AOther) {
  CombineSamples(TALArithmetic::Multiply, AOther);
}
void TALAudioBuffer::DivideSamples(const IALAudioBufferPtr& AOther) {
  CombineSamples(TALArithmetic::Divide, AOther);
}

// Fill and clear.

void TALAudioBuffer::FillSamples(int32_t AValue) {
  // Every sample is overwritten, so GetWritePointer's new store is taken without copying the old
  // samples.
  const uint32_t width = KernelWidth();
  if (width == 0) return;
  uint8_t* dst = GetWritePointer();
  // The count covers all channels. For example, 400 bytes of 16-bit stereo give 200 samples.
  const auto count = int32_t(GetByteSize() / width);
  const TALRegion run{1, count};
  switch (width) {
    case 1:
      // 8-bit samples are centred on 127, and the value wraps to a byte. So 0 gives 127, -127
      // gives 0 and 128 gives 255. This matches ChannelOut, which subtracts 127 again.
      return SetSamples8(uint8_t(uint32_t(AValue) + 127), dst, 1, run);
    case 2:
      return SetSamples16(int16_t(AValue), reinterpret_cast<int16_t*>(dst), 2, run);
    case 3:
      return Fill24(AValue, dst, count);
    default:
      return SetSamples32(AValue, reinterpret_cast<int32_t*>(dst), 4, run);
  }
}

void TALAudioBuffer::ClearSamples() {
  const uint32_t width = KernelWidth();
  if (width == 0) return;
  // 8-bit silence is the centre value 127, not zero bytes, so clearing is done as a fill with 0.
  if (width == 1) return FillSamples(0);
  uint8_t* dst = GetWritePointer();
  // 24-bit samples go through their own kernel. For 16 and 32 bits, zero samples are all-zero
  // bytes, so memset clears the whole store.
  if (width == 3) return Zero24(dst, int32_t(GetByteSize() / 3));
  std::memset(dst, 0, GetByteSize());
}

// Constants.

void TALAudioBuffer::ConstantOperation(TALArithmetic AOp, int32_t AValue) {
  const uint32_t width = KernelWidth();
  if (width == 0) return;
  std::shared_ptr<TALAudioBuffer> old;
  const uint8_t* src = FDataPtr;
  uint8_t* dst = FDataPtr;
  // When the store is shared, old keeps the current samples alive and readable while
  // GetWritePointer gives this view a new store. The kernel then reads from old and writes every
  // sample of the new store. When the store is not shared, source and destination stay the same
  // memory.
  if (!FDataContainer->SingleOwner()) {
    old = CreateExObject(*this);
    dst = GetWritePointer();
    src = old->FDataPtr;
  }
  const auto count = int32_t(GetByteSize() / width);
  const TALRegion run{1, count};
  switch (width) {
    case 1:
      // The constant is narrowed to the sample type. For example, 300 becomes 44 as uint8_t but
      // stays 300 as int16_t.
      return SaturateConstant8(AOp, uint8_t(AValue), src, 1, dst, 1, run);
    case 2:
      return SaturateConstant16(AOp, int16_t(AValue), reinterpret_cast<const int16_t*>(src), 2,
                                reinterpret_cast<int16_t*>(dst), 2, run);
    case 3:
      return Constant24(AOp, AValue, src, dst, count);
    default:
      return SaturateConstant32(AOp, AValue, reinterpret_cast<const int32_t*>(src), 4,
                                reinterpret_cast<int32_t*>(dst), 4, run);
  }
}

void TALAudioBuffer::AddConstant(int32_t AValue) {
  ConstantOperation(TALArithmetic::Add, AValue);
}
void TALAudioBuffer::SubtractConstant(int32_t AValue) {
  ConstantOperation(TALArithmetic::Subtract, AValue);
}
void TALAudioBuffer::MultiplyConstant(int32_t AValue) {
  ConstantOperation(TALArithmetic::Multiply, AValue);
}
void TALAudioBuffer::DivideConstant(int32_t AValue) {
  ConstantOperation(TALArithmetic::Divide, AValue);
}

// One channel.

void TALAudioBuffer::FillChannel(uint32_t AChannel, int32_t AValue) {
  // The channel is checked before any store is taken, so a rejected channel leaves the buffer's
  // store unchanged.
  CheckChannel(AChannel);
  const uint32_t width = KernelWidth();
  if (width == 0) return;
  // GetModifyPointer keeps the other channels' samples. The offset of AChannel × width reaches the
  // channel's first sample; with 16-bit samples, channel 1 starts 2 bytes into the frame.
  uint8_t* dst = GetModifyPointer() + AChannel * width;
  const auto step = int32_t(FDataStep);
  // This is one sample per frame, moving by FDataStep from frame to frame.
  const TALRegion column{1, int32_t(GetSize())};
  switch (width) {
    case 1:
      return SetSamples8(uint8_t(AValue), dst, step, column);
    case 2:
      return SetSamples16(int16_t(AValue), reinterpret_cast<int16_t*>(dst), step, column);
    case 3:
      return FillChannel24(AValue, dst, step, column);
    default:
      return SetSamples32(AValue, reinterpret_cast<int32_t*>(dst), step, column);
  }
}

void TALAudioBuffer::ChannelConstantOperation(TALArithmetic AOp, uint32_t AChannel, int32_t AValue) {
  CheckChannel(AChannel);
  const uint32_t width = KernelWidth();
  if (width == 0) return;
  std::shared_ptr<TALAudioBuffer> old;
  const uint8_t* src = FDataPtr;
  uint8_t* dst = FDataPtr;
  // Only one channel is rewritten here, so unlike ConstantOperation the whole old store is first
  // copied into the new one.
  if (!FDataContainer->SingleOwner()) {
    old = CreateExObject(*this);
    dst = GetWritePointer();
    src = old->FDataPtr;
    // The other channels keep their samples; the operated channel is overwritten below.
    std::memcpy(dst, src, GetByteSize());
  }
  // The offsets are applied to both pointers after the copy. When the store is owned by this view
  // alone, they stay equal, and the 24- and 32-bit helpers still pick their in-place kernels.
  src += AChannel * width;
  dst += AChannel * width;
  const auto step = int32_t(FDataStep);
  const TALRegion column{1, int32_t(GetSize())};
  switch (width) {
    case 1:
      return SaturateConstant8(AOp, uint8_t(AValue), src, step, dst, step, column);
    case 2:
      return SaturateConstant16(AOp, int16_t(AValue), reinterpret_cast<const int16_t*>(src), step,
                                reinterpret_cast<int16_t*>(dst), step, column);
    case 3:
      return ChannelConstant24(AOp, AValue, src, dst, step, column);
    default:
      return ChannelConstant32(AOp, AValue, reinterpret_cast<const int32_t*>(src),
                               reinterpret_cast<int32_t*>(dst), step, column);
  }
}

void TALAudioBuffer::AddChannelConstant(uint32_t AChannel, int32_t AValue) {
  ChannelConstantOperation(TALArithmetic::Add, AChannel, AValue);
}
void TALAudioBuffer::SubtractChannelConstant(uint32_t AChannel, int32_t AValue) {
  ChannelConstantOperation(TALArithmetic::Subtract, AChannel, AValue);
}
void TALAudioBuffer::MultiplyChannelConstant(uint32_t AChannel, int32_t AValue) {
  ChannelConstantOperation(TALArithmetic::Multiply, AChannel, AValue);
}
void TALAudioBuffer::DivideChannelConstant(uint32_t AChannel, int32_t AValue) {
  ChannelConstantOperation(TALArithmetic::Divide, AChannel, AValue);
}

// Scaling.

void TALAudioBuffer::ScaleSamples(double ACoefficient) {
  // A factor of exactly 1.0 returns before any store is taken, so a shared store stays shared.
  if (ACoefficient == 1.0) return;
  const uint32_t width = KernelWidth();
  if (width == 0) return;
  std::shared_ptr<TALAudioBuffer> old;
  const uint8_t* src = FDataPtr;
  uint8_t* dst = FDataPtr;
  if (!FDataContainer->SingleOwner()) {
    old = CreateExObject(*this);
    dst = GetWritePointer();
    src = old->FDataPtr;
  }
  const bool inPlace = src == dst;
  // The run covers frames × channels samples, moving by one sample width each time. For example,
  // 256 stereo frames give 512 samples.
  const TALRegion run{1, int32_t(GetSize() * FChannels)};
  const auto step = int32_t(width);
  switch (width) {
    case 1:
      return inPlace ? ScaleInPlace8(ACoefficient, dst, step, run)
                     : ScaleCopy8(ACoefficient, src, dst, step, run);
    case 2: {
      auto* d = reinterpret_cast<int16_t*>(dst);
      return inPlace ? ScaleInPlace16(ACoefficient, d, step, run)
                     : ScaleCopy16(ACoefficient, reinterpret_cast<const int16_t*>(src), d, step, run);
    }
    case 3:
      return inPlace ? ScaleInPlace24(ACoefficient, dst, step, run)
                     : ScaleCopy24(ACoefficient, src, dst, step, run);
    default: {
      auto* d = reinterpret_cast<int32_t*>(dst);
      return inPlace ? ScaleInPlace32(ACoefficient, d, step, run)
                     : ScaleCopy32(ACoefficient, reinterpret_cast<const int32_t*>(src), d, step, run);
    }
  }
}

// Channel out.

template <class T>
std::shared_ptr<TSLSampleBuffer<T>> TALAudioBuffer::ChannelOut(uint32_t AChannel) const {
  // The frame step and the sample width are taken from the format record's nBlockAlign and
  // wBitsPerSample, not from FDataStep or KernelWidth.
  CheckChannel(AChannel);
  const uint32_t step = FWaveFormat->Format.nBlockAlign;
  const uint32_t width = FWaveFormat->Format.wBitsPerSample / 8u;
  // A block align of 0 gives an empty result instead of a division by zero. For example, 1024
  // bytes of 16-bit stereo with a block align of 4 give 256 samples.
  const uint32_t count = step == 0 ? 0 : GetByteSize() / step;
  auto result = TSLSampleBuffer<T>::CreateSize(count);
  T* out = result->GetData();
  // The samples are read straight from FDataPtr. No store is taken or copied, since the method is
  // const.
  const uint8_t* sample = FDataPtr + AChannel * width;
  for (uint32_t k = 0; k < count; ++k, sample += step) {
    int32_t v;
    switch (width) {
      case 1:
        // This undoes the 8-bit centring: 127 gives 0, 0 gives -127 and 255 gives 128.
        v = int32_t(*sample) - 127;
        break;
      case 2: {
        int16_t s;
        // memcpy reads the sample at any alignment of the byte pointer.
        std::memcpy(&s, sample, 2);
        v = s;
        break;
      }
      case 3:
        v = ReadSample24(sample);
        break;
      // Any width other than 1, 2 or 3 reads four bytes as a 32-bit sample.
      default:
        std::memcpy(&v, sample, 4);
        break;
    }
    out[k] = T(v);
  }
  return result;
}

ISLIntegerBuffer TALAudioBuffer::ChannelToIntegerBuffer(uint32_t AChannel) const {
  return ChannelOut<int32_t>(AChannel);
}
ISLRealBuffer TALAudioBuffer::ChannelToRealBuffer(uint32_t AChannel) const {
  return ChannelOut<double>(AChannel);
}

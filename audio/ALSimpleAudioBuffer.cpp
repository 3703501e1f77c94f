/*
 * Builds and manages audio buffers whose frames live in a reference-counted TALSmartAudioBuffer
 * store that begins with a TALWaveFormatExtensible header. The factories go through BuildStore, or
 * share another buffer's store through TakeStore. UpdateFromData caches the header's fields and
 * the data pointer each time the store changes. Copies and ranges share a store until a write:
 * GetWritePointer, GetModifyPointer and SetSample first give a shared buffer a store of its own,
 * as Resize does when it grows. CopyTo moves frames between buffers of different speaker layouts
 * and sample widths, and the persisted form keeps format and bytes.
 */
#include "audio/ALSimpleAudioBuffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "audio/ALInternalStore.h"
#include "framework/Exceptions.h"

namespace {

// Every store starts with this many header bytes, so BlockSize adds them to the frames' bytes.
constexpr uint32_t kHeaderSize = sizeof(TALWaveFormatExtensible);
// Kernel counts are signed 32-bit, so no block may reach 2^31 bytes.
constexpr uint64_t kMaxBlockSize = 0x7FFFFFFF;

// Output longer than 63 characters is cut off by snprintf.
std::string Formatted(const char* AFormat, uint32_t AValue) {
  char text[64];
  std::snprintf(text, sizeof text, AFormat, AValue);
  return text;
}

// Header plus ASize frames of AFrameBytes, or ERangeError when the block would be too large.
uint32_t BlockSize(uint64_t ASize, uint64_t AFrameBytes) {
  // Both factors fit in 32 bits, so the product cannot wrap in 64. For example, 1000 frames of 4
  // bytes give 4000 plus the header.
  const uint64_t size = ASize * AFrameBytes + kHeaderSize;
  if (size > kMaxBlockSize)
    throw ERangeError("Audio format out of range: a block of " + std::to_string(size) + " bytes");
  return uint32_t(size);
}

int32_t ReadAtWidth(const uint8_t* p, uint32_t AWidth) {
  switch (AWidth) {
    case 1:
      return int8_t(*p);
    case 2: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case 3:
      return ReadSample24(p);
    case 4: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    default:
      return 0;
  }
}

// Samples of one channel converted from one container width to another (bytes 1..4 each), as a column
// of ACount frames. Equal widths copy the bytes; the 8-bit conversions to and from 16 and 32 bits map
// the full unsigned range onto the full signed range.
void CopyChannel(const uint8_t* ASrc, int32_t ASrcStep, uint32_t ASrcWidth, uint8_t* ADst, int32_t ADstStep,
                 uint32_t ADstWidth, int32_t ACount) {
  // Every helper below gets a region one sample wide and ACount tall, and walks the column with
  // each side's own step.
  const TALRegion column{1, ACount};
  auto perSample = [&](auto convert) {
    for (int64_t k = 0; k < ACount; ++k) convert(ASrc + k * ASrcStep, ADst + k * ADstStep);
  };
  if (ASrcWidth == ADstWidth) {
    if (ASrcWidth == 3) {
      Copy24(ASrc, ASrcStep, ADst, ADstStep, column);
    } else {
      perSample([ASrcWidth](const uint8_t* s, uint8_t* d) { std::memcpy(d, s, ASrcWidth); });
    }
    return;
  }
  // Typed views of the same pointers, for the helpers that take 16- or 32-bit sample pointers.
  const auto* s16 = reinterpret_cast<const int16_t*>(ASrc);
  const auto* s32 = reinterpret_cast<const int32_t*>(ASrc);
  auto* d16 = reinterpret_cast<int16_t*>(ADst);
  auto* d32 = reinterpret_cast<int32_t*>(ADst);
  // The key packs source width as tens and target width as ones, so 2 bytes to 4 bytes is case 24.
  // Each of the twelve unequal pairs of 1..4 has a case; any other unequal width matches none and
  // leaves the target untouched.
  switch (ASrcWidth * 10 + ADstWidth) {
    // Unsigned 8-bit to signed 16: 0 gives -32768, 128 gives 128, and 255 gives 255 × 257 − 32768
    // = 32767.
    case 12:
      perSample([](const uint8_t* s, uint8_t* d) {
        const int16_t v = int16_t(int32_t(*s) * 257 - 32768);
        std::memcpy(d, &v, 2);
      });
      break;
    // Likewise to 32 bits: 255 × 16843009 is 2^32 − 1, so 255 maps to 2^31 − 1 and 0 to −2^31.
    case 14:
      perSample([](const uint8_t* s, uint8_t* d) {
        const int32_t v = int32_t(int64_t(*s) * 16843009 - 2147483648LL);
        std::memcpy(d, &v, 4);
      });
      break;
    // Adding 128 rounds to the nearest: −32768 gives 0, and 32767 gives (65535 + 128) / 257 = 255.
    case 21:
      // (v + 32768) × 255 / 65535 is (v + 32768) / 257; 257 is odd, so no result lies half-way.
      perSample([](const uint8_t* s, uint8_t* d) {
        *d = uint8_t((uint32_t(ReadAtWidth(s, 2) + 32768) + 128) / 257);
      });
      break;
    // Adding 8421504 rounds likewise: 2^31 − 1 gives 255 and −2^31 gives 0.
    case 41:
      // (v + 2^31) × 255 / (2^32 − 1) is (v + 2^31) / 16843009, again odd.
      perSample([](const uint8_t* s, uint8_t* d) {
        *d = uint8_t((uint64_t(int64_t(ReadAtWidth(s, 4)) + 2147483648LL) + 8421504) / 16843009);
      });
      break;
    // Every pair involving 24-bit samples, and 16 to and from 32, is handed to the helpers.
    case 13:
      Convert8To24(ASrc, ASrcStep, ADst, ADstStep, column);
      break;
    case 23:
      Convert16To24(s16, ASrcStep, ADst, ADstStep, column);
      break;
    case 24:
      Convert16To32(s16, ASrcStep, d32, ADstStep, column);
      break;
    case 31:
      Convert24To8(ASrc, ASrcStep, ADst, ADstStep, column);
      break;
    case 32:
      Convert24To16(ASrc, ASrcStep, d16, ADstStep, column);
      break;
    case 34:
      Convert24To32(ASrc, ASrcStep, d32, ADstStep, column);
      break;
    case 42:
      Convert32To16(s32, ASrcStep, d16, ADstStep, column);
      break;
    case 43:
      Convert32To24(s32, ASrcStep, ADst, ADstStep, column);
      break;
  }
}

}  // namespace

// Creation.

TALAudioBuffer::TALAudioBuffer(TPrivate) {}

// Drops this buffer's reference, telling the store whether it was an owning one.
TALAudioBuffer::~TALAudioBuffer() {
  if (FDataContainer != nullptr) FDataContainer->RemoveReff(FOwnsData);
}

// Keeps only the lowest set bits of the mask, one per channel; a zero mask takes the default for
// the channel count. Example: mask 0b1011 with 2 channels counts bits 0 and 1, finds left at 0 on
// bit 2, and returns 0b11. If the AChannels-th set bit is not found below bit 16, the mask comes
// back whole.
uint32_t TALAudioBuffer::TrimMask(uint32_t ASpeakerMask, uint32_t AChannels) {
  if (ASpeakerMask == 0) return DefaultChannelMask(AChannels);
  uint32_t left = AChannels;
  for (uint32_t bit = 0; bit <= 16; ++bit) {
    if (left == 0) return ASpeakerMask & ((uint32_t(1) << bit) - 1);
    if (ASpeakerMask & (uint32_t(1) << bit)) --left;
  }
  return ASpeakerMask;
}

// Channels, container bits and frame bytes must each fit the header's 16-bit fields, else
// ERangeError. Frame bytes are the container's whole bytes times the channels, and BlockSize then
// checks the total block.
void TALAudioBuffer::BuildStore(uint32_t ARate, uint32_t ABitsPerSample, uint32_t AChannels, uint32_t ASize,
                                uint32_t AMask, bool AUncleared) {
  const uint64_t container = ContainerBits(ABitsPerSample);
  const uint64_t frameBytes = container / 8 * AChannels;
  if (AChannels > 0xFFFF || container > 0xFFFF || frameBytes > 0xFFFF) {
    throw ERangeError("Audio format out of range: " + std::to_string(AChannels) + " channels of " +
                      std::to_string(ABitsPerSample) + " bits");
  }
  const uint32_t blockSize = BlockSize(ASize, frameBytes);
  TALSmartAudioBuffer* store =
      AUncleared ? TALSmartAudioBuffer::CreateUncleared(blockSize) : TALSmartAudioBuffer::Create(blockSize);
  const TALWaveFormatExtensible header =
      MakeExtensiblePcm(ARate, uint16_t(container), uint16_t(ABitsPerSample), uint16_t(AChannels), AMask);
  // The header goes into the store's first bytes; UpdateFromData, reached through TakeStore, reads
  // the format back from there.
  std::memcpy(store->GetData(), &header, kHeaderSize);
  TakeStore(store, blockSize);
}

// The new store gains its reference before the old one loses its own, so taking the store already
// held never lets its count reach zero in between.
void TALAudioBuffer::TakeStore(TALSmartAudioBuffer* AStore, uint32_t AByteSize, uint32_t AViewOffset,
                               bool ARange) {
  AStore->AddReff(FOwnsData);
  TALSmartAudioBuffer* old = FDataContainer;
  FDataContainer = AStore;
  FByteSize = AByteSize;
  FViewOffset = AViewOffset;
  FRange = ARange;
  if (old != nullptr) old->RemoveReff(FOwnsData);
  UpdateFromData();
}

// Everything cached here comes from the header at the start of the store. FDataPtr adds
// FViewOffset, which places a range's first frame inside a shared store. Every change of store
// ends here, and FChangeNotify is told.
void TALAudioBuffer::UpdateFromData() {
  FWaveFormat = reinterpret_cast<PALWaveFormatExtensible>(FDataContainer->GetData());
  FChannels = FWaveFormat->Format.nChannels;
  FSampleBitWidth = FWaveFormat->Format.wBitsPerSample;
  FDataStep = FWaveFormat->Format.nBlockAlign;
  FChannelMask = TALSpeakers(FWaveFormat->dwChannelMask);
  FBitsPerSample = FWaveFormat->Samples.wValidBitsPerSample;
  FDataOffset = FWaveFormat->Format.cbSize + 18u;
  FDataPtr = FDataContainer->GetData() + FDataOffset + FViewOffset;
  if (FChangeNotify) FChangeNotify(*this);
}

// 11025 Hz, 8 bits, one channel and no frames.
std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateObject() {
  return CreateSizeObject(11025, 8, 1, 0);
}
IALAudioBufferPtr TALAudioBuffer::Create() {
  return CreateObject();
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateSizeObject(uint32_t ARate, uint32_t ABitsPerSample,
                                                                 uint32_t AChannels, uint32_t ASize) {
  // Every factory builds through make_shared with TPrivate, the tag the constructor asks for.
  auto buffer = std::make_shared<TALAudioBuffer>(TPrivate());
  buffer->BuildStore(ARate, ABitsPerSample, AChannels, ASize, DefaultChannelMask(AChannels));
  return buffer;
}
IALAudioBufferPtr TALAudioBuffer::CreateSize(uint32_t ARate, uint32_t ABitsPerSample, uint32_t AChannels,
                                             uint32_t ASize) {
  return CreateSizeObject(ARate, ABitsPerSample, AChannels, ASize);
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateSizeExObject(uint32_t ARate, uint32_t ABitsPerSample,
                                                                   uint32_t AChannels, uint32_t ASize,
                                                                   uint32_t ASpeakerMask) {
  auto buffer = std::make_shared<TALAudioBuffer>(TPrivate());
  // Unlike CreateSizeObject, the given mask is trimmed to the channel count.
  buffer->BuildStore(ARate, ABitsPerSample, AChannels, ASize, TrimMask(ASpeakerMask, AChannels));
  return buffer;
}
IALAudioBufferPtr TALAudioBuffer::CreateSizeEx(uint32_t ARate, uint32_t ABitsPerSample, uint32_t AChannels,
                                               uint32_t ASize, uint32_t ASpeakerMask) {
  return CreateSizeExObject(ARate, ABitsPerSample, AChannels, ASize, ASpeakerMask);
}

IALAudioBufferPtr TALAudioBuffer::CreateSizeExForOverwrite(uint32_t ARate, uint32_t ABitsPerSample,
                                                           uint32_t AChannels, uint32_t ASize,
                                                           uint32_t ASpeakerMask) {
  auto buffer = std::make_shared<TALAudioBuffer>(TPrivate());
  // The final true builds the store uncleared, so the caller is to write every frame.
  buffer->BuildStore(ARate, ABitsPerSample, AChannels, ASize, TrimMask(ASpeakerMask, AChannels), true);
  return buffer;
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateDataExObject(const void* AData, uint32_t ARate,
                                                                   uint32_t ABitsPerSample,
                                                                   uint32_t AChannels, uint32_t ASize,
                                                                   uint32_t ASpeakerMask) {
  Assert(AData != nullptr, "Assertion failure");
  auto buffer = std::make_shared<TALAudioBuffer>(TPrivate());
  // Here the mask goes into the header as given, without TrimMask.
  buffer->BuildStore(ARate, ABitsPerSample, AChannels, ASize, ASpeakerMask);
  // GetByteSize is ASize times the frame bytes, so AData must hold that many bytes.
  std::memcpy(buffer->FDataPtr, AData, buffer->GetByteSize());
  return buffer;
}
IALAudioBufferPtr TALAudioBuffer::CreateDataEx(const void* AData, uint32_t ARate, uint32_t ABitsPerSample,
                                               uint32_t AChannels, uint32_t ASize, uint32_t ASpeakerMask) {
  return CreateDataExObject(AData, ARate, ABitsPerSample, AChannels, ASize, ASpeakerMask);
}
std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateDataObject(const void* AData, uint32_t ARate,
                                                                 uint32_t ABitsPerSample, uint32_t AChannels,
                                                                 uint32_t ASize) {
  return CreateDataExObject(AData, ARate, ABitsPerSample, AChannels, ASize, DefaultChannelMask(AChannels));
}
IALAudioBufferPtr TALAudioBuffer::CreateData(const void* AData, uint32_t ARate, uint32_t ABitsPerSample,
                                             uint32_t AChannels, uint32_t ASize) {
  return CreateDataObject(AData, ARate, ABitsPerSample, AChannels, ASize);
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateFloatDataExObject(const float* AData, uint32_t ARate,
                                                                        uint32_t AChannels, uint32_t AStride,
                                                                        uint32_t ASize,
                                                                        uint32_t ASpeakerMask) {
  Assert(AData != nullptr, "Assertion failure");
  // Always a 32-bit buffer; the float values are converted into it.
  auto buffer = CreateSizeExObject(ARate, 32, AChannels, ASize, ASpeakerMask);
  auto* dst = reinterpret_cast<int32_t*>(buffer->FDataPtr);
  const auto step = int32_t(buffer->FDataStep);
  // A stride of exactly one frame of floats marks interleaved data.
  if (uint64_t(AStride) == uint64_t(AChannels) * 4) {
    // Interleaved: every value in order. The block-size limit keeps the count within 32 bits.
    ConvertFloatTo32(AData, 4, dst, 4, TALRegion{1, int32_t(uint64_t(AChannels) * ASize)}, TALRoundMode::Near,
                     -31);
    return buffer;
  }
  // Planar chunks: per channel AStride bytes of consecutive values, the channels' blocks one after
  // the other. A stride below one value would fill nothing and never finish; it converts nothing.
  const uint32_t perChunk = AStride / 4;
  if (perChunk == 0) return buffer;
  const auto* chunk = reinterpret_cast<const uint8_t*>(AData);
  int64_t left = ASize;
  uint32_t frame = 0;
  // Example: ASize 10, AStride 16 (4 values), 2 channels. The first pass fills frames 0..3 of both
  // channels, moves chunk on 32 bytes and leaves 6. The second fills 4..7 and leaves 2, and the
  // third fills 8..9 and ends the loop.
  while (left > 0) {
    const uint32_t n = uint32_t(left < int64_t(perChunk) ? left : perChunk);
    for (uint32_t c = 0; c < AChannels; ++c) {
      // Each channel's values are read consecutively and written one frame step apart into that
      // channel's 4-byte slot.
      ConvertFloatTo32(reinterpret_cast<const float*>(chunk + uint64_t(c) * AStride), 4,
                       reinterpret_cast<int32_t*>(buffer->FDataPtr + uint64_t(frame) * step + c * 4u), step,
                       TALRegion{1, int32_t(n)}, TALRoundMode::Near, -31);
    }
    chunk += uint64_t(AChannels) * AStride;
    frame += n;
    left -= (int64_t(AStride) + 3) / 4;
  }
  return buffer;
}
IALAudioBufferPtr TALAudioBuffer::CreateFloatDataEx(const float* AData, uint32_t ARate, uint32_t AChannels,
                                                    uint32_t AStride, uint32_t ASize, uint32_t ASpeakerMask) {
  return CreateFloatDataExObject(AData, ARate, AChannels, AStride, ASize, ASpeakerMask);
}
std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateFloatDataObject(const float* AData, uint32_t ARate,
                                                                      uint32_t AChannels, uint32_t AStride,
                                                                      uint32_t ASize) {
  return CreateFloatDataExObject(AData, ARate, AChannels, AStride, ASize, DefaultChannelMask(AChannels));
}
IALAudioBufferPtr TALAudioBuffer::CreateFloatData(const float* AData, uint32_t ARate, uint32_t AChannels,
                                                  uint32_t AStride, uint32_t ASize) {
  return CreateFloatDataObject(AData, ARate, AChannels, AStride, ASize);
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateWaveFormatObject(
    const TALWaveFormatExtensible* AWaveFormat, uint32_t ASize) {
  Assert(AWaveFormat != nullptr, "Assertion failure");
  // The valid bits, not the container width, are what the new buffer is built from.
  return CreateSizeExObject(AWaveFormat->Format.nSamplesPerSec, AWaveFormat->Samples.wValidBitsPerSample,
                            AWaveFormat->Format.nChannels, ASize, AWaveFormat->dwChannelMask);
}
IALAudioBufferPtr TALAudioBuffer::CreateWaveFormat(const TALWaveFormatExtensible* AWaveFormat,
                                                   uint32_t ASize) {
  return CreateWaveFormatObject(AWaveFormat, ASize);
}

// No bytes are copied: the new buffer takes another reference to the same store, view and range,
// so both share the frames until one of them writes.
std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateExObject(const TALAudioBuffer& AOther) {
  auto buffer = std::make_shared<TALAudioBuffer>(TPrivate());
  buffer->FSequenceStamp = AOther.FSequenceStamp;
  buffer->TakeStore(AOther.FDataContainer, AOther.FByteSize, AOther.FViewOffset, AOther.FRange);
  return buffer;
}
IALAudioBufferPtr TALAudioBuffer::CreateEx(const TALAudioBuffer& AOther) {
  return CreateExObject(AOther);
}

// Example: AOffset 10, ACount 5, 4-byte frames. The view starts 40 bytes further into the same
// store and FByteSize covers the header plus 20 bytes, so GetSize gives 5.
IALAudioBufferPtr TALAudioBuffer::CreateRange(const IALAudioBufferPtr& AOther, uint32_t AOffset,
                                              uint32_t ACount) {
  const TALAudioBuffer& other = AudioBufferOf(AOther.get());
  const uint32_t size = other.GetSize();
  Assert(AOffset <= size && ACount <= size - AOffset, "Assertion failure");
  auto buffer = std::make_shared<TALAudioBuffer>(TPrivate());
  buffer->FSequenceStamp = other.FSequenceStamp;
  buffer->TakeStore(other.FDataContainer, other.FDataOffset + ACount * other.FDataStep,
                    other.FViewOffset + AOffset * other.FDataStep, true);
  return buffer;
}

const TALAudioBuffer& TALAudioBuffer::AudioBufferOf(const ISLData* AData) {
  // The class is final: its exact type decides, without a dynamic_cast for every block that arrives.
  Assert(AData != nullptr && typeid(*AData) == typeid(TALAudioBuffer), "Assertion failure");
  return static_cast<const TALAudioBuffer&>(*AData);
}

std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateUniversalObject(const ISLDataPtr& AOther) {
  return CreateExObject(AudioBufferOf(AOther.get()));
}
IALAudioBufferPtr TALAudioBuffer::CreateUniversal(const ISLDataPtr& AOther) {
  return CreateUniversalObject(AOther);
}

// Shares the store as CreateEx does; a separate store comes only at the first write.
std::shared_ptr<TALAudioBuffer> TALAudioBuffer::CreateCopyObject(const IALAudioBufferPtr& AOther) {
  Assert(AOther != nullptr, "Assertion failure");
  return CreateUniversalObject(AOther);
}
IALAudioBufferPtr TALAudioBuffer::CreateCopy(const IALAudioBufferPtr& AOther) {
  return CreateCopyObject(AOther);
}

ISLDataPtr TALAudioBuffer::MakeCopy() const {
  return CreateExObject(*this);
}

void TALAudioBuffer::Assign(const ISLDataPtr& AOther) {
  const TALAudioBuffer& other = AudioBufferOf(AOther.get());
  // Assigning a buffer to itself changes nothing; otherwise this buffer drops its store for the
  // other's.
  if (&other == this) return;
  FSequenceStamp = other.FSequenceStamp;
  TakeStore(other.FDataContainer, other.FByteSize, other.FViewOffset, other.FRange);
}

// Sizes and copy-on-write.

uint32_t TALAudioBuffer::GetByteSize() const {
  // FByteSize counts the header too, so the frames' bytes are what follows FDataOffset.
  return FByteSize - FDataOffset;
}

uint32_t TALAudioBuffer::GetSize() const {
  const uint32_t bytes = GetByteSize();
  // A zero frame step counts as no frames, and a trailing partial frame is not counted.
  return FDataStep == 0 ? 0 : bytes / FDataStep;
}

bool TALAudioBuffer::Unique() const {
  return FDataContainer->SingleOwner();
}

// Only for a shared store. A whole store is cloned, while a range is copied into a new store
// holding just the header and its own frames.
void TALAudioBuffer::MakeUnique(bool APreserveData) {
  if (FDataContainer->SingleOwner()) return;
  // A range takes just its own frames along, not the whole store.
  TakeStore(FRange ? RangeStore(FByteSize, APreserveData) : FDataContainer->Clone(APreserveData), FByteSize);
}

// The header is copied from this buffer's cached format. With APreserveData the frames come from
// FDataPtr up to the smaller of the old and new sizes, so a grown store keeps the old frames first
// and a shrunk one its first frames.
TALSmartAudioBuffer* TALAudioBuffer::RangeStore(uint32_t AByteSize, bool APreserveData) const {
  TALSmartAudioBuffer* store = TALSmartAudioBuffer::Create(AByteSize);
  std::memcpy(store->GetData(), FWaveFormat, FDataOffset);
  if (APreserveData) {
    const uint32_t bytes = std::min(AByteSize, FByteSize) - FDataOffset;
    if (bytes > 0) std::memcpy(store->GetData() + FDataOffset, FDataPtr, bytes);
  }
  return store;
}

void TALAudioBuffer::RemoveOwnerShip() {
  // Gives up ownership once; later calls do nothing.
  if (!FOwnsData) return;
  FOwnsData = false;
  FDataContainer->RemoveOwnerShip();
}

uint8_t* TALAudioBuffer::GetWritePointer() {
  // The frames are not asked to be kept, so a caller holding a shared buffer must write everything
  // it later reads.
  MakeUnique(false);
  return FDataPtr;
}

uint8_t* TALAudioBuffer::GetModifyPointer() {
  MakeUnique(true);
  return FDataPtr;
}

// Single samples.

void TALAudioBuffer::CheckChannel(uint32_t AChannel) const {
  if (AChannel >= FChannels) throw ERangeError(Formatted("Channel out of range = %u", AChannel));
}

// The byte width follows the valid bits first: up to 8 reads one byte, up to 16 reads two, and
// above that the 24- or 32-bit container decides. For example, 20 valid bits in a 24-bit container
// read 3 bytes; other containers read as 0.
int32_t TALAudioBuffer::GetSample(uint32_t AIndex, uint32_t AChannel) const {
  CheckChannel(AChannel);
  if (AIndex >= GetSize()) throw ERangeError(Formatted("Index out of range = %u", AIndex));
  const uint8_t* frame = FDataPtr + uint64_t(AIndex) * FDataStep;
  if (FBitsPerSample <= 8) return ReadAtWidth(frame + AChannel, 1);
  if (FBitsPerSample <= 16) return ReadAtWidth(frame + AChannel * 2u, 2);
  switch (FSampleBitWidth) {
    case 24:
      return ReadAtWidth(frame + AChannel * 3u, 3);
    case 32:
      return ReadAtWidth(frame + AChannel * 4u, 4);
    default:
      return 0;
  }
}

void TALAudioBuffer::SetSample(uint32_t AIndex, uint32_t AChannel, int32_t AValue) {
  // The store is made unique before the checks, so a call that throws for a bad index may still
  // have copied it.
  MakeUnique(true);
  CheckChannel(AChannel);
  if (AIndex >= GetSize()) throw ERangeError(Formatted("Index out of range = %u", AIndex));
  uint8_t* frame = FDataPtr + uint64_t(AIndex) * FDataStep;
  uint32_t width = 0;
  if (FBitsPerSample <= 8) {
    width = 1;
  } else if (FBitsPerSample <= 16) {
    width = 2;
  } else if (FSampleBitWidth == 24 || FSampleBitWidth == 32) {
    width = FSampleBitWidth / 8;
  }
  // Little-endian: the low bytes of the value are its first bytes. Other containers are not written,
  // as GetSample reads them as 0.
  if (width > 0) std::memcpy(frame + AChannel * width, &AValue, width);
}

bool TALAudioBuffer::ChannelSamplesEqual(uint32_t AChannel, int32_t AValue) const {
  // One GetSample call per frame, each rechecking channel and index. An empty buffer answers true
  // without checking the channel.
  const uint32_t size = GetSize();
  for (uint32_t i = 0; i < size; ++i) {
    if (GetSample(i, AChannel) != AValue) return false;
  }
  return true;
}

bool TALAudioBuffer::AllSamplesEqual(int32_t AValue) const {
  // With no channels the answer is true.
  for (uint32_t c = 0; c < FChannels; ++c) {
    if (!ChannelSamplesEqual(c, AValue)) return false;
  }
  return true;
}

// Copying between buffers.

void TALAudioBuffer::CopyTo(uint32_t AOffset, const IALAudioBufferPtr& ATarget, uint32_t ATargetOffset,
                            uint32_t ACount) const {
  // The target must be a TALAudioBuffer; the source is this object.
  auto* targetObject = dynamic_cast<TALAudioBuffer*>(ATarget.get());
  Assert(targetObject != nullptr, "Assertion failure");
  TALAudioBuffer& target = *targetObject;
  // Frames beyond either end are left out, so no caller can make this read or write outside a block.
  const uint32_t size = GetSize(), targetSize = target.GetSize();
  uint32_t count = ACount;
  // Example: 100 frames, AOffset 90 and ACount 20 give 10; into a target of 5 frames at offset 0
  // that becomes 5.
  count = AOffset >= size ? 0 : (count < size - AOffset ? count : size - AOffset);
  count = ATargetOffset >= targetSize
              ? 0
              : (count < targetSize - ATargetOffset ? count : targetSize - ATargetOffset);

  struct TPair {
    uint32_t Source, Target;
  };
  TPair pairs[kALSpeakerCount];
  uint32_t unfed[kALSpeakerCount];
  uint32_t pairCount = 0, unfedCount = 0;
  uint32_t source = 0, destination = 0;
  const uint32_t mask = FChannelMask.Mask, targetMask = target.FChannelMask.Mask;
  // Speaker bits are walked in order; source and destination count each side's set bits so far,
  // giving a speaker's channel index. Example: source bits 0,1 and target bits 0,1,2 pair channels
  // 0→0 and 1→1 and leave target channel 2 unfed.
  for (uint32_t bit = 0; bit < uint32_t(kALSpeakerCount); ++bit) {
    const bool here = (mask >> bit) & 1u, there = (targetMask >> bit) & 1u;
    if (here && there) {
      // A mask with more bits than channels names channels the buffer lacks; those are skipped.
      if (source < FChannels && destination < target.FChannels) pairs[pairCount++] = {source, destination};
      // The walk stops once the pairs cover every channel of both sides.
      if (pairCount >= FChannels && pairCount >= target.FChannels) break;
    } else if (there && destination < target.FChannels) {
      unfed[unfedCount++] = destination;
    }
    if (here) ++source;
    if (there) ++destination;
  }
  // Returning before GetModifyPointer means that nothing to do never copies a shared target.
  if (count == 0 || (pairCount == 0 && unfedCount == 0)) return;

  uint8_t* targetFrames = target.GetModifyPointer() + uint64_t(ATargetOffset) * target.FDataStep;
  const uint8_t* sourceFrames = FDataPtr + uint64_t(AOffset) * FDataStep;
  const uint32_t targetWidth = target.FSampleBitWidth / 8, sourceWidth = FSampleBitWidth / 8;
  const auto column = TALRegion{1, int32_t(count)};
  // Target channels with no source speaker are filled over the copied frames: 1-byte samples with
  // 127, 3-byte ones through FillChannel24 with 0, and other widths with zero bytes.
  for (uint32_t i = 0; i < unfedCount; ++i) {
    // A channel's byte offset in a frame is the step times its index over the channel count. For
    // example, channel 1 of a 6-byte stereo frame starts at byte 3.
    uint8_t* start = targetFrames + target.FDataStep * unfed[i] / target.FChannels;
    const auto step = int32_t(target.FDataStep);
    switch (targetWidth) {
      case 1:
        SetSamples8(127, start, step, column);
        break;
      case 3:
        FillChannel24(0, start, step, column);
        break;
      default:
        for (uint32_t k = 0; k < count; ++k) std::memset(start + uint64_t(k) * step, 0, targetWidth);
        break;
    }
  }
  const bool convertible = sourceWidth >= 1 && sourceWidth <= 4 && targetWidth >= 1 && targetWidth <= 4;
  for (uint32_t i = 0; i < pairCount; ++i) {
    const uint8_t* from = sourceFrames + FDataStep * pairs[i].Source / FChannels;
    uint8_t* to = targetFrames + target.FDataStep * pairs[i].Target / target.FChannels;
    // Pairs with a width outside 1..4 on either side are skipped unless both widths are equal.
    if (sourceWidth == targetWidth || convertible) {
      CopyChannel(from, int32_t(FDataStep), sourceWidth, to, int32_t(target.FDataStep), targetWidth,
                  int32_t(count));
    }
  }
}

// Size changes.

void TALAudioBuffer::Resize(uint32_t ASize, bool APreserveData) {
  // A zero size leaves the buffer as it is, and BlockSize throws for a block too large.
  if (ASize == 0) return;
  const uint32_t byteSize = BlockSize(ASize, FDataStep);
  // A range grows into a store of its own: the frames beside it in its store are not its to uncover.
  if (ASize > GetSize() &&
      (FRange || !FDataContainer->SingleOwner() || FDataContainer->GetSize() < byteSize)) {
    TALSmartAudioBuffer* store;
    if (FRange) {
      store = RangeStore(byteSize, APreserveData);
    } else {
      store = TALSmartAudioBuffer::Create(byteSize);
      if (APreserveData) {
        // CopyFrom brings the header and the old frames over; without APreserveData only the
        // header is written.
        store->CopyFrom(*FDataContainer);
      } else {
        std::memcpy(store->GetData(), FWaveFormat, kHeaderSize);
      }
    }
    TakeStore(store, byteSize);
    return;
  }
  // Shrinking, or growing inside an unshared store that is large enough, just moves the end.
  FByteSize = byteSize;
  UpdateFromData();
}

// Persisted form.

void TALAudioBuffer::WriteFormat(TALPersistedForm& AForm) const {
  // These are the keys ReadFormat reads back.
  AForm.WriteInteger("Size", GetSize());
  AForm.WriteInteger("Channels", FChannels);
  AForm.WriteInteger("BitsPerSample", FBitsPerSample);
  AForm.WriteInteger("SampleRate", GetSampleRate());
  AForm.WriteSpeakers("ChannelMask", FChannelMask);
}

// Answers false, leaving the buffer unchanged, when a key is missing; a value outside 0..2^32−1
// throws EConvertError. A format equal to the current one keeps the frames, and any other builds a
// new store through BuildStore with the trimmed mask.
bool TALAudioBuffer::ReadFormat(const TALPersistedForm& AForm) {
  int64_t values[4];
  const char* names[4] = {"Size", "Channels", "BitsPerSample", "SampleRate"};
  for (int i = 0; i < 4; ++i) {
    if (!AForm.ReadInteger(names[i], values[i])) return false;
    if (values[i] < 0 || values[i] > 0xFFFFFFFF) {
      throw EConvertError(std::string("Invalid value for ") + names[i] + ": '" + std::to_string(values[i]) +
                          "'");
    }
  }
  TALSpeakers mask;
  if (!AForm.ReadSpeakers("ChannelMask", mask)) return false;
  const auto size = uint32_t(values[0]), channels = uint32_t(values[1]), bits = uint32_t(values[2]),
             rate = uint32_t(values[3]);
  if (size == GetSize() && channels == FChannels && bits == FBitsPerSample && rate == GetSampleRate() &&
      mask == FChannelMask) {
    return true;
  }
  BuildStore(rate, bits, channels, size, TrimMask(mask.Mask, channels));
  return true;
}

void TALAudioBuffer::WritePersisted(TALPersistedForm& AForm) const {
  WriteFormat(AForm);
  // The stamp goes through int64_t, and ReadPersisted casts it back.
  AForm.WriteInteger("SequenceStamp", int64_t(FSequenceStamp));
  AForm.WriteBytes("Data", FDataPtr, GetByteSize());
}

void TALAudioBuffer::ReadPersisted(const TALPersistedForm& AForm) {
  // ReadFormat's answer is not checked, so with a format key missing the data is still read into
  // the current format.
  ReadFormat(AForm);
  int64_t stamp = 0;
  if (AForm.ReadInteger("SequenceStamp", stamp)) FSequenceStamp = uint64_t(stamp);
  std::vector<uint8_t> data;
  if (!AForm.ReadBytes("Data", data)) return;
  // At most GetByteSize bytes are copied; with fewer, the frames beyond them keep what they held.
  const uint32_t bytes = data.size() < GetByteSize() ? uint32_t(data.size()) : GetByteSize();
  if (bytes > 0) std::memcpy(GetModifyPointer(), data.data(), bytes);
}

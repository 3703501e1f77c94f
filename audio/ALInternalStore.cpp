#include "audio/ALInternalStore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/ALAudioFormat.h"

namespace {
// The format header that every block starts with; the samples follow it.
constexpr size_t kHeaderSize = sizeof(TALWaveFormatExtensible);
// The block starts after the store object, placed so that the samples behind the header start 16-byte
// aligned (the allocation is): the mixing kernels load 16 bytes at a time, and a load that crosses a
// cache line costs extra.
constexpr size_t kBlockOffset = (sizeof(TALSmartAudioBuffer) + kHeaderSize + 15) / 16 * 16 - kHeaderSize;
}  // namespace

TALSmartAudioBuffer* TALSmartAudioBuffer::Create(uint32_t ASize) {
  // calloc: the samples of a new buffer are silence-by-zero without a separate clearing pass.
  void* memory = std::calloc(1, kBlockOffset + size_t(ASize));
  if (memory == nullptr) throw std::bad_alloc();
  return new (memory) TALSmartAudioBuffer(static_cast<uint8_t*>(memory) + kBlockOffset, ASize);
}

TALSmartAudioBuffer* TALSmartAudioBuffer::CreateUncleared(uint32_t ASize) {
  void* memory = std::malloc(kBlockOffset + size_t(ASize));
  if (memory == nullptr) throw std::bad_alloc();
  return new (memory) TALSmartAudioBuffer(static_cast<uint8_t*>(memory) + kBlockOffset, ASize);
}

TALSmartAudioBuffer* TALSmartAudioBuffer::CreateData(const void* AData, uint32_t ASize) {
  TALSmartAudioBuffer* store = Create(ASize);
  if (AData != nullptr && ASize > 0) std::memcpy(store->FDataPtr, AData, ASize);
  return store;
}

TALSmartAudioBuffer* TALSmartAudioBuffer::CreateEx(const TALSmartAudioBuffer& AOther, bool APreserve) {
  TALSmartAudioBuffer* store = Create(AOther.FSize);
  // The block is read unguarded: a store that is being cloned has two owners, so nobody writes it.
  const uint32_t bytes = APreserve ? AOther.FSize : std::min<uint32_t>(AOther.FSize, kHeaderSize);
  if (bytes > 0) std::memcpy(store->FDataPtr, AOther.FDataPtr, bytes);
  return store;
}

void TALSmartAudioBuffer::AddReff(bool AOwner) {
  // The view that adds itself holds the store already (or made it), so it cannot go meanwhile.
  FCounts.fetch_add(kTransport + (AOwner ? kOwner : 0), std::memory_order_relaxed);
}

void TALSmartAudioBuffer::RemoveReff(bool AOwner) {
  // Release: a view's writes to the block happen before another view sees it as the single owner, and
  // before the last one frees it.
  const uint64_t before = FCounts.fetch_sub(kTransport + (AOwner ? kOwner : 0), std::memory_order_acq_rel);
  if ((before & kTransportMask) == kTransport) Destroy();
}

void TALSmartAudioBuffer::RemoveOwnerShip() {
  FCounts.fetch_sub(kOwner, std::memory_order_acq_rel);
}

bool TALSmartAudioBuffer::SingleOwner() const {
  // Acquire: pairs with the release of an owner that let go, whose writes the caller may now overwrite.
  return FCounts.load(std::memory_order_acquire) / kOwner < 2;
}

void TALSmartAudioBuffer::CopyFrom(const TALSmartAudioBuffer& AOther) {
  const uint32_t bytes = FSize < AOther.FSize ? FSize : AOther.FSize;
  if (bytes > 0) std::memmove(FDataPtr, AOther.FDataPtr, bytes);
}

void TALSmartAudioBuffer::Destroy() {
  this->~TALSmartAudioBuffer();
  std::free(this);
}

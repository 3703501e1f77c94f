#include "audio/ALInternalStore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/ALAudioFormat.h"

namespace {
// The format header that every block starts with; the samples follow it.
constexpr size_t kHeaderSize = sizeof(TALWaveFormatExtensible);
// The samples behind the header start on a cache line. The file reads copy into them, and the
// kernel's copy runs 10 to 20 % slower into memory that starts 16 bytes off a line (reads of 32 to
// 256 KiB); the mixing kernels load and store 32 bytes at a time, half of which would cross a line. The
// store object and its block are one allocation, which the allocator aligns to 16 bytes only: it takes
// up to a line more, and the block starts where the samples come out aligned.
constexpr size_t kLine = 64;
constexpr size_t kExtra = sizeof(TALSmartAudioBuffer) + kLine - 1;

// The block in an allocation of kExtra + size bytes at AMemory, behind the store object.
uint8_t* BlockIn(void* AMemory) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(AMemory) + sizeof(TALSmartAudioBuffer) + kHeaderSize;
  return reinterpret_cast<uint8_t*>((first + kLine - 1) / kLine * kLine - kHeaderSize);
}
}  // namespace

TALSmartAudioBuffer* TALSmartAudioBuffer::Create(uint32_t ASize) {
  // calloc: the samples of a new buffer are silence-by-zero without a separate clearing pass.
  void* memory = std::calloc(1, kExtra + size_t(ASize));
  if (memory == nullptr) throw std::bad_alloc();
  return new (memory) TALSmartAudioBuffer(BlockIn(memory), ASize);
}

TALSmartAudioBuffer* TALSmartAudioBuffer::CreateUncleared(uint32_t ASize) {
  void* memory = std::malloc(kExtra + size_t(ASize));
  if (memory == nullptr) throw std::bad_alloc();
  return new (memory) TALSmartAudioBuffer(BlockIn(memory), ASize);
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

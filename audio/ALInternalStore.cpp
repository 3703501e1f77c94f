#include "audio/ALInternalStore.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
// The block starts after the store object, 16-byte aligned so that every sample width is aligned.
constexpr size_t kBlockOffset = (sizeof(TALSmartAudioBuffer) + 15) / 16 * 16;
}  // namespace

TALSmartAudioBuffer* TALSmartAudioBuffer::Create(uint32_t ASize) {
  // calloc: the samples of a new buffer are silence-by-zero without a separate clearing pass.
  void* memory = std::calloc(1, kBlockOffset + size_t(ASize));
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
  // The block is read without the lock: a store that is being cloned has two owners, so nobody writes it.
  const uint32_t bytes = APreserve ? AOther.FSize : (AOther.FSize < 40 ? AOther.FSize : 40);
  if (bytes > 0) std::memcpy(store->FDataPtr, AOther.FDataPtr, bytes);
  return store;
}

void TALSmartAudioBuffer::AddReff(bool AOwner) {
  std::lock_guard<std::mutex> guard(FCriticalSection);
  ++FCountTransports;
  if (AOwner) ++FCountOwners;
}

void TALSmartAudioBuffer::RemoveReff(bool AOwner) {
  bool last;
  {
    std::lock_guard<std::mutex> guard(FCriticalSection);
    if (AOwner) --FCountOwners;
    last = --FCountTransports == 0;
  }
  // Outside the lock: the mutex is part of what is freed. Nobody else holds the store any more.
  if (last) Destroy();
}

void TALSmartAudioBuffer::RemoveOwnerShip() {
  std::lock_guard<std::mutex> guard(FCriticalSection);
  --FCountOwners;
}

bool TALSmartAudioBuffer::SingleOwner() const {
  std::lock_guard<std::mutex> guard(FCriticalSection);
  return FCountOwners < 2;
}

void TALSmartAudioBuffer::CopyFrom(const TALSmartAudioBuffer& AOther) {
  const uint32_t bytes = FSize < AOther.FSize ? FSize : AOther.FSize;
  if (bytes > 0) std::memmove(FDataPtr, AOther.FDataPtr, bytes);
}

void TALSmartAudioBuffer::Destroy() {
  this->~TALSmartAudioBuffer();
  std::free(this);
}

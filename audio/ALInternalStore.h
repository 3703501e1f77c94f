#pragma once
// TALSmartAudioBuffer: the store behind audio buffer views. One zero-filled block holds the 40-byte
// format header followed by the interleaved samples; the store object and its block are one allocation.
//
// A store lives while any view holds it. A view adds one transport (and, while it owns data, one
// owner) when it takes the store and removes them when it lets go; the last transport removed frees
// the store. Views on different threads may share a store: a view writes only when it is the single
// owner, and makes itself a private clone first otherwise (copy-on-write, in TALAudioBuffer).
//
// Threads: any. The owner and transport counts are one atomic: every view takes and lets go of its store
// once per block that travels, and a lock round trip each time costs more than the counting. The
// block itself is not guarded: copy-on-write keeps writers away from a store that another owner can
// read. FSize and the block address never change after creation.

#include <atomic>
#include <cstdint>

class TALSmartAudioBuffer {
 public:
  // A new zero-filled store of ASize bytes, held by nobody yet (the taking view calls AddReff).
  // Raises std::bad_alloc when the memory cannot be had.
  static TALSmartAudioBuffer* Create(uint32_t ASize);
  // As Create, but the block is not cleared: for a caller that writes every byte of it (or clears what
  // it leaves unwritten) before any view can read it.
  static TALSmartAudioBuffer* CreateUncleared(uint32_t ASize);
  // As Create, then ASize bytes copied from AData when AData is not null.
  static TALSmartAudioBuffer* CreateData(const void* AData, uint32_t ASize);
  // The clone: same size; with APreserve the whole block is copied, otherwise only the
  // 40-byte header (the samples are zero).
  static TALSmartAudioBuffer* CreateEx(const TALSmartAudioBuffer& AOther, bool APreserve);
  TALSmartAudioBuffer* Clone(bool APreserve) const { return CreateEx(*this, APreserve); }

  TALSmartAudioBuffer(const TALSmartAudioBuffer&) = delete;
  TALSmartAudioBuffer& operator=(const TALSmartAudioBuffer&) = delete;

  // A view takes the store: one more transport, and one more owner when AOwner.
  void AddReff(bool AOwner);
  // A view lets go: one transport less (and one owner less when AOwner). The last transport frees the
  // store; the caller must not touch it afterwards.
  void RemoveReff(bool AOwner);
  // A view stops owning the data but keeps reading it.
  void RemoveOwnerShip();
  // True while fewer than two views own the data.
  bool SingleOwner() const;

  // Size of the block in bytes, header included.
  uint32_t GetSize() const { return FSize; }
  uint8_t* GetData() const { return FDataPtr; }

  // Copies min(own size, AOther's size) bytes of AOther's block into this one, header included.
  // The caller makes sure nobody else reads this store meanwhile (it is a fresh or private one).
  void CopyFrom(const TALSmartAudioBuffer& AOther);

 private:
  TALSmartAudioBuffer(uint8_t* ADataPtr, uint32_t ASize) : FDataPtr(ADataPtr), FSize(ASize) {}
  ~TALSmartAudioBuffer() = default;
  // Placement-destroys and frees the one allocation.
  void Destroy();

  uint8_t* const FDataPtr;
  const uint32_t FSize;
  // The owners (high half) and the transports (low half) in one word, so that a view takes and lets
  // go of its store with one atomic instruction rather than two.
  static constexpr uint64_t kTransport = 1;
  static constexpr uint64_t kOwner = uint64_t(1) << 32;
  static constexpr uint64_t kTransportMask = kOwner - 1;
  std::atomic<uint64_t> FCounts{0};
};

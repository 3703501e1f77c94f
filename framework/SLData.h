#pragma once
// Data items that travel along pins. A data item is reference-counted (std::shared_ptr: the count is
// atomic and the last release frees it), so a view may be handed from one thread to another. The
// audio buffer is the one kind of data buffer the engine sends; operations carry it as an ISLData.

#include <cstdint>
#include <memory>

class ISLData;
class ISLDataBuffer;
using ISLDataPtr = std::shared_ptr<ISLData>;

class ISLData {
 public:
  virtual ~ISLData() = default;
  // A new item for the same data: for a buffer a second view on the same samples, not a copy of them.
  virtual ISLDataPtr MakeCopy() const = 0;
  // This item as a data buffer, or nullptr when it is none (asked for every block that travels, where
  // a dynamic_cast would walk the class tree each time).
  virtual const ISLDataBuffer* AsDataBuffer() const { return nullptr; }
};

// A data item that is a block of bytes counted in elements (for audio: sample frames).
class ISLDataBuffer : public ISLData {
 public:
  // Bytes of sample data, any header excluded.
  virtual uint32_t GetByteSize() const = 0;
  // Elements held (for audio: frames).
  virtual uint32_t GetSize() const = 0;
  // Whether this view is the only owner of its data (so writing to it disturbs no other view).
  virtual bool Unique() const = 0;
  // Gives this view data of its own when it shares it: copied with APreserveData, otherwise fresh
  // data of the same size that the caller is about to overwrite.
  virtual void MakeUnique(bool APreserveData = true) = 0;

  const ISLDataBuffer* AsDataBuffer() const final { return this; }
};
using ISLDataBufferPtr = std::shared_ptr<ISLDataBuffer>;

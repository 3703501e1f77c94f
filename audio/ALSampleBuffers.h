#pragma once
// Plain sample buffers that hold one channel taken out of an audio buffer: 32-bit integers
// (TSLIntegerBuffer) or doubles (TSLRealBuffer). Reference-counted through their shared_ptr handles.
// Threads: a buffer is used by one thread at a time; it has no lock.

#include <cstdint>
#include <memory>
#include <vector>

template <class T>
class TSLSampleBuffer {
 public:
  // ASize samples, all 0.
  static std::shared_ptr<TSLSampleBuffer> CreateSize(uint32_t ASize) {
    return std::make_shared<TSLSampleBuffer>(ASize);
  }
  explicit TSLSampleBuffer(uint32_t ASize) : FSamples(ASize) {}

  uint32_t GetSize() const { return uint32_t(FSamples.size()); }
  T GetSample(uint32_t AIndex) const { return FSamples.at(AIndex); }
  T* GetData() { return FSamples.data(); }
  const T* GetData() const { return FSamples.data(); }

 private:
  std::vector<T> FSamples;
};

using TSLIntegerBuffer = TSLSampleBuffer<int32_t>;
using TSLRealBuffer = TSLSampleBuffer<double>;
using ISLIntegerBuffer = std::shared_ptr<TSLIntegerBuffer>;
using ISLRealBuffer = std::shared_ptr<TSLRealBuffer>;

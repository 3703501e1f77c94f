#pragma once
// The audio buffer: TALAudioBuffer behind its reference-counted interface IALAudioBuffer, the one
// container of PCM samples in the engine. A buffer is a light view onto a shared store
// (TALSmartAudioBuffer) whose single block holds the 40-byte format header followed by the
// interleaved samples. Copies share the store; the first write through a shared store gives the
// writer a private store first (copy-on-write).
//
// Samples by container width: 8 bits unsigned, silence 127; 16 bits signed; 24 bits three bytes
// little-endian signed, full scale 0x7FFFFF; 32 bits signed. Frame k, channel c lies at the first
// sample + k × data step + c × (container bits / 8); channel c carries the speaker of the c-th set
// bit of the channel mask. Sizes count frames; byte sizes count sample bytes, header excluded.
//
// A view covers its store's samples from the first on, or (made by CreateRange) a run of its frames.
//
// Threads: a buffer view is used by one thread at a time and has no lock of its own; views may travel
// between threads (their handles are shared_ptr: atomic counts, the last release frees the view).
// Views on different threads may share a store: its owner count is atomic, and every write first
// makes a shared store private, so a reader never sees a shared store change under it.
//
// Creators never validate rate, bits or channels (0 channels, 0 bits or 12 bits are taken as they
// come). They raise ERangeError "Audio format out of range" only for numbers the format cannot hold:
// more than 65535 channels or bits, a frame of more than 65535 bytes, or a block of 2^31 bytes or more
// (every sample count must fit the kernels' signed 32-bit counts).

#include <cstdint>
#include <functional>
#include <memory>

#include "audio/ALAudioFormat.h"
#include "audio/ALPersistedForm.h"
#include "audio/ALSampleBuffers.h"
#include "audio/ALSampleKernels.h"
#include "framework/SLData.h"

class TALSmartAudioBuffer;
class IALAudioBuffer;
using IALAudioBufferPtr = std::shared_ptr<IALAudioBuffer>;

class IALAudioBuffer : public ISLDataBuffer {
 public:
  virtual uint32_t GetChannels() const = 0;
  // Valid bits, as asked for at creation (may be less than the container).
  virtual uint32_t GetBitsPerSample() const = 0;
  virtual uint32_t GetSampleRate() const = 0;
  // Bytes from one frame to the next (nBlockAlign).
  virtual uint32_t GetDataStep() const = 0;
  virtual TALSpeakers GetChannelMask() const = 0;
  // Container bits: 8, 16, 24 or 32 for every usual format.
  virtual uint32_t GetSampleBitWidth() const = 0;
  // A copy of the 40-byte header.
  virtual TALWaveFormatExtensible GetWaveFormat() const = 0;
  virtual uint32_t GetWaveFormatSize() const = 0;
  // True when GetSample gives AValue for every frame and channel (true without frames).
  virtual bool AllSamplesEqual(int32_t AValue) const = 0;
  // True when GetSample gives AValue for every frame of the channel (true without frames); a channel
  // out of range in a buffer with frames raises ERangeError.
  virtual bool ChannelSamplesEqual(uint32_t AChannel, int32_t AValue) const = 0;

  // The first sample, for reading; no copy is made.
  virtual const uint8_t* GetReadPointer() const = 0;
  // Makes the store private without keeping its samples (they read as zero), for callers that
  // overwrite every sample; returns the first sample.
  virtual uint8_t* GetWritePointer() = 0;
  // Makes the store private keeping its samples; returns the first sample.
  virtual uint8_t* GetModifyPointer() = 0;

  // One sample as a signed number at every width (8 bits not centred: the stored byte 200 reads -56).
  // ERangeError "Channel out of range = %u" / "Index out of range = %u"; the channel is tested first.
  virtual int32_t GetSample(uint32_t AIndex, uint32_t AChannel) const = 0;
  // Makes the store private (keeping the samples) first, then tests as GetSample and stores the low
  // bytes of AValue, so that a value read by GetSample round-trips exactly.
  virtual void SetSample(uint32_t AIndex, uint32_t AChannel, int32_t AValue) = 0;

  // This = this op other over the frames both hold. A mono other acts on every channel; otherwise
  // channels are matched by speaker. This buffer's format chooses the routine: 8-bit centred and
  // 24/32-bit wrapping kernels, 16-bit saturating. When the other's container width differs from this
  // buffer's, nothing is changed. A null other fails an assertion.
  virtual void AddSamples(const IALAudioBufferPtr& AOther) = 0;
  virtual void SubtractSamples(const IALAudioBufferPtr& AOther) = 0;
  virtual void MultiplySamples(const IALAudioBufferPtr& AOther) = 0;
  virtual void DivideSamples(const IALAudioBufferPtr& AOther) = 0;
  // Every sample = AValue (8 bits: AValue + 127, so 0 is silence).
  virtual void FillSamples(int32_t AValue) = 0;
  // Every sample = sample op AValue: 8 bits on the raw byte, saturated; 16 bits saturated; 24 bits
  // wrapping; 32 bits saturated (division truncating).
  virtual void AddConstant(int32_t AValue) = 0;
  virtual void SubtractConstant(int32_t AValue) = 0;
  virtual void MultiplyConstant(int32_t AValue) = 0;
  virtual void DivideConstant(int32_t AValue) = 0;
  // Every sample of one channel = AValue (8 bits: the low byte as it is, not centred). A channel at or
  // above the channel count raises ERangeError "Channel out of range = %u" (so do the operations below).
  virtual void FillChannel(uint32_t AChannel, int32_t AValue) = 0;
  // Every sample of one channel = sample op AValue, with the whole-buffer rules per depth except
  // 32 bits, which wraps.
  virtual void AddChannelConstant(uint32_t AChannel, int32_t AValue) = 0;
  virtual void SubtractChannelConstant(uint32_t AChannel, int32_t AValue) = 0;
  virtual void MultiplyChannelConstant(uint32_t AChannel, int32_t AValue) = 0;
  virtual void DivideChannelConstant(uint32_t AChannel, int32_t AValue) = 0;
  // Silence: 127 in 8 bits, 0 otherwise; never copies the samples it overwrites.
  virtual void ClearSamples() = 0;
  // Every sample = Round(coefficient × sample), ties to even, kept to the width without saturation.
  // Exactly 1.0 does nothing at all (a shared store stays shared).
  virtual void ScaleSamples(double ACoefficient) = 0;
  // New frame count (0 changes nothing). Growing a shared store, or beyond the store's capacity, makes
  // a new store (the old frames copied with APreserveData); otherwise only the covered size changes.
  virtual void Resize(uint32_t ASize, bool APreserveData) = 0;
  // One channel as integers (8 bits centred: byte − 127) or as the same values in doubles.
  virtual ISLIntegerBuffer ChannelToIntegerBuffer(uint32_t AChannel) const = 0;
  virtual ISLRealBuffer ChannelToRealBuffer(uint32_t AChannel) const = 0;

  // Copies ACount frames from frame AOffset on into ATarget from frame ATargetOffset on, channels
  // matched by speaker, converting the width; target channels that no source channel feeds become
  // silence over the range. Frames beyond either buffer's end are left out. A null target, or one that
  // is not an audio buffer of this engine, fails an assertion.
  virtual void CopyTo(uint32_t AOffset, const IALAudioBufferPtr& ATarget, uint32_t ATargetOffset,
                      uint32_t ACount) const = 0;
};

class TALAudioBuffer final : public IALAudioBuffer {
  struct TPrivate {
    explicit TPrivate() = default;
  };

 public:
  using TChangeNotify = std::function<void(TALAudioBuffer&)>;

  // Creators: the class functions hand out the interface, the …Object forms the object; both are
  // reference-counted handles. Sizes count frames.
  // 1 channel, 8 bits, 11025 Hz, mask 1, no frames.
  static IALAudioBufferPtr Create();
  static std::shared_ptr<TALAudioBuffer> CreateObject();
  // ASize zero frames; mask (1 << AChannels) − 1.
  static IALAudioBufferPtr CreateSize(uint32_t ARate, uint32_t ABitsPerSample, uint32_t AChannels,
                                      uint32_t ASize);
  static std::shared_ptr<TALAudioBuffer> CreateSizeObject(uint32_t ARate, uint32_t ABitsPerSample,
                                                          uint32_t AChannels, uint32_t ASize);
  // ASize zero frames; mask 0 gives (1 << AChannels) − 1, any other mask keeps its lowest AChannels
  // set bits (among bits 0..16; see TrimMask).
  static IALAudioBufferPtr CreateSizeEx(uint32_t ARate, uint32_t ABitsPerSample, uint32_t AChannels,
                                        uint32_t ASize, uint32_t ASpeakerMask);
  static std::shared_ptr<TALAudioBuffer> CreateSizeExObject(uint32_t ARate, uint32_t ABitsPerSample,
                                                            uint32_t AChannels, uint32_t ASize,
                                                            uint32_t ASpeakerMask);
  // As CreateSize, then ASize × frame bytes copied from AData (null fails an assertion).
  static IALAudioBufferPtr CreateData(const void* AData, uint32_t ARate, uint32_t ABitsPerSample,
                                      uint32_t AChannels, uint32_t ASize);
  static std::shared_ptr<TALAudioBuffer> CreateDataObject(const void* AData, uint32_t ARate,
                                                          uint32_t ABitsPerSample, uint32_t AChannels,
                                                          uint32_t ASize);
  // As CreateSizeEx, but the samples are not cleared: for a caller that writes every sample (or
  // clears what it leaves unwritten) before anyone else can see the buffer.
  static IALAudioBufferPtr CreateSizeExForOverwrite(uint32_t ARate, uint32_t ABitsPerSample,
                                                    uint32_t AChannels, uint32_t ASize,
                                                    uint32_t ASpeakerMask);
  // As CreateData, with the mask stored exactly as given.
  static IALAudioBufferPtr CreateDataEx(const void* AData, uint32_t ARate, uint32_t ABitsPerSample,
                                        uint32_t AChannels, uint32_t ASize, uint32_t ASpeakerMask);
  static std::shared_ptr<TALAudioBuffer> CreateDataExObject(const void* AData, uint32_t ARate,
                                                            uint32_t ABitsPerSample, uint32_t AChannels,
                                                            uint32_t ASize, uint32_t ASpeakerMask);
  // A 32-bit buffer from single-precision data, each value round(s × 2^31), ties to even, saturated.
  // AStride = AChannels × 4: ASize interleaved frames. Any other AStride: planar chunks, for each
  // channel AStride bytes of its consecutive values. A stride below 4 bytes converts nothing. AData
  // null fails an assertion.
  static IALAudioBufferPtr CreateFloatData(const float* AData, uint32_t ARate, uint32_t AChannels,
                                           uint32_t AStride, uint32_t ASize);
  static std::shared_ptr<TALAudioBuffer> CreateFloatDataObject(const float* AData, uint32_t ARate,
                                                               uint32_t AChannels, uint32_t AStride,
                                                               uint32_t ASize);
  static IALAudioBufferPtr CreateFloatDataEx(const float* AData, uint32_t ARate, uint32_t AChannels,
                                             uint32_t AStride, uint32_t ASize, uint32_t ASpeakerMask);
  static std::shared_ptr<TALAudioBuffer> CreateFloatDataExObject(const float* AData, uint32_t ARate,
                                                                 uint32_t AChannels, uint32_t AStride,
                                                                 uint32_t ASize, uint32_t ASpeakerMask);
  // As CreateSizeEx with the record's rate, valid bits, channels and mask (null fails an assertion).
  static IALAudioBufferPtr CreateWaveFormat(const TALWaveFormatExtensible* AWaveFormat, uint32_t ASize);
  static std::shared_ptr<TALAudioBuffer> CreateWaveFormatObject(const TALWaveFormatExtensible* AWaveFormat,
                                                                uint32_t ASize);
  // A second view of AOther's store, covering the same bytes; no sample is copied.
  static IALAudioBufferPtr CreateEx(const TALAudioBuffer& AOther);
  static std::shared_ptr<TALAudioBuffer> CreateExObject(const TALAudioBuffer& AOther);
  // A view of ACount frames of AOther's store from AOther's frame AOffset on: it shares the store (and
  // so the samples) as CreateEx does, covering only that range. A range beyond AOther's frames fails
  // an assertion. It never reaches the store's other frames: a write through a shared range, and any
  // growing Resize, give it a store of its own that holds its frames (and zeros beyond them).
  static IALAudioBufferPtr CreateRange(const IALAudioBufferPtr& AOther, uint32_t AOffset, uint32_t ACount);
  // As CreateUniversal; null fails an assertion.
  static IALAudioBufferPtr CreateCopy(const IALAudioBufferPtr& AOther);
  static std::shared_ptr<TALAudioBuffer> CreateCopyObject(const IALAudioBufferPtr& AOther);
  // A view of the store of the audio buffer behind a data item; a null item or one that is not an
  // audio buffer fails an assertion.
  static IALAudioBufferPtr CreateUniversal(const ISLDataPtr& AOther);
  static std::shared_ptr<TALAudioBuffer> CreateUniversalObject(const ISLDataPtr& AOther);

  // The mask a creator with trimming stores: (1 << AChannels) − 1 for mask 0; otherwise the mask's
  // lowest AChannels set bits when they are all placed within bits 0..15, else the mask as given.
  static uint32_t TrimMask(uint32_t ASpeakerMask, uint32_t AChannels);

  explicit TALAudioBuffer(TPrivate);
  ~TALAudioBuffer() override;
  TALAudioBuffer(const TALAudioBuffer&) = delete;
  TALAudioBuffer& operator=(const TALAudioBuffer&) = delete;

  // ISLData / ISLDataBuffer.
  ISLDataPtr MakeCopy() const override;
  uint32_t GetByteSize() const override;
  uint32_t GetSize() const override;
  bool Unique() const override;
  void MakeUnique(bool APreserveData = true) override;

  // IALAudioBuffer.
  uint32_t GetChannels() const override { return FChannels; }
  uint32_t GetBitsPerSample() const override { return FBitsPerSample; }
  uint32_t GetSampleRate() const override { return FWaveFormat->Format.nSamplesPerSec; }
  uint32_t GetDataStep() const override { return FDataStep; }
  TALSpeakers GetChannelMask() const override { return FChannelMask; }
  uint32_t GetSampleBitWidth() const override { return FSampleBitWidth; }
  TALWaveFormatExtensible GetWaveFormat() const override { return *FWaveFormat; }
  uint32_t GetWaveFormatSize() const override { return FDataOffset; }
  bool AllSamplesEqual(int32_t AValue) const override;
  bool ChannelSamplesEqual(uint32_t AChannel, int32_t AValue) const override;
  const uint8_t* GetReadPointer() const override { return FDataPtr; }
  uint8_t* GetWritePointer() override;
  uint8_t* GetModifyPointer() override;
  int32_t GetSample(uint32_t AIndex, uint32_t AChannel) const override;
  void SetSample(uint32_t AIndex, uint32_t AChannel, int32_t AValue) override;
  void AddSamples(const IALAudioBufferPtr& AOther) override;
  void SubtractSamples(const IALAudioBufferPtr& AOther) override;
  void MultiplySamples(const IALAudioBufferPtr& AOther) override;
  void DivideSamples(const IALAudioBufferPtr& AOther) override;
  void FillSamples(int32_t AValue) override;
  void AddConstant(int32_t AValue) override;
  void SubtractConstant(int32_t AValue) override;
  void MultiplyConstant(int32_t AValue) override;
  void DivideConstant(int32_t AValue) override;
  void FillChannel(uint32_t AChannel, int32_t AValue) override;
  void AddChannelConstant(uint32_t AChannel, int32_t AValue) override;
  void SubtractChannelConstant(uint32_t AChannel, int32_t AValue) override;
  void MultiplyChannelConstant(uint32_t AChannel, int32_t AValue) override;
  void DivideChannelConstant(uint32_t AChannel, int32_t AValue) override;
  void ClearSamples() override;
  void ScaleSamples(double ACoefficient) override;
  void Resize(uint32_t ASize, bool APreserveData) override;
  ISLIntegerBuffer ChannelToIntegerBuffer(uint32_t AChannel) const override;
  ISLRealBuffer ChannelToRealBuffer(uint32_t AChannel) const override;
  void CopyTo(uint32_t AOffset, const IALAudioBufferPtr& ATarget, uint32_t ATargetOffset,
              uint32_t ACount) const override;

  // Takes the store (and covered size) of the audio buffer behind AOther; a null item or one that is
  // not an audio buffer fails an assertion.
  void Assign(const ISLDataPtr& AOther);
  // Turns this view into a non-owning reader of its store.
  void RemoveOwnerShip();
  // Header plus sample bytes this view covers minus the header: the same number as GetByteSize.
  uint32_t GetSamplesByteSize() const { return FByteSize - FDataOffset; }
  // The store; valid while this view holds it.
  TALSmartAudioBuffer* GetDataContainer() const { return FDataContainer; }
  uint64_t GetSequenceStamp() const { return FSequenceStamp; }
  void SetSequenceStamp(uint64_t AStamp) { FSequenceStamp = AStamp; }
  // Told after every change of store (clone, resize, Assign, reading the persisted form).
  void SetChangeNotify(TChangeNotify AChangeNotify) { FChangeNotify = std::move(AChangeNotify); }

  // Persisted form: "Size", "Channels", "BitsPerSample", "SampleRate", "ChannelMask" (a group of one
  // Boolean per speaker), then "SequenceStamp" and "Data" (the sample bytes).
  void WriteFormat(TALPersistedForm& AForm) const;
  // Reads the five format values; returns false and changes nothing when one is missing. A format that
  // differs from the buffer's own replaces the store with a new one built from it. Raises
  // EConvertError for a value that is not a number or does not fit 32 bits.
  bool ReadFormat(const TALPersistedForm& AForm);
  void WritePersisted(TALPersistedForm& AForm) const;
  // ReadFormat, then the sequence stamp and as many "Data" bytes as both the form and the buffer hold.
  void ReadPersisted(const TALPersistedForm& AForm);

 private:
  // Builds a new store from numbers (container, block size, header, mask as given) and takes it; its
  // samples are zero unless AUncleared.
  void BuildStore(uint32_t ARate, uint32_t ABitsPerSample, uint32_t AChannels, uint32_t ASize, uint32_t AMask,
                  bool AUncleared = false);
  // Lets go of the current store (if any) and takes AStore covering AByteSize bytes (header included),
  // as a range from AViewOffset sample bytes on when ARange; refreshes.
  void TakeStore(TALSmartAudioBuffer* AStore, uint32_t AByteSize, uint32_t AViewOffset = 0,
                 bool ARange = false);
  // For a range leaving its store: a new store of AByteSize bytes with this view's header and, when
  // APreserveData, the frames it covers (as many as fit); the rest is zero.
  TALSmartAudioBuffer* RangeStore(uint32_t AByteSize, bool APreserveData) const;
  // Refreshes the cached fields from the header, then tells the change listener.
  void UpdateFromData();
  // Container width in bytes when it is 1..4, else 0 (the arithmetic leaves other widths alone).
  uint32_t KernelWidth() const;
  void CheckChannel(uint32_t AChannel) const;
  static const TALAudioBuffer& AudioBufferOf(const ISLData* AData);

  // Arithmetic helpers (ALAudioBufferArithmetic.cpp).
  void CombineSamples(TALArithmetic AOp, const IALAudioBufferPtr& AOther);
  void ConstantOperation(TALArithmetic AOp, int32_t AValue);
  void ChannelConstantOperation(TALArithmetic AOp, uint32_t AChannel, int32_t AValue);
  template <class T>
  std::shared_ptr<TSLSampleBuffer<T>> ChannelOut(uint32_t AChannel) const;

  TALSmartAudioBuffer* FDataContainer = nullptr;
  bool FOwnsData = true;
  uint32_t FByteSize = 0;  // header plus the sample bytes this view covers (may be less than the store)
  // A view made by CreateRange: its store may hold other frames before and after the ones it covers,
  // from FViewOffset sample bytes on (0 for every other view).
  bool FRange = false;
  uint32_t FViewOffset = 0;
  uint8_t* FDataPtr = nullptr;
  PALWaveFormatExtensible FWaveFormat = nullptr;
  uint32_t FChannels = 0;
  uint32_t FBitsPerSample = 0;
  TALSpeakers FChannelMask;
  uint32_t FSampleBitWidth = 0;
  uint32_t FDataStep = 0;
  uint32_t FDataOffset = 0;
  uint64_t FSequenceStamp = 0;
  TChangeNotify FChangeNotify;
};

#pragma once
// Operations: the objects that pins deliver, downstream from a source pin to its sinks or upstream
// from a sink pin to its source. An operation is reference-counted (std::shared_ptr; the count is
// atomic) and lives while a sender, a handler or a pin that remembers it holds it. Every operation
// takes a number from one process-wide counter when it is made.
//
// Handlers test the kind with IsType<T>(), which is true for T and for every class derived from it:
// an end stop is a stop, a supplied buffer is a clock operation. Each class has a class function
// Create returning the new operation as an IOWNotifyOperation.
//
// Threads: an operation is made and filled on one thread and handed on synchronously; handlers on the
// same delivery may write the fields of a pump request while it travels (same thread). The counter is
// the only state shared between threads.

#include <cstdint>
#include <memory>
#include <type_traits>
#include <typeinfo>

#include "framework/SLData.h"

class TOWNotifyOperation;
using IOWNotifyOperation = std::shared_ptr<TOWNotifyOperation>;

class TOWNotifyOperation {
 public:
  TOWNotifyOperation();
  virtual ~TOWNotifyOperation() = default;
  TOWNotifyOperation(const TOWNotifyOperation&) = delete;
  TOWNotifyOperation& operator=(const TOWNotifyOperation&) = delete;

  static IOWNotifyOperation Create() { return std::make_shared<TOWNotifyOperation>(); }

  uint32_t GetOperationID() const { return FOperationID; }
  // Takes a new number from the counter, as a new operation would: for a sender that sends one object
  // again and again instead of making one each time. Only while nobody else holds the operation.
  void Renumber();

  // True when this operation's class is T or derives from T. For a final class T the exact class
  // decides, without the walk through the class tree that a dynamic_cast makes: the buffers and pumps,
  // tested for several times on every block, are final.
  template <typename T>
  bool IsType() const {
    if constexpr (std::is_base_of_v<T, TOWNotifyOperation>)
      return true;
    else if constexpr (std::is_final_v<T>)
      return typeid(*this) == typeid(T);
    else
      return dynamic_cast<const T*>(this) != nullptr;
  }
  // This operation as a T, or nullptr when it is no T.
  template <typename T>
  T* As() {
    if constexpr (std::is_final_v<T>)
      return IsType<T>() ? static_cast<T*>(this) : nullptr;
    else
      return dynamic_cast<T*>(this);
  }
  template <typename T>
  const T* As() const {
    return const_cast<TOWNotifyOperation*>(this)->As<T>();
  }

 private:
  uint32_t FOperationID;
};

// An operation class without fields of its own: Create makes one of class T.
template <typename T, typename Base>
class TOWFieldlessOperation : public Base {
 public:
  static IOWNotifyOperation Create() { return std::make_shared<T>(); }
};

// A stream starts; source pins remember the last one they sent and re-send it to sinks linked later.
class TOWStartOperation : public TOWFieldlessOperation<TOWStartOperation, TOWNotifyOperation> {};

// A stream starts at a rate.
class TOWStartRateOperation : public TOWStartOperation {
 public:
  double Rate = 0.0;
};

// A stream starts at a sample rate (frames per second); Rate equals SampleRate.
class TOWStartSampleRateOperation : public TOWStartRateOperation {
 public:
  static IOWNotifyOperation Create(double sampleRate);
  double SampleRate = 0.0;
};

// The stream stops; source pins forget their remembered start.
class TOWStopOperation : public TOWFieldlessOperation<TOWStopOperation, TOWNotifyOperation> {};
// The source reached its end and stops.
class TOWEndStopOperation : public TOWFieldlessOperation<TOWEndStopOperation, TOWStopOperation> {};
// End of file reached; the stream stays open.
class TOWFileEndNoStopOperation
    : public TOWFieldlessOperation<TOWFileEndNoStopOperation, TOWNotifyOperation> {};

// One clock tick of Samples frames.
class TOWClockOperation : public TOWNotifyOperation {
 public:
  static IOWNotifyOperation Create(int32_t samples);
  int32_t Samples = 0;
};

// A supplied item, counted in Samples (inherited).
class TOWSuppliedOperation : public TOWClockOperation {};

template <typename T>
class TOWTypedSuppliedOperation : public TOWSuppliedOperation {
 public:
  std::shared_ptr<T> Value;
};

// One block of samples: Value is the buffer, Samples its frame count (GetSize of a data buffer, else 1).
class TOWSuppliedBufferOperation final : public TOWTypedSuppliedOperation<ISLData> {
 public:
  static IOWNotifyOperation Create(ISLDataPtr buffer);

  // The one sink pin that may keep Value itself and change it (an identity, never dereferenced): named
  // by TOWSourcePin::SubmitBuffer when its caller handed over the only handle of the buffer and the
  // delivery reaches that pin alone. nullptr otherwise: Value may then be held by others, on other
  // threads too, so a receiver that keeps the buffer keeps a view or copy of its own.
  const void* SoleReceiver = nullptr;

 private:
  friend class TOWSourcePin;
  // Set by SubmitBuffer for the delivery it starts, which names SoleReceiver (or not) and clears it:
  // a receiver that sends the operation on does not hand the buffer over again.
  bool FHandedOver = false;
};

enum class TOWPumpType : uint8_t { ptNone, ptSlave, ptMaster, ptHardware };

// Who paces this chain: the sender names itself; a receiver may write a stronger candidate into it
// while it travels, and the sender reads the answer when the delivery returns. Pump is an object's
// identity, never dereferenced by the framework.
class TOWPumpRequestOperation final : public TOWNotifyOperation {
 public:
  // Every field empty.
  static IOWNotifyOperation Create();
  static IOWNotifyOperation CreateEx(const void* pump, TOWPumpType pumpType, uint32_t pumpPriority,
                                     double desiredRate);
  const void* Pump = nullptr;
  TOWPumpType PumpType = TOWPumpType::ptNone;
  uint32_t PumpPriority = 0;
  double DesiredRate = 0.0;
};

// The chain is paced by Pump.
class TOWStartPumpOperation final : public TOWNotifyOperation {
 public:
  static IOWNotifyOperation Create(const void* pump);
  const void* Pump = nullptr;
};

// One pacing tick, sent upstream.
class TOWMasterPumpOperation final : public TOWNotifyOperation {
 public:
  static IOWNotifyOperation Create(const void* pump);
  const void* Pump = nullptr;
};

// Whether the sender needs clock ticks.
class TOWClockNeededOperation final : public TOWNotifyOperation {
 public:
  static IOWNotifyOperation Create(bool enabled);
  bool Enabled = false;
};

class TOWSLPauseOperation : public TOWFieldlessOperation<TOWSLPauseOperation, TOWNotifyOperation> {};
class TOWSLResumeOperation : public TOWFieldlessOperation<TOWSLResumeOperation, TOWNotifyOperation> {};
// Drop everything buffered downstream (a seek).
class TOWFlushStreamOperation : public TOWFieldlessOperation<TOWFlushStreamOperation, TOWNotifyOperation> {};
// Whether the stream behind this pin plays; asked upstream.
class TOWQueryStreamOperation : public TOWFieldlessOperation<TOWQueryStreamOperation, TOWNotifyOperation> {};
// The stream behind this pin does not play: leave it out.
class TOWIgnoreStreamOperation : public TOWFieldlessOperation<TOWIgnoreStreamOperation, TOWNotifyOperation> {
};
// Leave this input out no longer.
class TOWActivateStreamOperation
    : public TOWFieldlessOperation<TOWActivateStreamOperation, TOWNotifyOperation> {};

#pragma once
// Pins: the links between components. A source pin delivers operations downstream to the sink pins
// linked to it; a sink pin sends operations upstream to its source. Delivery is synchronous: each
// linked sink's handler runs on the sending thread, in link order, and everything it sends in turn is
// delivered before the next sink sees the operation and before the send returns. So the locks that the
// handlers take nest in stream order along a chain.
//
// A pin belongs to a component, shares the component's lock (GetLock; the framework itself takes it
// nowhere around a delivery: each handler takes its own component's lock) and has one handler for the
// operations that arrive at it. Components create their pins in their constructor and unlink them
// (Disconnect) before they are destroyed; a pin must not be destroyed while another thread may still
// deliver to it (its owner stops its sources first). The destructor unlinks as a last resort.
//
// Source pins remember the last start operation sent through Notify and hand it to a sink linked later;
// a stop forgets it, and a sink that is unlinked first receives a new stop of its own.
//
// Threads: every method may be called on any thread. Links are guarded by one process-wide link mutex
// (changes) and each pin's own link section (the published list); a delivery works on a snapshot of the
// list taken under the pin's link section, counts itself in each receiver's FInFlight there, and calls
// handlers with no framework lock held. The remembered
// start is guarded by FDataSection. A pin's nested deliveries are counted on the delivering thread's
// chain of deliveries.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/ChangeNotifyLock.h"
#include "framework/OWOperations.h"
#include "framework/OWSpinSection.h"

class TOWPin;
class TOWSourcePin;
class TOWSinkPin;

// The handler a pin's owner gives it: called with the pin and the arriving operation; its answer is
// the answer of the delivery.
using TOWPinHandler = std::function<bool(TOWPin& pin, const IOWNotifyOperation& operation)>;

class TOWPin {
 public:
  TOWPin(IChangeNotifyLockPtr lock, TOWPinHandler handler);
  virtual ~TOWPin();
  TOWPin(const TOWPin&) = delete;
  TOWPin& operator=(const TOWPin&) = delete;

  // Links this pin and other (a sink and a source, or two state pins). False, and nothing changes, when
  // other is this pin, the two are already linked or cannot be linked. A sink that can hold one source
  // only leaves its old source first (it receives that source's stop). The source then hands its
  // remembered stream state to the new sink (SinkConnected).
  bool Connect(TOWPin& other);
  // Unlinks this pin from all partners; a source first sends each sink it loses a stop of its own.
  void Disconnect();
  bool IsConnected() const;
  bool IsLinkedTo(const TOWPin& other) const;
  size_t LinkCount() const;

  IChangeNotifyLock& GetLock() const { return *FLock; }
  const IChangeNotifyLockPtr& GetLockPtr() const { return FLock; }

 protected:
  using TLinks = std::shared_ptr<const std::vector<TOWPin*>>;

  // Whether this pin may be linked with other (the kinds fit).
  virtual bool CanLinkTo(const TOWPin& other) const = 0;
  // How many partners this pin may have; a new link beyond it replaces the old one.
  virtual size_t MaxLinks() const { return SIZE_MAX; }
  // Runs after the link with other was made, on the thread that linked them.
  virtual void Linked(TOWPin& other);
  // Runs before the link with other is removed, on the thread that unlinks them.
  virtual void Unlinking(TOWPin& other);
  // Runs after the link with other was removed, on the thread that unlinked them.
  virtual void Unlinked(TOWPin& other);

  // Runs the owner's handler; false without one.
  bool CallHandler(const IOWNotifyOperation& operation) {
    return FHandler ? FHandler(*this, operation) : false;
  }
  TLinks Links() const;

  // The pins one delivery of this pin reaches (every partner, or one given pin), counted as in flight
  // for as long as the delivery lasts.
  class TDelivery {
   public:
    TDelivery(const TOWPin& sender, TOWPin* only);
    ~TDelivery();
    TDelivery(const TDelivery&) = delete;
    TDelivery& operator=(const TDelivery&) = delete;
    TOWPin* const* begin() const { return FPins; }
    TOWPin* const* end() const { return FPins + FCount; }
    size_t size() const { return FCount; }
    // How many deliveries of the calling thread now reach pin.
    static int OwnDeliveriesTo(const TOWPin* pin);
    // How many deliveries of the calling thread now come from sender.
    static int OwnDeliveriesFrom(const TOWPin* sender);

   private:
    // Up to this many pins are copied out of the sender's list; more keep the list itself (a shared
    // count more). A pin has one or two partners nearly always.
    static constexpr size_t kInlinePins = 4;

    TOWPin* FInline[kInlinePins];
    TLinks FLinks;  // only when the list is longer than kInlinePins
    TOWPin* const* FPins = FInline;
    size_t FCount = 0;
    const TOWPin* const FSender;
    TDelivery* FOuter;  // the calling thread's enclosing delivery
  };

 private:
  static void AddLink(TOWPin& a, TOWPin& b);
  static void RemoveLink(TOWPin& a, TOWPin& b);
  void Unlink(TOWPin& other);
  void SetLinks(TLinks links);
  // Waits until only deliveries of the calling thread reach this pin.
  void WaitForDeliveries() const;

  // The innermost delivery of the calling thread; each links to its enclosing one.
  static thread_local TDelivery* FInnermostDelivery;

  const IChangeNotifyLockPtr FLock;
  const TOWPinHandler FHandler;
  mutable TOWSpinSection FLinkSection;
  TLinks FLinks;  // guarded by FLinkSection; replaced, never changed in place
  // FLinks' size, written with it: the processing asks whether each input is connected on every pass,
  // which must not cost a trip through FLinkSection and a shared count.
  std::atomic<size_t> FLinkCount{0};
  // Deliveries reaching this pin now, of any thread. Raised under the sender's FLinkSection.
  mutable std::atomic<int> FInFlight{0};
};

class TOWSinkPin : public TOWPin {
 public:
  using TOWPin::TOWPin;

  // Sends operation upstream to the linked source's owner. The handler's exception is swallowed and
  // the answer is then false; false when not linked.
  bool Notify(const IOWNotifyOperation& operation);
  // Sends a new master-pump operation naming sender upstream.
  bool MasterPump(const void* sender);

 protected:
  friend class TOWSourcePin;
  bool CanLinkTo(const TOWPin& other) const override;
  size_t MaxLinks() const override { return 1; }
  // Runs the owner's handler for an operation delivered downstream.
  bool Deliver(const IOWNotifyOperation& operation) { return CallHandler(operation); }
};

class TOWSourcePin : public TOWPin {
 public:
  using TOWPin::TOWPin;

  // Delivers operation to every linked sink; first remembers it when it is a start and forgets the
  // remembered start when it is a stop. The answer is the last sink handler's (false without sinks).
  // Raises EOWException when more than 200 deliveries of this pin are in progress on the calling thread (a
  // pin that depends on itself).
  virtual bool Notify(const IOWNotifyOperation& operation);
  // Delivers operation to pin only, or to every linked sink when pin is nullptr; remembers nothing.
  bool NotifyPin(TOWSinkPin* pin, const IOWNotifyOperation& operation);
  // Wraps buffer in a supplied-buffer operation and delivers it (Notify). False when building or
  // delivering raised; the exception is swallowed. A caller that moves in its only handle hands the
  // buffer over: when one sink receives it, the operation names that sink its SoleReceiver.
  bool SubmitBuffer(ISLDataPtr buffer);
  bool Stop();
  bool EndStop();
  bool FileEndNoStop();

  // The remembered start operation (nullptr when none).
  IOWNotifyOperation GetStartOperation() const;

  // The pins this pin depends on (an output depends on its inputs). A list only; nothing is sent to them.
  void AddFunctionSource(TOWPin* pin);
  void RemoveFunctionSource(TOWPin* pin);
  std::vector<TOWPin*> GetFunctionSources() const;

 protected:
  friend class TOWSinkPin;
  bool CanLinkTo(const TOWPin& other) const override;
  void Linked(TOWPin& other) override;
  void Unlinking(TOWPin& other) override;
  // A new sink was linked (it is already in the list): the remembered start goes to it alone.
  virtual void SinkConnected(TOWSinkPin& sink);
  // A sink is being unlinked: it alone receives a new stop before it leaves the list.
  virtual void SinkDisconnected(TOWSinkPin& sink);
  // Runs the owner's handler for an operation sent upstream by a sink.
  bool Receive(const IOWNotifyOperation& operation) { return CallHandler(operation); }

  mutable std::mutex FDataSection;

 private:
  IOWNotifyOperation FStartOperation;  // guarded by FDataSection
  // Nested deliveries of one pin on one thread beyond this raise (see Notify).
  static constexpr int kMaxNestedDeliveries = 201;
  std::vector<TOWPin*> FFunctionSources;  // guarded by FDataSection
};

// A source of clock ticks.
class TOWClockSourcePin : public TOWSourcePin {
 public:
  using TOWSourcePin::TOWSourcePin;
  // Delivers a clock operation of samples frames.
  bool Clock(int32_t samples);
};

// A clock input that may be linked to several clock sources. Ticks (clock operations) go to onClock,
// every other operation to onNotify.
class TOWClockMultiSinkPin : public TOWSinkPin {
 public:
  TOWClockMultiSinkPin(IChangeNotifyLockPtr lock, TOWPinHandler onClock, TOWPinHandler onNotify);

 protected:
  size_t MaxLinks() const override { return SIZE_MAX; }
};

// A pin that carries a signed 64-bit value with a range (and the range as times of day in days), linked
// with other state pins of the same kind in both directions. A submitted value goes to every linked
// state pin; a value that arrives is kept and handed to onValue.
class TOWInt64TimeRangedStatePin : public TOWPin {
 public:
  using TOnValue = std::function<void(int64_t value)>;
  TOWInt64TimeRangedStatePin(IChangeNotifyLockPtr lock, TOnValue onValue);

  // Keeps the value and range and sends them to every linked state pin.
  void SubmitValueRange(int64_t value, int64_t min, int64_t max, double minTime, double maxTime);
  int64_t GetValue() const;
  int64_t GetMin() const;
  int64_t GetMax() const;
  double GetMinTime() const;
  double GetMaxTime() const;

 protected:
  bool CanLinkTo(const TOWPin& other) const override;

 private:
  void Store(int64_t value, int64_t min, int64_t max, double minTime, double maxTime);

  const TOnValue FOnValue;
  mutable TOWSpinSection FDataSection;
  // Guarded by FDataSection.
  int64_t FValue = 0, FMin = 0, FMax = 0;
  double FMinTime = 0.0, FMaxTime = 0.0;
};

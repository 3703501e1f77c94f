#include "framework/OWPins.h"

#include <algorithm>
#include <condition_variable>
#include <utility>

#include "framework/Exceptions.h"

namespace {

// Serialises every change of links in the process, so that both ends of a link change together.
// Never held while an operation is delivered.
std::mutex& LinkMutex() {
  static std::mutex mutex;
  return mutex;
}

// Wake-up of pins that wait for deliveries to end. GWaiters tells deliveries whether to notify.
std::mutex GDeliveryMutex;
std::condition_variable GDeliveryEnded;
std::atomic<int> GWaiters{0};

}  // namespace

// ---- TOWPin::TDelivery

thread_local TOWPin::TDelivery* TOWPin::FInnermostDelivery = nullptr;

TOWPin::TDelivery::TDelivery(const TOWPin& sender, TOWPin* only)
    : FSender(&sender), FOuter(FInnermostDelivery) {
  std::lock_guard guard(sender.FLinkSection);
  if (only) {
    FInline[0] = only;
    FCount = 1;
  } else if (sender.FLinks->size() <= kInlinePins) {
    // Copied rather than shared: a delivery of every block would otherwise count the list up and down.
    FCount = sender.FLinks->size();
    std::copy(sender.FLinks->begin(), sender.FLinks->end(), FInline);
  } else {
    FLinks = sender.FLinks;
    FPins = FLinks->data();
    FCount = FLinks->size();
  }
  for (TOWPin* pin : *this) pin->FInFlight.fetch_add(1);
  FInnermostDelivery = this;
}

TOWPin::TDelivery::~TDelivery() {
  FInnermostDelivery = FOuter;
  for (TOWPin* pin : *this) pin->FInFlight.fetch_sub(1);
  if (GWaiters.load() > 0) {
    std::lock_guard guard(GDeliveryMutex);  // so that a waiter between its test and its wait is not missed
    GDeliveryEnded.notify_all();
  }
}

int TOWPin::TDelivery::OwnDeliveriesFrom(const TOWPin* sender) {
  int count = 0;
  for (const TDelivery* d = FInnermostDelivery; d; d = d->FOuter) count += d->FSender == sender;
  return count;
}

int TOWPin::TDelivery::OwnDeliveriesTo(const TOWPin* pin) {
  int count = 0;
  for (const TDelivery* d = FInnermostDelivery; d; d = d->FOuter)
    for (const TOWPin* p : *d) count += p == pin;
  return count;
}

void TOWPin::WaitForDeliveries() const {
  const int own = TDelivery::OwnDeliveriesTo(this);
  if (FInFlight.load() <= own) return;
  GWaiters.fetch_add(1);
  {
    std::unique_lock guard(GDeliveryMutex);
    GDeliveryEnded.wait(guard, [&] { return FInFlight.load() <= own; });
  }
  GWaiters.fetch_sub(1);
}

// ---- TOWPin

TOWPin::TOWPin(IChangeNotifyLockPtr lock, TOWPinHandler handler)
    : FLock(lock ? std::move(lock) : TChangeNotifyLock::Create()),
      FHandler(std::move(handler)),
      FLinks(std::make_shared<const std::vector<TOWPin*>>()) {}

TOWPin::~TOWPin() {
  {
    std::lock_guard guard(LinkMutex());
    const TLinks links = Links();
    for (TOWPin* other : *links) RemoveLink(*this, *other);
  }
  WaitForDeliveries();
}

TOWPin::TLinks TOWPin::Links() const {
  std::lock_guard guard(FLinkSection);
  return FLinks;
}

void TOWPin::SetLinks(TLinks links) {
  std::lock_guard guard(FLinkSection);
  FLinks = std::move(links);
  FLinkCount.store(FLinks->size(), std::memory_order_release);
}

bool TOWPin::IsLinkedTo(const TOWPin& other) const {
  const auto links = Links();
  return std::find(links->begin(), links->end(), &other) != links->end();
}

bool TOWPin::IsConnected() const {
  return FLinkCount.load(std::memory_order_acquire) != 0;
}

size_t TOWPin::LinkCount() const {
  return FLinkCount.load(std::memory_order_acquire);
}

void TOWPin::AddLink(TOWPin& a, TOWPin& b) {
  for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    auto links = std::make_shared<std::vector<TOWPin*>>(*from->Links());
    links->push_back(to);
    from->SetLinks(std::move(links));
  }
}

void TOWPin::RemoveLink(TOWPin& a, TOWPin& b) {
  for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    auto links = std::make_shared<std::vector<TOWPin*>>(*from->Links());
    links->erase(std::remove(links->begin(), links->end(), to), links->end());
    from->SetLinks(std::move(links));
  }
}

bool TOWPin::Connect(TOWPin& other) {
  if (&other == this || IsLinkedTo(other) || !CanLinkTo(other) || !other.CanLinkTo(*this)) return false;
  // A pin that is full leaves its partners first; that sends stops, so it runs outside the link mutex.
  if (LinkCount() >= MaxLinks()) Disconnect();
  if (other.LinkCount() >= other.MaxLinks()) other.Disconnect();
  {
    std::lock_guard guard(LinkMutex());
    if (IsLinkedTo(other)) return false;  // another thread linked them meanwhile
    AddLink(*this, other);
  }
  Linked(other);
  other.Linked(*this);
  return true;
}

void TOWPin::Disconnect() {
  const TLinks links = Links();
  for (TOWPin* other : *links) Unlink(*other);
  WaitForDeliveries();
}

void TOWPin::Unlink(TOWPin& other) {
  if (!IsLinkedTo(other)) return;
  Unlinking(other);
  other.Unlinking(*this);
  {
    std::lock_guard guard(LinkMutex());
    if (!IsLinkedTo(other)) return;
    RemoveLink(*this, other);
  }
  Unlinked(other);
  other.Unlinked(*this);
}

void TOWPin::Linked(TOWPin&) {}

void TOWPin::Unlinking(TOWPin&) {}

void TOWPin::Unlinked(TOWPin&) {}

// ---- TOWSinkPin

bool TOWSinkPin::CanLinkTo(const TOWPin& other) const {
  return dynamic_cast<const TOWSourcePin*>(&other) != nullptr;
}

bool TOWSinkPin::Notify(const IOWNotifyOperation& operation) {
  // Unlinked: nothing to deliver, and no trip through the link section for it.
  if (!IsConnected()) return false;
  bool result = false;
  const TDelivery delivery(*this, nullptr);
  for (TOWPin* source : delivery) {
    try {
      result = static_cast<TOWSourcePin*>(source)->Receive(operation);
    } catch (...) {
      // An upstream answer is advisory; a failing handler counts as "not handled".
      result = false;
    }
  }
  return result;
}

bool TOWSinkPin::MasterPump(const void* sender) {
  return Notify(TOWMasterPumpOperation::Create(sender));
}

// ---- TOWSourcePin

bool TOWSourcePin::CanLinkTo(const TOWPin& other) const {
  return dynamic_cast<const TOWSinkPin*>(&other) != nullptr;
}

void TOWSourcePin::Linked(TOWPin& other) {
  SinkConnected(static_cast<TOWSinkPin&>(other));
}

void TOWSourcePin::Unlinking(TOWPin& other) {
  SinkDisconnected(static_cast<TOWSinkPin&>(other));
}

void TOWSourcePin::SinkConnected(TOWSinkPin& sink) {
  if (IOWNotifyOperation start = GetStartOperation()) NotifyPin(&sink, start);
}

void TOWSourcePin::SinkDisconnected(TOWSinkPin& sink) {
  NotifyPin(&sink, TOWStopOperation::Create());
}

IOWNotifyOperation TOWSourcePin::GetStartOperation() const {
  std::lock_guard guard(FDataSection);
  return FStartOperation;
}

bool TOWSourcePin::Notify(const IOWNotifyOperation& operation) {
  // Buffers, nearly every operation sent, change no remembered state.
  if (!operation->IsType<TOWSuppliedBufferOperation>()) {
    std::lock_guard guard(FDataSection);
    if (operation->IsType<TOWStartOperation>())
      FStartOperation = operation;
    else if (operation->IsType<TOWStopOperation>())
      FStartOperation.reset();
  }
  return NotifyPin(nullptr, operation);
}

bool TOWSourcePin::NotifyPin(TOWSinkPin* pin, const IOWNotifyOperation& operation) {
  // No sink: nothing to deliver, and no trip through the link section for it (a player's progress
  // and clock pins are often unlinked, and they send on every block).
  if (!pin && !IsConnected()) return false;
  const TDelivery delivery(*this, pin);
  // A pin that depends on itself recurses on the delivering thread, so the deliveries of this pin on
  // that thread's chain (this one included) tell it without a shared counter to count up and down.
  if (TDelivery::OwnDeliveriesFrom(this) > kMaxNestedDeliveries)
    throw EOWException("The pin depends on itself. Please protect with functional dependency.");
  if (auto* supplied = operation->As<TOWSuppliedBufferOperation>(); supplied && supplied->FHandedOver) {
    supplied->FHandedOver = false;
    if (delivery.size() == 1) supplied->SoleReceiver = *delivery.begin();
  }
  bool result = false;
  for (TOWPin* sink : delivery) result = static_cast<TOWSinkPin*>(sink)->Deliver(operation);
  return result;
}

bool TOWSourcePin::SubmitBuffer(ISLDataPtr buffer) {
  try {
    // The caller's only handle, moved in: nobody but the operation can reach the buffer.
    const bool handedOver = buffer.use_count() == 1;
    const IOWNotifyOperation operation = TOWSuppliedBufferOperation::Create(std::move(buffer));
    static_cast<TOWSuppliedBufferOperation&>(*operation).FHandedOver = handedOver;
    return Notify(operation);
  } catch (...) {
    // The senders (players, mixer) go on with the next block whatever happened downstream.
    return false;
  }
}

bool TOWSourcePin::Stop() {
  return Notify(TOWStopOperation::Create());
}

bool TOWSourcePin::EndStop() {
  return Notify(TOWEndStopOperation::Create());
}

bool TOWSourcePin::FileEndNoStop() {
  return Notify(TOWFileEndNoStopOperation::Create());
}

void TOWSourcePin::AddFunctionSource(TOWPin* pin) {
  std::lock_guard guard(FDataSection);
  if (std::find(FFunctionSources.begin(), FFunctionSources.end(), pin) == FFunctionSources.end())
    FFunctionSources.push_back(pin);
}

void TOWSourcePin::RemoveFunctionSource(TOWPin* pin) {
  std::lock_guard guard(FDataSection);
  FFunctionSources.erase(std::remove(FFunctionSources.begin(), FFunctionSources.end(), pin),
                         FFunctionSources.end());
}

std::vector<TOWPin*> TOWSourcePin::GetFunctionSources() const {
  std::lock_guard guard(FDataSection);
  return FFunctionSources;
}

// ---- Clock pins

bool TOWClockSourcePin::Clock(int32_t samples) {
  return Notify(TOWClockOperation::Create(samples));
}

TOWClockMultiSinkPin::TOWClockMultiSinkPin(IChangeNotifyLockPtr lock, TOWPinHandler onClock,
                                           TOWPinHandler onNotify)
    : TOWSinkPin(std::move(lock), [onClock = std::move(onClock), onNotify = std::move(onNotify)](
                                      TOWPin& pin, const IOWNotifyOperation& operation) {
        const TOWPinHandler& handler = operation->IsType<TOWClockOperation>() ? onClock : onNotify;
        return handler ? handler(pin, operation) : false;
      }) {}

// ---- TOWInt64TimeRangedStatePin

TOWInt64TimeRangedStatePin::TOWInt64TimeRangedStatePin(IChangeNotifyLockPtr lock, TOnValue onValue)
    : TOWPin(std::move(lock), nullptr), FOnValue(std::move(onValue)) {}

bool TOWInt64TimeRangedStatePin::CanLinkTo(const TOWPin& other) const {
  return dynamic_cast<const TOWInt64TimeRangedStatePin*>(&other) != nullptr;
}

void TOWInt64TimeRangedStatePin::SubmitValueRange(int64_t value, int64_t min, int64_t max, double minTime,
                                                  double maxTime) {
  {
    std::lock_guard guard(FDataSection);
    FValue = value;
    FMin = min;
    FMax = max;
    FMinTime = minTime;
    FMaxTime = maxTime;
  }
  if (!IsConnected()) return;
  const TDelivery delivery(*this, nullptr);
  for (TOWPin* other : delivery)
    static_cast<TOWInt64TimeRangedStatePin*>(other)->Store(value, min, max, minTime, maxTime);
}

void TOWInt64TimeRangedStatePin::Store(int64_t value, int64_t min, int64_t max, double minTime,
                                       double maxTime) {
  {
    std::lock_guard guard(FDataSection);
    FValue = value;
    FMin = min;
    FMax = max;
    FMinTime = minTime;
    FMaxTime = maxTime;
  }
  if (FOnValue) FOnValue(value);
}

int64_t TOWInt64TimeRangedStatePin::GetValue() const {
  std::lock_guard guard(FDataSection);
  return FValue;
}

int64_t TOWInt64TimeRangedStatePin::GetMin() const {
  std::lock_guard guard(FDataSection);
  return FMin;
}

int64_t TOWInt64TimeRangedStatePin::GetMax() const {
  std::lock_guard guard(FDataSection);
  return FMax;
}

double TOWInt64TimeRangedStatePin::GetMinTime() const {
  std::lock_guard guard(FDataSection);
  return FMinTime;
}

double TOWInt64TimeRangedStatePin::GetMaxTime() const {
  std::lock_guard guard(FDataSection);
  return FMaxTime;
}

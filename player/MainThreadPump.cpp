/*
 * Connects the engine's dispatch queue to Qt: the wake-up handler, which may run on any thread,
 * posts an event of a private type, and event() drains the queue when that event arrives on the UI
 * thread.
 */
#include "player/MainThreadPump.h"

#include <QCoreApplication>
#include <QEvent>
#include <mutex>

#include "framework/MainThreadDispatch.h"

namespace {
// Registered once at static initialisation, so the type never collides with other custom event
// types.
const QEvent::Type kRunQueueEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

// Lock order: mutex, then Qt's posted-event lock inside postEvent.
struct TMainThreadPump::TTarget {
  std::mutex mutex;
  QObject* receiver;  // guarded by mutex; null once the pump is gone
};

TMainThreadPump::TMainThreadPump() : FTarget(std::make_shared<TTarget>()) {
  FTarget->receiver = this;
  MainThreadDispatch::RegisterMainThread();
  MainThreadDispatch::SetWakeupHandler([target = FTarget] {
    const std::lock_guard lock(target->mutex);
    if (target->receiver != nullptr)
      QCoreApplication::postEvent(target->receiver, new QEvent(kRunQueueEvent));
  });
}

TMainThreadPump::~TMainThreadPump() {
  // The handler is removed before the receiver is cleared under the mutex: a handler already
  // running either posts before the clear or sees null, so nothing is posted to a destroyed
  // object.
  MainThreadDispatch::SetWakeupHandler({});
  {
    const std::lock_guard lock(FTarget->mutex);
    FTarget->receiver = nullptr;
  }
  MainThreadDispatch::UnregisterMainThread();
}

bool TMainThreadPump::event(QEvent* event) {
  if (event->type() != kRunQueueEvent) return QObject::event(event);
  MainThreadDispatch::ProcessQueue();
  return true;
}

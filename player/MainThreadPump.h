#pragma once
// Drains the engine's main-thread dispatch from the Qt event loop. The constructor makes the calling
// thread the dispatch's UI thread and installs the wake-up handler: when a call is queued from
// another thread, the handler posts one event to this object, and its handler runs the queue on the
// UI thread. The destructor removes the handler; calls queued after that stay queued.
//
// Create and destroy on the UI thread, after the application object and before any engine thread.

#include <QObject>
#include <memory>

class TMainThreadPump : public QObject {
 public:
  TMainThreadPump();
  ~TMainThreadPump() override;

 protected:
  bool event(QEvent* event) override;

 private:
  struct TTarget;
  // Shared with the wake-up handler, which may still run on a queuing thread while this is destroyed.
  std::shared_ptr<TTarget> FTarget;
};

/*
 * Exercises the pin and operation framework: operation type lineage and factory fields, operation
 * ids made on several threads, the rules for linking source, sink, clock and state pins, and
 * synchronous delivery in link order, including nested, re-entrant and failing deliveries.
 * TLoggingSink appends "name:kind" to a shared vector for each operation its pin receives, so most
 * tests compare that vector with the order they expect. TFakeBuffer and TFakeItem are minimal data
 * items: a buffer of a chosen frame count and an item that is not a buffer. The last tests cover
 * TSLOperationList order and a Disconnect that races a delivery running on another thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/Exceptions.h"
#include "framework/OWOperationList.h"
#include "framework/OWPins.h"

namespace {

// A sink that logs what reaches it as "<name>:<kind>".
struct TLoggingSink {
  // Every operation is logged and answered with true. The lambda holds the log by reference and
  // the name by copy, so the vector must outlive the sink.
  TLoggingSink(std::vector<std::string>& log, std::string name)
      : Pin(nullptr, [&log, name](TOWPin&, const IOWNotifyOperation& op) {
          log.push_back(name + ":" + Kind(op));
          return true;
        }) {}
  // The most derived kinds are tested first because IsType also matches base classes. An end-stop
  // is also a stop, so testing for stop first would log "stop" for it.
  static std::string Kind(const IOWNotifyOperation& op) {
    if (op->IsType<TOWEndStopOperation>()) return "endstop";
    if (op->IsType<TOWStopOperation>()) return "stop";
    if (op->IsType<TOWStartOperation>()) return "start";
    if (op->IsType<TOWSuppliedBufferOperation>()) return "buffer";
    if (op->IsType<TOWFlushStreamOperation>()) return "flush";
    return "other";
  }
  // The pin is created with no owner; tests link it directly to a source.
  TOWSinkPin Pin;
};

// A data buffer whose size is fixed at construction: GetSize is the frame count and GetByteSize is
// 4 bytes per frame, so 1024 frames give 4096 bytes. It always reports itself unique, and
// MakeUnique has nothing to do.
class TFakeBuffer : public ISLDataBuffer {
 public:
  explicit TFakeBuffer(uint32_t frames) : FFrames(frames) {}
  ISLDataPtr MakeCopy() const override { return std::make_shared<TFakeBuffer>(FFrames); }
  uint32_t GetByteSize() const override { return FFrames * 4; }
  uint32_t GetSize() const override { return FFrames; }
  bool Unique() const override { return true; }
  void MakeUnique(bool) override {}

 private:
  uint32_t FFrames;
};

// Not a data buffer, so a supplied-buffer operation built from it counts 1 sample, as the test
// below expects.
class TFakeItem : public ISLData {
 public:
  ISLDataPtr MakeCopy() const override { return std::make_shared<TFakeItem>(); }
};

}  // namespace

// IsType holds for an operation's own class and every base, never for a derived class. End-stop
// counts as stop and supplied buffer as clock, but not the reverse, and file-end-no-stop is not a
// stop.
TEST(OWOperations, IsTypeFollowsTheClassLineage) {
  EXPECT_TRUE(TOWEndStopOperation::Create()->IsType<TOWStopOperation>());
  EXPECT_FALSE(TOWStopOperation::Create()->IsType<TOWEndStopOperation>());
  EXPECT_TRUE(TOWStartSampleRateOperation::Create(1)->IsType<TOWStartOperation>());
  EXPECT_TRUE(TOWSuppliedBufferOperation::Create(nullptr)->IsType<TOWClockOperation>());
  EXPECT_FALSE(TOWFileEndNoStopOperation::Create()->IsType<TOWStopOperation>());
  EXPECT_FALSE(TOWSLPauseOperation::Create()->IsType<TOWSLResumeOperation>());
  EXPECT_TRUE(TOWIgnoreStreamOperation::Create()->IsType<TOWNotifyOperation>());
}

TEST(OWOperations, CreatorsFillTheirFields) {
  int pump = 0;
  // CreateEx fills all four fields. Create leaves the pointer null, the type ptNone and the
  // numbers zero.
  auto request = TOWPumpRequestOperation::CreateEx(&pump, TOWPumpType::ptMaster, 5, 23.0);
  const auto* r = request->As<TOWPumpRequestOperation>();
  EXPECT_EQ(r->Pump, &pump);
  EXPECT_EQ(r->PumpType, TOWPumpType::ptMaster);
  EXPECT_EQ(r->PumpPriority, 5u);
  EXPECT_EQ(r->DesiredRate, 23.0);
  const auto emptyRequest = TOWPumpRequestOperation::Create();
  const auto* empty = emptyRequest->As<TOWPumpRequestOperation>();
  EXPECT_TRUE(empty->Pump == nullptr && empty->PumpType == TOWPumpType::ptNone && empty->PumpPriority == 0 &&
              empty->DesiredRate == 0.0);
  EXPECT_EQ(TOWStartPumpOperation::Create(&pump)->As<TOWStartPumpOperation>()->Pump, &pump);
  EXPECT_EQ(TOWMasterPumpOperation::Create(&pump)->As<TOWMasterPumpOperation>()->Pump, &pump);
  EXPECT_TRUE(TOWClockNeededOperation::Create(true)->As<TOWClockNeededOperation>()->Enabled);
  EXPECT_EQ(TOWClockOperation::Create(1024)->As<TOWClockOperation>()->Samples, 1024);
  const auto start = TOWStartSampleRateOperation::Create(44100);
  const auto* rate = start->As<TOWStartSampleRateOperation>();
  // A start-sample-rate operation carries the rate in both SampleRate and Rate.
  EXPECT_EQ(rate->SampleRate, 44100.0);
  EXPECT_EQ(rate->Rate, 44100.0);
  // Samples of a supplied buffer: its frames for a data buffer, 1 for any other item.
  EXPECT_EQ(TOWSuppliedBufferOperation::Create(std::make_shared<TFakeBuffer>(1024))
                ->As<TOWClockOperation>()
                ->Samples,
            1024);
  EXPECT_EQ(
      TOWSuppliedBufferOperation::Create(std::make_shared<TFakeItem>())->As<TOWClockOperation>()->Samples, 1);
}

// Four threads each create 2000 stop operations. The ids must rise within each thread, and
// together they must give 8000 distinct values, so no id is handed out twice across threads.
TEST(OWOperations, NumbersAreUniqueAcrossThreads) {
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::vector<uint32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) ids[t].push_back(TOWStopOperation::Create()->GetOperationID());
    });
  for (auto& t : threads) t.join();
  std::set<uint32_t> all;
  for (auto& v : ids) {
    // is_sorted also accepts equal neighbours; the set size check below rules those out.
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    all.insert(v.begin(), v.end());
  }
  // 4 threads × 2000 = 8000 distinct ids.
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
}

// Connect refuses a pin linked to itself, a source linked to a source, and a link that already
// exists, tried from either end. A link made from one end is seen from both.
TEST(OWPins, ConnectRefusesSelfExistingAndMismatchedLinks) {
  TOWSourcePin source(nullptr, nullptr), otherSource(nullptr, nullptr);
  TOWSinkPin sink(nullptr, nullptr);
  EXPECT_FALSE(sink.Connect(sink));
  EXPECT_FALSE(source.Connect(otherSource));
  EXPECT_TRUE(sink.Connect(source));
  EXPECT_FALSE(sink.Connect(source));
  EXPECT_FALSE(source.Connect(sink));
  EXPECT_TRUE(source.IsLinkedTo(sink) && sink.IsLinkedTo(source));
  // Disconnecting from the sink side clears both ends.
  sink.Disconnect();
  EXPECT_FALSE(source.IsConnected() || sink.IsConnected());
}

// Notify calls each linked sink on the caller's thread, in link order. If a sink notifies another
// source, that delivery finishes before the next sink of the outer delivery is called.
TEST(OWPins, DeliveryIsSynchronousInLinkOrderAndNested) {
  std::vector<std::string> log;
  TOWSourcePin relay(nullptr, nullptr);
  TLoggingSink late(log, "late");
  // The first sink relays a flush through another source before the second sink sees the start.
  TOWSinkPin first(nullptr, [&](TOWPin&, const IOWNotifyOperation& op) {
    log.push_back("first:" + TLoggingSink::Kind(op));
    if (op->IsType<TOWStartOperation>()) relay.Notify(TOWFlushStreamOperation::Create());
    // This sink answers false, yet the outer Notify returns true, because its result comes from
    // the sink called last.
    return false;
  });
  TLoggingSink second(log, "second");
  TOWSourcePin source(nullptr, nullptr);
  ASSERT_TRUE(first.Connect(source));
  ASSERT_TRUE(second.Pin.Connect(source));
  ASSERT_TRUE(late.Pin.Connect(relay));
  EXPECT_TRUE(source.Notify(TOWStartOperation::Create()));  // the last sink's answer
  EXPECT_EQ(log, (std::vector<std::string>{"first:start", "late:flush", "second:start"}));
}

// A delivery copies up to four linked pins out of the source's list and keeps the list itself beyond
// that: either way every linked sink receives each operation once, in link order.
TEST(OWPins, EverySinkReceivesInLinkOrderAtAnyNumberOfLinks) {
  // Four linked pins fit the copied path and five do not, so 4 and 5 sit on either side of the
  // limit, and 9 is well past it.
  for (const size_t count : {1u, 4u, 5u, 9u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> log, expected;
    std::vector<std::unique_ptr<TLoggingSink>> sinks;
    TOWSourcePin source(nullptr, nullptr);
    for (size_t k = 0; k < count; ++k) {
      sinks.push_back(std::make_unique<TLoggingSink>(log, std::to_string(k)));
      ASSERT_TRUE(sinks.back()->Pin.Connect(source));
    }
    // Each operation reaches every sink before the next operation starts, so the log holds all
    // flushes first and then all buffers.
    source.Notify(TOWFlushStreamOperation::Create());
    EXPECT_TRUE(source.SubmitBuffer(std::make_shared<TFakeBuffer>(16)));
    for (const char* kind : {"flush", "buffer"})
      for (size_t k = 0; k < count; ++k) expected.push_back(std::to_string(k) + ":" + kind);
    EXPECT_EQ(log, expected);
  }
}

// The source remembers the start it sent. Sink b, linked after it, receives the start replayed but
// not the flush that came after. EndStop reaches both linked sinks and clears the remembered
// start, so c receives nothing when it links.
TEST(OWPins, RememberedStartReachesALaterSinkUntilAStop) {
  std::vector<std::string> log;
  TOWSourcePin source(nullptr, nullptr);
  TLoggingSink a(log, "a"), b(log, "b"), c(log, "c");
  ASSERT_TRUE(a.Pin.Connect(source));
  source.Notify(TOWStartSampleRateOperation::Create(44100));
  source.Notify(TOWFlushStreamOperation::Create());
  ASSERT_TRUE(b.Pin.Connect(source));
  source.EndStop();
  ASSERT_TRUE(c.Pin.Connect(source));
  EXPECT_EQ(source.GetStartOperation(), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a:start", "a:flush", "b:start", "a:endstop", "b:endstop"}));
}

// Unlinking b sends a stop to b only; a stays linked and logs nothing.
TEST(OWPins, UnlinkedSinkAloneReceivesAStop) {
  std::vector<std::string> log;
  TOWSourcePin source(nullptr, nullptr);
  TLoggingSink a(log, "a"), b(log, "b");
  ASSERT_TRUE(a.Pin.Connect(source));
  ASSERT_TRUE(b.Pin.Connect(source));
  b.Pin.Disconnect();
  EXPECT_EQ(log, (std::vector<std::string>{"b:stop"}));
  // A sink that takes one source only leaves its old source when linked to another.
  TOWSourcePin other(nullptr, nullptr);
  // Linking a to the other source first unlinks it from the old one, which sends a stop to a. That
  // leaves the old source with no links.
  ASSERT_TRUE(a.Pin.Connect(other));
  EXPECT_EQ(log, (std::vector<std::string>{"b:stop", "a:stop"}));
  EXPECT_FALSE(source.IsConnected());
}

// The echo sink notifies its own source again from inside each delivery, so nesting deepens until
// the framework raises. The outer Notify and the next 200 nested ones reach the handler, which is
// why entered ends at 201. The following nested Notify throws before it calls the handler.
TEST(OWPins, TheTwoHundredSecondNestedDeliveryRaises) {
  TOWSourcePin source(nullptr, nullptr);
  int entered = 0;
  bool echoing = true;
  std::string message;
  TOWSinkPin echo(nullptr, [&](TOWPin&, const IOWNotifyOperation& op) {
    if (!echoing) return false;
    ++entered;
    try {
      source.Notify(op);
    } catch (const EOWException& e) {
      if (message.empty()) message = e.what();
      throw;
    }
    return true;
  });
  ASSERT_TRUE(echo.Connect(source));
  EXPECT_THROW(source.Notify(TOWFlushStreamOperation::Create()), EOWException);
  EXPECT_EQ(entered, 201);
  EXPECT_EQ(message, "The pin depends on itself. Please protect with functional dependency.");
  // The raise unwound every nested delivery: a plain delivery works again.
  echoing = false;
  // With echoing off, the handler answers false and Notify returns that answer instead of raising.
  // This shows the nesting depth went back to zero.
  EXPECT_FALSE(source.Notify(TOWFlushStreamOperation::Create()));
}

// A sink's Notify travels upstream to the linked source's own handler. MasterPump sends a
// master-pump operation that carries the given pointer. An exception thrown by the source's
// handler is caught, and Notify returns false.
TEST(OWPins, UpstreamNotifyReachesTheSourceOwnerAndSwallowsItsFailure) {
  int pumped = 0;
  const void* pumpSender = nullptr;
  TOWSourcePin source(nullptr, [&](TOWPin&, const IOWNotifyOperation& op) {
    if (auto* pump = op->As<TOWMasterPumpOperation>()) {
      ++pumped;
      pumpSender = pump->Pump;
      return true;
    }
    throw std::runtime_error("handler failed");
  });
  TOWSinkPin sink(nullptr, nullptr);
  EXPECT_FALSE(sink.Notify(TOWQueryStreamOperation::Create()));  // not linked: nothing happens
  ASSERT_TRUE(sink.Connect(source));
  EXPECT_TRUE(sink.MasterPump(&sink));
  EXPECT_EQ(pumped, 1);
  EXPECT_EQ(pumpSender, &sink);
  // The source's handler throws for this query, and Notify returns false instead of passing the
  // exception on.
  EXPECT_FALSE(sink.Notify(TOWQueryStreamOperation::Create()));
}

// SubmitBuffer wraps the buffer in a supplied-buffer operation whose Samples is the frame count,
// here 1024. A sink that throws makes SubmitBuffer return false.
TEST(OWPins, SubmitBufferDeliversTheFrameCountAndSwallowsFailures) {
  int32_t samples = 0;
  bool fail = false;
  TOWSourcePin source(nullptr, nullptr);
  TOWSinkPin sink(nullptr, [&](TOWPin&, const IOWNotifyOperation& op) {
    if (fail) throw std::runtime_error("full");
    samples = op->As<TOWSuppliedBufferOperation>()->Samples;
    return true;
  });
  ASSERT_TRUE(sink.Connect(source));
  EXPECT_TRUE(source.SubmitBuffer(std::make_shared<TFakeBuffer>(1024)));
  EXPECT_EQ(samples, 1024);
  fail = true;
  EXPECT_FALSE(source.SubmitBuffer(std::make_shared<TFakeBuffer>(1024)));
}

// Only a buffer whose sender moved in its only handle, delivered to one sink, may be kept by that sink
// as it is; a receiver that sends the operation on names nobody else.
TEST(OWPins, SubmitBufferNamesTheSoleReceiverOnlyOfAHandedOverBufferDeliveredToOneSink) {
  // Records the SoleReceiver of each buffer operation it receives. If a relay source is given, it
  // passes the same operation on through that source.
  struct TReceiver {
    explicit TReceiver(TOWSourcePin* ARelay = nullptr)
        : Pin(nullptr, [this, ARelay](TOWPin&, const IOWNotifyOperation& op) {
            Seen = op->As<TOWSuppliedBufferOperation>()->SoleReceiver;
            if (ARelay) ARelay->Notify(op);
            return true;
          }) {}
    TOWSinkPin Pin;
    const void* Seen = &Pin;  // anything but what a delivery writes
  };
  TOWSourcePin source(nullptr, nullptr), relay(nullptr, nullptr);
  TReceiver relaying(&relay), onward, second;
  ASSERT_TRUE(relaying.Pin.Connect(source));
  ASSERT_TRUE(onward.Pin.Connect(relay));

  // Handed over to one sink, which sends the operation on: only the first receiver is named.
  EXPECT_TRUE(source.SubmitBuffer(std::make_shared<TFakeBuffer>(16)));
  EXPECT_EQ(relaying.Seen, &relaying.Pin);
  EXPECT_EQ(onward.Seen, &relaying.Pin);

  // The sender keeps a handle: nobody is named.
  const auto kept = std::make_shared<TFakeBuffer>(16);
  // The test still holds kept, so the operation's handle is not the only one.
  EXPECT_TRUE(source.SubmitBuffer(kept));
  EXPECT_EQ(relaying.Seen, nullptr);

  // Handed over to two sinks: nobody is named.
  ASSERT_TRUE(second.Pin.Connect(source));
  // Two sinks are now linked to the source, so neither is named even though the buffer was handed
  // over.
  EXPECT_TRUE(source.SubmitBuffer(std::make_shared<TFakeBuffer>(16)));
  EXPECT_EQ(relaying.Seen, nullptr);
  EXPECT_EQ(second.Seen, nullptr);
}

// The handler writes its answer into the operation object. The caller reads it back through its
// own pointer after Notify, so the sink received that same object.
TEST(OWPins, PumpRequestAnswerIsReadBackAfterDelivery) {
  int sender = 0, strongerPump = 0;
  TOWSourcePin source(nullptr, nullptr);
  TOWSinkPin sink(nullptr, [&](TOWPin&, const IOWNotifyOperation& op) {
    auto* request = op->As<TOWPumpRequestOperation>();
    request->Pump = &strongerPump;
    request->PumpType = TOWPumpType::ptHardware;
    return true;
  });
  ASSERT_TRUE(sink.Connect(source));
  auto request = TOWPumpRequestOperation::CreateEx(&sender, TOWPumpType::ptMaster, 0, 1.0);
  source.Notify(request);
  EXPECT_EQ(request->As<TOWPumpRequestOperation>()->Pump, &strongerPump);
}

TEST(OWPins, ClockPinsSeparateTicksFromOtherNotifications) {
  int ticks = 0, others = 0, needed = 0;
  // Enabled is a bool added as 0 or 1. Only clockA has a handler, so needed counts only what
  // reaches clockA.
  TOWClockSourcePin clockA(nullptr, [&](TOWPin&, const IOWNotifyOperation& op) {
    needed += op->As<TOWClockNeededOperation>()->Enabled;
    return true;
  });
  TOWClockSourcePin clockB(nullptr, nullptr);
  // A multi-sink keeps two handlers: ticks from Clock go to the first and every other notification
  // to the second. Its upstream notify reaches clockA and clockB, but only clockA has a handler,
  // so needed is 1.
  TOWClockMultiSinkPin input(
      nullptr, [&](TOWPin&, const IOWNotifyOperation&) { return ++ticks, true; },
      [&](TOWPin&, const IOWNotifyOperation&) { return ++others, true; });
  ASSERT_TRUE(input.Connect(clockA));
  ASSERT_TRUE(input.Connect(clockB));  // a multi-sink keeps both sources
  clockA.Clock(512);
  clockB.Clock(512);
  clockA.Notify(TOWFlushStreamOperation::Create());
  input.Notify(TOWClockNeededOperation::Create(true));
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(others, 1);
  EXPECT_EQ(needed, 1);
}

// A state pin links only to another state pin, not to a plain sink. SubmitValueRange stores the
// value on the submitting pin and passes value and range to the linked pin's callback, never to
// its own.
TEST(OWPins, StatePinHandsSubmittedValuesToLinkedPins) {
  std::vector<int64_t> received;
  TOWInt64TimeRangedStatePin progress(nullptr,
                                      [&](int64_t) { FAIL() << "a pin does not receive its own value"; });
  TOWInt64TimeRangedStatePin slider(nullptr, [&](int64_t v) { received.push_back(v); });
  TOWSinkPin sink(nullptr, nullptr);
  EXPECT_FALSE(progress.Connect(sink));
  ASSERT_TRUE(progress.Connect(slider));
  // The arguments are value 1024, range 0 to 44099, and times 0 to 44099 / 44100 / 86400. The
  // linked pin reports the maximum and the maximum time back as given.
  progress.SubmitValueRange(1024, 0, 44099, 0.0, 44099.0 / 44100 / 86400);
  EXPECT_EQ(received, std::vector<int64_t>{1024});
  EXPECT_EQ(slider.GetMax(), 44099);
  EXPECT_EQ(progress.GetValue(), 1024);
  EXPECT_DOUBLE_EQ(slider.GetMaxTime(), 44099.0 / 44100 / 86400);
}

// a is added twice and removed once, and no entry of a is left, only b.
TEST(OWPins, FunctionSourcesAreAPlainList) {
  TOWSourcePin output(nullptr, nullptr);
  TOWSinkPin a(nullptr, nullptr), b(nullptr, nullptr);
  output.AddFunctionSource(&a);
  output.AddFunctionSource(&b);
  output.AddFunctionSource(&a);
  output.RemoveFunctionSource(&a);
  EXPECT_EQ(output.GetFunctionSources(), std::vector<TOWPin*>{&b});
}

// Push appends at the tail, PushBack puts an operation at the head, and Pop takes from the head. A
// push order of a, b, then c at the head pops as c, a, b. Pop on an empty list returns null.
TEST(SLOperationList, FirstInFirstOutWithPushBackAtTheHead) {
  TSLOperationList list;
  auto a = TOWStopOperation::Create(), b = TOWFlushStreamOperation::Create(),
       c = TOWSLPauseOperation::Create();
  list.Push(a);
  list.Push(b);
  list.PushBack(c);
  EXPECT_EQ(list.ItemsCount(), 3u);
  EXPECT_EQ(list.Pop(), c);
  EXPECT_EQ(list.Pop(), a);
  list.Clear();
  EXPECT_EQ(list.Pop(), nullptr);
}

TEST(OWPins, DisconnectWaitsForADeliveryOfAnotherThreadButNotForItsOwn) {
  TOWSourcePin source(nullptr, nullptr);
  std::latch entered(1), unlinked(1);
  std::mutex mutex;
  std::condition_variable changed;
  bool disconnected = false;  // guarded by mutex
  std::atomic<bool> handlerDone = false;
  TOWSinkPin sink(nullptr, [&](TOWPin&, const IOWNotifyOperation& op) {
    // Unlinking sends the pin a stop: from then on Disconnect has only its wait left.
    if (op->IsType<TOWStopOperation>()) unlinked.count_down();
    if (!op->IsType<TOWSuppliedBufferOperation>()) return false;
    entered.count_down();
    unlinked.wait();
    {
      // A Disconnect that does not wait comes back at once, while this delivery still runs.
      std::unique_lock guard(mutex);
      // wait_for with a predicate returns false if the timeout passes with the flag still unset.
      // True would mean Disconnect had already returned and the main thread had set the flag.
      EXPECT_FALSE(changed.wait_for(guard, std::chrono::milliseconds(200), [&] { return disconnected; }));
    }
    handlerDone = true;
    return true;
  });
  ASSERT_TRUE(sink.Connect(source));
  std::thread producer([&] { source.SubmitBuffer(std::make_shared<TFakeBuffer>(16)); });
  entered.wait();
  sink.Disconnect();
  EXPECT_TRUE(handlerDone.load());
  {
    std::lock_guard guard(mutex);
    disconnected = true;
    changed.notify_all();
  }
  producer.join();

  // A handler that unlinks its own pin while the delivery to it runs on the same thread.
  TOWSinkPin self(nullptr, [&](TOWPin& pin, const IOWNotifyOperation& op) {
    // Disconnect called on its own pin during that pin's delivery, on the same thread, must return
    // instead of waiting for itself. Notify still returns the handler's true.
    if (op->IsType<TOWFlushStreamOperation>()) pin.Disconnect();
    return true;
  });
  ASSERT_TRUE(self.Connect(source));
  EXPECT_TRUE(source.Notify(TOWFlushStreamOperation::Create()));
  EXPECT_FALSE(self.IsConnected());
}

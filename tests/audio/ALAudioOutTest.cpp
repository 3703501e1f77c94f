#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/ALAudioMixer.h"
#include "audio/ALAudioOut.h"
#include "framework/DefaultErrorReport.h"
#include "framework/Exceptions.h"
#include "framework/MainThreadDispatch.h"
#include "tests/support/DoneCountingAudioOut.h"
#include "tests/support/WaveOutDouble.h"

namespace MTD = MainThreadDispatch;

namespace {

// The output with the drain of the wave thread's side at hand.
class TTestAudioOut : public TDoneCountingAudioOut {
 public:
  using TALAudioOut::DrainQueue;
  using TALAudioOut::FBufferQueue;
  using TDoneCountingAudioOut::TDoneCountingAudioOut;
};

// An output fed by a source pin that records the master pumps coming back up; while Answering, it
// answers each with a block, as a player behind a mixer does.
struct TRig {
  TRig() { Out->GetInputPin().Connect(Source); }
  ~TRig() {
    Source.Disconnect();
    Out.reset();
  }

  void Start(uint32_t rate = 44100) {
    Source.Notify(TOWStartWaveOperation::CreateFormat(rate, 16, 2, false));
  }
  static IALAudioBufferPtr Block(uint32_t frames = 1024) {
    return TALAudioBuffer::CreateSize(44100, 16, 2, frames);
  }
  void Submit(int count, uint32_t frames = 1024) {
    for (int i = 0; i < count; ++i) Source.SubmitBuffer(Block(frames));
  }
  size_t Pumps() {
    std::lock_guard guard(Mutex);
    return PumpsSeen;
  }
  const void* Identity() const { return static_cast<const TLockComponent*>(Out.get()); }

  TComponentPtr<TTestAudioOut> Out = TLockComponent::Create<TTestAudioOut>();
  std::mutex Mutex;
  size_t PumpsSeen = 0;            // guarded by Mutex
  size_t PumpsUnderLock = 0;       // guarded by Mutex; pumps that came with the output's lock held
  const void* LastPump = nullptr;  // guarded by Mutex
  std::atomic<bool> Answering{false};
  TALOWAudioSourcePin Source{TChangeNotifyLock::Create(), [this](TOWPin&, const IOWNotifyOperation& op) {
                               if (const auto* pump = op->As<TOWMasterPumpOperation>()) {
                                 const bool locked = Out->GetLock().HeldByCurrentThread();
                                 {
                                   std::lock_guard guard(Mutex);
                                   ++PumpsSeen;
                                   PumpsUnderLock += locked ? 1 : 0;
                                   LastPump = pump->Pump;
                                 }
                                 if (Answering) Source.SubmitBuffer(Block());
                               }
                               return false;
                             }};
};

struct TErrorLog {
  TSLErrorEvent Handler() {
    return [this](TLockComponent&, const std::string& text, int32_t code, bool& handled) {
      Texts.push_back(text);
      Codes.push_back(code);
      handled = true;
    };
  }
  std::vector<std::string> Texts;
  std::vector<int32_t> Codes;
};

class ALAudioOutTest : public testing::Test {
 protected:
  void SetUp() override { MTD::RegisterMainThread(); }
  void TearDown() override {
    MTD::ProcessQueue();
    MTD::UnregisterMainThread();
  }
  // Device time for about n blocks of 1024 frames at 44.1 kHz.
  void PlayBlocks(int n) { Driver->Clock()->Advance(std::chrono::microseconds(23220 * n)); }

  std::shared_ptr<TWaveOutDouble> Driver = std::make_shared<TWaveOutDouble>();
  TWaveOutDriverScope Scope{Driver};
};

}  // namespace

TEST_F(ALAudioOutTest, DeviceStartsOnceMoreThanThePrefillIsWrittenInWholeMilliseconds) {
  struct TCase {
    uint32_t Prefill;
    uint32_t Frames;
    int StartsAt;  // 0: not within 30 blocks
  };
  for (const TCase& c :
       {TCase{100, 1024, 5}, TCase{300, 1024, 14}, TCase{0, 1024, 1}, TCase{0, 44, 0}, TCase{100, 44, 0}}) {
    SCOPED_TRACE(testing::Message() << "prefill " << c.Prefill << ", frames " << c.Frames);
    TRig rig;
    rig.Out->SetPrefillInterval(c.Prefill);
    rig.Start();
    auto device = Driver->LastDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->IsPaused());
    for (int i = 1; i <= 30; ++i) {
      rig.Submit(1, c.Frames);
      EXPECT_EQ(!device->IsPaused(), c.StartsAt != 0 && i >= c.StartsAt) << "block " << i;
    }
  }
}

TEST_F(ALAudioOutTest, BufferIsPlayedFromItsOwnMemoryUnlessItsSamplesAreShared) {
  TRig rig;
  rig.Start();
  IALAudioBufferPtr own = TRig::Block();
  const auto* ownSamples = reinterpret_cast<const char*>(own->GetReadPointer());
  rig.Source.SubmitBuffer(std::move(own));
  EXPECT_EQ(Driver->LastDevice()->HeadData(), ownSamples);

  TRig second;
  second.Start();
  IALAudioBufferPtr kept = TRig::Block();
  second.Source.SubmitBuffer(TALAudioBuffer::CreateEx(static_cast<TALAudioBuffer&>(*kept)));
  EXPECT_NE(Driver->LastDevice()->HeadData(), reinterpret_cast<const char*>(kept->GetReadPointer()));
}

// A source that feeds a mixer channel's queue and the output at once hands both one operation, so both
// may hold the view in it: the output makes a view of its own private, never the sent one, which the
// mixing may be reading on its own thread meanwhile. The sender keeps a second view of the store, so
// that making the sent view private would give it a new store (and tell its listener).
TEST_F(ALAudioOutTest, AViewSentToAQueueAndTheOutputAtOnceIsNeverRewritten) {
  for (const bool outputFirst : {false, true}) {
    SCOPED_TRACE(outputFirst ? "output linked first" : "queue linked first");
    TComponentPtr<TALAudioMixer> mixer = TLockComponent::Create<TALAudioMixer>();
    TComponentPtr<TTestAudioOut> out = TLockComponent::Create<TTestAudioOut>();
    TALOWAudioSourcePin source{TChangeNotifyLock::Create(), nullptr};
    TOWPin* queue = &mixer->GetChannels().Add()->GetInputPin();
    TOWPin* output = &out->GetInputPin();
    for (TOWPin* sink : outputFirst ? std::vector{output, queue} : std::vector{queue, output})
      ASSERT_TRUE(sink->Connect(source));
    source.Notify(TOWStartWaveOperation::CreateFormat(44100, 16, 2, false));

    std::shared_ptr<TALAudioBuffer> sent = TALAudioBuffer::CreateSizeObject(44100, 16, 2, 1024);
    const auto rewrites = std::make_shared<std::atomic<int>>(0);
    sent->SetChangeNotify([rewrites](TALAudioBuffer&) { ++*rewrites; });
    const IALAudioBufferPtr kept = TALAudioBuffer::CreateEx(*sent);
    source.SubmitBuffer(std::move(sent));
    EXPECT_EQ(*rewrites, 0);
    // The device still plays samples of their own: they were shared with the sender's view.
    EXPECT_NE(Driver->LastDevice()->HeadData(), reinterpret_cast<const char*>(kept->GetReadPointer()));
    source.Disconnect();
  }
}

TEST_F(ALAudioOutTest, StopBeforeThePrefillStartsTheDeviceAndTheNextStreamOpensItAnew) {
  TRig rig;
  rig.Out->SetPrefillInterval(100);
  rig.Start();
  rig.Submit(2);
  auto first = Driver->LastDevice();
  EXPECT_TRUE(first->IsPaused());
  rig.Source.Stop();
  EXPECT_FALSE(first->IsPaused());
  EXPECT_TRUE(rig.Out->GetIsOpen());

  const HWAVEOUT oldHandle = rig.Out->GetHandle();
  rig.Start();
  EXPECT_EQ(Driver->DeviceCount(), 2u);
  EXPECT_TRUE(Driver->LastDevice()->IsPaused());
  EXPECT_EQ(waveOutPause(oldHandle), MMSYSERR_INVALHANDLE);  // the stopped device was closed
  EXPECT_EQ(rig.Out->BuffersAtDevice(), 0u);
}

TEST_F(ALAudioOutTest, SecondStartWaveOnAPlayingDeviceOnlyRestartsThePrefill) {
  TRig rig;
  rig.Out->SetPrefillInterval(100);
  rig.Start();
  rig.Submit(5);
  EXPECT_FALSE(rig.Out->GetPaused());
  rig.Start();
  EXPECT_EQ(Driver->DeviceCount(), 1u);
  EXPECT_TRUE(rig.Out->GetPaused());
  EXPECT_FALSE(Driver->LastDevice()->IsPaused());  // the device itself keeps playing
  rig.Submit(4);
  EXPECT_TRUE(rig.Out->GetPaused());
  rig.Submit(1);
  EXPECT_FALSE(rig.Out->GetPaused());
}

TEST_F(ALAudioOutTest, FlushEmptiesThePendingResetsAndPausesAndWaitsForANewPrefill) {
  TRig rig;
  rig.Out->SetPrefillInterval(100);
  int emptied = 0;
  rig.Out->SetOnQueueEmpty([&](TLockComponent& sender) {
    EXPECT_EQ(&sender, rig.Out.get());
    ++emptied;
  });
  rig.Start();
  rig.Submit(7);  // five start the device, two wait
  EXPECT_EQ(rig.Out->PendingOperations(), 2u);
  auto device = Driver->LastDevice();

  rig.Source.Notify(TOWFlushStreamOperation::Create());
  rig.Out->WaitDone(5);
  EXPECT_EQ(rig.Out->PendingOperations(), 0u);
  EXPECT_EQ(rig.Out->BuffersAtDevice(), 0u);
  EXPECT_TRUE(device->IsPaused());
  EXPECT_EQ(emptied, 0);  // posted, never run inside the wave thread's handler
  MTD::ProcessQueue();
  EXPECT_EQ(emptied, 1);

  rig.Submit(4);
  EXPECT_TRUE(device->IsPaused());
  rig.Submit(1);
  EXPECT_FALSE(device->IsPaused());
  EXPECT_EQ(Driver->DeviceCount(), 1u);
}

// An underrun is a playing device whose last buffer came back while the stream went on; a flush, a
// stop that plays out, a pause and a close empty it on purpose.
TEST_F(ALAudioOutTest, UnderrunsCountAPlayingDeviceRunningDryButNotAFlushStopPauseOrClose) {
  struct TCase {
    const char* What;
    std::function<void(TRig&)> Empty;
    size_t Done;  // finished buffers handled afterwards
    uint64_t Underruns;
  };
  const TCase cases[] = {
      {"ran dry", [&](TRig&) { PlayBlocks(6); }, 5, 1},
      {"flushed", [&](TRig& rig) { rig.Source.Notify(TOWFlushStreamOperation::Create()); }, 5, 0},
      {"stopped and played out",
       [&](TRig& rig) {
         rig.Source.Stop();
         PlayBlocks(6);
       },
       5, 0},
      {"paused",
       [&](TRig& rig) {
         rig.Source.Notify(TOWSLPauseOperation::Create());
         PlayBlocks(6);
       },
       0, 0},
      {"closed", [&](TRig& rig) { rig.Out->Close(); }, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TRig rig;
    rig.Out->SetPrefillInterval(100);
    rig.Start();
    rig.Submit(5);
    ASSERT_FALSE(rig.Out->GetPaused());
    c.Empty(rig);
    rig.Out->WaitDone(c.Done);
    EXPECT_EQ(rig.Out->GetUnderruns(), c.Underruns);
  }
  // Each time it runs dry counts; the next buffer plays at once.
  TRig rig;
  rig.Out->SetPrefillInterval(100);
  rig.Start();
  rig.Submit(5);
  for (uint64_t n = 1; n <= 3; ++n) {
    PlayBlocks(6);
    rig.Out->WaitDone(4 + n);
    EXPECT_EQ(rig.Out->GetUnderruns(), n);
    rig.Submit(1);
  }
}

TEST_F(ALAudioOutTest, OperationsWaitWhileTheDeviceHoldsBuffersUntilOneFinishesOrMoreThanTenWait) {
  TRig rig;
  rig.Out->SetPrefillInterval(100);
  rig.Start();
  rig.Submit(5);
  rig.Submit(10);
  EXPECT_EQ(rig.Out->PendingOperations(), 10u);
  EXPECT_EQ(rig.Out->BuffersAtDevice(), 5u);
  rig.Submit(1);
  EXPECT_EQ(rig.Out->PendingOperations(), 0u);
  EXPECT_EQ(rig.Out->BuffersAtDevice(), 16u);

  rig.Submit(3);
  EXPECT_EQ(rig.Out->PendingOperations(), 3u);
  PlayBlocks(1);
  rig.Out->WaitDone(1);
  EXPECT_EQ(rig.Out->PendingOperations(), 0u);
  EXPECT_EQ(rig.Out->BuffersAtDevice(), 18u);
}

TEST_F(ALAudioOutTest, DisabledOutputOnlyKeepsTheFormatAndEnablingOpensThePausedDevice) {
  TRig rig;
  rig.Out->SetEnabled(false);
  rig.Start();
  rig.Submit(3);
  EXPECT_EQ(Driver->DeviceCount(), 0u);
  EXPECT_EQ(rig.Out->PendingOperations(), 0u);
  ASSERT_TRUE(rig.Out->GetWaveFormat().has_value());
  EXPECT_EQ(rig.Out->GetWaveFormat()->Format.nSamplesPerSec, 44100u);
  rig.Source.Stop();
  EXPECT_FALSE(rig.Out->GetWaveFormat().has_value());

  rig.Out->SetEnabled(true);  // no format: only marked paused
  EXPECT_EQ(Driver->DeviceCount(), 0u);
  EXPECT_TRUE(rig.Out->GetPaused());

  rig.Out->SetEnabled(false);
  rig.Start();
  rig.Out->SetEnabled(true);
  ASSERT_EQ(Driver->DeviceCount(), 1u);
  EXPECT_TRUE(Driver->LastDevice()->IsPaused());
  EXPECT_TRUE(rig.Out->GetIsOpen());
}

TEST_F(ALAudioOutTest, FailedOpenLeavesTheOutputClosedAndDropsBuffersUntilTheNextStartWave) {
  TErrorLog log;  // outlives the rig, whose destruction may report
  TRig rig;
  rig.Out->SetOnError(log.Handler());
  Driver->FailNextOpens(1, WAVERR_BADFORMAT);
  rig.Start();
  ASSERT_EQ(log.Texts.size(), 1u);
  EXPECT_EQ(log.Texts[0], "Can't open audio device.");
  EXPECT_EQ(log.Codes[0], 32);
  EXPECT_FALSE(rig.Out->GetIsOpen());
  rig.Submit(12);
  rig.Source.Stop();  // would start a device that waits for its prefill; there is none
  EXPECT_EQ(rig.Out->BuffersAtDevice(), 0u);
  EXPECT_EQ(rig.Out->PendingOperations(), 0u);
  EXPECT_EQ(log.Texts.size(), 1u);

  rig.Start();
  EXPECT_TRUE(rig.Out->GetIsOpen());
  rig.Submit(2);
  EXPECT_EQ(rig.Out->BuffersAtDevice(), 2u);
  EXPECT_EQ(Driver->OpenIds().size(), 2u);
  EXPECT_EQ(Driver->DeviceCount(), 1u);
}

TEST_F(ALAudioOutTest, UnhandledDeviceErrorRaisesTextDecimalAndUpperCaseHexCode) {
  TRig rig;
  Driver->FailNextOpens(1, 0xABu);
  try {
    rig.Start();
    FAIL() << "no exception";
  } catch (const ESLException& e) {
    EXPECT_STREQ(e.what(), "Can't open audio device. - 171 - AB");
  }
  EXPECT_FALSE(rig.Out->GetIsOpen());
}

TEST_F(ALAudioOutTest, FailedResetStillEndsTheWaveThreadAndReleasesTheBuffers) {
  TErrorLog log;  // outlives the rig, whose destruction may report
  TRig rig;
  rig.Out->SetOnError(log.Handler());
  rig.Start();
  IALAudioBufferPtr block = TRig::Block();
  std::weak_ptr<IALAudioBuffer> watched = block;
  rig.Source.SubmitBuffer(std::move(block));
  rig.Submit(2);
  EXPECT_EQ(rig.Out->BuffersAtDevice(), 3u);

  Driver->LastDevice()->Unplug();
  rig.Out->Close();
  ASSERT_EQ(log.Texts.size(), 1u);
  EXPECT_EQ(log.Texts[0], "Can't restart audio device.");
  EXPECT_EQ(log.Codes[0], static_cast<int32_t>(MMSYSERR_INVALHANDLE));
  EXPECT_FALSE(rig.Out->GetIsOpen());
  EXPECT_EQ(rig.Out->BuffersAtDevice(), 0u);
  EXPECT_TRUE(watched.expired());

  rig.Start();
  EXPECT_EQ(Driver->DeviceCount(), 2u);
  EXPECT_TRUE(rig.Out->GetIsOpen());
}

TEST_F(ALAudioOutTest, StartWaveMetOnTheWaveThreadGoesBackAndTheUiThreadReopens) {
  TRig rig;
  rig.Out->SetPrefillInterval(100);
  rig.Start();
  rig.Submit(5);
  rig.Source.Stop();
  ASSERT_EQ(Driver->DeviceCount(), 1u);

  // As if the next stream's start-wave had arrived while the wave thread was draining.
  rig.Out->FBufferQueue.Push(TOWStartWaveOperation::CreateFormat(44100, 16, 2, false));
  std::thread([&] { rig.Out->DrainQueue(true); }).join();
  EXPECT_EQ(rig.Out->PendingOperations(), 1u);
  EXPECT_EQ(Driver->DeviceCount(), 1u);
  EXPECT_EQ(MTD::QueuedCount(), 1u);

  MTD::ProcessQueue();
  EXPECT_EQ(rig.Out->PendingOperations(), 0u);
  EXPECT_EQ(Driver->DeviceCount(), 2u);
  EXPECT_TRUE(Driver->LastDevice()->IsPaused());
}

TEST_F(ALAudioOutTest, HardwarePumpIsClaimedOnlyWhenEnabledAndKeepsAPrefillAtTheDevice) {
  TRig rig;
  rig.Out->SetPrefillInterval(100);
  auto request = [&](TOWPumpType type, uint32_t priority) {
    auto op = TOWPumpRequestOperation::CreateEx(&rig, type, priority, 1.0);
    rig.Source.Notify(op);
    return std::static_pointer_cast<TOWPumpRequestOperation>(op);
  };
  const auto off = request(TOWPumpType::ptMaster, 9);
  EXPECT_EQ(off->Pump, &rig);
  EXPECT_EQ(Driver->DeviceCount(), 0u);

  rig.Out->GetMasterPumping().SetEnabled(true);
  rig.Out->GetMasterPumping().SetPriority(5);
  const auto strong = request(TOWPumpType::ptHardware, 5);
  EXPECT_EQ(strong->Pump, &rig);
  const auto claimed = request(TOWPumpType::ptMaster, 9);
  EXPECT_EQ(claimed->Pump, rig.Identity());
  EXPECT_EQ(claimed->PumpType, TOWPumpType::ptHardware);
  EXPECT_EQ(claimed->PumpPriority, 5u);
  EXPECT_TRUE(rig.Out->GetIsPump());
  EXPECT_EQ(Driver->DeviceCount(), 0u);  // the probe only asks

  std::vector<int32_t> clocks;
  std::mutex clockMutex;
  TOWSinkPin clockSink(TChangeNotifyLock::Create(), [&](TOWPin&, const IOWNotifyOperation& op) {
    if (const auto* clock = op->As<TOWClockOperation>()) {
      std::lock_guard guard(clockMutex);
      clocks.push_back(clock->Samples);
    }
    return false;
  });
  clockSink.Connect(rig.Out->GetClockOutputPin());

  // The wave thread pumps until more than the prefill waits at the device: five blocks of 23 ms.
  rig.Answering = true;
  rig.Start();
  rig.Source.Notify(TOWStartPumpOperation::Create(&rig));
  rig.Out->WaitForWaveThread();
  EXPECT_EQ(rig.Pumps(), 5u);
  EXPECT_EQ(rig.Out->BuffersAtDevice(), 5u);
  EXPECT_FALSE(rig.Out->GetPaused());
  // Each finished buffer is replaced: the device's clock paces the source.
  for (int block = 1; block <= 20; ++block) {
    PlayBlocks(1);
    rig.Out->WaitDone(block);
    rig.Out->WaitForWaveThread();
    ASSERT_EQ(rig.Pumps(), 5u + static_cast<size_t>(block));
    ASSERT_EQ(rig.Out->BuffersAtDevice(), 5u);
    ASSERT_EQ(rig.Out->GetQueuedFrames(), 5 * 1024);
  }
  EXPECT_EQ(rig.Out->GetPlayedFrames(), 20 * 1024);
  {
    std::lock_guard guard(clockMutex);
    EXPECT_EQ(clocks.size(), 20u);
    EXPECT_EQ(clocks.front(), 1024);  // 4096 bytes of 16-bit stereo
  }
  clockSink.Disconnect();

  // A source that gives nothing more (every player paused): the device plays out what it holds, is
  // asked once per finished buffer, and running dry then is no underrun.
  rig.Answering = false;
  for (int block = 21; block <= 25; ++block) {
    PlayBlocks(1);
    rig.Out->WaitDone(block);
    rig.Out->WaitForWaveThread();
  }
  EXPECT_EQ(rig.Out->BuffersAtDevice(), 0u);
  EXPECT_EQ(rig.Pumps(), 25u + 3u + 4u);  // three at the first buffer that brought nothing, then one
  EXPECT_EQ(rig.Out->GetUnderruns(), 0u);
  // A block that comes again (a resume) waits for a new prefill, which the wave thread fetches.
  rig.Answering = true;
  rig.Submit(1);
  rig.Out->WaitForWaveThread();
  EXPECT_EQ(rig.Out->BuffersAtDevice(), 5u);
  EXPECT_FALSE(rig.Out->GetPaused());
}

TEST_F(ALAudioOutTest, DeviceIdComesFromTheNameOrTheAlternativesAndDefaultIsTheSystemDevice) {
  Driver->SetDevices({"Alpha", "Beta"});
  auto out = TLockComponent::Create<TALAudioOut>();
  TALAudioOutDevice& device = out->GetDevice();
  EXPECT_EQ(device.GetDeviceName(), "Default");
  struct TCase {
    std::string Name;
    std::vector<std::string> Alternatives;
    int32_t Id;
  };
  for (const TCase& c :
       {TCase{"Default", {}, -1}, TCase{"default", {}, -1}, TCase{"DEFAULT", {"Beta"}, -1},
        TCase{"Beta", {}, 1}, TCase{"beta", {}, -1}, TCase{"Gamma", {}, -1},
        TCase{"Gamma", {"Delta", "Alpha"}, 0}, TCase{"Gamma", {"Delta", "dEfAuLt", "Beta"}, -1}}) {
    SCOPED_TRACE(c.Name);
    device.SetDeviceName(c.Name);
    device.GetAlternativeDevices().Clear();
    for (const std::string& name : c.Alternatives) device.GetAlternativeDevices().Add()->SetDeviceName(name);
    EXPECT_EQ(device.GetDeviceID(), c.Id);
  }

  // The device is opened by that number.
  device.SetDeviceName("Beta");
  device.GetAlternativeDevices().Clear();
  TRig rig;
  rig.Out->SetDevice(device);
  rig.Start();
  EXPECT_EQ(Driver->OpenIds().back(), 1u);
}

TEST_F(ALAudioOutTest, DeviceListAndNewAlternativesFollowTheDevicesAndWarnOnAFailingQuery) {
  Driver->SetDevices({"Alpha", "", "Beta"});
  auto out = TLockComponent::Create<TALAudioOut>();
  std::vector<std::pair<std::string, int32_t>> warnings;
  out->SetOnWarning(
      [&](TLockComponent&, const std::string& text, int32_t code) { warnings.emplace_back(text, code); });
  TALAudioOutDevice& device = out->GetDevice();
  EXPECT_EQ(device.GetDeviceList(), (std::vector<std::string>{"Alpha", "", "Beta"}));
  TALAudioOutDeviceItems& items = device.GetAlternativeDevices();
  EXPECT_EQ(items.Add()->GetDeviceName(), "Alpha");
  EXPECT_EQ(items.Add()->GetDeviceName(), "Beta");
  EXPECT_EQ(items.Add()->GetDeviceName(), "Alpha");
  EXPECT_TRUE(warnings.empty());

  Driver->FailCapsAt(2, MMSYSERR_NOMEM);
  EXPECT_EQ(device.GetDeviceList(), (std::vector<std::string>{"Alpha", ""}));
  EXPECT_EQ(device.FindDeviceByName("Beta"), 0);  // a failed query answers device 0
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], std::make_pair(std::string("Can't get device capabilities."), 7));

  Driver->SetDevices({});
  warnings.clear();
  EXPECT_TRUE(device.GetDeviceList().empty());
  EXPECT_EQ(items.DefaultDeviceName(), "Default");
  EXPECT_EQ(warnings.size(), 2u);
}

TEST_F(ALAudioOutTest, DeviceDialogAnswersFalseWithoutAHookAndSetsTheConfirmedName) {
  Driver->SetDevices({"Alpha", "Beta"});
  auto out = TLockComponent::Create<TALAudioOut>();
  TALAudioOutDevice& device = out->GetDevice();
  EXPECT_FALSE(device.ShowDeviceSelctDialog());

  std::string caption, preselected;
  std::vector<std::string> listed;
  bool confirm = false;
  TALAudioOutDevice::SetDeviceSelectDialog(
      [&](const std::string& c, const std::vector<std::string>& devices, std::string& selected) {
        caption = c;
        listed = devices;
        preselected = selected;
        selected = "Beta";
        return confirm;
      });
  EXPECT_FALSE(device.ShowDeviceSelctDialog());
  EXPECT_EQ(device.GetDeviceName(), "Default");
  confirm = true;
  EXPECT_TRUE(device.ShowDeviceSelctDialog());
  TALAudioOutDevice::SetDeviceSelectDialog(nullptr);
  EXPECT_EQ(device.GetDeviceName(), "Beta");
  EXPECT_EQ(caption, "Devices");
  EXPECT_EQ(preselected, "Default");
  EXPECT_EQ(listed, (std::vector<std::string>{"Alpha", "Beta"}));
}

TEST_F(ALAudioOutTest, RestartOfAVanishedDeviceIsReportedWhenThePrefillIsReached) {
  TErrorLog log;  // outlives the rig, whose destruction may report
  TRig rig;
  rig.Out->SetOnError(log.Handler());
  rig.Out->SetPrefillInterval(100);
  rig.Start();
  Driver->LastDevice()->Unplug();
  rig.Submit(4);
  EXPECT_TRUE(log.Texts.empty());
  rig.Submit(1);
  ASSERT_EQ(log.Texts.size(), 1u);
  EXPECT_EQ(log.Texts[0], "Can't restart audio device.");
  EXPECT_EQ(log.Codes[0], static_cast<int32_t>(MMSYSERR_INVALHANDLE));
}

TEST_F(ALAudioOutTest, OpenUsesTheStoredFormatOnlyWhenClosed) {
  TRig rig;
  EXPECT_FALSE(rig.Out->Open());  // no format stored
  rig.Out->SetEnabled(false);
  rig.Start();
  EXPECT_TRUE(rig.Out->Open());  // whatever Enabled says; the device is not paused
  ASSERT_EQ(Driver->DeviceCount(), 1u);
  EXPECT_FALSE(Driver->LastDevice()->IsPaused());
  EXPECT_FALSE(rig.Out->Open());
  rig.Out->Close();
  EXPECT_FALSE(rig.Out->GetIsOpen());
}

// Master pumps enter the upstream components, whose locks come before the output's in stream order:
// none of them may come with the output's lock held (the start-pump's and the prefill's pumps are
// sent from inside the drain, which holds it).
// A device that takes buffers into a ring of its own before the card plays them (ALSA): what the ring
// holds is still ahead of the listener. Once the ring has taken two blocks, the wave thread keeps the
// ring and the buffers together at the prefill, and the frames played are those that left the ring.
TEST_F(ALAudioOutTest, WhatTheSoundSystemsRingHoldsCountsAsNotPlayedYet) {
  TRig rig;
  rig.Out->SetPrefillInterval(100);
  rig.Out->GetMasterPumping().SetEnabled(true);
  rig.Source.Notify(TOWPumpRequestOperation::CreateEx(&rig, TOWPumpType::ptMaster, 0, 1.0));
  rig.Answering = true;
  rig.Start();
  rig.Source.Notify(TOWStartPumpOperation::Create(&rig));
  rig.Out->WaitForWaveThread();
  ASSERT_EQ(rig.Out->BuffersAtDevice(), 5u);
  Driver->LastDevice()->SetDelay(2048);
  EXPECT_EQ(rig.Out->GetQueuedFrames(), 7 * 1024);
  // Two buffers finish without a pump (the ring and four, then three buffers hold more than 100 ms);
  // at the third the feed tops the buffers up to three again.
  for (size_t block = 1; block <= 3; ++block) {
    PlayBlocks(1);
    rig.Out->WaitDone(block);
    rig.Out->WaitForWaveThread();
  }
  EXPECT_EQ(rig.Pumps(), 6u);
  EXPECT_EQ(rig.Out->BuffersAtDevice(), 3u);
  EXPECT_EQ(rig.Out->GetQueuedFrames(), 5 * 1024);
  EXPECT_EQ(rig.Out->GetPlayedFrames(), 1024);  // three came back, two of them wait in the ring
  Driver->LastDevice()->SetDelay(0);
  EXPECT_EQ(rig.Out->GetPlayedFrames(), 3 * 1024);
}

TEST_F(ALAudioOutTest, MasterPumpsGoUpWithTheOutputsLockLetGo) {
  TRig rig;
  rig.Out->SetPrefillInterval(100);
  rig.Out->GetMasterPumping().SetEnabled(true);
  rig.Source.Notify(TOWPumpRequestOperation::CreateEx(&rig, TOWPumpType::ptMaster, 0, 1.0));
  ASSERT_TRUE(rig.Out->GetIsPump());
  rig.Answering = true;
  rig.Start();
  rig.Source.Notify(TOWStartPumpOperation::Create(&rig));
  rig.Out->WaitForWaveThread();
  PlayBlocks(1);
  rig.Out->WaitDone(1);
  rig.Out->WaitForWaveThread();
  std::lock_guard guard(rig.Mutex);
  EXPECT_EQ(rig.PumpsSeen, 6u);
  EXPECT_EQ(rig.PumpsUnderLock, 0u);
}

// A buffer that states sample rate 0 adds nothing to the prefill (rather than dividing by zero).
TEST_F(ALAudioOutTest, BufferAtSampleRateZeroIsWrittenAndAddsNothingToThePrefill) {
  TRig rig;
  rig.Out->SetPrefillInterval(100);
  rig.Start();
  rig.Submit(4);
  rig.Source.SubmitBuffer(TALAudioBuffer::CreateSize(0, 16, 2, 1024));
  EXPECT_EQ(rig.Out->BuffersAtDevice(), 5u);
  EXPECT_TRUE(rig.Out->GetPaused());
  rig.Submit(1);
  EXPECT_FALSE(rig.Out->GetPaused());
}

// While a close holds the stop section, the wave thread's drain goes on without the lock: it must
// leave at once and write nothing into the device that is being closed.
TEST_F(ALAudioOutTest, WaveThreadLeavesItsDrainWhileACloseHoldsTheStopSection) {
  TRig rig;
  rig.Out->SetPrefillInterval(100);
  rig.Start();
  rig.Submit(1);
  rig.Out->FBufferQueue.Push(TOWSuppliedBufferOperation::Create(TRig::Block()));
  {
    auto stop = rig.Out->GetLock().StopLock();
    std::thread([&] { rig.Out->DrainQueue(true); }).join();
  }
  EXPECT_EQ(rig.Out->PendingOperations(), 1u);
  EXPECT_EQ(rig.Out->BuffersAtDevice(), 1u);
  rig.Out->DrainQueue(false);
  EXPECT_EQ(rig.Out->BuffersAtDevice(), 2u);
}

// Pending start-waves and stops are counted, and while one is pending every operation is dispatched
// at once. A start-wave that the wave thread puts back counts again; one that a flush drops counts no
// more. Staged: the next stream's start-wave arrives on a sender thread whose drain waits for the
// lock while the wave thread drains and meets it (then, in one row, a flush empties the queue). Either
// way the output must afterwards batch supplied buffers again and dispatch a stop at once.
TEST_F(ALAudioOutTest, PendingStartWavesAndStopsStayCountedThroughAPutBackOrAFlush) {
  for (const bool flush : {false, true}) {
    SCOPED_TRACE(flush ? "flushed" : "put back");
    TRig rig;
    rig.Out->SetPrefillInterval(100);
    rig.Start();
    rig.Submit(5);
    rig.Source.Stop();
    ASSERT_EQ(rig.Out->PendingOperations(), 0u);
    const size_t devices = Driver->DeviceCount();

    std::latch locked(1);
    std::thread waveThread([&] {
      auto section = rig.Out->GetLock().WriteLock();
      locked.count_down();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (rig.Out->PendingOperations() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      ASSERT_EQ(rig.Out->PendingOperations(), 1u);
      rig.Out->DrainQueue(true);
      EXPECT_EQ(rig.Out->PendingOperations(), 1u);
      if (flush) rig.Out->Flush();
    });
    locked.wait();
    std::thread sender([&] { rig.Start(); });
    waveThread.join();
    sender.join();
    MTD::ProcessQueue();
    if (flush) rig.Start();
    ASSERT_EQ(Driver->DeviceCount(), devices + 1);

    rig.Submit(5);
    ASSERT_FALSE(rig.Out->GetPaused());
    rig.Submit(1);
    EXPECT_EQ(rig.Out->PendingOperations(), 1u);
    rig.Source.Stop();
    EXPECT_EQ(rig.Out->PendingOperations(), 0u);
  }
}

// An error that nobody handles ends its step by an exception; on a worker thread (the wave thread's
// drain, whose loop drops what escapes it, or a clock thread delivering buffers) that exception
// reaches nobody, so the message goes to the application's default error report, once.
TEST_F(ALAudioOutTest, UnhandledErrorOnAWorkerThreadGoesToTheDefaultErrorReportOnce) {
  std::vector<std::string> reports;
  SetDefaultErrorReport([&](const std::string& message) { reports.push_back(message); });
  for (const bool waveThread : {true, false}) {
    SCOPED_TRACE(waveThread ? "wave thread" : "clock thread");
    reports.clear();
    TRig rig;
    rig.Out->SetPrefillInterval(100);
    rig.Start();
    Driver->LastDevice()->Unplug();
    if (waveThread) {
      for (int i = 0; i < 5; ++i)
        rig.Out->FBufferQueue.Push(TOWSuppliedBufferOperation::Create(TRig::Block()));
      std::thread([&] {
        try {
          rig.Out->DrainQueue(true);
        } catch (const ESLException&) {
        }
      }).join();
    } else {
      std::thread([&] { rig.Submit(5); }).join();
    }
    EXPECT_TRUE(reports.empty());
    MTD::ProcessQueue();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Can't restart audio device. - 5 - 5");
  }
  SetDefaultErrorReport(nullptr);
}

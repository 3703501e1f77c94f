// The whole engine at real time: wave files → players → mixer (channels at 0.5) → audio output
// (prefill 100 ms) → the virtual wave-out device, which plays into nothing at its real rate as a sound
// card does. The device paces the chain, as in the window: the output's wave thread pumps the mixer,
// which pumps the players, whenever the device holds no more than the prefill.
//
//   Latency/start   time from the players' Start to the device starting (its first sample played)
//   Latency/seek    time from a seek (the song's own: what the mixer's channels held is dropped) to
//                   the device starting again with the first sample of the new position (manual time;
//                   also counter restart_ms)
//   Cpu8Tracks      process CPU per second of an eight-track song playing (counter cpu_percent), the
//                   user-interface thread asleep but for the first player's progress calls that show a
//                   new tenth of a second, as the window's message loop is; beside it the times the device
//                   ran dry (underruns), the threads' wake-ups per 1024-frame block (wakeups_per_block),
//                   how many threads woke (threads_woken) and whether the engine's threads were pinned
//                   to one CPU (pinned: SAITOMAT_PIN_THREADS=1); each run prints the split of CPU and
//                   wake-ups by thread
//   Cpu8TracksBurst the same while another process busy-loops at real-time priority (SCHED_FIFO) for
//                   30 ms of every 100 ms on one CPU (counter burst_cpu): SAITOMAT_BURST_CPU, by default
//                   the engine's CPU when pinned, else the CPU this thread runs on; needs the right to
//                   real-time scheduling (root)
//   WakeFloor8      the same per second with nothing but the wake-ups that the engine's design fixes
//                   for that song (counters cpu_percent, wakeups_per_block): its CPU floor on this
//                   machine; run beside Cpu8Tracks, the ratio of the two is the engine's own cost
//   Drift           the latency that the pacing keeps: at each of the first track's progress reports,
//                   its reported position less the frames the device has played (GetPlayedFrames), the
//                   most of each second; counters for the second after the first (latency_start_ms),
//                   the last second (latency_end_ms), their difference (latency_growth_ms) and the most
//                   of any second (latency_peak_ms) of a long play (SAITOMAT_DRIFT_SECONDS, default 60;
//                   600 for the ten-minute figure), with the device at its rate and half a percent slow
//                   (device_permille 1000 and 995). Fails when a latency exceeds the prefill plus two
//                   blocks, is negative, or grows by more than one block

#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/ALAudioMixer.h"
#include "audio/ALAudioOut.h"
#include "audio/ALSongTracks.h"
#include "audio/ALWavePlayer.h"
#include "bench/BenchMeasures.h"
#include "framework/FutexCondition.h"
#include "framework/MainThreadDispatch.h"
#include "framework/NamedThread.h"
#include "platform/VirtualWaveOut.h"
#include "tests/platform/MediaFixtures.h"
#include "tests/support/WavWriter.h"

namespace {

using Clock = std::chrono::steady_clock;

// A song of equal tracks playing through the chain; the calling thread is the UI thread. As in the
// window, the first player's progress is shown (here: kept) on the UI thread, which is woken for the
// calls that show a new tenth of a second.
class TRealTimeSong {
 public:
  // The device plays at speed × its rate by the system's clock: a card's crystal is never exact.
  TRealTimeSong(int tracks, int seconds, int channels, uint32_t rate, double speed = 1.0) : FRate(rate) {
    MainThreadDispatch::RegisterMainThread();
    MainThreadDispatch::SetWakeupHandler([wakeup = FWakeup] {
      {
        std::lock_guard guard(wakeup->Mutex);
        wakeup->Posted = true;
      }
      wakeup->Changed.NotifyOne();
    });
    FPrevious =
        WaveOutSetDriver(std::make_shared<TVirtualWaveOutDriver>(TVirtualWaveOutClock::Scaled(speed)));
    Out->SetPrefillInterval(100);
    Out->GetMasterPumping().SetEnabled(true);
    Out->GetInputPin().Connect(Mixer->GetOutputPin());
    Players.SetOutput(Out.get());
    const int64_t frames = int64_t{rate} * seconds;
    for (int t = 0; t < tracks; ++t) {
      std::vector<int32_t> samples(static_cast<size_t>(frames * channels));
      for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int32_t>((i * (2654435761u + t)) >> 20) % 16000 - 8000;
      std::string name = std::to_string(t);
      name += ".wav";
      const std::string path = FDir.File(name);
      TWavWriter()
          .Format(TWavFormat{.Channels = static_cast<uint16_t>(channels), .Rate = rate, .Bits = 16})
          .Data(TWavWriter::Pcm(samples, 16))
          .Save(path);
      Players.Add(path);
    }
    // As the window: a progress call whose position shows the same tenth of a second is queued without
    // waking the UI thread (it runs with the next call that does). The device's count is read here, so
    // the lead of a call that ran late (a quiet one, or one the scheduler held up) comes out smaller,
    // never larger, than it was when the frame was made: the most of many calls is the lead itself.
    Players.Player(0).SetOnProgress([this](TLockComponent&, int64_t, int64_t, int64_t current) {
      ShownSample = current;
      const int64_t lead = current - Players.OutputToFirstFrames(Out->GetPlayedFrames());
      FPeakLead = std::max(FPeakLead.value_or(lead), lead);
      const int64_t tenth = current * 10 / FRate;
      Players.Player(0).SetQuietProgress(current, ((tenth + 1) * FRate + 9) / 10);
    });
  }
  ~TRealTimeSong() {
    Players.Clear();
    Mixer.reset();
    Out.reset();
    WaveOutSetDriver(FPrevious);
    MainThreadDispatch::ProcessQueue();
    MainThreadDispatch::SetWakeupHandler({});
    MainThreadDispatch::UnregisterMainThread();
  }

  // Runs the UI thread's queue until done() or the limit passes, looking every pollUs microseconds.
  template <typename F>
  bool WaitFor(F&& done, double limitSeconds = 10, int pollUs = 200) {
    const auto until = Clock::now() + std::chrono::duration<double>(limitSeconds);
    while (!done()) {
      MainThreadDispatch::ProcessQueue();
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(pollUs));
    }
    return true;
  }
  // The UI thread as the window's message loop runs it: asleep until the dispatch posts a wake-up for
  // queued calls, then the queue.
  void Idle(double seconds) {
    const Clock::time_point until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::unique_lock guard(FWakeup->Mutex);
    while (Clock::now() < until) {
      FWakeup->Changed.WaitUntil(guard, until, [&] { return FWakeup->Posted; });
      FWakeup->Posted = false;
      guard.unlock();
      MainThreadDispatch::ProcessQueue();
      guard.lock();
    }
  }
  void Start() { Players.Start(); }
  void Seek(int64_t sample) { Players.Move(sample); }
  uint32_t Rate() const { return FRate; }
  // The most that the first track's reported position led what the device had played at its progress
  // calls since the last call of this (frames at its rate); none without a progress call. UI thread.
  std::optional<int64_t> TakePeakLead() { return std::exchange(FPeakLead, std::nullopt); }

  TComponentPtr<TALAudioMixer> Mixer = TLockComponent::Create<TALAudioMixer>();
  TComponentPtr<TALAudioOut> Out = TLockComponent::Create<TALAudioOut>();
  TALSongTracks Players{*Mixer};
  int64_t ShownSample = 0;  // the first player's position as its last progress call gave it (UI thread)

 private:
  // The wake-up the dispatch posts; shared with the handler, which may still run while the song goes.
  struct TWakeup {
    std::mutex Mutex;
    TFutexCondition Changed;  // as a message loop's wake-up: one system call to sleep, one to wake
    bool Posted = false;      // guarded by Mutex
  };
  const std::shared_ptr<TWakeup> FWakeup = std::make_shared<TWakeup>();
  TTempDir FDir;
  const uint32_t FRate;
  std::shared_ptr<TWaveOutDriver> FPrevious;
  std::optional<int64_t> FPeakLead;  // see TakePeakLead; UI thread
};

void Latency_Start(benchmark::State& state) {
  for (auto _ : state) {
    TRealTimeSong song(3, 4, 2, 44100);
    const auto t0 = Clock::now();
    song.Start();
    if (!song.WaitFor([&] { return !song.Out->GetPaused(); }))
      state.SkipWithError("the device never started");
    state.SetIterationTime(Seconds(Clock::now() - t0));
  }
}
BENCHMARK(Latency_Start)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void Latency_Seek(benchmark::State& state) {
  double restart = 0;
  for (auto _ : state) {
    TRealTimeSong song(3, 6, 2, 44100);
    song.Start();
    song.Idle(1.0);
    const auto t0 = Clock::now();
    song.Seek(44100 * 3);
    if (!song.WaitFor([&] { return !song.Out->GetPaused(); }))
      state.SkipWithError("the device never restarted");
    const double restartSeconds = Seconds(Clock::now() - t0);
    restart += restartSeconds;
    state.SetIterationTime(restartSeconds);
  }
  state.counters["restart_ms"] = benchmark::Counter(restart * 1000 / double(state.iterations()));
}
BENCHMARK(Latency_Seek)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Ten seconds of an eight-track song after one to settle: CPU of the process and the device's underruns.
void PlayEightTracks(benchmark::State& state, const char* name) {
  TRealTimeSong song(8, 12, 2, 44100);
  song.Start();
  song.Idle(1.0);
  const uint64_t underruns0 = song.Out->GetUnderruns();
  const double cpu0 = ProcessCpuSeconds();
  const std::map<std::string, double> threads0 = ThreadCpuSeconds();
  const std::map<std::string, int64_t> wakeups0 = ThreadWakeups();
  const auto t0 = Clock::now();
  song.Idle(10.0);
  const double wall = Seconds(Clock::now() - t0);
  const double cpu = ProcessCpuSeconds() - cpu0;
  const std::map<std::string, int64_t> wakeups1 = ThreadWakeups();
  PrintThreadPercent(name, threads0, ThreadCpuSeconds(), wall);
  const double blocks = wall * 44100 / 1024;
  const TWakeups wakeups = PrintThreadWakeups(name, wakeups0, wakeups1, blocks);
  state.counters["cpu_percent"] = benchmark::Counter(100.0 * cpu / wall);
  state.counters["wakeups_per_block"] = benchmark::Counter(static_cast<double>(wakeups.Total) / blocks);
  state.counters["threads_woken"] = wakeups.Threads;
  state.counters["underruns"] = benchmark::Counter(double(song.Out->GetUnderruns() - underruns0));
  state.counters["pinned"] = PinsThreads() ? 1 : 0;
  state.SetIterationTime(wall);
}

void Cpu8Tracks(benchmark::State& state) {
  for (auto _ : state) PlayEightTracks(state, "Cpu8Tracks");
}
BENCHMARK(Cpu8Tracks)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// A child process that busy-loops on one CPU at real-time priority for busy of every period, as a
// real-time task of another program does; it goes with the object. Its CPU is not this process's.
class TRealTimeBurst {
 public:
  TRealTimeBurst(int cpu, std::chrono::milliseconds busy, std::chrono::milliseconds period) {
    int go[2];
    if (pipe(go) != 0) return;
    FChild = fork();
    if (FChild == 0) {
      // Only system calls from here on: the child of a threaded process.
      char byte;
      ::close(go[1]);
      if (read(go[0], &byte, 1) != 1) _exit(0);
      timespec next{};
      clock_gettime(CLOCK_MONOTONIC, &next);
      const int64_t busyNs = busy.count() * 1'000'000, periodNs = period.count() * 1'000'000;
      for (;;) {
        timespec now{};
        do clock_gettime(CLOCK_MONOTONIC, &now);
        while ((now.tv_sec - next.tv_sec) * 1'000'000'000 + (now.tv_nsec - next.tv_nsec) < busyNs);
        next.tv_nsec += periodNs;
        next.tv_sec += next.tv_nsec / 1'000'000'000;
        next.tv_nsec %= 1'000'000'000;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      }
    }
    ::close(go[0]);
    if (FChild < 0) {
      ::close(go[1]);
      return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    const sched_param priority{.sched_priority = 50};
    FRunning = sched_setaffinity(FChild, sizeof set, &set) == 0 &&
               sched_setscheduler(FChild, SCHED_FIFO, &priority) == 0 && write(go[1], "g", 1) == 1;
    ::close(go[1]);
  }
  ~TRealTimeBurst() {
    if (FChild <= 0) return;
    kill(FChild, SIGKILL);
    waitpid(FChild, nullptr, 0);
  }
  bool Running() const { return FRunning; }

 private:
  pid_t FChild = -1;
  bool FRunning = false;
};

void Cpu8TracksBurst(benchmark::State& state) {
  const char* setting = std::getenv("SAITOMAT_BURST_CPU");
  const int cpu = setting != nullptr ? std::atoi(setting) : PinsThreads() ? EngineCpu() : sched_getcpu();
  for (auto _ : state) {
    TRealTimeBurst burst(cpu, std::chrono::milliseconds(30), std::chrono::milliseconds(100));
    if (!burst.Running()) {
      state.SkipWithError("no real-time burst: SCHED_FIFO refused (run as root)");
      break;
    }
    PlayEightTracks(state, "Cpu8TracksBurst");
  }
  state.counters["burst_cpu"] = cpu;
}
BENCHMARK(Cpu8TracksBurst)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// A thread that sleeps until it is woken and then runs onWake: an engine thread with nothing else to
// do, started as they are (on the engine's CPU when pinning is on).
class TSleeper {
 public:
  explicit TSleeper(const std::string& name, std::function<void()> onWake = {}) : FOnWake(std::move(onWake)) {
    FThread = StartNamedThread(name, TThreadPriority::tpNormal, [this] { Run(); });
  }
  ~TSleeper() {
    {
      std::lock_guard guard(FMutex);
      FQuit = true;
    }
    FChanged.NotifyOne();
    FThread.join();
  }
  // Any thread.
  void Wake() {
    {
      std::lock_guard guard(FMutex);
      FPosted = true;
    }
    FChanged.NotifyOne();
  }

 private:
  void Run() {
    std::unique_lock guard(FMutex);
    for (;;) {
      FChanged.Wait(guard, [&] { return FQuit || FPosted; });
      if (FQuit) return;
      FPosted = false;
      if (FOnWake) FOnWake();
    }
  }

  const std::function<void()> FOnWake;
  std::mutex FMutex;
  TFutexCondition FChanged;
  bool FPosted = false;  // guarded by FMutex
  bool FQuit = false;    // guarded by FMutex
  std::thread FThread;
};

// Sleeps to absolute times until destroyed, waking wake(at) at each time next(at) gives.
class TTimedSleeper {
 public:
  TTimedSleeper(const std::string& name, std::function<Clock::time_point(Clock::time_point)> next,
                std::function<void(Clock::time_point)> wake)
      : FNext(std::move(next)), FWake(std::move(wake)) {
    FThread = StartNamedThread(name, TThreadPriority::tpNormal, [this] { Run(); });
  }
  ~TTimedSleeper() {
    {
      std::lock_guard guard(FMutex);
      FQuit = true;
    }
    FChanged.NotifyOne();
    FThread.join();
  }

 private:
  void Run() {
    std::unique_lock guard(FMutex);
    Clock::time_point at = Clock::now();
    for (;;) {
      at = FNext(at);
      if (FChanged.WaitUntil(guard, at, [&] { return FQuit; })) return;
      FWake(at);
    }
  }

  const std::function<Clock::time_point(Clock::time_point)> FNext;
  const std::function<void(Clock::time_point)> FWake;
  std::mutex FMutex;
  TFutexCondition FChanged;
  bool FQuit = false;  // guarded by FMutex
  std::thread FThread;
};

// The wake-ups of an eight-track song at 44.1 kHz as the engine's design fixes them: the device wakes
// at the end of each 1024-frame block and wakes the output's wave thread, which pumps the mixer and the
// players on its own (no player or mixer has a thread of its own while the device paces them) and
// wakes the UI thread when the first player's progress shows a new tenth of a second.
void WakeFloor8(benchmark::State& state) {
  for (auto _ : state) {
    TSleeper ui("ui sleeper");
    int64_t blocks = 0, shownTenth = 0;  // the wave thread only
    TSleeper wave("wave sleeper", [&] {
      const int64_t tenth = ++blocks * 1024 * 10 / 44100;
      if (tenth != shownTenth) ui.Wake();
      shownTenth = tenth;
    });
    const auto block =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1024.0 / 44100));
    TTimedSleeper device(
        "device sleeper", [&](Clock::time_point at) { return at + block; },
        [&](Clock::time_point) { wave.Wake(); });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu0 = ProcessCpuSeconds();
    const std::map<std::string, int64_t> wakeups0 = ThreadWakeups();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double wall = Seconds(Clock::now() - t0);
    const double cpu = ProcessCpuSeconds() - cpu0;
    const TWakeups wakeups = PrintThreadWakeups("WakeFloor8", wakeups0, ThreadWakeups(), wall * 44100 / 1024);
    state.counters["cpu_percent"] = benchmark::Counter(100.0 * cpu / wall);
    // Less the one of this thread, which sleeps through the run.
    state.counters["wakeups_per_block"] =
        benchmark::Counter(static_cast<double>(wakeups.Total - 1) / (wall * 44100 / 1024));
    state.SetIterationTime(wall);
  }
}
BENCHMARK(WakeFloor8)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The first track's lead over the device at its progress reports, the most of each second (see
// TakePeakLead): a clock upstream of the device that runs faster than it makes the lead grow, and a
// pacing that lets the device hold more than it needs starts it high.
void Drift(benchmark::State& state) {
  const char* setting = std::getenv("SAITOMAT_DRIFT_SECONDS");
  const int seconds = setting != nullptr ? std::max(10, std::atoi(setting)) : 60;
  for (auto _ : state) {
    TRealTimeSong song(3, seconds + 10, 1, 11025, double(state.range(0)) / 1000);
    const double msPerFrame = 1000.0 / song.Rate();
    const int64_t block = song.Players.Player(0).GetBufferSize();
    const int64_t bound = int64_t{song.Out->GetPrefillInterval()} * song.Rate() / 1000 + 2 * block;
    song.Start();
    // The first second fills the device; its leads are not those of a song that plays.
    song.Idle(1.0);
    song.TakePeakLead();
    const auto t0 = Clock::now();
    std::string fault;
    int64_t start = 0, end = 0, peak = 0;
    for (int second = 1; second < seconds; ++second) {
      song.Idle(1.0);
      const std::optional<int64_t> lead = song.TakePeakLead();
      if (!lead) {
        fault = "no progress report in second " + std::to_string(second + 1);
        break;
      }
      if (second == 1) start = *lead;
      end = *lead;
      peak = std::max(peak, *lead);
      if (*lead < 0 && fault.empty())
        fault = "the device played " + std::to_string(-*lead) + " frames more than the first track reported";
    }
    state.SetIterationTime(Seconds(Clock::now() - t0));
    state.counters["latency_start_ms"] = benchmark::Counter(msPerFrame * double(start));
    state.counters["latency_end_ms"] = benchmark::Counter(msPerFrame * double(end));
    state.counters["latency_growth_ms"] = benchmark::Counter(msPerFrame * double(end - start));
    state.counters["latency_peak_ms"] = benchmark::Counter(msPerFrame * double(peak));
    state.counters["underruns"] = benchmark::Counter(double(song.Out->GetUnderruns()));
    state.counters["seconds"] = seconds;
    if (fault.empty() && peak > bound)
      fault = "a latency of " + std::to_string(msPerFrame * double(peak)) +
              " ms: more than the prefill and two blocks (" + std::to_string(msPerFrame * double(bound)) +
              " ms)";
    if (fault.empty() && end - start > block)
      fault = "the latency grew by " + std::to_string(msPerFrame * double(end - start)) + " ms in " +
              std::to_string(seconds) + " s";
    // A failed run prints no counters: the message carries the figures.
    if (!fault.empty()) {
      fault += "; latency at the start " + std::to_string(msPerFrame * double(start)) + " ms, at the end " +
               std::to_string(msPerFrame * double(end)) + " ms";
      state.SkipWithError(fault.c_str());
    }
  }
}
// At the device's rate, and with a device half a percent slow, which a chain paced by the system's
// clock would outrun by 300 ms a minute.
BENCHMARK(Drift)
    ->ArgName("device_permille")
    ->Arg(1000)
    ->Arg(995)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

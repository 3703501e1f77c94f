// The window playing songs, as a musician uses it: the real window (offscreen), its mixer and audio
// output, the virtual wave-out device at its real rate, the players on the real master clock, and
// the Qt event loop running the engine's main-thread dispatch.
//
//   Load8x5min      time on the UI thread of loading an 8-track song of 5-minute WAVs
//   StartLatency    "Start" click to the device starting (its first sample played)
//   SeekLatency     slider seek while playing to the first sample of the new position at the device
//                   (the device's restart: the seek drops what the mixer's channels held from before)
//   Playing8Tracks  the shown window playing the 8-track song, five times: the process's CPU per
//                   second of wall time (cpu_percent), the UI thread's (ui_percent), the UI thread's
//                   time per progress report in the window's handler (progress_us), the threads'
//                   wake-ups per 1024-frame block (wakeups_per_block), how many threads woke
//                   (threads_woken) and the times the device ran dry (underruns); each run prints the
//                   split of the process's CPU and wake-ups by thread name
//
// The window is offscreen unless QT_QPA_PLATFORM says otherwise; on a virtual X display it paints and
// flushes as on a desktop: xvfb-run -a env QT_QPA_PLATFORM=xcb bench_window

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchMeasures.h"
#include "common/SaitomatBasicUtilities.h"
#include "player/MainThreadPump.h"
#include "player/SaitomatApplication.h"
#include "player/SaitomatHauptW.h"
#include "tests/platform/MediaFixtures.h"
#include "tests/support/WavWriter.h"

namespace {

using Clock = std::chrono::steady_clock;

// The program's surroundings: the application object, the dispatch pump and a song folder of its own.
class TProgram {
 public:
  TProgram() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_MEDIA_BACKEND", "gstreamer", 0);
    setenv("SAITOMAT_AUDIO", "virtual", 0);
    setenv("XDG_DATA_HOME", FDir.File("data").c_str(), 1);
    QDir().mkpath(QString::fromStdString(FDir.File("data/Saitomat")));
    FApplication = std::make_unique<TSaitomatApplication>(FArgc, FArgv);
    FPump = std::make_unique<TMainThreadPump>();
  }
  // An 8-track song of `seconds`-long stereo 16-bit tracks at 44.1 kHz in the song folder, so that a
  // window made afterwards lists it and shows its "Player" tab; answers the song's folder.
  std::string WriteSong(int tracks, int seconds) {
    const std::string folder = FDir.File("data/Saitomat/song" + std::to_string(seconds));
    QDir().mkpath(QString::fromStdString(folder));
    std::string json = R"({"Title": "Bench", "Tracks": [)";
    const int64_t frames = int64_t{44100} * seconds;
    for (int t = 0; t < tracks; ++t) {
      std::vector<int32_t> samples(static_cast<size_t>(frames * 2));
      for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int32_t>(((i * (2654435761u + t)) >> 20) % 16000) - 8000;
      const std::string name = "t" + std::to_string(t) + ".wav";
      TWavWriter()
          .Format(TWavFormat{.Channels = 2, .Rate = 44100, .Bits = 16})
          .Data(TWavWriter::Pcm(samples, 16))
          .Save(folder + "/" + name);
      json += std::string(t > 0 ? ", " : "") + R"({"Title": "T)" + std::to_string(t) + R"(", "Filename": ")" +
              name + R"("})";
    }
    json += "]}";
    TWavWriter::SaveBytes(folder + "/Track.json", std::vector<uint8_t>(json.begin(), json.end()));
    return folder;
  }
  // Runs the event loop until done() or the limit passes, looking after every event and at least
  // every millisecond (a latency probe, not an idle loop); false on the limit.
  template <typename F>
  bool RunUntil(F&& done, double limitSeconds = 10) {
    const auto until = Clock::now() + std::chrono::duration<double>(limitSeconds);
    while (!done()) {
      if (Clock::now() > until) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
  }
  // The event loop as the program runs it: asleep until an event (the dispatch's wake-up) arrives.
  void Idle(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
  }

 private:
  TTempDir FDir;
  int FArgc = 1;
  char FName[16] = "bench_window";
  char* FArgv[2] = {FName, nullptr};
  std::unique_ptr<TSaitomatApplication> FApplication;
  std::unique_ptr<TMainThreadPump> FPump;
};

TProgram& Program() {
  static TProgram program;
  return program;
}

const std::string& LongSong() {
  static const std::string folder = Program().WriteSong(8, 300);
  return folder;
}

void Load8x5min(benchmark::State& state) {
  const QString folder = QString::fromStdString(LongSong());
  TSaitomatHauptWin window;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    window.LoadSong(folder);
    state.SetIterationTime(Seconds(Clock::now() - t0));
    if (window.WavePlayers().Count() != 8) state.SkipWithError("the song did not load");
  }
}
BENCHMARK(Load8x5min)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void StartLatency(benchmark::State& state) {
  const QString folder = QString::fromStdString(LongSong());
  for (auto _ : state) {
    TSaitomatHauptWin window;
    window.LoadSong(folder);
    const auto t0 = Clock::now();
    window.btnStartPause->click();
    if (!Program().RunUntil([&] { return !window.ALAudioOut1->GetPaused(); }))
      state.SkipWithError("the device never started");
    state.SetIterationTime(Seconds(Clock::now() - t0));
  }
}
BENCHMARK(StartLatency)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void SeekLatency(benchmark::State& state) {
  const QString folder = QString::fromStdString(LongSong());
  double restart = 0;
  for (auto _ : state) {
    TSaitomatHauptWin window;
    window.LoadSong(folder);
    window.btnStartPause->click();
    Program().Idle(1.0);
    const auto t0 = Clock::now();
    window.TrackBar1->SetValue(44100 * 60);
    if (!Program().RunUntil([&] { return !window.ALAudioOut1->GetPaused(); }))
      state.SkipWithError("the device never restarted");
    const double restartSeconds = Seconds(Clock::now() - t0);
    restart += restartSeconds;
    state.SetIterationTime(restartSeconds);
  }
  state.counters["restart_ms"] = benchmark::Counter(restart * 1000 / static_cast<double>(state.iterations()));
}
BENCHMARK(SeekLatency)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void Playing8Tracks(benchmark::State& state) {
  LongSong();
  for (auto _ : state) {
    TSaitomatHauptWin window;
    // Shown as the program shows it, so that every report paints what it changes.
    window.show();
    if (!Program().RunUntil(
            [&] { return window.windowHandle() != nullptr && window.windowHandle()->isExposed(); }))
      state.SkipWithError("the window was never shown");
    // Loaded as the user loads it: the song listed first, "Load".
    window.ComboBox1->setCurrentIndex(window.ComboBox1->findText(QStringLiteral("Bench")));
    window.Button2->click();
    if (window.WavePlayers().Count() != 8) state.SkipWithError("the song did not load");
    // The window's own progress handler, timed where it runs.
    Clock::duration inHandler{};
    int64_t reports = 0;
    TALWavePlayer& first = window.WavePlayers().Player(0);
    first.SetOnProgress([&](TLockComponent& sender, int64_t a, int64_t b, int64_t current) {
      const auto t0 = Clock::now();
      window.WavePlayerProgress(sender, a, b, current);
      inHandler += Clock::now() - t0;
      ++reports;
    });
    window.btnStartPause->click();
    Program().Idle(1.0);
    const double cpu0 = ProcessCpuSeconds();
    const std::map<std::string, double> threads0 = ThreadCpuSeconds();
    const std::map<std::string, int64_t> wakeups0 = ThreadWakeups();
    const uint64_t underruns0 = window.ALAudioOut1->GetUnderruns();
    const auto t0 = Clock::now();
    const int64_t reports0 = reports;
    const auto handler0 = inHandler;
    Program().Idle(10.0);
    const double wall = Seconds(Clock::now() - t0);
    const double cpu = ProcessCpuSeconds() - cpu0;
    const std::map<std::string, int64_t> wakeups1 = ThreadWakeups();
    // The split by thread name, for the reader: which threads the rest of the process's time went to.
    std::map<std::string, double> threads =
        PrintThreadPercent("Playing8Tracks", threads0, ThreadCpuSeconds(), wall);
    const double blocks = wall * 44100 / 1024;
    const TWakeups wakeups = PrintThreadWakeups("Playing8Tracks", wakeups0, wakeups1, blocks);
    state.SetIterationTime(wall);
    state.counters["cpu_percent"] = benchmark::Counter(100.0 * cpu / wall);
    state.counters["ui_percent"] = benchmark::Counter(100.0 * threads["main"] / wall);
    state.counters["progress_us"] = benchmark::Counter(
        1e6 * Seconds(inHandler - handler0) / static_cast<double>(std::max<int64_t>(1, reports - reports0)));
    state.counters["reports_per_s"] = benchmark::Counter(static_cast<double>(reports - reports0) / wall);
    state.counters["wakeups_per_block"] = benchmark::Counter(static_cast<double>(wakeups.Total) / blocks);
    state.counters["threads_woken"] = wakeups.Threads;
    state.counters["underruns"] =
        benchmark::Counter(static_cast<double>(window.ALAudioOut1->GetUnderruns() - underruns0));
    if (reports == reports0) state.SkipWithError("no progress while playing");
  }
}
BENCHMARK(Playing8Tracks)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kSecond);

}  // namespace

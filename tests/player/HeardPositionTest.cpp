// The window on the engine's own threads and the real clocks, the virtual device playing at its real
// rate into a capture: what the window shows and where it loops follow what is heard. The clocks are
// not driven by hand here: the races between the device, its wave thread and the user-interface
// thread are the ones the program meets. SAITOMAT_SOAK=<seconds> plays that long before the passage
// instead of 30 s.
//
// Threads: the test's thread is the UI thread; it runs the calls queued for it while it waits.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "framework/MainThreadDispatch.h"
#include "tests/player/SongFixture.h"
#include "tests/support/EnvironmentNumber.h"

namespace {

constexpr int64_t kRate = 44100;
constexpr int64_t kBlock = 1024;

class HeardPosition : public SongTest {
 protected:
  void SetUp() override {
    SongTest::SetUp();
    MainThreadDispatch::RegisterMainThread();
  }
  void TearDown() override {
    Window.reset();
    MainThreadDispatch::ProcessQueue();
    MainThreadDispatch::UnregisterMainThread();
    SongTest::TearDown();
  }

  // Runs what is queued for the UI thread until done() holds; false after ASeconds of real time.
  bool WaitFor(const std::function<bool()>& done, int ASeconds) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(ASeconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      MainThreadDispatch::ProcessQueue();
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  void Load(const QString& folder) {
    Window = std::make_unique<TSaitomatHauptWin>();
    Window->LoadSong(folder);
    ASSERT_TRUE(Window->IsSongLoaded());
  }
  TALWavePlayer& First() const { return Window->WavePlayers().Player(0); }
  std::vector<int16_t> Capture() const { return ReadCapture(CapturePath); }

  const std::string CapturePath = (FData.path() + "/capture.wav").toStdString();
  TWaveOutDriverScope DriverScope{
      std::make_shared<TVirtualWaveOutDriver>(TVirtualWaveOutClock::Scaled(1.0), CapturePath)};
  std::unique_ptr<TSaitomatHauptWin> Window;
};

// How many frames from capture frame k on are the song from position p on.
int64_t RunLength(const std::vector<int16_t>& capture, int64_t k, int64_t p) {
  const int64_t frames = static_cast<int64_t>(capture.size() / 2);
  int64_t n = 0;
  while (k + n < frames && FrameIs(capture, k + n, kLoadGains, p + n)) ++n;
  return n;
}

}  // namespace

// Half a minute of play (or SAITOMAT_SOAK seconds), with the slider and the time showing what the device has
// played at every progress report; then a passage from 0:02.0 to 0:05.0 is typed in and the slider moved to
// its start: the last frame heard before the return lies within a block of the end mark, and the replay
// starts at the start mark.
TEST_F(HeardPosition, APassageAfterHalfAMinuteOfPlayIsHeardToItsEndMarkAndTheSliderShowsWhatIsPlayed) {
  const int64_t seconds = EnvironmentNumber("SAITOMAT_SOAK", 30);
  Load(WriteSong("Lang", "Lang",
                 {{"Bass", "bass.wav", 44100, (seconds + 6) * kRate},
                  {"Akkorde", "chords.wav", 44100, (seconds + 6) * kRate},
                  {"Klick", "click.wav", 44100, (seconds + 6) * kRate}}));
  int64_t worst = 0;
  int reports = 0;
  First().SetOnProgress([&](TLockComponent& sender, int64_t a, int64_t b, int64_t current) {
    Window->WavePlayerProgress(sender, a, b, current);
    // The song began at the device's first frame: the frame heard is the frames it has played.
    worst = std::max<int64_t>(worst, std::llabs(static_cast<int64_t>(Window->TrackBar1->Value()) -
                                                Window->ALAudioOut1->GetPlayedFrames()));
    ++reports;
  });
  Window->btnStartPause->click();
  ASSERT_TRUE(WaitFor([&] { return Window->ALAudioOut1->GetPlayedFrames() >= seconds * kRate; },
                      static_cast<int>(2 * seconds + 30)));
  EXPECT_GT(reports, 30 * seconds);
  // Within the block the device plays; and a block that the wave thread is moving from the mixer to
  // the device while the report reads the two counts is missed by one of them (microseconds in the
  // optimised build, longer under the sanitizers).
  EXPECT_LE(worst, 2 * kBlock) << "the slider against the frames played";
  EXPECT_EQ(Window->ALAudioOut1->GetUnderruns(), 0u);

  Window->eLoopStart->setText("0:02.0");
  Window->btnSetStartTime->click();
  Window->eLoopEnd->setText("0:05.0");
  Window->btnSetEndtime->click();
  ASSERT_EQ(Window->LoopStartSample(), 2 * kRate);
  ASSERT_EQ(Window->LoopEndSample(), 5 * kRate);
  const int64_t before = static_cast<int64_t>(Capture().size() / 2);
  Window->TrackBar1->SetValue(static_cast<double>(2 * kRate));
  ASSERT_TRUE(WaitFor([&] { return Window->btnStartPause->text() == "Start"; }, 10));
  ASSERT_TRUE(WaitFor([&] { return Window->ALAudioOut1->GetQueuedFrames() == 0; }, 5));

  const std::vector<int16_t> capture = Capture();
  const int64_t frames = static_cast<int64_t>(capture.size() / 2);
  int64_t start = before;
  while (start < frames && !FrameIs(capture, start, kLoadGains, 2 * kRate)) ++start;
  ASSERT_LT(start, frames) << "the passage's start is not in the capture";
  const int64_t lastHeard = 2 * kRate + RunLength(capture, start, 2 * kRate) - 1;
  EXPECT_GE(lastHeard, 5 * kRate - kBlock);
  EXPECT_LE(lastHeard, 5 * kRate + kBlock);
  std::printf(
      "after %lld s of play: slider at most %lld frames from the frames played; passage 0:02.0-0:05.0: last "
      "frame heard %lld, %lld from the end mark\n",
      static_cast<long long>(seconds), static_cast<long long>(worst), static_cast<long long>(lastHeard),
      static_cast<long long>(lastHeard - 5 * kRate));
  EXPECT_EQ(First().GetCurrentSample(), 2 * kRate);

  // The replay begins at the start mark.
  const int64_t again = frames;
  Window->btnStartPause->click();
  ASSERT_TRUE(WaitFor([&] { return static_cast<int64_t>(Capture().size() / 2) > again + kRate / 2; }, 10));
  EXPECT_GT(RunLength(Capture(), again, 2 * kRate), kRate / 2);
  First().SetOnProgress(nullptr);
}

// A song played from its beginning to its end: every frame of every track reaches the device before
// the window returns to the start mark; the last block is filled up with silence. The song lasts four
// seconds, or SAITOMAT_SOAK seconds when that is set.
TEST_F(HeardPosition, ASongPlayedToItsEndIsHeardToItsLastFrameBeforeTheReturn) {
  const int64_t kFrames = EnvironmentNumber("SAITOMAT_SOAK", 4) * kRate + 300;
  Load(WriteSong("Kurz", "Kurz",
                 {{"Bass", "bass.wav", 44100, kFrames},
                  {"Akkorde", "chords.wav", 44100, kFrames},
                  {"Klick", "click.wav", 44100, kFrames}}));
  Window->btnStartPause->click();
  ASSERT_TRUE(WaitFor([&] { return !First().GetEnabled(); }, static_cast<int>(2 * kFrames / kRate + 20)));
  ASSERT_TRUE(WaitFor([&] { return Window->TrackBar1->Value() == 0; }, 5));
  const std::vector<int16_t> capture = Capture();
  ASSERT_EQ(static_cast<int64_t>(capture.size() / 2), (kFrames + kBlock - 1) / kBlock * kBlock);
  const int64_t heard = RunLength(capture, 0, 0);
  EXPECT_EQ(heard, kFrames);
  std::printf("a song of %lld frames played to its end: %lld of them heard before the return\n",
              static_cast<long long>(kFrames), static_cast<long long>(heard));
  EXPECT_TRUE(std::all_of(capture.begin() + 2 * kFrames, capture.end(), [](int16_t s) { return s == 0; }));
  EXPECT_EQ(Window->btnStartPause->text(), "Start");
  EXPECT_EQ(Window->ALAudioOut1->GetUnderruns(), 0u);
}

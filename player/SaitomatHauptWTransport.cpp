// The window's transport: start and pause, the slider and the first track's progress, the loop marks
// and keeping the other tracks and the video in step.
#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "common/TimeTexts.h"
#include "player/SaitomatHauptW.h"
#include "player/ShownText.h"
#include "player/UnchangedProgress.h"

namespace {

// Runs its action when the scope ends, also by an exception: the handlers attach a detached event
// again "also when a step before failed".
template <typename Action>
class TOnScopeExit {
 public:
  explicit TOnScopeExit(Action action) : FAction(std::move(action)) {}
  ~TOnScopeExit() { FAction(); }
  TOnScopeExit(const TOnScopeExit&) = delete;
  TOnScopeExit& operator=(const TOnScopeExit&) = delete;

 private:
  Action FAction;
};

}  // namespace

void TSaitomatHauptWin::BStartPauseClick(QObject*) {
  const TALWavePlayer* first = FirstWavePlayer();
  if (first == nullptr) return;
  if (!first->GetEnabled() || first->GetPaused())
    StartPlayback();
  else
    PausePlayback();
}

void TSaitomatHauptWin::StartPlayback() {
  if (!IsSongLoaded()) return;
  // A start while the song's last sound plays returns to the start mark first, as the end would have.
  if (FSongEndPending) FinishSongEnd();
  // A track that cannot start is reported after the rest of the start has run; when it is the first
  // track (no sound device) the song stays stopped and the caption says so, so every click tries again.
  std::exception_ptr failure;
  try {
    FWavePlayers.Start();
  } catch (...) {
    failure = std::current_exception();
  }
  // Not playing when the first track's first frame passed the end mark: the progress handler has
  // paused every track and the video at the start mark, so the video is not started behind it.
  if (FWavePlayers.Playing()) Videoplayer.Play();
  SyncPlayers();
  UpdateStartPauseText();
  if (failure) std::rethrow_exception(failure);
}

void TSaitomatHauptWin::PausePlayback() {
  if (!IsSongLoaded()) return;
  CancelSongEnd();
  FWavePlayers.Pause();
  if (Videoplayer.State() == TMediaState::Playing) Videoplayer.Stop();
  SyncPlayers();
  UpdateStartPauseText();
}

// The caption names what a click does: "Pause" only while the first track plays. After the first
// track's end, longer tracks may play on from the start mark, but a click starts the song again.
void TSaitomatHauptWin::UpdateStartPauseText() {
  btnStartPause->setText(FWavePlayers.Playing() ? QStringLiteral("Pause") : QStringLiteral("Start"));
}

void TSaitomatHauptWin::AttachWavePlayerProgress() {
  if (TALWavePlayer* first = FirstWavePlayer())
    first->SetOnProgress([this](TLockComponent& sender, int64_t start, int64_t end, int64_t current) {
      WavePlayerProgress(sender, start, end, current);
    });
}

void TSaitomatHauptWin::AttachTrackBar1Change() {
  TrackBar1->OnChange = FTrackBar1Change;
}

void TSaitomatHauptWin::TrackBar1Change(QObject*) {
  TALWavePlayer* first = FirstWavePlayer();
  if (first == nullptr) return;
  if (TrackBar1->isSliderDown()) {
    // While the handle is dragged the song plays on and the time shows where the handle stands: every
    // place on the way would otherwise sound for the moment until the next one, a string of clicks.
    LTime->SetText(SampleToTimeText(*first, static_cast<int64_t>(TrackBar1->Value())));
    return;
  }
  first->SetOnProgress(nullptr);
  const TOnScopeExit attach([this] { AttachWavePlayerProgress(); });
  CancelSongEnd();
  FWavePlayers.Move(static_cast<int64_t>(TrackBar1->Value()));
  ShowCurrentTime();
  SyncPlayers();
}

void TSaitomatHauptWin::WavePlayerProgress(TLockComponent&, int64_t, int64_t, int64_t) {
  TALWavePlayer* first = FirstWavePlayer();
  if (first == nullptr) return;
  TrackBar1->OnChange = nullptr;
  const TOnScopeExit attach([this] { AttachTrackBar1Change(); });
  // What is heard, not what the player made: the player runs ahead of the listener by what the
  // output holds, and the end mark is where the listener is to stop.
  int64_t position = HeardSample();
  if (position > LoopTurnSample()) {
    position = FLoopStartSample;
    PausePlayback();
    FWavePlayers.Move(position);
    SyncPlayers();
  }
  // A handle the user drags stays where the mouse holds it.
  if (TrackBar1->isSliderDown()) return;
  TrackBar1->SetValue(static_cast<double>(position));
  ShowCurrentTime();
}

void TSaitomatHauptWin::WavePlayerStop(TLockComponent&) {
  // What of the first track has not been heard yet waits in its channel and at the device; the device
  // may hold the longer tracks' sound after it too, so the wait may end a block late, never early.
  const TALWavePlayer* first = FirstWavePlayer();
  const int64_t unheard =
      first == nullptr ? 0 : FWavePlayers.OutputFramesUntilHeard(first->GetSamplesCount());
  if (unheard <= 0 || ALAudioOut1->GetQueuedFrames() <= 0) {
    FinishSongEnd();
    return;
  }
  FSongEndAt = ALAudioOut1->GetPlayedFrames() + unheard;
  FSongEndPending = true;
  ALAudioOut1->SetOnPlayed([this](TLockComponent&) { SongEndPlayed(); });
  UpdateStartPauseText();
}

int64_t TSaitomatHauptWin::HeardSample() const {
  const TALWavePlayer* first = FirstWavePlayer();
  if (first == nullptr || !FSongEndPending) return FWavePlayers.HeardSample();
  // After the first track's end the device plays its last sound: what is left of it counts down.
  const int64_t left = std::max<int64_t>(0, FSongEndAt - ALAudioOut1->GetPlayedFrames());
  return std::max<int64_t>(0, first->GetSamplesCount() - FWavePlayers.OutputToFirstFrames(left));
}

bool TSaitomatHauptWin::SongEndStillSounding() const {
  return ALAudioOut1->GetPlayedFrames() < FSongEndAt && ALAudioOut1->GetQueuedFrames() > 0;
}

void TSaitomatHauptWin::SongEndPlayed() {
  if (!FSongEndPending) return;
  if (!SongEndStillSounding()) {
    FinishSongEnd();
    return;
  }
  if (TrackBar1->isSliderDown()) return;
  TrackBar1->OnChange = nullptr;
  const TOnScopeExit attach([this] { AttachTrackBar1Change(); });
  TrackBar1->SetValue(static_cast<double>(HeardSample()));
  ShowCurrentTime();
}

void TSaitomatHauptWin::FinishSongEnd() {
  CancelSongEnd();
  JumpToLoopStart();
  if (cbAutomatischNeuStarten->IsChecked()) StartPlayback();
  UpdateStartPauseText();
}

void TSaitomatHauptWin::CancelSongEnd() {
  if (!FSongEndPending) return;
  FSongEndPending = false;
  ALAudioOut1->SetOnPlayed(nullptr);
}

void TSaitomatHauptWin::JumpToLoopStart() {
  TALWavePlayer* first = FirstWavePlayer();
  if (first == nullptr) return;
  TrackBar1->OnChange = nullptr;
  const TOnScopeExit attach([this] { AttachTrackBar1Change(); });
  FWavePlayers.Move(FLoopStartSample);
  TrackBar1->SetValue(static_cast<double>(FLoopStartSample));
  SyncPlayers();
  ShowCurrentTime();
}

void TSaitomatHauptWin::SyncPlayers() {
  if (!IsSongLoaded()) return;
  const int64_t time = FWavePlayers.KeepInStep();
  if (!FSongHasVideo) return;
  Videoplayer.SetCurrentTime(time);
  if (Videoplayer.State() == TMediaState::Stopped) {
    // A stopped video shows the picture at the new time only after it played for a moment.
    Videoplayer.Play();
    Videoplayer.Stop();
    Videoplayer.SetCurrentTime(time);
  }
}

void TSaitomatHauptWin::Button3Click(QObject*) {
  SyncPlayers();
}

void TSaitomatHauptWin::ShowCurrentTime() {
  const TALWavePlayer* first = FirstWavePlayer();
  if (first == nullptr) return;
  const int64_t shown = HeardSample();
  const QString text = SampleToTimeText(*first, shown);
  LTime->SetText(text);
  ShowText(eLoopStart, text);
  ShowText(eLoopEnd, text);
  ReportsChangeNothingAround(shown);
}

// Every display of the position ends here, after the slider has its value: the first track's reports
// wake the UI thread only where they change what shows (some 11 of the 43 a second).
void TSaitomatHauptWin::ReportsChangeNothingAround(int64_t Shown) {
  TALWavePlayer* first = FirstWavePlayer();
  if (first == nullptr) return;
  const TSampleSpan span = UnchangedProgressSpan(*first, Shown, *TrackBar1, LoopTurnSample());
  // The reports carry the player's position, which runs ahead of the one shown by what the output
  // holds: the span moves along with it.
  const int64_t ahead = first->GetCurrentSample() - Shown;
  first->SetQuietProgress(span.From + ahead, span.To + ahead);
}

// A change of what the span was made from (the end mark, the slider's width, an edit typed into, which
// the next report overwrites) makes every report wake again until the next display.
void TSaitomatHauptWin::EveryReportChangesSomething() {
  if (TALWavePlayer* first = FirstWavePlayer()) first->SetQuietProgress(0, 0);
}

int64_t TSaitomatHauptWin::LoopTurnSample() const {
  // The reports come a block apart, each right after the device began a block: the one whose sound
  // lies nearest to the end mark turns back, so the last frame heard lies within half a block of the
  // mark (and the time the user-interface thread takes to answer).
  const TALWavePlayer* first = FirstWavePlayer();
  return FLoopEndSample - (first == nullptr ? 0 : first->GetBufferSize() / 2);
}

void TSaitomatHauptWin::SetLoopStart(int64_t Sample) {
  SetLoopMark(FLoopStartSample, eLoopStart, lLoopStart, lLoopStartTime, Sample);
}

void TSaitomatHauptWin::SetLoopEnd(int64_t Sample) {
  SetLoopMark(FLoopEndSample, eLoopEnd, lLoopEnd, lLoopEndTime, Sample);
}

void TSaitomatHauptWin::SetLoopMark(int64_t& Mark, QLineEdit* Edit, QLabel* BracketLabel, QLabel* TimeLabel,
                                    int64_t Sample) {
  const TALWavePlayer* first = FirstWavePlayer();
  if (first == nullptr) return;
  EveryReportChangesSomething();
  // Within the first track, so that a return to the start mark always finds sound to play.
  Sample = std::clamp<int64_t>(Sample, 0, first->GetSamplesCount());
  Mark = Sample;
  const QString text = SampleToTimeText(*first, Sample);
  Edit->setText(text);
  TimeLabel->setText(text);
  TimeLabel->adjustSize();
  // A track without samples has no proportion: its marks stand at the slider's left edge.
  const int64_t count = first->GetSamplesCount();
  const double share = count > 0 ? static_cast<double>(Sample) / static_cast<double>(count) : 0.0;
  const double x = TrackBar1->x() + TrackBar1->width() * share;
  const int bracketWidth = BracketLabel->width();
  const auto place = [](QLabel* label, double left) {
    label->move(static_cast<int>(std::lround(static_cast<float>(left))), label->y());
  };
  if (BracketLabel == lLoopStart) {
    place(BracketLabel, x);
    place(TimeLabel, x + bracketWidth - 6);
  } else {
    place(BracketLabel, x - bracketWidth);
    place(TimeLabel, x - bracketWidth - TimeLabel->width() + 6);
  }
}

void TSaitomatHauptWin::btnSetStartTimeClick(QObject*) {
  const TALWavePlayer* first = FirstWavePlayer();
  if (first == nullptr) return;
  SetLoopStart(TimeTextToSample(*first, eLoopStart->text()));
}

void TSaitomatHauptWin::btnSetEndtimeClick(QObject*) {
  const TALWavePlayer* first = FirstWavePlayer();
  if (first == nullptr) return;
  SetLoopEnd(TimeTextToSample(*first, eLoopEnd->text()));
}

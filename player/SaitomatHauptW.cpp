#include "player/SaitomatHauptW.h"

#include <dirent.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QSet>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <system_error>
#include <utility>

#include "common/FileErrors.h"
#include "common/JsonAccess.h"
#include "common/SaitomatBasicUtilities.h"
#include "common/StringUtilities.h"
#include "common/TimeTexts.h"
#include "download/SongDownloadUtilties.h"
#include "framework/Exceptions.h"
#include "player/ControlAnchors.h"
#include "player/SaitomatApplication.h"
#include "player/ShownText.h"
#include "player/UnchangedProgress.h"

namespace {

constexpr QSize kDesignSize(402, 567);

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QRect rect) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setGeometry(rect);
  return label;
}

// A label whose size follows its text.
QLabel* MakeAutoSizeLabel(QWidget* parent, const char* name, const QString& text, QPoint place) {
  auto* label = MakeLabel(parent, name, text, QRect(place, QSize()));
  label->adjustSize();
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, QRect rect) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setGeometry(rect);
  return button;
}

template <typename Control>
Control* MakeControl(QWidget* parent, const char* name, QRect rect) {
  auto* control = new Control(parent);
  control->setObjectName(name);
  control->setGeometry(rect);
  return control;
}

QWidget* AddPage(TTabControl* tabs, const char* name, const QString& text) {
  auto* page = new QWidget;
  page->setObjectName(name);
  tabs->addTab(page, text);
  return page;
}

// Raises EFOpenError naming the folder and the system's reason when it cannot be listed (missing, no
// folder, no read rights); QDir lists such a folder as empty, which would hide the failure.
void CheckFolderReadable(const QString& folder) {
  DIR* dir = opendir(QFile::encodeName(folder).constData());
  if (dir == nullptr) {
    const int error = errno;
    throw EFOpenError(QStringLiteral("Ordner %1 kann nicht geöffnet werden. %2")
                          .arg(folder, QString::fromStdString(std::generic_category().message(error)))
                          .toStdString());
  }
  closedir(dir);
}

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

// A file of the song: its name from Track.json joined to the song's folder.
QString SongFile(const QString& songFolder, const QString& name) {
  return songFolder + "/" + SongPathName(name);
}

[[noreturn]] void Raise(const QString& message) {
  throw Exception(message.toStdString());
}

// Every Track.json below folder, depth first: a folder's own file before its sub-folders, the
// sub-folders by name. Linked folders are followed once, so a link loop ends the descent. Raises at
// the first folder that cannot be listed.
void FindTrackFiles(const QString& folder, QSet<QString>& visited, QStringList& files) {
  CheckFolderReadable(folder);
  const QDir dir(folder);
  if (visited.contains(dir.canonicalPath())) return;
  visited.insert(dir.canonicalPath());
  const QFileInfo track(dir, QStringLiteral("Track.json"));
  if (track.isFile()) files << track.absoluteFilePath();
  const QStringList subFolders =
      dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
  for (const QString& sub : subFolders) FindTrackFiles(dir.filePath(sub), visited, files);
}

}  // namespace

TSaitomatHauptWin::TSaitomatHauptWin(QWidget* parent)
    : QWidget(parent),
      ALAudioOut1(TLockComponent::Create<TALAudioOut>()),
      Mixer(TLockComponent::Create<TALAudioMixer>()),
      Videoplayer(this) {
  CreateAudioComponents();
  CreateForm();
  ConnectEvents();
  FormCreate();
}

TSaitomatHauptWin::~TSaitomatHauptWin() {
  FormDestroy();
}

void TSaitomatHauptWin::CreateAudioComponents() {
  ALAudioOut1->SetName("ALAudioOut1");
  ALAudioOut1->SetPrefillInterval(100);
  Mixer->SetName("Mixer");
  Mixer->GetThreading().SetPriority(TThreadPriority::tpHighest);
  ALAudioOut1->GetInputPin().Connect(Mixer->GetOutputPin());
}

void TSaitomatHauptWin::CreateForm() {
  setObjectName(QStringLiteral("SaitomatHauptWin"));
  setWindowTitle(QStringLiteral("Saitomat"));
  resize(kDesignSize);

  TabControl1 = new TTabControl(this);
  TabControl1->setObjectName(QStringLiteral("TabControl1"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(TabControl1);
  FAnchors = new TControlAnchors(TabControl1, kDesignSize);

  CreatePlayerTab();
  tsVideo = AddPage(TabControl1, "tsVideo", QStringLiteral("Video"));
  CreateMixerTab();
  CreateOptionenTab();
  CreateDebugTab();
  TabControl1->setCurrentIndex(0);
}

void TSaitomatHauptWin::CreatePlayerTab() {
  tsPlay = AddPage(TabControl1, "tsPlay", QStringLiteral("Player"));
  Label1 = MakeAutoSizeLabel(tsPlay, "Label1", QStringLiteral("Song"), {24, 22});
  ComboBox1 = MakeControl<QComboBox>(tsPlay, "ComboBox1", {24, 40, 233, 22});
  Button2 = MakeButton(tsPlay, "Button2", QStringLiteral("Load"), {272, 38, 57, 25});

  TrackBar1 = MakeControl<TTrackBar>(tsPlay, "TrackBar1", {24, 80, 305, 19});
  FAnchors->Add(TrackBar1, TrackBar1->geometry(), TControlAnchors::akRight);
  LTime = MakeControl<TTimeLabel>(tsPlay, "LTime", {24, 96, 305, 17});
  LTime->SetText(QStringLiteral("0:00"));
  FAnchors->Add(LTime, LTime->geometry(), TControlAnchors::akRight);

  QFont bracketFont = font();
  bracketFont.setPixelSize(16);
  lLoopStart = MakeLabel(tsPlay, "lLoopStart", QStringLiteral("["), {24, 103, 17, 22});
  lLoopStart->setFont(bracketFont);
  lLoopEnd = MakeLabel(tsPlay, "lLoopEnd", QStringLiteral("]"), {312, 103, 17, 22});
  lLoopEnd->setFont(bracketFont);
  // Its "]" ends at the slider's right end (312 + 17 = 24 + 305); SetLoopMark places it by its width.
  lLoopEnd->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lLoopStartTime = MakeAutoSizeLabel(tsPlay, "lLoopStartTime", QStringLiteral("0:00.0"), {32, 108});
  lLoopEndTime = MakeAutoSizeLabel(tsPlay, "lLoopEndTime", QStringLiteral("0:00.0"), {290, 108});

  btnStartPause = MakeButton(tsPlay, "btnStartPause", QStringLiteral("Start"), {136, 136, 80, 25});

  gbStart = MakeControl<QGroupBox>(tsPlay, "gbStart", {24, 174, 161, 67});
  gbStart->setTitle(QStringLiteral("Start"));
  eLoopStart = MakeControl<QLineEdit>(gbStart, "eLoopStart", {16, 30, 57, 22});
  btnSetStartTime = MakeButton(gbStart, "btnSetStartTime", QStringLiteral("Set"), {88, 30, 57, 22});

  gbEnde = MakeControl<QGroupBox>(tsPlay, "gbEnde", {200, 174, 161, 67});
  gbEnde->setTitle(QStringLiteral("Ende"));
  eLoopEnd = MakeControl<QLineEdit>(gbEnde, "eLoopEnd", {16, 34, 57, 22});
  btnSetEndtime = MakeButton(gbEnde, "btnSetEndtime", QStringLiteral("Set"), {88, 34, 57, 22});

  MediaPlayerControl1 = MakeControl<TMediaPlayerControl>(tsPlay, "MediaPlayerControl1", {24, 264, 329, 257});
  FAnchors->Add(MediaPlayerControl1, MediaPlayerControl1->geometry(),
                TControlAnchors::akRight | TControlAnchors::akBottom);
  Videoplayer.SetVideoOutput(MediaPlayerControl1);
}

void TSaitomatHauptWin::CreateMixerTab() {
  tsMixer = AddPage(TabControl1, "tsMixer", QStringLiteral("Mixer"));
  tabControlChannels = MakeControl<TTabControl>(tsMixer, "tabControlChannels", {16, 38, 305, 113});
  tabControlChannels->setStyleSheet(QStringLiteral("QTabBar::tab { height: 49px; }"));
  TabItem1 = AddPage(tabControlChannels, "TabItem1", QStringLiteral("TabItem1"));
  lChannelEin = MakeLabel(TabItem1, "lChannelEin", QStringLiteral("Ein"), {16, 6, 25, 17});
  lChannelVolume = MakeLabel(TabItem1, "lChannelVolume", QStringLiteral("Lautstärke"), {64, 6, 169, 17});
  cbChannelActive = MakeControl<TSwitch>(TabItem1, "cbChannelActive", {16, 32, 33, 20});
  cbChannelActive->SetIsChecked(true);
  tbChannelVolume = MakeControl<TTrackBar>(TabItem1, "tbChannelVolume", {64, 32, 225, 19});
  tbChannelVolume->SetMin(0);
  tbChannelVolume->SetMax(1);
  tbChannelVolume->SetValue(0.5);
}

void TSaitomatHauptWin::CreateOptionenTab() {
  tsOptionen = AddPage(TabControl1, "tsOptionen", QStringLiteral("Optionen"));
  btnDownloadSongs =
      MakeButton(tsOptionen, "btnDownloadSongs", QStringLiteral("Download Songs"), {16, 30, 161, 35});
  cbAutomatischNeuStarten = MakeControl<TSwitch>(tsOptionen, "cbAutomatischNeuStarten", {16, 88, 33, 20});
  cbAutomatischNeuStarten->hide();
  Label4 = MakeAutoSizeLabel(tsOptionen, "Label4", QStringLiteral("Automatisch neu starten"), {56, 90});
  Label4->hide();
}

void TSaitomatHauptWin::CreateDebugTab() {
  tsDebug = AddPage(TabControl1, "tsDebug", QStringLiteral("Debug"));
  Button3 = MakeButton(tsDebug, "Button3", QStringLiteral("Button3"), {17, 17, 80, 22});
}

// Handlers are attached after the controls got their design values, so loading the form runs none.
void TSaitomatHauptWin::ConnectEvents() {
  using THandler = void (TSaitomatHauptWin::*)(QObject*);
  const auto handler = [this](THandler method) {
    return ReportingExceptions([this, method](QObject* sender) { (this->*method)(sender); });
  };
  const auto onClick = [this, &handler](QPushButton* button, THandler method) {
    connect(button, &QPushButton::clicked, this, [button, run = handler(method)] { run(button); });
  };
  TabControl1->OnClick = handler(&TSaitomatHauptWin::BStartPauseClick);
  onClick(Button2, &TSaitomatHauptWin::Button2Click);
  FTrackBar1Change = handler(&TSaitomatHauptWin::TrackBar1Change);
  TrackBar1->OnChange = FTrackBar1Change;
  onClick(btnStartPause, &TSaitomatHauptWin::BStartPauseClick);
  onClick(btnSetStartTime, &TSaitomatHauptWin::btnSetStartTimeClick);
  onClick(btnSetEndtime, &TSaitomatHauptWin::btnSetEndtimeClick);
  cbChannelActive->OnSwitch = handler(&TSaitomatHauptWin::cbChannelActiveSwitch);
  tbChannelVolume->OnChange = handler(&TSaitomatHauptWin::tbChannelVolumeChange);
  onClick(btnDownloadSongs, &TSaitomatHauptWin::btnDownloadSongsClick);
  onClick(Button3, &TSaitomatHauptWin::Button3Click);
  for (QLineEdit* edit : {eLoopStart, eLoopEnd})
    connect(edit, &QLineEdit::textEdited, this, [this] { EveryReportChangesSomething(); });
}

TALWavePlayer* TSaitomatHauptWin::FirstWavePlayer() const {
  return FWavePlayers.First();
}

bool TSaitomatHauptWin::IsSongLoaded() const {
  return !FWavePlayers.Empty();
}

bool TSaitomatHauptWin::AreSongsDownloaded() const {
  return !FSongList.isEmpty();
}

void TSaitomatHauptWin::ReadSongList() {
  FSongList.clear();
  ComboBox1->clear();
  QStringList files;
  QSet<QString> visited;
  FindTrackFiles(GetSongFolder(), visited, files);
  try {
    for (const QString& file : files) {
      const auto json = LoadJsonFile(file);
      const QString title = JsonGetText(json.get(), "Title");
      if (FSongList.contains(title)) throw Exception("Duplikate nicht zulässig");
      FSongList.insert(title, file);
      ComboBox1->addItem(title);
    }
  } catch (...) {
    // QComboBox selects the first item it receives; a scan that ended early selects none.
    ComboBox1->setCurrentIndex(-1);
    throw;
  }
  if (ComboBox1->count() > 0) ComboBox1->setCurrentIndex(0);
}

void TSaitomatHauptWin::UpdateControls() {
  const bool loaded = IsSongLoaded();
  gbStart->setEnabled(loaded);
  gbEnde->setEnabled(loaded);
  btnStartPause->setEnabled(loaded);

  const bool songs = AreSongsDownloaded();
  TabControl1->SetTabVisible(tsPlay, songs);
  TabControl1->SetTabVisible(tsVideo, songs);
  TabControl1->SetTabVisible(tsMixer, songs);
  const int active = TabControl1->currentIndex();
  if (!songs && (active < 0 || !TabControl1->isTabVisible(active))) TabControl1->setCurrentWidget(tsOptionen);
}

void TSaitomatHauptWin::FormCreate() {
  tabControlChannels->SetTabVisible(TabItem1, false);
  try {
    ReadSongList();
  } catch (...) {
    ShowMsg(QStringLiteral("Fehler beim Downloaden der Songlist."));
  }
  UpdateControls();
  TabControl1->SetTabVisible(tsDebug, false);
  setWindowState(windowState() | Qt::WindowMaximized);
}

void TSaitomatHauptWin::FormDestroy() {
  ClearSong();
  FSongList.clear();
}

// The mark labels over the slider keep their places until a mark is set again.
void TSaitomatHauptWin::FormResize() {}

void TSaitomatHauptWin::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  EveryReportChangesSomething();
  FormResize();
}

// ---- Song loading and per-track controls ----

void TSaitomatHauptWin::Button2Click(QObject*) {
  const int index = ComboBox1->currentIndex();
  if (index < 0) return;
  const auto song = FSongList.constFind(ComboBox1->itemText(index));
  if (song == FSongList.constEnd()) Raise(QStringLiteral("Eintrag nicht gefunden"));
  LoadSong(QFileInfo(*song).path());
}

void TSaitomatHauptWin::LoadSong(const QString& SongFolder) {
  const QString path = SongFolder + "/Track.json";
  if (!QFileInfo(path).isFile()) Raise("File existiert nicht: " + path);
  ClearSong();
  const auto json = LoadJsonFile(path);
  FSongTitle = JsonGetText(json.get(), "Title");
  for (const rapidjson::Value& track : JsonGetArray(json.get(), "Tracks")) {
    QWidget* tab = AddChannelTab(JsonGetText(&track, "Title"));
    try {
      FWavePlayers.Add(SongFile(SongFolder, JsonGetText(&track, "Filename")).toStdString());
    } catch (...) {
      // The tracks before stay loaded; the failing track's tab goes at once (its player was freed
      // by the failed Add), so tabs, players and channels still belong together.
      delete tab;
      throw;
    }
  }
  if (TALWavePlayer* first = FirstWavePlayer()) {
    TrackBar1->SetMin(0);
    TrackBar1->SetMax(static_cast<double>(first->GetSamplesCount()));
    AttachWavePlayerProgress();
    first->SetOnStop([this](TLockComponent& sender) { WavePlayerStop(sender); });
  }
  UpdateControls();
  SetLoopStart(0);
  if (const TALWavePlayer* first = FirstWavePlayer()) SetLoopEnd(first->GetSamplesCount());
  FSongHasVideo = false;
  QString video;
  if (JsonTryGetText(json.get(), "Video", video)) {
    Videoplayer.SetFileName(SongFile(SongFolder, video));
    FSongHasVideo = true;
  }
  TrackBar1->SetValue(0);
}

void TSaitomatHauptWin::ClearSong() {
  TALWavePlayer* first = FirstWavePlayer();
  if (first == nullptr) return;
  first->SetOnStop(nullptr);
  for (size_t i = FWavePlayers.Count(); i-- > 0;) {
    delete tabControlChannels->widget(static_cast<int>(i) + 1);
    FWavePlayers.RemoveLast();
  }
  LTime->setText(QStringLiteral("0:00"));
  Videoplayer.Clear();
}

QWidget* TSaitomatHauptWin::AddChannelTab(const QString& Title) {
  auto* tab = new QWidget;
  const int index = tabControlChannels->addTab(tab, Title);
  CloneChannelControl(lChannelEin, tab);
  CloneChannelControl(lChannelVolume, tab);
  CloneChannelControl(cbChannelActive, tab);
  CloneChannelControl(tbChannelVolume, tab);
  // The template stays current while it is the only tab; the first track's tab takes its place.
  if (index == 1) tabControlChannels->setCurrentIndex(index);
  return tab;
}

void TSaitomatHauptWin::CloneChannelControl(QWidget* Template, QWidget* Tab) {
  QWidget* clone = nullptr;
  if (auto* label = qobject_cast<QLabel*>(Template)) {
    auto* cloned = new QLabel(Tab);
    cloned->setText(label->text());
    clone = cloned;
  } else if (auto* trackBar = dynamic_cast<TTrackBar*>(Template)) {
    auto* cloned = new TTrackBar(Tab);
    cloned->SetMin(trackBar->Min());
    cloned->SetMax(trackBar->Max());
    cloned->SetValue(trackBar->Value());
    cloned->OnChange = trackBar->OnChange;
    clone = cloned;
  } else if (auto* toggle = dynamic_cast<TSwitch*>(Template)) {
    auto* cloned = new TSwitch(Tab);
    cloned->SetIsChecked(toggle->IsChecked());
    cloned->OnSwitch = toggle->OnSwitch;
    clone = cloned;
  } else {
    Assert(false, "CloneChannelControl: a template of an unknown kind");
  }
  clone->setGeometry(Template->geometry());
  // A child made after its page was shown stays hidden unless shown.
  clone->show();
  clone->setObjectName(Template->objectName() + "_" + QString::number(tabControlChannels->indexOf(Tab) - 1));
}

int TSaitomatHauptWin::ChannelIndexOf(const QObject* Control) const {
  return StrToInt(CopyAfterLast(Control->objectName(), QStringLiteral("_")));
}

TALAudioMixerChannelItem* TSaitomatHauptWin::ChannelOf(const QObject* Control) const {
  return Mixer->GetChannels().Items(ChannelIndexOf(Control));
}

void TSaitomatHauptWin::cbChannelActiveSwitch(QObject* Sender) {
  ChannelOf(Sender)->SetEnabled(static_cast<const TSwitch*>(Sender)->IsChecked());
}

void TSaitomatHauptWin::tbChannelVolumeChange(QObject* Sender) {
  ChannelOf(Sender)->SetCoefficient(static_cast<const TTrackBar*>(Sender)->Value());
}

// ---- Transport, loop marks and keeping in step ----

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
  FWavePlayers.Pause();
  if (Videoplayer.State() == TMediaState::Playing) Videoplayer.Stop();
  SyncPlayers();
  UpdateStartPauseText();
}

void TSaitomatHauptWin::UpdateStartPauseText() {
  if (!IsSongLoaded()) return;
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
  first->SetOnProgress(nullptr);
  const TOnScopeExit attach([this] { AttachWavePlayerProgress(); });
  FWavePlayers.Move(static_cast<int64_t>(TrackBar1->Value()));
  ShowCurrentTime();
  SyncPlayers();
}

void TSaitomatHauptWin::WavePlayerProgress(TLockComponent&, int64_t, int64_t, int64_t) {
  TALWavePlayer* first = FirstWavePlayer();
  if (first == nullptr) return;
  TrackBar1->OnChange = nullptr;
  const TOnScopeExit attach([this] { AttachTrackBar1Change(); });
  int64_t position = first->GetCurrentSample();
  if (position > FLoopEndSample) {
    position = FLoopStartSample;
    PausePlayback();
    FWavePlayers.Move(position);
    SyncPlayers();
  }
  TrackBar1->SetValue(static_cast<double>(position));
  ShowCurrentTime();
}

void TSaitomatHauptWin::WavePlayerStop(TLockComponent&) {
  JumpToLoopStart();
  if (cbAutomatischNeuStarten->IsChecked()) StartPlayback();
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
  const int64_t shown = first->GetCurrentSample();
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
  const TSampleSpan span = UnchangedProgressSpan(*first, Shown, *TrackBar1, FLoopEndSample);
  first->SetQuietProgress(span.From, span.To);
}

// A change of what the span was made from (the end mark, the slider's width, an edit typed into, which
// the next report overwrites) makes every report wake again until the next display.
void TSaitomatHauptWin::EveryReportChangesSomething() {
  if (TALWavePlayer* first = FirstWavePlayer()) first->SetQuietProgress(0, 0);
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

// Nothing is caught: a failed or cancelled download skips the rescan, a failed rescan the rest. The
// download's dialog is modal to this window, so no other handler of it runs from a click meanwhile.
void TSaitomatHauptWin::btnDownloadSongsClick(QObject*) {
  DownloadSongs(this);
  ReadSongList();
  UpdateControls();
  TabControl1->setCurrentWidget(tsPlay);
}

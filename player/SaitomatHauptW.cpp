/*
 * Builds the main window in code: the audio output and the mixer are set up and chained first,
 * then the tabs and their controls are made at fixed design coordinates, the handlers are
 * attached, and FormCreate reads the song list and settles which tabs show. Each helper below
 * gives a control its parent, its object name and its geometry, so the parent widget owns it.
 * Controls registered with FAnchors follow the tab control's size against kDesignSize. A resize
 * makes every progress report wake the UI thread again, because the slider's width feeds the quiet
 * span.
 */
#include "player/SaitomatHauptW.h"

#include <QFont>
#include <QVBoxLayout>

#include "common/SaitomatBasicUtilities.h"
#include "player/ControlAnchors.h"
#include "player/SaitomatApplication.h"

namespace {

// The window's first size, and the reference size handed to TControlAnchors along with the
// anchored controls' design geometries.
constexpr QSize kDesignSize(402, 567);

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QRect rect) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setGeometry(rect);
  return label;
}

// A label whose size follows its text.
QLabel* MakeAutoSizeLabel(QWidget* parent, const char* name, const QString& text, QPoint place) {
  // The empty QSize leaves the label sizeless until adjustSize fits it to its text, so place fixes
  // only its top-left corner.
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

// Used for the top tabs and the channel template tab. A page's index is the order of these calls,
// which AddChannelTab and ClearSong count on (the template at index 0).
QWidget* AddPage(TTabControl* tabs, const char* name, const QString& text) {
  auto* page = new QWidget;
  page->setObjectName(name);
  tabs->addTab(page, text);
  return page;
}

}  // namespace

// FWavePlayers is declared after Mixer and built from *Mixer, so the declaration order, not this
// list, must keep the mixer made before it.
TSaitomatHauptWin::TSaitomatHauptWin(QWidget* parent)
    : QWidget(parent),
      ALAudioOut1(TLockComponent::Create<TALAudioOut>()),
      Mixer(TLockComponent::Create<TALAudioMixer>()),
      Videoplayer(this) {
  // The audio chain comes first. The controls must exist before ConnectEvents binds them, and
  // FormCreate runs last, once everything it fills and hides is complete.
  CreateAudioComponents();
  CreateForm();
  ConnectEvents();
  FormCreate();
}

TSaitomatHauptWin::~TSaitomatHauptWin() {
  // This runs before any member is destroyed, so the loaded song's players and tabs go while the
  // mixer and the output still exist.
  FormDestroy();
}

void TSaitomatHauptWin::CreateAudioComponents() {
  ALAudioOut1->SetName("ALAudioOut1");
  ALAudioOut1->SetPrefillInterval(100);
  // The sound device paces the chain: the players make frames as fast as it plays them, so the sound
  // heard stays within the prefill of the sound made for a session of any length.
  ALAudioOut1->GetMasterPumping().SetEnabled(true);
  Mixer->SetName("Mixer");
  Mixer->GetThreading().SetPriority(TThreadPriority::tpHighest);
  // The mixer's output feeds the sound device. FWavePlayers, built on the mixer, is handed the
  // output as well.
  ALAudioOut1->GetInputPin().Connect(Mixer->GetOutputPin());
  FWavePlayers.SetOutput(ALAudioOut1.get());
}

void TSaitomatHauptWin::CreateForm() {
  setObjectName(QStringLiteral("SaitomatHauptWin"));
  setWindowTitle(QStringLiteral("Saitomat"));
  resize(kDesignSize);

  TabControl1 = new TTabControl(this);
  TabControl1->setObjectName(QStringLiteral("TabControl1"));
  // A margin-free layout lets the tab control fill the window. FAnchors must exist before the tabs
  // so that CreatePlayerTab can register its controls.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(TabControl1);
  FAnchors = new TControlAnchors(TabControl1, kDesignSize);

  CreatePlayerTab();
  // The tab order is Player, Video, Mixer, Optionen, Debug. Index 0 stays selected unless
  // UpdateControls finds no songs.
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
  // The brackets sit just under the slider in a 16-pixel font. SetLoopMark later moves them and
  // their time labels sideways only, keeping these y values.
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
  // The video is drawn in MediaPlayerControl1, which grows with the page's right and bottom edges.
  Videoplayer.SetVideoOutput(MediaPlayerControl1);
}

void TSaitomatHauptWin::CreateMixerTab() {
  tsMixer = AddPage(TabControl1, "tsMixer", QStringLiteral("Mixer"));
  // TabItem1 stays tab 0 as the hidden template: AddChannelTab clones its four controls, with
  // these geometries, into tab i+1 for track i.
  tabControlChannels = MakeControl<TTabControl>(tsMixer, "tabControlChannels", {16, 38, 305, 113});
  tabControlChannels->setStyleSheet(QStringLiteral("QTabBar::tab { height: 49px; }"));
  TabItem1 = AddPage(tabControlChannels, "TabItem1", QStringLiteral("TabItem1"));
  lChannelEin = MakeLabel(TabItem1, "lChannelEin", QStringLiteral("Ein"), {16, 6, 25, 17});
  lChannelVolume = MakeLabel(TabItem1, "lChannelVolume", QStringLiteral("Lautstärke"), {64, 6, 169, 17});
  cbChannelActive = MakeControl<TSwitch>(TabItem1, "cbChannelActive", {16, 32, 33, 20});
  cbChannelActive->SetIsChecked(true);
  tbChannelVolume = MakeControl<TTrackBar>(TabItem1, "tbChannelVolume", {64, 32, 225, 19});
  // Each clone copies min, max, value and OnChange, so every channel starts at 0.5 of a 0 to 1
  // range.
  tbChannelVolume->SetMin(0);
  tbChannelVolume->SetMax(1);
  tbChannelVolume->SetValue(0.5);
}

void TSaitomatHauptWin::CreateOptionenTab() {
  tsOptionen = AddPage(TabControl1, "tsOptionen", QStringLiteral("Optionen"));
  btnDownloadSongs =
      MakeButton(tsOptionen, "btnDownloadSongs", QStringLiteral("Download Songs"), {16, 30, 161, 35});
  cbAutomatischNeuStarten = MakeControl<TSwitch>(tsOptionen, "cbAutomatischNeuStarten", {16, 88, 33, 20});
  // Hidden, yet FinishSongEnd still reads its state to decide whether the song restarts.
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
  // Turns a member handler into a callable that takes the sender, wrapped so that an exception it
  // raises is reported at this frame. onClick passes the button itself as the sender, since
  // clicked carries none.
  const auto handler = [this](THandler method) {
    return ReportingExceptions([this, method](QObject* sender) { (this->*method)(sender); });
  };
  const auto onClick = [this, &handler](QPushButton* button, THandler method) {
    connect(button, &QPushButton::clicked, this, [button, run = handler(method)] { run(button); });
  };
  TabControl1->OnClick = handler(&TSaitomatHauptWin::BStartPauseClick);
  onClick(Button2, &TSaitomatHauptWin::Button2Click);
  // Kept so that the transport code can put the slider's handler back after detaching it.
  FTrackBar1Change = handler(&TSaitomatHauptWin::TrackBar1Change);
  TrackBar1->OnChange = FTrackBar1Change;
  // A drag moves the song where the handle is let go (TrackBar1Change leaves the song alone while the
  // handle is held).
  connect(TrackBar1, &QSlider::sliderReleased, this,
          [this, run = handler(&TSaitomatHauptWin::TrackBar1Change)] { run(TrackBar1); });
  onClick(btnStartPause, &TSaitomatHauptWin::BStartPauseClick);
  onClick(btnSetStartTime, &TSaitomatHauptWin::btnSetStartTimeClick);
  onClick(btnSetEndtime, &TSaitomatHauptWin::btnSetEndtimeClick);
  cbChannelActive->OnSwitch = handler(&TSaitomatHauptWin::cbChannelActiveSwitch);
  tbChannelVolume->OnChange = handler(&TSaitomatHauptWin::tbChannelVolumeChange);
  onClick(btnDownloadSongs, &TSaitomatHauptWin::btnDownloadSongsClick);
  onClick(Button3, &TSaitomatHauptWin::Button3Click);
  // Typed text changes what shows, so the quiet span of progress reports no longer holds until the
  // next display.
  for (QLineEdit* edit : {eLoopStart, eLoopEnd})
    connect(edit, &QLineEdit::textEdited, this, [this] { EveryReportChangesSomething(); });
}

TALWavePlayer* TSaitomatHauptWin::FirstWavePlayer() const {
  return FWavePlayers.First();
}

// A song counts as loaded once it has a player; a Track.json with no tracks leaves none.
bool TSaitomatHauptWin::IsSongLoaded() const {
  return !FWavePlayers.Empty();
}

bool TSaitomatHauptWin::AreSongsDownloaded() const {
  return !FSongList.isEmpty();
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
  // Example: with an empty song folder the Player tab at index 0 is hidden, so Optionen becomes
  // current; while songs are listed the current tab stays.
  const int active = TabControl1->currentIndex();
  if (!songs && (active < 0 || !TabControl1->isTabVisible(active))) TabControl1->setCurrentWidget(tsOptionen);
}

void TSaitomatHauptWin::FormCreate() {
  tabControlChannels->SetTabVisible(TabItem1, false);
  // A failed scan is reported with a fixed text, and the window still opens with whatever titles
  // were read before the failure.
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
  // The slider's width feeds the quiet span, so a resize makes every report wake again.
  QWidget::resizeEvent(event);
  EveryReportChangesSomething();
  FormResize();
}

#include "player/SaitomatHauptW.h"

#include <dirent.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QSet>
#include <QVBoxLayout>
#include <cerrno>
#include <system_error>

#include "common/FileErrors.h"
#include "common/JsonAccess.h"
#include "common/SaitomatBasicUtilities.h"
#include "download/SongDownloadUtilties.h"
#include "framework/Exceptions.h"
#include "player/ControlAnchors.h"
#include "player/SaitomatApplication.h"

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

TSaitomatHauptWin::TSaitomatHauptWin(QWidget* parent) : QWidget(parent), Videoplayer(this) {
  CreateForm();
  ConnectEvents();
  FormCreate();
}

TSaitomatHauptWin::~TSaitomatHauptWin() { FormDestroy(); }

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
  LTime = MakeLabel(tsPlay, "LTime", QStringLiteral("0:00"), {24, 96, 305, 17});
  LTime->setAlignment(Qt::AlignCenter);
  FAnchors->Add(LTime, LTime->geometry(), TControlAnchors::akRight);

  QFont bracketFont = font();
  bracketFont.setPixelSize(16);
  lLoopStart = MakeLabel(tsPlay, "lLoopStart", QStringLiteral("["), {24, 103, 17, 22});
  lLoopStart->setFont(bracketFont);
  lLoopStart->adjustSize();
  lLoopEnd = MakeLabel(tsPlay, "lLoopEnd", QStringLiteral("]"), {312, 103, 17, 22});
  lLoopEnd->setFont(bracketFont);
  lLoopEnd->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lLoopEnd->adjustSize();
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
  btnDownloadSongs = MakeButton(tsOptionen, "btnDownloadSongs", QStringLiteral("Download Songs"), {16, 30, 161, 35});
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
  TrackBar1->OnChange = handler(&TSaitomatHauptWin::TrackBar1Change);
  onClick(btnStartPause, &TSaitomatHauptWin::BStartPauseClick);
  onClick(btnSetStartTime, &TSaitomatHauptWin::btnSetStartTimeClick);
  onClick(btnSetEndtime, &TSaitomatHauptWin::btnSetEndtimeClick);
  cbChannelActive->OnSwitch = handler(&TSaitomatHauptWin::cbChannelActiveSwitch);
  tbChannelVolume->OnChange = handler(&TSaitomatHauptWin::tbChannelVolumeChange);
  onClick(btnDownloadSongs, &TSaitomatHauptWin::btnDownloadSongsClick);
  onClick(Button3, &TSaitomatHauptWin::Button3Click);
}

TALWavePlayer* TSaitomatHauptWin::FirstWavePlayer() const {
  return FWavePlayers.isEmpty() ? nullptr : FWavePlayers.first();
}

bool TSaitomatHauptWin::IsSongLoaded() const { return !FWavePlayers.isEmpty(); }

bool TSaitomatHauptWin::AreSongsDownloaded() const { return !FSongList.isEmpty(); }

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
  FSongList.clear();
  FWavePlayers.clear();
}

// The mark labels over the slider keep their places until a mark is set again.
void TSaitomatHauptWin::FormResize() {}

void TSaitomatHauptWin::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

// Does nothing yet: loading the selected song comes with the players.
void TSaitomatHauptWin::Button2Click(QObject*) {}

// Does nothing yet: seeking comes with the players.
void TSaitomatHauptWin::TrackBar1Change(QObject*) {}

// Does nothing yet: starting and pausing come with the players.
void TSaitomatHauptWin::BStartPauseClick(QObject*) {}

// Does nothing yet: the loop marks come with the players.
void TSaitomatHauptWin::btnSetStartTimeClick(QObject*) {}

// Does nothing yet: the loop marks come with the players.
void TSaitomatHauptWin::btnSetEndtimeClick(QObject*) {}

// Does nothing yet: switching a track's mixer channel comes with the mixer.
void TSaitomatHauptWin::cbChannelActiveSwitch(QObject*) {}

// Does nothing yet: a track's volume comes with the mixer.
void TSaitomatHauptWin::tbChannelVolumeChange(QObject*) {}

// Nothing is caught: a failed download skips the rescan, a failed rescan the rest.
void TSaitomatHauptWin::btnDownloadSongsClick(QObject*) {
  DownloadSongs();
  ReadSongList();
  UpdateControls();
  TabControl1->setCurrentWidget(tsPlay);
}

// Does nothing yet: bringing the tracks and the video into step comes with the players.
void TSaitomatHauptWin::Button3Click(QObject*) {}

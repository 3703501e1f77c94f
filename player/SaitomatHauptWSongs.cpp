// The window's songs: the song list read from the song folder, loading a song into players, mixer
// channels and tabs, the per-track controls, and downloading songs.
#include <dirent.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <system_error>

#include "common/FileErrors.h"
#include "common/JsonAccess.h"
#include "common/SaitomatBasicUtilities.h"
#include "common/StringUtilities.h"
#include "download/SongDownloadUtilties.h"
#include "framework/Exceptions.h"
#include "player/SaitomatHauptW.h"

namespace {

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
  // Freeing a player runs the calls queued for this thread: a progress or stop call of the first track
  // queued before would act on a song whose later tracks and tabs are already gone.
  CancelSongEnd();
  first->SetOnStop(nullptr);
  first->SetOnProgress(nullptr);
  for (size_t i = FWavePlayers.Count(); i-- > 0;) {
    delete tabControlChannels->widget(static_cast<int>(i) + 1);
    FWavePlayers.RemoveLast();
  }
  LTime->setText(QStringLiteral("0:00"));
  Videoplayer.Clear();
  UpdateStartPauseText();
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

// Nothing is caught: a failed or cancelled download skips the rescan, a failed rescan the rest. The
// download's dialog is modal to this window, so no other handler of it runs from a click meanwhile.
void TSaitomatHauptWin::btnDownloadSongsClick(QObject*) {
  DownloadSongs(this);
  ReadSongList();
  UpdateControls();
  TabControl1->setCurrentWidget(tsPlay);
}

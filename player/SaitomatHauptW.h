#pragma once
// The main window: the song list, the transport controls, the video, the mixer tabs of the loaded
// song and the download command, on the tabs "Player", "Video", "Mixer", "Optionen" and "Debug".
// The form's components are public members named as the controls are named (also their Qt object
// names); the handlers of their events are public methods named after control and event.
//
// Lifecycle: the constructor builds the form and runs FormCreate (song list, hidden template and
// debug tabs, maximised); the destructor runs FormDestroy. The song list maps each title found in the
// song folder to the full path of its Track.json.
//
// UI thread only: every method, every event, the song scan. The window takes no locks.

#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "player/MediaPlayer.h"
#include "player/MediaPlayerControl.h"
#include "player/Switch.h"
#include "player/TabControl.h"
#include "player/TrackBar.h"

class TALWavePlayer;
class TControlAnchors;

class TSaitomatHauptWin : public QWidget {
 public:
  explicit TSaitomatHauptWin(QWidget* parent = nullptr);
  ~TSaitomatHauptWin() override;

  QString SongTitle() const { return FSongTitle; }
  void SetSongTitle(const QString& title) { FSongTitle = title; }

  // The first track's player while a song is loaded, else null.
  TALWavePlayer* FirstWavePlayer() const;
  bool IsSongLoaded() const;
  bool AreSongsDownloaded() const;

  // Rebuilds the song list and the titles of ComboBox1 from every Track.json below the song folder,
  // in the order the search finds them. Raises at the first folder that cannot be listed (the song
  // folder missing, no folder or unreadable: EFOpenError naming it) and at the first file that is not
  // valid JSON, lacks a "Title" or repeats a title; the titles found before stay listed, none selected.
  void ReadSongList();
  // Enables the transport controls while a song is loaded; shows the song tabs while songs are listed.
  void UpdateControls();

  void FormCreate();
  void FormDestroy();
  void FormResize();

  // Event handlers of the controls.
  void Button2Click(QObject* Sender);
  void TrackBar1Change(QObject* Sender);
  void BStartPauseClick(QObject* Sender);
  void btnSetStartTimeClick(QObject* Sender);
  void btnSetEndtimeClick(QObject* Sender);
  void cbChannelActiveSwitch(QObject* Sender);
  void tbChannelVolumeChange(QObject* Sender);
  void btnDownloadSongsClick(QObject* Sender);
  void Button3Click(QObject* Sender);

  // The form's components.
  TMediaPlayer Videoplayer;
  TTabControl* TabControl1;
  QWidget* tsPlay;
  QLabel* Label1;
  QComboBox* ComboBox1;
  QPushButton* Button2;
  TTrackBar* TrackBar1;
  QLabel* LTime;
  QLabel* lLoopStart;
  QLabel* lLoopEnd;
  QLabel* lLoopStartTime;
  QLabel* lLoopEndTime;
  QPushButton* btnStartPause;
  QGroupBox* gbStart;
  QLineEdit* eLoopStart;
  QPushButton* btnSetStartTime;
  QGroupBox* gbEnde;
  QLineEdit* eLoopEnd;
  QPushButton* btnSetEndtime;
  TMediaPlayerControl* MediaPlayerControl1;
  QWidget* tsVideo;
  QWidget* tsMixer;
  TTabControl* tabControlChannels;
  QWidget* TabItem1;
  QLabel* lChannelEin;
  QLabel* lChannelVolume;
  TSwitch* cbChannelActive;
  TTrackBar* tbChannelVolume;
  QWidget* tsOptionen;
  QPushButton* btnDownloadSongs;
  TSwitch* cbAutomatischNeuStarten;
  QLabel* Label4;
  QWidget* tsDebug;
  QPushButton* Button3;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void CreateForm();
  void CreatePlayerTab();
  void CreateMixerTab();
  void CreateOptionenTab();
  void CreateDebugTab();
  void ConnectEvents();

  QString FSongTitle;
  int64_t FLoopStartSample = 0;
  int64_t FLoopEndSample = 0;
  QList<TALWavePlayer*> FWavePlayers;  // listed, not owned: the window owns the players
  QHash<QString, QString> FSongList;    // title -> full path of its Track.json; exact comparison
  bool FSongHasVideo = false;
  TControlAnchors* FAnchors = nullptr;
};

#pragma once
// The main window: the song list, the transport controls, the video, the mixer tabs of the loaded
// song and the download command, on the tabs "Player", "Video", "Mixer", "Optionen" and "Debug".
// The form's components are public members named as the controls are named (also their Qt object
// names); the handlers of their events are public methods named after control and event.
//
// Lifecycle: the constructor builds the form with its two audio components (the mixer feeding the
// audio output, both living as long as the window) and runs FormCreate (song list, hidden template
// and debug tabs, maximised); the destructor runs FormDestroy, which clears the loaded song. The song
// list maps each title found in the song folder to the full path of its Track.json.
//
// A loaded song: track i of its Track.json, player i and mixer channel i of FWavePlayers and tab i+1 of
// tabControlChannels belong together (tab 0 is the hidden template). The first track is the master
// that the slider, the time, the loop marks and the video follow.
//
// The slider and the first track's progress report are kept apart by detaching: while the progress
// handler or JumpToLoopStart moves the slider, the slider's change handler is detached (those moves
// do not seek); while the slider's handler seeks, the first track's progress handler is detached.
//
// The methods live in three files: SaitomatHauptW.cpp (the form and its start), SaitomatHauptWSongs.cpp
// (the song list, loading a song, the per-track controls, the download) and SaitomatHauptWTransport.cpp
// (start and pause, the slider, the loop marks, keeping in step).
//
// UI thread only: every method, every event, the song scan. The players' progress and stop events
// reach the window through the engine's main-thread dispatch; the window takes no locks.

#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "audio/ALAudioMixer.h"
#include "audio/ALAudioOut.h"
#include "audio/ALSongTracks.h"
#include "player/MediaPlayer.h"
#include "player/MediaPlayerControl.h"
#include "player/Switch.h"
#include "player/TabControl.h"
#include "player/TimeLabel.h"
#include "player/TrackBar.h"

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

  // Song loading. LoadSong takes the song's folder without a trailing "/"; file names in Track.json
  // are joined to it with "/" (a backslash in a name is read as "/"). A load replaces the loaded song;
  // it raises with the failure's message (shown by the default error report). ClearSong frees the
  // loaded song's players, channels and tabs; nothing without a song.
  void LoadSong(const QString& SongFolder);
  void ClearSong();
  // Appends a mixer tab titled Title with clones of the template's controls; answers the tab.
  QWidget* AddChannelTab(const QString& Title);
  void CloneChannelControl(QWidget* Template, QWidget* Tab);
  // The mixer channel index in a per-track control's name (the number after the last "_").
  int ChannelIndexOf(const QObject* Control) const;
  TALAudioMixerChannelItem* ChannelOf(const QObject* Control) const;

  // Transport. Start and pause do nothing without a song. StartPlayback raises what the tracks' start raised
  // (no sound device, a track's file gone) once the rest of the start has run.
  void StartPlayback();
  void PausePlayback();
  // "Pause" while the first track plays, else "Start" (also without a song).
  void UpdateStartPauseText();
  // The first track's progress and stop events.
  void WavePlayerProgress(TLockComponent& Sender, int64_t StartSample, int64_t EndSample,
                          int64_t CurrentSample);
  // The first track's end: the song returns to the start mark once its last sound has been heard.
  void WavePlayerStop(TLockComponent& Sender);
  void JumpToLoopStart();
  // Where the first track's sound is heard now (TALSongTracks::HeardSample); 0 without a song.
  int64_t HeardSample() const;
  // Sets the other tracks and the video to the first track's time.
  void SyncPlayers();
  void ShowCurrentTime();
  // The loop marks: sample positions of the first track, held within it (0 to its length), with their
  // bracket and time labels placed over the slider in proportion to the first track's length.
  void SetLoopStart(int64_t Sample);
  void SetLoopEnd(int64_t Sample);
  int64_t LoopStartSample() const { return FLoopStartSample; }
  // The position heard past which the song returns to the start mark: half a block before the end mark.
  int64_t LoopTurnSample() const;
  int64_t LoopEndSample() const { return FLoopEndSample; }
  bool SongHasVideo() const { return FSongHasVideo; }
  // The loaded song's players and mixer channels (tests and diagnostics).
  const TALSongTracks& WavePlayers() const { return FWavePlayers; }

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

  // The form's components. The audio output is made before the mixer, so the mixer is destroyed first.
  TComponentPtr<TALAudioOut> ALAudioOut1;
  TComponentPtr<TALAudioMixer> Mixer;
  TMediaPlayer Videoplayer;
  TTabControl* TabControl1;
  QWidget* tsPlay;
  QLabel* Label1;
  QComboBox* ComboBox1;
  QPushButton* Button2;
  TTrackBar* TrackBar1;
  TTimeLabel* LTime;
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
  void CreateAudioComponents();
  void SetLoopMark(int64_t& Mark, QLineEdit* Edit, QLabel* BracketLabel, QLabel* TimeLabel, int64_t Sample);
  void AttachWavePlayerProgress();
  // The span of positions around Shown where the first track's reports change nothing that shows, or
  // none; see UnchangedProgress.h.
  void ReportsChangeNothingAround(int64_t Shown);
  void EveryReportChangesSomething();
  void AttachTrackBar1Change();
  // The song's end waits while the device still plays the first track's last sound: each buffer it
  // finishes shows the position heard, and the last one returns to the start mark (and restarts the
  // song when that is chosen). A start, a pause, a move of the slider or another song ends the wait.
  bool SongEndStillSounding() const;
  void SongEndPlayed();
  void FinishSongEnd();
  void CancelSongEnd();

  QString FSongTitle;
  int64_t FLoopStartSample = 0;
  int64_t FLoopEndSample = 0;
  TALSongTracks FWavePlayers{*Mixer};  // the players in track order, with their mixer channels
  QHash<QString, QString> FSongList;   // title -> full path of its Track.json; exact comparison
  bool FSongHasVideo = false;
  bool FSongEndPending = false;  // the first track has ended and its last sound still plays
  int64_t FSongEndAt = 0;        // the output's played frames once that sound has been heard
  TControlAnchors* FAnchors = nullptr;
  TControlEvent FTrackBar1Change;  // the slider's change handler, attached again after each detach
};

#pragma once
// The dialog that a download command shows while its fetches run: which file of how many, the bytes
// of it so far, and a Cancel button. Run starts the fetches on a thread of their own and keeps the UI
// thread handling events until they end, so the window repaints; the dialog is modal, so nothing else
// in the window can be clicked meanwhile and no handler of the window runs again from a click. The
// dialog stays until the fetch thread has ended: Cancel, Escape and closing the dialog only ask the
// fetches to stop (they notice within a second) and say so in the dialog.
//
// Threads: Run, the dialog and its timer on the UI thread; the job on the fetch thread
// ("download-fetch"), started and joined by Run. They share only the TDownloadProgress, which locks
// itself, and the job's failure, handed over when the thread has ended.

#include <QDialog>
#include <functional>

#include "download/DownloadProgress.h"

class QLabel;
class QProgressBar;
class QPushButton;

class TDownloadProgressDialog : public QDialog {
 public:
  using TJob = std::function<void(TDownloadProgress& Progress)>;

  // Runs Job on the fetch thread while the dialog shows its progress, modal to Parent's window (to the
  // application when Parent is null). Returns when Job has ended; raises what Job raised. UI thread
  // only.
  static void Run(QWidget* Parent, const TJob& Job);

  // How often the dialog shows the progress anew.
  static constexpr int kUpdateMs = 100;

 protected:
  // Escape and the dialog's close button ask to cancel; only the end of the fetches closes it.
  void reject() override;

 private:
  TDownloadProgressDialog(QWidget* Parent, TDownloadProgress& Progress);
  void Cancel();
  void ShowProgress();

  TDownloadProgress& FProgress;
  QLabel* FFile;
  QLabel* FBytes;
  QProgressBar* FBar;
  QPushButton* FCancel;
};

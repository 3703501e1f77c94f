/*
 * Each method holds FLock for its whole body, so the fetch thread's writes and the UI thread's
 * reads of the snapshot and cancel flag never interleave mid-update.
 */
#include "download/DownloadProgress.h"

void TDownloadProgress::BeginFile(const QString& File) {
  const std::lock_guard lock(FLock);
  // File, Received and Size are replaced together, so a reader never sees the previous file's
  // bytes under the new name.
  FState = TSnapshot{File, 0, -1};
}

void TDownloadProgress::SetReceived(int64_t Received, int64_t Size) {
  const std::lock_guard lock(FLock);
  FState.Received = Received;
  FState.Size = Size;
}

TDownloadProgress::TSnapshot TDownloadProgress::Snapshot() const {
  const std::lock_guard lock(FLock);
  return FState;
}

void TDownloadProgress::Cancel() {
  const std::lock_guard lock(FLock);
  FCancelled = true;
}

bool TDownloadProgress::Cancelled() const {
  const std::lock_guard lock(FLock);
  return FCancelled;
}

#pragma once
// What a running download command reports while it fetches, and the user's wish to stop it: the fetch
// thread says which file it fetches and how many of its bytes have come; the UI thread reads that to
// show it and asks to cancel. A fetch that sees the cancel ends like a failed one (DownloadFile).
//
// Every method may be called from any thread; none blocks for longer than a copy of the file's text.

#include <QString>
#include <cstdint>
#include <mutex>

class TDownloadProgress {
 public:
  struct TSnapshot {
    QString File;          // which file of how many, as BeginFile was told
    int64_t Received = 0;  // bytes of that file so far
    int64_t Size = -1;     // its size as the reply announced it, -1 while unknown
  };

  // A new file begins: File says which, Received starts at 0 and the size is unknown.
  void BeginFile(const QString& File);
  void SetReceived(int64_t Received, int64_t Size);
  TSnapshot Snapshot() const;

  void Cancel();
  bool Cancelled() const;

 private:
  mutable std::mutex FLock;  // guards every field; no other lock is taken under it
  TSnapshot FState;
  bool FCancelled = false;
};

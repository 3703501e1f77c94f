#include "download/WebUtilities.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "common/FileErrors.h"
#include "common/StringUtilities.h"

namespace {

// The time-outs as counts, so a fetch reads them without a lock.
std::atomic<long long> gConnectTimeoutMs{kDefaultDownloadTimeouts.Connect.count()};
std::atomic<long long> gStallTimeoutS{kDefaultDownloadTimeouts.Stall.count()};

// The certificates trusted in place of the system's (tests); empty: the system's.
std::mutex gTrustedLock;  // guards gTrusted; no other lock is taken under it
std::string gTrusted;

// libcurl reads at most this much per write call; larger than its 16 KiB default, so a fast local
// transfer makes fewer system calls.
constexpr long kReceiveBufferSize = 128 * 1024;

void InitialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw EHTTPClientError("libcurl kann nicht initialisiert werden.");
  });
}

// Sets one option of the transfer; a refusal (a URL longer than libcurl takes, an option this libcurl
// lacks) ends the fetch before anything is sent, naming the option.
template <typename Value>
void SetOption(CURL* curl, CURLoption option, Value value) {
  const CURLcode result = curl_easy_setopt(curl, option, value);
  if (result == CURLE_OK) return;
  const curl_easyoption* known = curl_easy_option_by_id(option);
  const std::string name = known != nullptr ? known->name : std::to_string(static_cast<int>(option));
  throw EHTTPClientError("libcurl nimmt die Einstellung CURLOPT_" + name +
                         " nicht an: " + curl_easy_strerror(result));
}

[[noreturn]] void RaiseCreateError(const QString& fileName, int error) {
  throw EFCreateError(QStringLiteral("Datei \"%1\" kann nicht erstellt werden. %2")
                          .arg(fileName, qt_error_string(error))
                          .toStdString());
}

// The body of one fetch on its way to disk: a temporary file beside the target, created when the
// first byte of a success reply arrives, renamed over the target by Commit, removed otherwise.
class TBodyFile {
 public:
  // Removes the temporary file that an earlier fetch of the target left when it was killed.
  explicit TBodyFile(const QString& target) : FTarget(target), FTemporary(TemporaryName(target)) {
    ::unlink(FTemporary.c_str());
  }
  TBodyFile(const TBodyFile&) = delete;
  TBodyFile& operator=(const TBodyFile&) = delete;
  ~TBodyFile() {
    if (FHandle >= 0) ::close(FHandle);
    if (FCreated) ::unlink(FTemporary.c_str());
  }

  // False with the failure kept for Raise when the file cannot be created or written.
  bool Write(const char* data, size_t size) {
    if (FHandle < 0 && !Create()) return false;
    while (size > 0) {
      const ssize_t written = ::write(FHandle, data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        FError = errno;
        return false;
      }
      data += written;
      size -= static_cast<size_t>(written);
    }
    return true;
  }

  bool Failed() const { return FError != 0; }
  [[noreturn]] void Raise() const { RaiseCreateError(FTarget, FError); }

  // Puts the complete body in place of the target (an empty body gives an empty file).
  void Commit() {
    if (FHandle < 0 && !Create()) Raise();
    const int handle = std::exchange(FHandle, -1);
    if (::close(handle) != 0) RaiseCreateError(FTarget, errno);
    // rename replaces the directory entry: a link of the target's name is replaced, never followed.
    if (::rename(FTemporary.c_str(), FTarget.toStdString().c_str()) != 0) RaiseCreateError(FTarget, errno);
    FCreated = false;
  }

 private:
  // A hidden name beside the target that no scan for the target's name finds, of a length of its own
  // (a target name near the file system's limit leaves no room for more), and the same for every
  // fetch of the target, so that the next fetch finds what a killed one left.
  static std::string TemporaryName(const QString& target) {
    const QFileInfo info(target);
    const QByteArray digest =
        QCryptographicHash::hash(info.fileName().toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return (info.path() + QStringLiteral("/.download-") + QString::fromLatin1(digest) +
            QStringLiteral(".part"))
        .toStdString();
  }

  // O_EXCL makes the creation fail rather than open a file or follow a link that is there already.
  bool Create() {
    const QFileInfo target(FTarget);
    // rename would refuse a folder too, but with "Not a directory" for a name ending in "/".
    if (FTarget.endsWith(u'/') || target.isDir()) {
      FError = EISDIR;
      return false;
    }
    FHandle = ::open(FTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (FHandle < 0) {
      FError = errno;
      return false;
    }
    FCreated = true;
    return true;
  }

  QString FTarget;
  std::string FTemporary;
  bool FCreated = false;  // the temporary file exists and is this fetch's
  int FHandle = -1;
  int FError = 0;  // errno of the failed creation or write
};

// What the callbacks of one transfer share.
struct TTransfer {
  CURL* Handle;
  TBodyFile Body;
  const TFetchOptions& Options;
  std::string StatusLine;  // of the last reply header seen
  int64_t Received = 0;    // bytes of the body so far
  bool TooLarge = false;   // the body passed Options.MaxSize
};

bool IsSuccess(long status) {
  return status >= 200 && status <= 299;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<TTransfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    transfer->StatusLine = line;
  }
  return size * count;
}

// Returning less than was given ends the transfer.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<TTransfer*>(user);
  long status = 0;
  // The body of a reply that is not a success is not wanted: stop reading it.
  if (curl_easy_getinfo(transfer->Handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || !IsSuccess(status))
    return 0;
  const int64_t bytes = static_cast<int64_t>(size * count);
  // MAXFILESIZE refuses a body whose announced length is too large before it comes; this catches one
  // sent without a length.
  const int64_t maxSize = transfer->Options.MaxSize;
  if (maxSize >= 0 && transfer->Received + bytes > maxSize) {
    transfer->TooLarge = true;
    return 0;
  }
  transfer->Received += bytes;
  return transfer->Body.Write(data, size * count) ? size * count : 0;
}

// Called by libcurl at least once a second, also while nothing arrives; a nonzero answer ends the
// transfer.
int OnProgress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  TDownloadProgress& progress = *static_cast<TDownloadProgress*>(user);
  progress.SetReceived(received, total > 0 ? total : -1);
  return progress.Cancelled() ? 1 : 0;
}

struct TCurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

TDownloadTimeouts SetDownloadTimeouts(TDownloadTimeouts timeouts) {
  const TDownloadTimeouts former{
      std::chrono::milliseconds(gConnectTimeoutMs.exchange(timeouts.Connect.count())),
      std::chrono::seconds(gStallTimeoutS.exchange(timeouts.Stall.count()))};
  return former;
}

void SetTrustedCertificates(const QByteArray& Pem) {
  const std::lock_guard lock(gTrustedLock);
  gTrusted = Pem.toStdString();
}

void CheckWebUrl(const QString& Url) {
  if (!Url.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) &&
      !Url.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
    throw EHTTPClientError(
        QStringLiteral("Nur http- und https-Adressen werden geladen: \"%1\"").arg(Url).toStdString());
}

void DownloadFile(const QString& Url, const QString& FileName, const TFetchOptions& Options) {
  CheckWebUrl(Url);
  if (Options.Progress != nullptr && Options.Progress->Cancelled()) throw EDownloadCancelled();
  InitialiseCurlOnce();
  const std::unique_ptr<CURL, TCurlDeleter> handle(curl_easy_init());
  if (!handle) throw EHTTPClientError("libcurl kann keine Verbindung anlegen.");
  CURL* curl = handle.get();
  char error[CURL_ERROR_SIZE] = {};
  const std::string url = Url.toStdString();
  std::string trusted;
  {
    const std::lock_guard lock(gTrustedLock);
    trusted = gTrusted;
  }

  SetOption(curl, CURLOPT_ERRORBUFFER, error);
  SetOption(curl, CURLOPT_URL, url.c_str());
  SetOption(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  SetOption(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  SetOption(curl, CURLOPT_FOLLOWLOCATION, 0L);
  SetOption(curl, CURLOPT_PROXY, "");  // "" also turns off the environment's proxy variables
  SetOption(curl, CURLOPT_USERAGENT, "Saitomat");
  SetOption(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(gConnectTimeoutMs.load()));
  SetOption(curl, CURLOPT_LOW_SPEED_LIMIT, kStallSpeed);
  SetOption(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(gStallTimeoutS.load()));
  // Time-outs by signal would disturb the other threads of the program.
  SetOption(curl, CURLOPT_NOSIGNAL, 1L);
  SetOption(curl, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  if (!trusted.empty()) {
    curl_blob pem{trusted.data(), trusted.size(), CURL_BLOB_COPY};
    SetOption(curl, CURLOPT_CAINFO_BLOB, &pem);
  }
  if (Options.MaxSize >= 0)
    SetOption(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(Options.MaxSize));
  if (Options.Progress != nullptr) {
    SetOption(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    SetOption(curl, CURLOPT_XFERINFODATA, static_cast<void*>(Options.Progress));
    SetOption(curl, CURLOPT_NOPROGRESS, 0L);
  }
  // The temporary file is made (and a stale one removed) only once the URL and the settings stand.
  TTransfer transfer{curl, TBodyFile(FileName), Options, {}};
  SetOption(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  SetOption(curl, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  SetOption(curl, CURLOPT_WRITEFUNCTION, OnBody);
  SetOption(curl, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));

  const CURLcode result = curl_easy_perform(curl);
  if (transfer.Body.Failed()) transfer.Body.Raise();
  long status = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
    throw EHTTPClientError("libcurl nennt den Status der Antwort nicht.");
  if (status != 0 && !IsSuccess(status)) {
    const std::string line =
        transfer.StatusLine.empty() ? "HTTP " + std::to_string(status) : transfer.StatusLine;
    throw EHTTPProtocolError(line, status);
  }
  if (result == CURLE_ABORTED_BY_CALLBACK && Options.Progress != nullptr && Options.Progress->Cancelled())
    throw EDownloadCancelled();
  if (transfer.TooLarge || result == CURLE_FILESIZE_EXCEEDED)
    throw EDownloadTooLarge(
        QStringLiteral("Die Antwort auf \"%1\" ist größer als %2 und wird nicht gespeichert.")
            .arg(Url, ByteSizeText(Options.MaxSize))
            .toStdString());
  if (result != CURLE_OK) throw EHTTPClientError(error[0] != 0 ? error : curl_easy_strerror(result));
  transfer.Body.Commit();
}

#include "download/WebUtilities.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "common/FileErrors.h"

namespace {

// The time-outs as counts, so a fetch reads them without a lock.
std::atomic<long long> gConnectTimeoutMs{kDefaultDownloadTimeouts.Connect.count()};
std::atomic<long long> gStallTimeoutS{kDefaultDownloadTimeouts.Stall.count()};

// libcurl reads at most this much per write call; larger than its 16 KiB default, so a fast local
// transfer makes fewer system calls.
constexpr long kReceiveBufferSize = 128 * 1024;

// How often a temporary name is tried when another file holds it already.
constexpr int kTemporaryNameTries = 16;

void InitialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw EHTTPClientError("libcurl kann nicht initialisiert werden.");
  });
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
  explicit TBodyFile(const QString& target) : FTarget(target) {}
  TBodyFile(const TBodyFile&) = delete;
  TBodyFile& operator=(const TBodyFile&) = delete;
  ~TBodyFile() {
    if (FHandle >= 0) ::close(FHandle);
    if (!FTemporary.empty()) ::unlink(FTemporary.c_str());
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
    FTemporary.clear();
  }

 private:
  // A hidden name beside the target that no scan for the target's name finds. O_EXCL makes the
  // creation fail rather than open a file or follow a link that is there already.
  bool Create() {
    const QFileInfo target(FTarget);
    // rename would refuse a folder too, but with "Not a directory" for a name ending in "/".
    if (FTarget.endsWith(u'/') || target.isDir()) {
      FError = EISDIR;
      return false;
    }
    const std::string prefix = (target.path() + "/." + target.fileName() + ".").toStdString();
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int i = 0; i < kTemporaryNameTries; ++i) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, "%016llx.part", static_cast<unsigned long long>(random()));
      const std::string name = prefix + suffix;
      FHandle = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (FHandle >= 0) {
        FTemporary = name;
        return true;
      }
      if (errno != EEXIST) break;
    }
    FError = errno;
    return false;
  }

  QString FTarget;
  std::string FTemporary;  // empty while no temporary file exists
  int FHandle = -1;
  int FError = 0;  // errno of the failed creation or write
};

// What the callbacks of one transfer share.
struct TTransfer {
  CURL* Handle;
  TBodyFile Body;
  std::string StatusLine;  // of the last reply header seen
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

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<TTransfer*>(user);
  long status = 0;
  curl_easy_getinfo(transfer->Handle, CURLINFO_RESPONSE_CODE, &status);
  // The body of a reply that is not a success is not wanted: stop reading it. Returning less than
  // was given ends the transfer.
  if (!IsSuccess(status)) return 0;
  return transfer->Body.Write(data, size * count) ? size * count : 0;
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

void CheckWebUrl(const QString& Url) {
  if (!Url.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) &&
      !Url.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
    throw EHTTPClientError(
        QStringLiteral("Nur http- und https-Adressen werden geladen: \"%1\"").arg(Url).toStdString());
}

void DownloadFile(const QString& Url, const QString& FileName) {
  CheckWebUrl(Url);
  InitialiseCurlOnce();
  const std::unique_ptr<CURL, TCurlDeleter> handle(curl_easy_init());
  if (!handle) throw EHTTPClientError("libcurl kann keine Verbindung anlegen.");
  CURL* curl = handle.get();
  TTransfer transfer{curl, TBodyFile(FileName), {}};
  char error[CURL_ERROR_SIZE] = {};
  const std::string url = Url.toStdString();

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // "" also turns off the environment's proxy variables
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Saitomat");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(gConnectTimeoutMs.load()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(gStallTimeoutS.load()));
  // Time-outs by signal would disturb the other threads of the program.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  const CURLcode result = curl_easy_perform(curl);
  if (transfer.Body.Failed()) transfer.Body.Raise();
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 0 && !IsSuccess(status)) {
    const std::string line =
        transfer.StatusLine.empty() ? "HTTP " + std::to_string(status) : transfer.StatusLine;
    throw EHTTPProtocolError(line, status);
  }
  if (result != CURLE_OK) throw EHTTPClientError(error[0] != 0 ? error : curl_easy_strerror(result));
  transfer.Body.Commit();
}

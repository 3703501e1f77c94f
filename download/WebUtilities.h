#pragma once
// Fetching one URL into one local file with an HTTP GET (libcurl).
//
// Every call makes its own connection: nothing is kept or reused between fetches. HTTP/1.1, redirects
// are not followed, no proxy (the proxy variables of the environment are ignored) and no credentials
// beyond what the URL holds. Only http and https URLs are fetched; https certificates are verified.
// The URL is sent as it is given: the caller makes it valid (RequestUrl.h).
//
// The body is streamed into a temporary file beside the target, which is renamed over the target once
// the whole body has arrived: memory stays flat for any size of body, the target appears only
// complete, and a failed fetch leaves an older file of that name as it was. The temporary file has a
// name of its own length (".download-<16 hex digits of the target's name>.part"), so a target name of
// up to the file system's limit fits, and a fetch of a target first removes what a fetch of it that
// was killed left behind.
//
// A dead, stalling or trickling server cannot block the caller forever: the connection must be made
// within the connect time-out, and the fetch ends when less than kStallSpeed arrives over the stall
// time-out (waiting for the reply's header included).

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>

#include "download/DownloadProgress.h"
#include "framework/Exceptions.h"

// A reply that is not a success (2xx), a redirect included. The message is the reply's status line,
// such as "HTTP/1.1 404 Not Found".
class EHTTPProtocolError : public Exception {
 public:
  EHTTPProtocolError(const std::string& statusLine, long statusCode)
      : Exception(statusLine), FStatusCode(statusCode) {}
  long StatusCode() const { return FStatusCode; }

 private:
  long FStatusCode;
};

// A failure to resolve the host, connect, send or receive (a time-out included), with libcurl's
// message; also a URL that is malformed or not http/https.
class EHTTPClientError : public Exception {
  using Exception::Exception;
};

// A fetch that the user cancelled (TDownloadProgress::Cancel).
class EDownloadCancelled : public Exception {
 public:
  EDownloadCancelled() : Exception("Der Download wurde abgebrochen.") {}
};

// A reply whose body is larger than the fetch allows; the message names the URL and the limit.
class EDownloadTooLarge : public Exception {
  using Exception::Exception;
};

struct TDownloadTimeouts {
  std::chrono::milliseconds Connect;
  // At least one second: libcurl measures the transfer speed in whole seconds.
  std::chrono::seconds Stall;
};

// Bytes per second below which a fetch counts as stalled once the stall time-out has passed: a server
// that trickles a byte at a time ends like one that sends nothing.
inline constexpr long kStallSpeed = 1024;

// 15 s to connect; the fetch ends after 60 s with less than 1 KiB/s.
inline constexpr TDownloadTimeouts kDefaultDownloadTimeouts{std::chrono::seconds(15),
                                                            std::chrono::seconds(60)};

// Sets the time-outs of the fetches that start after it (tests shorten them); returns the former ones.
// Any thread; a fetch in progress keeps its values.
TDownloadTimeouts SetDownloadTimeouts(TDownloadTimeouts timeouts);

// Tests: trusts the certificates of the PEM text in place of the system's for the fetches that start
// after it (a test server's own certificate); an empty text trusts the system's again. Any thread.
void SetTrustedCertificates(const QByteArray& Pem);

// Raises EHTTPClientError naming Url unless it begins with "http://" or "https://" (either case).
void CheckWebUrl(const QString& Url);

// What a fetch may take beyond the URL and the file.
struct TFetchOptions {
  // The largest body stored, in bytes; a larger one raises EDownloadTooLarge. Negative: no limit.
  int64_t MaxSize = -1;
  // Told the bytes as they come; its cancel ends the fetch with EDownloadCancelled. May be null.
  TDownloadProgress* Progress = nullptr;
};

// Fetches Url and stores the reply's body in FileName, a full path whose folder must exist, replacing a
// file of that name. Raises EHTTPProtocolError for a reply that is not a success, EHTTPClientError for
// a failed request or a setting that libcurl refuses (naming the setting), EDownloadTooLarge and
// EDownloadCancelled as above, and EFCreateError "Datei \"<FileName>\" kann nicht erstellt werden.
// <reason>" when the file cannot be written (checked once the reply has come as a success). On any
// failure the target is left as it was and the temporary file is removed. Blocks the calling thread;
// any thread.
void DownloadFile(const QString& Url, const QString& FileName, const TFetchOptions& Options = {});

#pragma once
// Fetching one URL into one local file with an HTTP GET (libcurl).
//
// Every call makes its own connection: nothing is kept or reused between fetches. HTTP/1.1, redirects
// are not followed, no proxy (the proxy variables of the environment are ignored) and no credentials
// beyond what the URL holds. Only http and https URLs are fetched; https certificates are verified.
//
// The body is streamed into a temporary file beside the target, which is renamed over the target once
// the whole body has arrived: memory stays flat for any size of body, the target appears only
// complete, and a failed fetch leaves an older file of that name as it was.
//
// A dead or stalling server cannot block the caller forever: the connection must be made within the
// connect time-out, and the fetch ends when less than one byte per second arrives for the stall
// time-out (waiting for the reply's header included).

#include <QString>
#include <chrono>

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

struct TDownloadTimeouts {
  std::chrono::milliseconds Connect;
  // At least one second: libcurl measures the transfer speed in whole seconds.
  std::chrono::seconds Stall;
};

// 15 s to connect; the fetch ends after 30 s with less than 1 byte/s.
inline constexpr TDownloadTimeouts kDefaultDownloadTimeouts{std::chrono::seconds(15),
                                                            std::chrono::seconds(30)};

// Sets the time-outs of the fetches that start after it (tests shorten them); returns the former ones.
// Any thread; a fetch in progress keeps its values.
TDownloadTimeouts SetDownloadTimeouts(TDownloadTimeouts timeouts);

// Raises EHTTPClientError naming Url unless it begins with "http://" or "https://" (either case).
void CheckWebUrl(const QString& Url);

// Fetches Url and stores the reply's body in FileName, a full path whose folder must exist, replacing a
// file of that name. Raises EHTTPProtocolError for a reply that is not a success, EHTTPClientError for
// a failed request, and EFCreateError "Datei \"<FileName>\" kann nicht erstellt werden. <reason>" when
// the file cannot be written (checked once the reply has come as a success). On any failure the target
// is left as it was and the temporary file is removed. Blocks the calling thread; any thread.
void DownloadFile(const QString& Url, const QString& FileName);

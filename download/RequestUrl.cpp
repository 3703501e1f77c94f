/*
 * Percent-encodes the UTF-8 bytes of request URLs one byte at a time. EncodeRequestUrl keeps
 * everything before the path and passes path characters and existing escapes. FileRequestUrl
 * appends a name, escaping all but unreserved bytes and "/".
 */
#include "download/RequestUrl.h"

#include <QByteArray>

namespace {

bool IsUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// What may stand in a URL path besides unreserved characters and escapes: the segment delimiter, and
// the sub-delimiters, ":" and "@" of a path segment.
bool MayStandInPath(char c) {
  return IsUnreserved(c) || QByteArrayView("/!$&'()*+,;=:@").contains(c);
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void AppendEscaped(QByteArray& url, char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Unsigned, so UTF-8 bytes of 0x80 and above split into two table indices, e.g. 0xC3 gives
  // "%C3".
  const auto byte = static_cast<unsigned char>(c);
  url += '%';
  url += kHex[byte >> 4];
  url += kHex[byte & 0x0F];
}

}  // namespace

QString EncodeRequestUrl(const QString& Url) {
  const QByteArray utf8 = Url.toUtf8();
  const qsizetype scheme = utf8.indexOf("://");
  const qsizetype path = scheme < 0 ? 0 : utf8.indexOf('/', scheme + 3);
  if (path < 0) return Url;
  QByteArray encoded = utf8.left(path);
  encoded.reserve(utf8.size() + utf8.size() / 4);
  for (qsizetype i = path; i < utf8.size(); ++i) {
    const char c = utf8[i];
    // A "%" stays only before two hex digits; "%zz" or a trailing "%" becomes "%25".
    const bool escape = c == '%' && i + 2 < utf8.size() && IsHexDigit(utf8[i + 1]) && IsHexDigit(utf8[i + 2]);
    if (MayStandInPath(c) || escape) {
      encoded += c;
    } else {
      AppendEscaped(encoded, c);
    }
  }
  return QString::fromUtf8(encoded);
}

QString FileRequestUrl(const QString& FolderUrl, const QString& Name) {
  QByteArray encoded = EncodeRequestUrl(FolderUrl).toUtf8() + '/';
  for (const char c : Name.toUtf8()) {
    // Unlike the folder part, "%" is escaped here: "50%" becomes "50%25".
    if (IsUnreserved(c) || c == '/') {
      encoded += c;
    } else {
      AppendEscaped(encoded, c);
    }
  }
  return QString::fromUtf8(encoded);
}

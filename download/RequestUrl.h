#pragma once
// The URLs that the download sends. The typed address and a song list's URLs come as people write
// them, with blanks and umlauts, and a description names its files as file systems allow; libcurl
// takes only a URL whose every character may stand in one. The bytes that may not are percent-encoded
// as UTF-8, so the server receives the names as they are written.
//
// Free functions without state; any thread.

#include <QString>

// Url with every character of its path that may not stand in a URL path percent-encoded; what may
// stand there stays, "%" with two hex digits included, so a URL that is already valid is sent as it
// is. The path is what follows the authority ("scheme://host:port"), which stays as it is. A song's
// URL names a file, so "?" and "#" count as characters of the path and are encoded.
QString EncodeRequestUrl(const QString& Url);

// EncodeRequestUrl(FolderUrl), "/" and Name with every byte of each of its segments encoded but
// letters, digits, "-", ".", "_" and "~" ("%" too: a name is never read as escaped), keeping the "/"
// between segments.
QString FileRequestUrl(const QString& FolderUrl, const QString& Name);

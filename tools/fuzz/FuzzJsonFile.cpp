// libFuzzer target over the JSON song files: any bytes as a file, read with LoadJsonFile, then looked
// up the way the song list, the song loading and the download read Track.json and Songs.json. Built
// and run by `scripts/fuzz json`.
//
// Checked beyond the sanitizers: the text of a file is empty or a run of lines that each end in CR LF.

#include <cstddef>
#include <cstdint>

#include "common/JsonAccess.h"
#include "common/SaitomatBasicUtilities.h"
#include "common/StringUtilities.h"
#include "tools/fuzz/FuzzFile.h"

namespace {

// A lookup that the document does not allow raises EJSONException; that is an answer, not a finding.
template <typename Lookup>
void Attempt(Lookup lookup) {
  try {
    lookup();
  } catch (const EJSONException&) {
  }
}

void CheckLines(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') FuzzCheck(i + 1 < text.size() && text[i + 1] == u'\n', "a CR is followed by LF");
    if (text[i] == u'\n') FuzzCheck(i > 0 && text[i - 1] == u'\r', "an LF follows a CR");
  }
  FuzzCheck(text.isEmpty() || text.endsWith(QStringLiteral("\r\n")), "the text ends with CR LF");
}

void ReadSongFiles(const rapidjson::Value* json) {
  Attempt([&] { JsonGetText(json, "Title"); });
  Attempt([&] {
    for (const rapidjson::Value& track : JsonGetArray(json, "Tracks")) {
      Attempt([&] { JsonGetText(&track, "Title"); });
      Attempt([&] { JsonGetText(&track, "Filename"); });
    }
  });
  QString video;
  JsonTryGetText(json, "Video", video);
  Attempt([&] {
    for (const rapidjson::Value& song : JsonGetArray(json, "Songs"))
      Attempt([&] { JsonGetText(&song, "URL"); });
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TFuzzFile file(data, size);
  const QString path = QString::fromStdString(file.Path());
  QString text;
  LoadTextFromFile(path, text);
  CheckLines(text);
  const auto json = LoadJsonFile(path);
  ReadSongFiles(json.get());
  return 0;
}

/*
 * Tests the key-based accessors over rapidjson values. JsonGetText, JsonGetArray and JsonGetValue
 * raise EJSONException, while JsonFindValue and JsonTryGetText report absence without raising.
 * Parse builds documents from literal JSON and fails the test on a parse error. MessageOf turns a
 * raised EJSONException into its text and otherwise returns a marker string, so a missing
 * exception fails the comparison with a readable value.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <string>

#include "common/JsonAccess.h"

namespace {

rapidjson::Document Parse(const char* json) {
  rapidjson::Document document;
  document.Parse(json);
  // A parse error here means the test's own input is wrong, not the accessor under test.
  EXPECT_FALSE(document.HasParseError()) << json;
  return document;
}

template <typename Call>
std::string MessageOf(Call call) {
  try {
    call();
  } catch (const EJSONException& e) {
    return e.what();
  }
  return "(no exception)";
}

}  // namespace

// Keys are compared case-sensitively. With duplicate keys the first wins, so "Title" gives "Erste"
// and not "Zweite". Non-ASCII keys and values come through as UTF-8.
TEST(JsonAccess, ReadsTextByExactKeyAndTheFirstOfTwoEqualKeysCounts) {
  const auto document = Parse(R"({"Title": "Erste", "title": "klein", "Title": "Zweite", "Ü": "Grüße"})");
  EXPECT_EQ(JsonGetText(&document, "Title"), QString("Erste"));
  EXPECT_EQ(JsonGetText(&document, "title"), QString("klein"));
  EXPECT_EQ(JsonGetText(&document, "Ü"), QString::fromUtf8("Grüße"));
}

// One "not found" text covers a missing key, a null pointer, and a top-level array or string.
// JsonFindValue answers nullptr for a null pointer and for a missing key.
TEST(JsonAccess, MissingKeyNoValueOrNoObjectReportsTheKey) {
  const auto object = Parse(R"({"Tracks": []})");
  const auto array = Parse(R"([{"Title": "x"}])");
  const auto text = Parse(R"("Title")");
  EXPECT_EQ(MessageOf([&] { JsonGetValue(&object, "Title"); }), "Wert 'Title' nicht gefunden");
  EXPECT_EQ(MessageOf([&] { JsonGetText(nullptr, "Title"); }), "Wert 'Title' nicht gefunden");
  EXPECT_EQ(MessageOf([&] { JsonGetArray(&array, "Songs"); }), "Wert 'Songs' nicht gefunden");
  EXPECT_EQ(MessageOf([&] { JsonGetText(&text, "Title"); }), "Wert 'Title' nicht gefunden");
  EXPECT_EQ(JsonFindValue(nullptr, "Title"), nullptr);
  EXPECT_EQ(JsonFindValue(&object, "Title"), nullptr);
}

// The message names the JSON kind found and the kind wanted; true and false both report as
// boolean.
TEST(JsonAccess, WrongKindReportsTheConversion) {
  const auto document = Parse(R"({"n": 12, "a": [1], "o": {}, "s": "x", "z": null, "t": true, "f": false})");
  const struct {
    const char* key;
    bool asArray;
    const char* message;
  } cases[] = {
      {"n", false, "Konvertierung von number in string wird nicht unterstützt"},
      {"a", false, "Konvertierung von array in string wird nicht unterstützt"},
      {"o", false, "Konvertierung von object in string wird nicht unterstützt"},
      {"z", false, "Konvertierung von null in string wird nicht unterstützt"},
      {"t", false, "Konvertierung von boolean in string wird nicht unterstützt"},
      {"f", true, "Konvertierung von boolean in array wird nicht unterstützt"},
      {"s", true, "Konvertierung von string in array wird nicht unterstützt"},
      {"o", true, "Konvertierung von object in array wird nicht unterstützt"},
  };
  for (const auto& c : cases) {
    if (c.asArray) {
      EXPECT_EQ(MessageOf([&] { JsonGetArray(&document, c.key); }), c.message) << c.key;
    } else {
      EXPECT_EQ(MessageOf([&] { JsonGetText(&document, c.key); }), c.message) << c.key;
    }
  }
}

TEST(JsonAccess, ArrayGivesItsElementsInOrder) {
  const auto document = Parse(R"({"Tracks": [{"Filename": "a.wav"}, {"Filename": "b.wav"}]})");
  QStringList names;
  // Each element serves as the object for a further lookup, and the elements come in document
  // order.
  for (const auto& track : JsonGetArray(&document, "Tracks")) names << JsonGetText(&track, "Filename");
  EXPECT_EQ(names, QStringList({"a.wav", "b.wav"}));
}

// On false, text keeps its value: a number value, a key that differs only in case, and a null
// pointer all leave it alone. It is written only when the value is a string.
TEST(JsonAccess, TentativeLookupGivesTextOnlyForAStringValue) {
  const auto document = Parse(R"({"Video": "clip.mp4", "Number": 3})");
  QString text = "unchanged";
  EXPECT_FALSE(JsonTryGetText(&document, "Number", text));
  EXPECT_FALSE(JsonTryGetText(&document, "video", text));
  EXPECT_FALSE(JsonTryGetText(nullptr, "Video", text));
  EXPECT_EQ(text, QString("unchanged"));
  EXPECT_TRUE(JsonTryGetText(&document, "Video", text));
  EXPECT_EQ(text, QString("clip.mp4"));
}

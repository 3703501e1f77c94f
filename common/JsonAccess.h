#pragma once
// Reading values out of parsed JSON documents (RapidJSON, UTF-8) with the messages the song list,
// song loading and the download show when a document lacks a key or holds the wrong kind of value.
// Keys are matched exactly, letter case included; when an object holds a key twice, the first counts.
// "No value" (a null pointer) stands for a file that was not valid JSON: looking a key up in it fails
// like a missing key, so callers need not test for it.
//
// Free functions without state; any thread, on documents that no other thread changes.

#include <rapidjson/document.h>

#include <QString>
#include <string_view>

#include "framework/Exceptions.h"

// A lookup or conversion that the document does not allow.
class EJSONException : public Exception {
  using Exception::Exception;
};

// The value under key in object. Raises EJSONException "Wert '<key>' nicht gefunden" when object is
// null, is not a JSON object, or has no such key.
const rapidjson::Value& JsonGetValue(const rapidjson::Value* object, std::string_view key);

// The value under key in object, or null where JsonGetValue would raise.
const rapidjson::Value* JsonFindValue(const rapidjson::Value* object, std::string_view key);

// The value as text. Raises EJSONException "Konvertierung von <kind> in string wird nicht unterstützt"
// for anything but a JSON string (kinds: null, boolean, number, array, object).
QString JsonAsText(const rapidjson::Value& value);

// The value as an array. Raises EJSONException "Konvertierung von <kind> in array wird nicht
// unterstützt" for anything but a JSON array.
rapidjson::Value::ConstArray JsonAsArray(const rapidjson::Value& value);

// JsonAsText(JsonGetValue(object, key)).
QString JsonGetText(const rapidjson::Value* object, std::string_view key);

// JsonAsArray(JsonGetValue(object, key)).
rapidjson::Value::ConstArray JsonGetArray(const rapidjson::Value* object, std::string_view key);

// Tentative text lookup: true and text set when object holds key with a string value; false, text
// untouched, otherwise (no value, missing key, other kind).
bool JsonTryGetText(const rapidjson::Value* object, std::string_view key, QString& text);

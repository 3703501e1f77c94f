/*
 * Reads members of rapidjson objects in layers. JsonFindValue looks a key up and returns null when
 * it is missing, JsonGetValue turns a missing key into EJSONException, and the As functions check
 * the value's type before converting. The Get functions chain a lookup with an As conversion.
 * JsonTryGetText returns false instead of throwing for a missing or non-string member.
 */
#include "common/JsonAccess.h"

#include <string>

namespace {

// The kind of a JSON value as the conversion message names it.
const char* KindName(const rapidjson::Value& value) {
  // True and false are separate rapidjson types, and both are named boolean.
  switch (value.GetType()) {
    case rapidjson::kNullType:
      return "null";
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
      return "boolean";
    case rapidjson::kObjectType:
      return "object";
    case rapidjson::kArrayType:
      return "array";
    case rapidjson::kStringType:
      return "string";
    case rapidjson::kNumberType:
      return "number";
  }
  return "unknown";
}

[[noreturn]] void ThrowConversion(const rapidjson::Value& value, const char* target) {
  throw EJSONException(std::string("Konvertierung von ") + KindName(value) + " in " + target +
                       " wird nicht unterstützt");
}

}  // namespace

const rapidjson::Value* JsonFindValue(const rapidjson::Value* object, std::string_view key) {
  // A null pointer or a non-object is treated as a missing key, so JsonGetValue reports "not
  // found" rather than a type error.
  if (object == nullptr || !object->IsObject()) return nullptr;
  // FindMember walks the members in document order, so of two equal keys the first is found.
  const rapidjson::Value name(rapidjson::StringRef(key.data(), static_cast<rapidjson::SizeType>(key.size())));
  // StringRef does not copy, so name points into key's characters; they only need to live through
  // this lookup.
  const auto member = object->FindMember(name);
  return member == object->MemberEnd() ? nullptr : &member->value;
}

const rapidjson::Value& JsonGetValue(const rapidjson::Value* object, std::string_view key) {
  const rapidjson::Value* value = JsonFindValue(object, key);
  if (value == nullptr) throw EJSONException("Wert '" + std::string(key) + "' nicht gefunden");
  return *value;
}

QString JsonAsText(const rapidjson::Value& value) {
  if (!value.IsString()) ThrowConversion(value, "string");
  // The explicit length keeps any embedded null characters that a rapidjson string may hold.
  return QString::fromUtf8(value.GetString(), static_cast<qsizetype>(value.GetStringLength()));
}

rapidjson::Value::ConstArray JsonAsArray(const rapidjson::Value& value) {
  if (!value.IsArray()) ThrowConversion(value, "array");
  return value.GetArray();
}

QString JsonGetText(const rapidjson::Value* object, std::string_view key) {
  return JsonAsText(JsonGetValue(object, key));
}

rapidjson::Value::ConstArray JsonGetArray(const rapidjson::Value* object, std::string_view key) {
  return JsonAsArray(JsonGetValue(object, key));
}

bool JsonTryGetText(const rapidjson::Value* object, std::string_view key, QString& text) {
  const rapidjson::Value* value = JsonFindValue(object, key);
  if (value == nullptr || !value->IsString()) return false;
  text = JsonAsText(*value);
  return true;
}

/*
 * Keeps a form's properties as an ordered list of name/value text pairs. Every store goes through
 * Write, which replaces a value in place or appends a new name, so each name appears once and a
 * lookup's first match is the only one. The Write methods turn integers, Booleans, byte blocks and
 * speaker sets into text. The Read methods find a name and parse its text back, raising
 * EConvertError when the text has the wrong shape. ToText and FromText carry the whole list to and
 * from "Name=Value" lines.
 */
#include "audio/ALPersistedForm.h"

#include <charconv>

#include "framework/Exceptions.h"

namespace {

// Member names in TALSpeaker order.
constexpr const char* kSpeakerNames[kALSpeakerCount] = {
    "spFrontLeft",   "spFrontRight",        "spFrontCenter",        "spSubwoofer",      "spBackLeft",
    "spBackRight",   "spFrontLeftOfCenter", "spFrontRightOfCenter", "spBackCenter",     "spSideLeft",
    "spSideRight",   "spTopCenter",         "spTopFrontLeft",       "spTopFrontCenter", "spTopFrontRight",
    "spTopBackLeft", "spTopBackCenter",     "spTopBackRight"};

// The one error every reader raises; it names the property and quotes the offending text.
[[noreturn]] void BadValue(const std::string& AName, const std::string& AText) {
  throw EConvertError("Invalid value for " + AName + ": '" + AText + "'");
}

// Accepts lower case as well, though WriteBytes writes upper case. -1 marks a character that is
// not a hex digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

const std::string* TALPersistedForm::Find(const std::string& AName) const {
  for (const auto& [name, value] : FValues) {
    if (name == AName) return &value;
  }
  return nullptr;
}

// A name already present keeps its place, so the line order of ToText is the order in which names
// were first written.
void TALPersistedForm::Write(const std::string& AName, std::string AValue) {
  for (auto& [name, value] : FValues) {
    if (name == AName) {
      value = std::move(AValue);
      return;
    }
  }
  FValues.emplace_back(AName, std::move(AValue));
}

void TALPersistedForm::WriteInteger(const std::string& AName, int64_t AValue) {
  Write(AName, std::to_string(AValue));
}

void TALPersistedForm::WriteBoolean(const std::string& AName, bool AValue) {
  Write(AName, AValue ? "True" : "False");
}

// Two digits per byte, high nibble first: 0x3C becomes "3C". Zero bytes give an empty value.
void TALPersistedForm::WriteBytes(const std::string& AName, const uint8_t* AData, uint32_t ASize) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(size_t(ASize) * 2, '0');
  for (uint32_t i = 0; i < ASize; ++i) {
    text[2 * size_t(i)] = kDigits[AData[i] >> 4];
    text[2 * size_t(i) + 1] = kDigits[AData[i] & 15];
  }
  Write(AName, std::move(text));
}

// Writes false members too, so a set read back finds the whole group.
void TALPersistedForm::WriteSpeakers(const std::string& AName, TALSpeakers AValue) {
  for (int i = 0; i < kALSpeakerCount; ++i) {
    WriteBoolean(AName + "." + kSpeakerNames[i], AValue.Contains(static_cast<TALSpeaker>(i)));
  }
}

// from_chars takes an optional '-' but no '+', space or prefix. The whole text must be used, so
// "12x" fails, and so does a value outside the int64 range.
bool TALPersistedForm::ReadInteger(const std::string& AName, int64_t& AValue) const {
  const std::string* text = Find(AName);
  if (text == nullptr) return false;
  const char* end = text->data() + text->size();
  const auto [ptr, error] = std::from_chars(text->data(), end, AValue);
  if (error != std::errc() || ptr != end || text->empty()) BadValue(AName, *text);
  return true;
}

bool TALPersistedForm::ReadBoolean(const std::string& AName, bool& AValue) const {
  const std::string* text = Find(AName);
  if (text == nullptr) return false;
  if (*text == "True") {
    AValue = true;
  } else if (*text == "False") {
    AValue = false;
  } else {
    BadValue(AName, *text);
  }
  return true;
}

bool TALPersistedForm::ReadBytes(const std::string& AName, std::vector<uint8_t>& AValue) const {
  const std::string* text = Find(AName);
  if (text == nullptr) return false;
  // An odd length cannot be whole bytes. Only the first 16 characters are quoted, which keeps the
  // message short.
  if (text->size() % 2 != 0) BadValue(AName, text->substr(0, 16));
  AValue.resize(text->size() / 2);
  for (size_t i = 0; i < AValue.size(); ++i) {
    const int high = HexDigit((*text)[2 * i]), low = HexDigit((*text)[2 * i + 1]);
    if (high < 0 || low < 0) BadValue(AName, text->substr(2 * i, 2));
    AValue[i] = uint8_t(high * 16 + low);
  }
  return true;
}

// Builds the set locally, so AValue changes only when at least one member exists. A member with
// bad text raises from ReadBoolean before AValue is touched.
bool TALPersistedForm::ReadSpeakers(const std::string& AName, TALSpeakers& AValue) const {
  TALSpeakers speakers;
  bool any = false;
  for (int i = 0; i < kALSpeakerCount; ++i) {
    bool member = false;
    if (ReadBoolean(AName + "." + kSpeakerNames[i], member)) {
      any = true;
      if (member) speakers.Include(static_cast<TALSpeaker>(i));
    }
  }
  if (any) AValue = speakers;
  return any;
}

std::string TALPersistedForm::ToText() const {
  std::string text;
  for (const auto& [name, value] : FValues) text += name + "=" + value + "\n";
  return text;
}

// Splits on '\n'. A last line without one is still read, and empty lines are skipped. The name
// ends at the first '=', so a value may itself contain '='. A repeated name keeps its first
// position and takes its last value.
TALPersistedForm TALPersistedForm::FromText(const std::string& AText) {
  TALPersistedForm form;
  size_t start = 0;
  while (start < AText.size()) {
    size_t end = AText.find('\n', start);
    if (end == std::string::npos) end = AText.size();
    const std::string line = AText.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos)
      throw EConvertError("Invalid line in persisted form: '" + line.substr(0, 40) + "'");
    form.Write(line.substr(0, equals), line.substr(equals + 1));
  }
  return form;
}

#pragma once
// TALPersistedForm: the container of a persisted object's properties. An ordered list of named
// values kept as text; nested groups are names joined by a point ("ChannelMask.spFrontLeft"). Its
// text form is one "Name=Value" line per property, so a form can be saved and read back as it stands.
// Integers are decimal, Booleans "True"/"False", byte blocks upper-case hexadecimal.
// Threads: a form is used by one thread at a time.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "audio/ALAudioFormat.h"

class TALPersistedForm {
 public:
  void WriteInteger(const std::string& AName, int64_t AValue);
  void WriteBoolean(const std::string& AName, bool AValue);
  void WriteBytes(const std::string& AName, const uint8_t* AData, uint32_t ASize);
  // A nested group under AName with one Boolean per speaker, in member order, named by the member.
  void WriteSpeakers(const std::string& AName, TALSpeakers AValue);

  // False when the property is missing. A value that is not of the asked kind raises EConvertError.
  bool ReadInteger(const std::string& AName, int64_t& AValue) const;
  bool ReadBoolean(const std::string& AName, bool& AValue) const;
  bool ReadBytes(const std::string& AName, std::vector<uint8_t>& AValue) const;
  // Starts from the empty set and adds each member that reads as true; members that are missing are
  // ignored. False (nothing read) when the group has no member at all.
  bool ReadSpeakers(const std::string& AName, TALSpeakers& AValue) const;

  std::string ToText() const;
  // Raises EConvertError for a line without "=".
  static TALPersistedForm FromText(const std::string& AText);

 private:
  const std::string* Find(const std::string& AName) const;
  void Write(const std::string& AName, std::string AValue);

  std::vector<std::pair<std::string, std::string>> FValues;
};

#pragma once
// The time text shown under the position slider, beside the loop marks and in the loop edits, and
// its conversion to and from a player's sample position.
//
// Shown: minutes of the hour without a leading zero, the locale's time separator, two-digit seconds, a
// point and one digit of tenths ("1:23.4"); hours are dropped. The tenths digit is the first digit of
// the milliseconds after rounding to the nearest millisecond. Typed: minutes ":" seconds, optionally
// "." and a number that is divided by 10 whatever its count of digits (1:23.45 is 87.5 seconds); every
// part in the integer syntax of StrToInt. A position is scaled by the track's length (duration over
// sample count), not divided by the sample rate, so a text and its position do not round-trip exactly.
//
// A track without samples or without duration (SamplesCount or DurationTime 0) has no scale: every
// position then shows as "0:00.0" (with the locale's separator) and every text gives position 0. The
// typed text is still checked first, so a bad text raises all the same.
//
// Threads: any; the player overloads read SamplesCount and DurationTime, each under the player's own
// read section, one after the other (both are fixed while the player's file stays open).

#include <QString>
#include <cstdint>

#include "common/FormatSettings.h"

class TALBasicCommonPlayer;

// The text of sample position Sample on a track of SamplesCount samples lasting DurationTime (100-ns
// units), with the time separator of Settings.
QString SampleToTimeText(int64_t SamplesCount, int64_t DurationTime, int64_t Sample,
                         const TFormatSettings& Settings);
// The tenths of a second since midnight that the text of Sample shows: the text is made of them alone,
// so two positions with the same tenths show the same text.
int64_t SampleToTimeTenths(int64_t SamplesCount, int64_t DurationTime, int64_t Sample);
// The text of Sample on the player's track, with the process's time separator.
QString SampleToTimeText(const TALBasicCommonPlayer& Player, int64_t Sample);

// The sample position of a typed text on a track of SamplesCount samples lasting DurationTime. Raises
// EConvertError "'%s' ist kein gültiger Integerwert für Typ 'Integer'" naming the first part (minutes,
// seconds, tenths, in that order) that is no whole number, an empty part included. The result is not
// limited to the track. A result beyond the signed 64-bit range raises EConvertError as well.
int64_t TimeTextToSample(int64_t SamplesCount, int64_t DurationTime, const QString& Text);
// The position of Text on the player's track.
int64_t TimeTextToSample(const TALBasicCommonPlayer& Player, const QString& Text);

// The run-time library's integer syntax: optional leading blanks, an optional sign, then decimal digits
// or "$" and hexadecimal digits, nothing after them; decimal values within the signed 32-bit range,
// hexadecimal ones up to $FFFFFFFF (taken as 32-bit two's complement). Raises EConvertError as above.
int32_t StrToInt(const QString& Text);

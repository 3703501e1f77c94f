#pragma once
// Which of the first track's progress reports would change nothing in the window: the positions around
// the one the window shows that have the same time text (the same tenths of a second, which never go
// back as the position grows), that put the slider's handle where it stands, and that do not lie
// past the end mark. A report at such a position need not wake the UI thread; it runs with the next one
// that does (TALBasicCommonPlayer::SetQuietProgress).
//
// UI thread only.

#include <cstdint>

#include "audio/ALCommonPlayer.h"
#include "player/TrackBar.h"

struct TSampleSpan {
  int64_t From = 0;  // first position of the span
  int64_t To = 0;    // one past its last; From >= To is empty
};

// The span around Shown, the position whose time text the window shows and whose value Slider holds;
// empty when Shown is negative or past EndMark.
TSampleSpan UnchangedProgressSpan(const TALBasicCommonPlayer& Player, int64_t Shown, const TTrackBar& Slider,
                                  int64_t EndMark);

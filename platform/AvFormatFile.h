#pragma once
// Media files in containers other than RIFF WAVE (AVI, Matroska, MP3 and the like), read through
// libavformat.
//
// Audio: the first audio stream is presented as the byte stream of its packets, cut into blocks of
// the format's block size: dwScale = block size, dwRate = average bytes per second, dwLength = the
// stream's bytes (from the container's index where it has one, else from its duration) in blocks.
// Its format record is a WAVEFORMATEX made from the codec parameters: the container's own tag where
// it is a wave tag (AVI), else the tag of FFmpeg's RIFF table, followed by the codec's extra data.
// A read at a new position seeks to the packet that holds the block, using the packets' time stamps;
// this lands exactly on the block for constant-rate streams (PCM, ADPCM, CBR MP3). Where the packets
// end before the stated length (a file cut short, a header that claims more), a read at or past their
// end answers no samples, as at the stated end; only a failed file read answers an error.
//
// Text: the first subtitle stream; a stream sample is one tick of its time base. Its packets are
// collected once when the stream is taken (the file is read through once); a read answers the bytes
// of every packet that starts within the asked range.
//
// Threads: the audio and the text stream share the demuxer; a mutex of the shared source guards it
// and the audio read state, so each stream may be used from its own thread.

#include <memory>
#include <string>

#include "platform/MediaFile.h"

// Opens `fileName` with libavformat (local files only: no other protocol is allowed). Answers 0 and
// the file, or an AVERROR.
int32_t AvFormatMediaFileOpen(const std::string& fileName, std::unique_ptr<TMediaFile>& file);

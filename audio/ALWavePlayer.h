#pragma once
// The wave-file player: plays the first audio stream of one media file (a track's wave file) through
// the common player. It opens the file through the media-file layer, derives the emitted format, the
// length in samples and the frame delay, reads sample frames on demand and decodes compressed streams
// to 16-bit PCM of the stream's channels and rate. It hands the text of an optional text stream to
// OnCaptionText and reports failures through OnError or an ESLException.
//
// Emitted format: PCM streams (tag 1, or extensible with the PCM sub-format) as they are, made
// extensible (mask (1 << channels) - 1 for tag 1; an extensible record's own mask and valid bits);
// widths that are no multiple of 8 get the next whole container. Valid bits that need a narrower
// container than the stream's blocks (24 valid bits in 32-bit containers) are played as the full
// container, since the samples are aligned to its top. Every other stream, extensible float
// included, is decoded to 16-bit PCM.
//
// Positions: SamplesCount and CurrentSample count emitted sample frames. For a decoded stream the
// decoder maps a position to the stream block where reading must begin and drops the frames before it,
// so a seek lands exactly on the asked frame for codecs with fixed blocks (ADPCM, PCM-like codecs) and
// close to it for framed ones (MP3). A decoded stream's length: for codecs with fixed blocks, blocks ×
// frames per block, or the stated decoded length (a WAVE file's `fact`) where that is smaller; for
// others the stated decoded length, else rate × length × scale / the stream's rate. Where the data
// ends before that length (a wrong byte rate, a copy cut short), the run ends there.
//
// The decoder is the stream's own (TMediaStream::OpenDecoder): streams whose codec has no wave tag
// (big-endian PCM of AU, AIFF or RIFX files) are decoded by their codec.
//
// Failures: a file that does not open ("Can't open file : %s ."), a file without an audio stream, a
// stream whose timing or format cannot be played, and a compressed stream without a decoder ("Can't
// open stream : %s .") go to RaiseError with the layer's code; the player then stays closed.
//
// Threads and locks: as the common player. OpenFile, StartStream and ResetReadPosition take the write
// section; ReadSamples and ReadCaption run inside the write section of the frame being made (on the
// clock thread); CloseFile runs under the stop section of the stop steps or inside Close's write
// section. So the file is never opened, read and closed at once. OnError runs on the thread of the
// failing operation, OnCaptionText on the frame-making thread. Every field below is guarded by the
// component lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/ALCommonPlayer.h"
#include "platform/AudioDecoder.h"
#include "platform/MediaFile.h"

class TALWavePlayer : public TALCommonPlayer {
 public:
  explicit TALWavePlayer(TLockComponent* owner);
  ~TALWavePlayer() override;

  void SetOnCaptionText(TSLTextEvent value);
  void SetOnError(TSLErrorEvent value);

 protected:
  void OpenFile() override;
  void CloseFile() override;
  void StartStream(bool AForceStart) override;
  void ResetReadPosition() override;
  int32_t ReadSamples(uint8_t* ABuffer, int32_t ACount) override;
  void ReadCaption() override;

  // Calls OnError; unless a handler set Handled, raises ESLException with
  // "<ErrorText> - <code as unsigned decimal> - <code in upper-case hexadecimal>".
  void RaiseError(const std::string& ErrorText, int32_t ErrorCode);

 private:
  // The emitted format of a stream read without decoding; false when the record cannot be played so.
  bool TakePcmFormat(const TALWaveFormatEx& header);
  int32_t ReadDecoded(uint8_t* ABuffer, int32_t ACount, int32_t R);

  std::unique_ptr<TMediaFile> FMediaFile;
  std::unique_ptr<TMediaStream> FAudioStream;
  std::unique_ptr<TMediaStream> FTextStream;
  int64_t FReadPosition = 0;  // stream sample (block) at which the next file read starts
  int32_t FAudioStart = 0;
  std::unique_ptr<TAudioDecoder> FPACMStream;  // set exactly when the stream is decoded
  TALWaveFormatExtensible FUncompressedAudioFormat{};
  int32_t FUncompressedLength = 0;  // frames held in FUncompressedBuffer
  int32_t FExtractPosition = 0;     // next unused frame there; 0: none left
  std::vector<uint8_t> FUncompressedBuffer;
  // One source block, for the rare read whose destination cannot take a whole compressed block.
  std::vector<uint8_t> FSourceBlock;
  int64_t FOldTextStart = -1;
  TSLTextEvent FOnCaptionText;
  TSLErrorEvent FOnError;
  std::vector<uint8_t> lpFormat;  // the audio stream's own format record (cbFormat = its size)
};

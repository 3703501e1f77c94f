#pragma once
// Decoder of compressed wave data to 16-bit interleaved PCM of the source's channels and rate
// (libavcodec, with libswresample for planar and other sample formats), used as the players use a
// stream converter: open from the stream's format record, ask the output size for a count of input
// bytes, convert one chunk of input at a time, close by destruction.
//
// The source tag picks the codec through FFmpeg's RIFF tag table, except PCM and IEEE float, which
// are picked by their bits (the table maps tag 1 to 16-bit whatever the width); an extensible record
// is decoded by its sub-format. PCM that no tag names (big-endian and the like, from other containers)
// is opened by its FFmpeg codec instead (OpenRawPcm). A block size that cannot belong to the codec
// fails the open: FFmpeg would decode garbage with it.
//
// Input is split the way each codec wants it: ADPCM one block per packet, codecs with small blocks
// (PCM, A-law, µ-law, float) a few KiB per packet, framed codecs (MP3) through FFmpeg's parser.
//
// Position: the decoder counts output frames from the position given to Seek, drops what lies past
// the stream's decoded length (a WAVE file's `fact` count: ADPCM and MP3 encoders pad their last
// block), and, for codecs whose blocks hold a fixed number of frames, drops the frames of the first
// block before the position sought, so the next output starts exactly there.
//
// Threads: one thread at a time (the player's frame thread); no lock.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/MediaError.h"
#include "platform/MediaFile.h"

class TAudioDecoder {
 public:
  // Opens a decoder for the format record `format` of `formatSize` bytes of a stream with timing
  // `stream` (its blocks per second and decoded length, see Seek and Emit). Answers 0 and the decoder,
  // or kMediaErrorBadFormat, kMediaErrorNoDecoder, kMediaErrorBadBlockAlign or an AVERROR.
  static int32_t Open(const uint8_t* format, size_t formatSize, const TMediaStreamInfo& stream,
                      std::unique_ptr<TAudioDecoder>& decoder);
  // As Open, for PCM that no wave tag names (big-endian, signed 8-bit, unsigned wider than 8 bits):
  // `codecId` is its FFmpeg codec; channels, rate, block size and bits come from the record.
  // kMediaErrorNoDecoder for any other codec.
  static int32_t OpenRawPcm(int codecId, const uint8_t* format, size_t formatSize,
                            const TMediaStreamInfo& stream, std::unique_ptr<TAudioDecoder>& decoder);
  // Whether OpenRawPcm takes FFmpeg codec `codecId`.
  static bool IsRawPcm(int codecId);

  ~TAudioDecoder();
  TAudioDecoder(const TAudioDecoder&) = delete;
  TAudioDecoder& operator=(const TAudioDecoder&) = delete;

  int Channels() const { return FChannels; }
  int SampleRate() const { return FSampleRate; }
  // Bytes of one output frame: 2 × channels.
  int OutputBlockAlign() const { return 2 * FChannels; }
  // Output frames of one source block; 0 when the codec's frames vary (MP3).
  int64_t FramesPerBlock() const { return FFramesPerBlock; }

  // Answers 0 and an upper bound of the output bytes that converting `sourceBytes` more bytes gives
  // (what the decoder still holds included), or kMediaErrorBadArgument.
  int32_t Size(int32_t sourceBytes, int32_t& outputBytes) const;

  // Decodes `sourceBytes` at `source` into `output` of `outputSize` bytes; `outputUsed` is the bytes
  // written. `start` begins a run: the codec's state from earlier input is dropped. Output that does
  // not fit is kept and given first by the next call. Corrupt packets are skipped. Answers 0 or an
  // error code (kMediaErrorBadArgument, or an AVERROR when FFmpeg fails for another reason than bad
  // data).
  int32_t Convert(const uint8_t* source, int32_t sourceBytes, uint8_t* output, int32_t outputSize, bool start,
                  int32_t& outputUsed);

  // Prepares for input that begins anew so that output continues at decoded frame `frame`: drops the
  // codec's state and held output, and answers the stream sample (block) at which reading has to
  // begin. Exact for codecs with FramesPerBlock() > 0, else estimated from the stream's block rate.
  int64_t Seek(int64_t frame);

 private:
  enum class TFeed : uint8_t { Blocks, Chunks, Parser };
  struct TCodec;  // FFmpeg's objects

  TAudioDecoder() = default;
  // Open's work; `rawPcm` is the codec of OpenRawPcm, or AV_CODEC_ID_NONE to pick it by the tag.
  static int32_t OpenAs(int rawPcm, const uint8_t* format, size_t formatSize, const TMediaStreamInfo& stream,
                        std::unique_ptr<TAudioDecoder>& decoder);
  int32_t Decode(const uint8_t* data, int size);
  int32_t Receive();
  // Hands out decoded frames: drops those before a seek's position and past the decoded length.
  void Emit(const uint8_t* frames, int64_t count);
  void Flush();

  std::unique_ptr<TCodec> FCodec;
  TFeed FFeed = TFeed::Chunks;
  int FChannels = 0;
  int FSampleRate = 0;
  int FBlockAlign = 0;
  int64_t FStreamRate = 0;   // the stream's dwRate ...
  int64_t FStreamScale = 0;  // ... and dwScale: stream samples per second = rate / scale
  int64_t FFramesPerBlock = 0;
  int64_t FMaxFramesPerByte = 0;  // bound for framed codecs, per source byte
  int64_t FDecodedLength = -1;
  int64_t FPosition = 0;  // output frame that the next emitted frame has
  int64_t FSkip = 0;      // frames still to drop after a seek into a block
  // Output of the current Convert call.
  uint8_t* FOutput = nullptr;
  int64_t FOutputSpace = 0;
  int64_t FOutputUsed = 0;
  std::vector<uint8_t> FHeld;         // output that did not fit, given first next time
  std::vector<uint8_t> FPacketBytes;  // input of one packet, with FFmpeg's padding
  std::vector<uint8_t> FParserBytes;  // input of one Convert for the parser, with FFmpeg's padding
  std::vector<uint8_t> FConverted;    // one decoded frame as 16-bit interleaved
};

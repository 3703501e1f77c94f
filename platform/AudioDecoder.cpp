#include "platform/AudioDecoder.h"

#include <algorithm>
#include <cstring>

#include "platform/WaveFormatTags.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// Packets for codecs with small blocks: a few KiB, so that a 2-byte µ-law block is not a packet.
constexpr int kChunkBytes = 4096;
// Frames a framed codec may hold back between calls (a parsed but unsent frame, the decoder's delay).
constexpr int64_t kHeldFramesBound = 2 * 1152;
// Size's bound for codecs whose frames per byte vary: no codec a wave file carries packs more (MPEG
// audio at its lowest rate gives 24). A record that claims otherwise would make readers allocate
// gigabytes; output beyond the bound is held over instead.
constexpr int64_t kMaxFramesPerByte = 64;
// Above the highest rate any sound device plays; a record beyond it is broken.
constexpr uint32_t kMaxSampleRate = 768000;

uint16_t LittleEndian16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The tag that decides the codec: an extensible record's sub-format tag, else the record's own.
// Answers kWaveFormatUnknown for an extensible record whose GUID is not derived from a tag.
uint16_t CodecTag(const uint8_t* format, size_t size, const TWaveFormatEx& header) {
  if (header.wFormatTag != kWaveFormatExtensible) return header.wFormatTag;
  if (size < kWaveFormatExtensibleSize) return kWaveFormatUnknown;
  const uint8_t* guid = format + kExtensibleSubFormatOffset;
  if (LittleEndian16(guid + 2) != 0 || std::memcmp(guid + 4, kSubFormatBaseTail, 12) != 0)
    return kWaveFormatUnknown;
  return LittleEndian16(guid);
}

}  // namespace

struct TAudioDecoder::TCodec {
  AVCodecID id = AV_CODEC_ID_NONE;
  AVCodecContext* context = nullptr;
  AVCodecParserContext* parser = nullptr;
  SwrContext* resampler = nullptr;
  int resamplerFormat = AV_SAMPLE_FMT_NONE;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;

  ~TCodec() {
    av_parser_close(parser);
    swr_free(&resampler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }
};

bool TAudioDecoder::IsRawPcm(int codecId) {
  switch (codecId) {
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_U16LE:
    case AV_CODEC_ID_PCM_U16BE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_U24LE:
    case AV_CODEC_ID_PCM_U24BE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_U32LE:
    case AV_CODEC_ID_PCM_U32BE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_S64LE:
    case AV_CODEC_ID_PCM_S64BE:
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64BE:
      return true;
    default:
      return false;
  }
}

int32_t TAudioDecoder::Open(const uint8_t* format, size_t formatSize, const TMediaStreamInfo& stream,
                            std::unique_ptr<TAudioDecoder>& decoder) {
  return OpenAs(AV_CODEC_ID_NONE, format, formatSize, stream, decoder);
}

int32_t TAudioDecoder::OpenRawPcm(int codecId, const uint8_t* format, size_t formatSize,
                                  const TMediaStreamInfo& stream, std::unique_ptr<TAudioDecoder>& decoder) {
  decoder.reset();
  if (!IsRawPcm(codecId)) return kMediaErrorNoDecoder;
  return OpenAs(codecId, format, formatSize, stream, decoder);
}

int32_t TAudioDecoder::OpenAs(int rawPcm, const uint8_t* format, size_t formatSize,
                              const TMediaStreamInfo& stream, std::unique_ptr<TAudioDecoder>& decoder) {
  decoder.reset();
  MediaPrepareFfmpeg();
  if (format == nullptr || formatSize < 16) return kMediaErrorBadFormat;
  const TWaveFormatEx header = ReadWaveFormatEx(format, formatSize);
  const int channels = header.nChannels;
  const int blockAlign = header.nBlockAlign;
  const int bits = header.wBitsPerSample;
  if (channels == 0 || header.nSamplesPerSec == 0 || header.nSamplesPerSec > kMaxSampleRate ||
      blockAlign == 0)
    return kMediaErrorBadFormat;

  std::unique_ptr<TAudioDecoder> opened(new TAudioDecoder());
  opened->FChannels = channels;
  opened->FSampleRate = static_cast<int>(header.nSamplesPerSec);
  opened->FBlockAlign = blockAlign;
  opened->FStreamRate = stream.dwRate;
  opened->FStreamScale = stream.dwScale;
  opened->FDecodedLength = stream.DecodedLength;

  // Codec and the block sizes it allows.
  const uint16_t tag = rawPcm != AV_CODEC_ID_NONE ? kWaveFormatUnknown : CodecTag(format, formatSize, header);
  AVCodecID id = AV_CODEC_ID_NONE;
  switch (tag) {
    case kWaveFormatUnknown: {
      // No codec, unless it was named: raw PCM, whose blocks are one container per channel.
      if (rawPcm == AV_CODEC_ID_NONE) break;
      id = static_cast<AVCodecID>(rawPcm);
      if (blockAlign != channels * (av_get_exact_bits_per_sample(id) / 8)) return kMediaErrorBadBlockAlign;
      opened->FFramesPerBlock = 1;
      break;
    }
    case kWaveFormatPcm: {
      constexpr AVCodecID kByWidth[] = {AV_CODEC_ID_PCM_U8, AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S24LE,
                                        AV_CODEC_ID_PCM_S32LE};
      const int width = (bits + 7) / 8;
      if (width < 1 || width > 4) return kMediaErrorNoDecoder;
      if (blockAlign != channels * width) return kMediaErrorBadBlockAlign;
      id = kByWidth[width - 1];
      opened->FFramesPerBlock = 1;
      break;
    }
    case kWaveFormatIeeeFloat:
      if (bits != 32 && bits != 64) return kMediaErrorNoDecoder;
      if (blockAlign != channels * bits / 8) return kMediaErrorBadBlockAlign;
      id = bits == 32 ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_PCM_F64LE;
      opened->FFramesPerBlock = 1;
      break;
    case kWaveFormatALaw:
    case kWaveFormatMuLaw:
      if (blockAlign != channels) return kMediaErrorBadBlockAlign;
      id = tag == kWaveFormatALaw ? AV_CODEC_ID_PCM_ALAW : AV_CODEC_ID_PCM_MULAW;
      opened->FFramesPerBlock = 1;
      break;
    case kWaveFormatImaAdpcm:
      // A block: 4 header bytes per channel, then groups of 4 bytes per channel of 8 frames each.
      if (bits != 4 || blockAlign <= 4 * channels || (blockAlign - 4 * channels) % (4 * channels) != 0)
        return kMediaErrorBadBlockAlign;
      id = AV_CODEC_ID_ADPCM_IMA_WAV;
      opened->FFramesPerBlock = (blockAlign - 4 * channels) * 2 / channels + 1;
      break;
    case kWaveFormatMsAdpcm:
      // A block: 7 header bytes per channel (two frames), then a nibble per sample.
      if (channels > 2 || blockAlign < 7 * channels || (blockAlign - 7 * channels) % channels != 0)
        return kMediaErrorBadBlockAlign;
      id = AV_CODEC_ID_ADPCM_MS;
      opened->FFramesPerBlock = (blockAlign - 7 * channels) * 2 / channels + 2;
      break;
    default: {
      const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
      id = av_codec_get_id(tables, tag);
      break;
    }
  }
  const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
  if (codec == nullptr) return kMediaErrorNoDecoder;

  opened->FCodec = std::make_unique<TCodec>();
  TCodec& c = *opened->FCodec;
  c.id = id;
  c.context = avcodec_alloc_context3(codec);
  c.frame = av_frame_alloc();
  c.packet = av_packet_alloc();
  if (c.context == nullptr || c.frame == nullptr || c.packet == nullptr) return AVERROR(ENOMEM);
  av_channel_layout_default(&c.context->ch_layout, channels);
  c.context->sample_rate = opened->FSampleRate;
  c.context->block_align = blockAlign;
  c.context->bits_per_coded_sample = bits;
  c.context->bit_rate = int64_t{header.nAvgBytesPerSec} * 8;
  // The codec's extra bytes follow the 18-byte header (cbSize of them, as far as the record reaches);
  // an extensible record's own fields are not the codec's.
  if (header.wFormatTag != kWaveFormatExtensible && formatSize > kWaveFormatExSize) {
    const size_t extra = std::min<size_t>(header.cbSize, formatSize - kWaveFormatExSize);
    if (extra > 0) {
      c.context->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
      if (c.context->extradata == nullptr) return AVERROR(ENOMEM);
      std::memcpy(c.context->extradata, format + kWaveFormatExSize, extra);
      c.context->extradata_size = static_cast<int>(extra);
    }
  }
  if (const int result = avcodec_open2(c.context, codec, nullptr); result < 0) return result;

  // The stream's bytes per second; a quarter of it bounds what a variable-rate stream may drop to.
  const int64_t bytesPerSec = stream.dwScale > 0 ? int64_t{stream.dwRate} * blockAlign / stream.dwScale : 0;
  const bool pcmFamily = id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT;
  if (id == AV_CODEC_ID_ADPCM_IMA_WAV || id == AV_CODEC_ID_ADPCM_MS) {
    opened->FFeed = TFeed::Blocks;
  } else if (!pcmFamily && (c.parser = av_parser_init(id)) != nullptr) {
    opened->FFeed = TFeed::Parser;
    // MPEG audio's lowest bit rates: 32 kbit/s at 32 kHz and above, 8 kbit/s below.
    const int64_t minBytesPerSec = id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP1
                                       ? (opened->FSampleRate >= 32000 ? 4000 : 1000)
                                       : std::max<int64_t>(1, bytesPerSec / 4);
    opened->FMaxFramesPerByte = std::min(opened->FSampleRate / minBytesPerSec + 1, kMaxFramesPerByte);
  } else {
    opened->FFeed = TFeed::Chunks;
    if (opened->FFramesPerBlock == 0)
      opened->FMaxFramesPerByte =
          std::min(opened->FSampleRate / std::max<int64_t>(1, bytesPerSec / 4) + 1, kMaxFramesPerByte);
  }
  decoder = std::move(opened);
  return 0;
}

TAudioDecoder::~TAudioDecoder() = default;

int32_t TAudioDecoder::Size(int32_t sourceBytes, int32_t& outputBytes) const {
  outputBytes = 0;
  if (sourceBytes < 0) return kMediaErrorBadArgument;
  int64_t frames = 0;
  if (FFramesPerBlock > 0)
    frames = (int64_t{sourceBytes} + FBlockAlign - 1) / FBlockAlign * FFramesPerBlock;
  else
    frames = int64_t{sourceBytes} * FMaxFramesPerByte + kHeldFramesBound;
  const int64_t bytes = frames * OutputBlockAlign() + static_cast<int64_t>(FHeld.size());
  outputBytes = static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX));
  return 0;
}

void TAudioDecoder::Flush() {
  avcodec_flush_buffers(FCodec->context);
  if (FCodec->parser != nullptr) {
    // A parser has no flush of its own; a new one forgets the partial frame the old one held.
    av_parser_close(FCodec->parser);
    FCodec->parser = av_parser_init(FCodec->id);
  }
}

int64_t TAudioDecoder::Seek(int64_t frame) {
  Flush();
  FHeld.clear();
  frame = std::max<int64_t>(frame, 0);
  FPosition = frame;
  if (FFramesPerBlock > 0) {
    FSkip = frame % FFramesPerBlock;
    return frame / FFramesPerBlock;
  }
  FSkip = 0;
  if (FStreamRate <= 0 || FStreamScale <= 0) return 0;
  // frame / rate seconds × stream samples per second.
  return static_cast<int64_t>(static_cast<__int128>(frame) * FStreamRate /
                              (static_cast<__int128>(FSampleRate) * FStreamScale));
}

void TAudioDecoder::Emit(const uint8_t* frames, int64_t count) {
  const int frameBytes = OutputBlockAlign();
  const int64_t skipped = std::min(FSkip, count);
  FSkip -= skipped;
  frames += skipped * frameBytes;
  count -= skipped;
  if (FDecodedLength >= 0) count = std::clamp<int64_t>(FDecodedLength - FPosition, 0, count);
  FPosition += count;
  const int64_t bytes = count * frameBytes;
  const int64_t direct = std::min(bytes, FOutputSpace - FOutputUsed);
  if (direct > 0) std::memcpy(FOutput + FOutputUsed, frames, static_cast<size_t>(direct));
  FOutputUsed += direct;
  FHeld.insert(FHeld.end(), frames + direct, frames + bytes);
}

int32_t TAudioDecoder::Receive() {
  TCodec& c = *FCodec;
  for (;;) {
    int result = avcodec_receive_frame(c.context, c.frame);
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return 0;
    if (result == AVERROR_INVALIDDATA) continue;
    if (result < 0) return result;
    const AVFrame& frame = *c.frame;
    // A stream that changes its channel count midway (MP3 may) cannot go on in this format.
    if (frame.ch_layout.nb_channels != FChannels || frame.nb_samples <= 0) {
      av_frame_unref(c.frame);
      continue;
    }
    const int64_t bytes = int64_t{frame.nb_samples} * OutputBlockAlign();
    if (frame.format == AV_SAMPLE_FMT_S16) {
      Emit(frame.extended_data[0], frame.nb_samples);
    } else {
      if (c.resampler == nullptr || c.resamplerFormat != frame.format) {
        swr_free(&c.resampler);
        result = swr_alloc_set_opts2(&c.resampler, &c.frame->ch_layout, AV_SAMPLE_FMT_S16, FSampleRate,
                                     &c.frame->ch_layout, static_cast<AVSampleFormat>(frame.format),
                                     FSampleRate, 0, nullptr);
        if (result >= 0) result = swr_init(c.resampler);
        if (result < 0) {
          av_frame_unref(c.frame);
          return result;
        }
        c.resamplerFormat = frame.format;
      }
      FConverted.resize(static_cast<size_t>(bytes));
      uint8_t* to = FConverted.data();
      // Same rate in and out: the resampler converts the frame's samples and holds none back.
      result = swr_convert(c.resampler, &to, frame.nb_samples,
                           const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
      if (result >= 0) Emit(to, result);
    }
    av_frame_unref(c.frame);
    if (result < 0) return result;
  }
}

int32_t TAudioDecoder::Decode(const uint8_t* data, int size) {
  TCodec& c = *FCodec;
  // FFmpeg reads a little past a packet's end; the padding must be there and zero.
  FPacketBytes.assign(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(FPacketBytes.data(), data, static_cast<size_t>(size));
  c.packet->data = FPacketBytes.data();
  c.packet->size = size;
  int result = avcodec_send_packet(c.context, c.packet);
  if (result == AVERROR(EAGAIN)) {
    // The decoder holds frames yet: take them, then the packet goes in.
    if ((result = Receive()) < 0) return result;
    result = avcodec_send_packet(c.context, c.packet);
  }
  c.packet->data = nullptr;
  c.packet->size = 0;
  if (result == AVERROR_INVALIDDATA) return 0;  // a corrupt packet is skipped
  if (result < 0) return result;
  return Receive();
}

int32_t TAudioDecoder::Convert(const uint8_t* source, int32_t sourceBytes, uint8_t* output,
                               int32_t outputSize, bool start, int32_t& outputUsed) {
  outputUsed = 0;
  if (sourceBytes < 0 || outputSize < 0 || (source == nullptr && sourceBytes > 0) ||
      (output == nullptr && outputSize > 0))
    return kMediaErrorBadArgument;
  if (start) Flush();
  FOutput = output;
  FOutputSpace = outputSize;
  FOutputUsed = std::min<int64_t>(outputSize, static_cast<int64_t>(FHeld.size()));
  if (FOutputUsed > 0) {
    std::memcpy(output, FHeld.data(), static_cast<size_t>(FOutputUsed));
    FHeld.erase(FHeld.begin(), FHeld.begin() + FOutputUsed);
  }

  int32_t result = 0;
  switch (FFeed) {
    case TFeed::Blocks:
      for (int32_t at = 0; at < sourceBytes && result >= 0; at += FBlockAlign)
        result = Decode(source + at, std::min(FBlockAlign, sourceBytes - at));
      break;
    case TFeed::Chunks: {
      const int chunk = std::max(FBlockAlign, kChunkBytes / FBlockAlign * FBlockAlign);
      const int32_t whole = sourceBytes / FBlockAlign * FBlockAlign;
      for (int32_t at = 0; at < whole && result >= 0; at += chunk)
        result = Decode(source + at, std::min(chunk, whole - at));
      break;
    }
    case TFeed::Parser: {
      TCodec& c = *FCodec;
      if (c.parser == nullptr) return AVERROR(ENOMEM);
      // A parser, too, reads up to the padding past the bytes it is given: when it completes a frame
      // begun in an earlier call, it copies the frame's end with the padding behind it.
      FParserBytes.assign(static_cast<size_t>(sourceBytes) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      if (sourceBytes > 0) std::memcpy(FParserBytes.data(), source, static_cast<size_t>(sourceBytes));
      for (int32_t at = 0; at < sourceBytes && result >= 0;) {
        uint8_t* frame = nullptr;
        int frameSize = 0;
        const int eaten = av_parser_parse2(c.parser, c.context, &frame, &frameSize, FParserBytes.data() + at,
                                           sourceBytes - at, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (eaten < 0) break;
        at += eaten;
        if (frameSize > 0) result = Decode(frame, frameSize);
        if (eaten == 0 && frameSize == 0) break;
      }
      break;
    }
  }
  outputUsed = static_cast<int32_t>(FOutputUsed);
  FOutput = nullptr;
  FOutputSpace = 0;
  return result < 0 ? result : 0;
}

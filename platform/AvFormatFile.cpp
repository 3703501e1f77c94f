#include "platform/AvFormatFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/AudioDecoder.h"
#include "platform/WaveFormatTags.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace {

// The codec of a stream as the demuxer reports it, corrected where the demuxer is known to be wrong:
// the WAVE demuxer reads the samples of a big-endian RIFX file as the little-endian PCM of its tag.
AVCodecID CodecOf(const AVCodecParameters& codec, bool rifx) {
  if (!rifx) return codec.codec_id;
  switch (codec.codec_id) {
    case AV_CODEC_ID_PCM_S16LE:
      return AV_CODEC_ID_PCM_S16BE;
    case AV_CODEC_ID_PCM_S24LE:
      return AV_CODEC_ID_PCM_S24BE;
    case AV_CODEC_ID_PCM_S32LE:
      return AV_CODEC_ID_PCM_S32BE;
    case AV_CODEC_ID_PCM_F32LE:
      return AV_CODEC_ID_PCM_F32BE;
    case AV_CODEC_ID_PCM_F64LE:
      return AV_CODEC_ID_PCM_F64BE;
    default:
      return codec.codec_id;
  }
}

// The wave tag that names codec `id`, or kWaveFormatUnknown where none does. Tag 1 (PCM) only for
// the little-endian widths that are read as they are (FFmpeg's RIFF table also gives it to 64-bit
// PCM); every other codec by FFmpeg's RIFF table, the container's own tag first where it names the
// same codec (AVI stores wave tags; AU and AIFF tags are no wave tags).
uint16_t WaveTag(const AVCodecParameters& codec, AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE:
      return kWaveFormatPcm;
    case AV_CODEC_ID_PCM_S64LE:
      return kWaveFormatUnknown;
    default:
      break;
  }
  const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
  if (codec.codec_tag != 0 && codec.codec_tag <= 0xFFFF && av_codec_get_id(tables, codec.codec_tag) == id)
    return static_cast<uint16_t>(codec.codec_tag);
  return static_cast<uint16_t>(av_codec_get_tag(tables, id));
}

// The demuxer of one open file, shared by its streams.
class TAvFormatSource {
 public:
  TAvFormatSource(AVFormatContext* context, bool rifx) : FContext(context), FRifx(rifx) {}
  ~TAvFormatSource() { avformat_close_input(&FContext); }
  TAvFormatSource(const TAvFormatSource&) = delete;
  TAvFormatSource& operator=(const TAvFormatSource&) = delete;

  AVFormatContext* Context() { return FContext; }
  // The file is a big-endian RIFX WAVE file.
  bool Rifx() const { return FRifx; }
  std::mutex& Lock() { return FLock; }
  // Called under Lock() whenever a reader moved the demuxer: the audio read state no longer follows.
  void DemuxerMoved() { ++FMoves; }
  uint64_t Moves() const { return FMoves; }

 private:
  AVFormatContext* FContext;
  const bool FRifx;
  std::mutex FLock;
  uint64_t FMoves = 0;  // guarded by FLock
};

class TAvFormatAudioStream final : public TMediaStream {
 public:
  TAvFormatAudioStream(std::shared_ptr<TAvFormatSource> source, AVStream* stream)
      : FSource(std::move(source)), FStream(stream), FPacket(av_packet_alloc()) {}
  ~TAvFormatAudioStream() override { av_packet_free(&FPacket); }

  // Builds the format record and the timing; answers 0 or an error code.
  int32_t Prepare();

  const TMediaStreamInfo& Info() const override { return FInfo; }
  const std::vector<uint8_t>& Format() const override { return FFormat; }
  int32_t Read(int64_t start, int32_t count, void* buffer, int32_t bufferSize, int32_t* bytesRead,
               int32_t* samplesRead) override;
  int32_t OpenDecoder(std::unique_ptr<TAudioDecoder>& decoder) const override {
    if (TAudioDecoder::IsRawPcm(FCodecId))
      return TAudioDecoder::OpenRawPcm(FCodecId, FFormat.data(), FFormat.size(), FInfo, decoder);
    return TMediaStream::OpenDecoder(decoder);
  }

 private:
  // Block at which a packet with time stamp `pts` starts.
  int64_t BlockOf(int64_t pts) const;
  // Positions the demuxer so that `FPending` begins with block `block`. Under the source's lock.
  int32_t SeekTo(int64_t block);
  // Reads the next packet of this stream into FPending; answers 0, AVERROR_EOF or an error.
  int32_t NextPacket();

  const std::shared_ptr<TAvFormatSource> FSource;
  AVStream* const FStream;
  AVPacket* FPacket;
  TMediaStreamInfo FInfo;
  std::vector<uint8_t> FFormat;
  AVCodecID FCodecId = AV_CODEC_ID_NONE;
  int FBlockAlign = 1;
  // Read state, guarded by the source's lock: the bytes of the current packet not yet handed out,
  // the block they begin with, and the demuxer moves they belong to.
  std::vector<uint8_t> FPending;
  size_t FPendingOffset = 0;
  int64_t FNextBlock = -1;
  uint64_t FSeenMoves = 0;
};

int32_t TAvFormatAudioStream::Prepare() {
  if (FPacket == nullptr) return AVERROR(ENOMEM);
  const AVCodecParameters& codec = *FStream->codecpar;
  FCodecId = CodecOf(codec, FSource->Rifx());
  const int channels = codec.ch_layout.nb_channels;
  // A container may claim any number of channels; a block's size is made from it only within a wave
  // header's range.
  if (channels <= 0 || channels > 0xFFFF) return kMediaErrorBadFormat;
  // Raw samples are as wide as their codec says; a container's own figure may be the valid bits.
  const int exactBits = av_get_exact_bits_per_sample(FCodecId);
  int bits = exactBits > 0 ? exactBits : codec.bits_per_coded_sample;
  if (bits == 0) bits = av_get_bits_per_sample(FCodecId);
  int blockAlign = codec.block_align;
  const bool pcm = exactBits > 0 && bits > 0;
  if (blockAlign <= 0) blockAlign = pcm ? channels * ((bits + 7) / 8) : 1;
  int64_t avgBytes = codec.bit_rate / 8;
  if (pcm) avgBytes = int64_t{codec.sample_rate} * blockAlign;
  if (codec.sample_rate <= 0 || blockAlign <= 0 || blockAlign > 0xFFFF || avgBytes <= 0 ||
      avgBytes > INT32_MAX || bits < 0 || bits > 0xFFFF)
    return kMediaErrorBadFormat;
  FBlockAlign = blockAlign;

  const int extra = std::clamp(codec.extradata_size, 0, int{0xFFFF});
  TWaveFormatEx header{};
  header.wFormatTag = WaveTag(codec, FCodecId);
  header.nChannels = static_cast<uint16_t>(channels);
  header.nSamplesPerSec = static_cast<uint32_t>(codec.sample_rate);
  header.nAvgBytesPerSec = static_cast<uint32_t>(avgBytes);
  header.nBlockAlign = static_cast<uint16_t>(blockAlign);
  header.wBitsPerSample = static_cast<uint16_t>(bits);
  header.cbSize = static_cast<uint16_t>(extra);
  FFormat.resize(sizeof header + extra);
  std::memcpy(FFormat.data(), &header, sizeof header);
  if (extra > 0) std::memcpy(FFormat.data() + sizeof header, codec.extradata, extra);

  // The stream's bytes: summed from the index where the container has one (AVI), else estimated from
  // the duration.
  int64_t bytes = 0;
  std::lock_guard lock(FSource->Lock());  // reading packets adds to the index
  const int entries = avformat_index_get_entries_count(FStream);
  for (int i = 0; i < entries; ++i) bytes += avformat_index_get_entry(FStream, i)->size;
  if (bytes == 0) {
    int64_t seconds_us = AV_NOPTS_VALUE;
    if (FStream->duration != AV_NOPTS_VALUE)
      seconds_us = av_rescale_q(FStream->duration, FStream->time_base, AV_TIME_BASE_Q);
    else if (FSource->Context()->duration != AV_NOPTS_VALUE)
      seconds_us = FSource->Context()->duration;
    if (seconds_us != AV_NOPTS_VALUE) bytes = av_rescale(seconds_us, avgBytes, AV_TIME_BASE);
  }
  FInfo.fccType = TMediaStreamType::Audio;
  FInfo.dwScale = blockAlign;
  FInfo.dwRate = static_cast<int32_t>(avgBytes);
  FInfo.dwStart = 0;
  FInfo.dwLength = bytes / blockAlign;
  FInfo.DecodedLength = -1;
  return 0;
}

int64_t TAvFormatAudioStream::BlockOf(int64_t pts) const {
  const int64_t first = FStream->start_time == AV_NOPTS_VALUE ? 0 : FStream->start_time;
  // pts ticks × (num / den) seconds × rate bytes / blockAlign.
  return av_rescale_rnd(pts - first, int64_t{FStream->time_base.num} * FInfo.dwRate,
                        int64_t{FStream->time_base.den} * FBlockAlign, AV_ROUND_NEAR_INF);
}

int32_t TAvFormatAudioStream::NextPacket() {
  AVFormatContext* context = FSource->Context();
  for (;;) {
    const int result = av_read_frame(context, FPacket);
    if (result < 0) return result;
    if (FPacket->stream_index != FStream->index || FPacket->size <= 0) {
      av_packet_unref(FPacket);
      continue;
    }
    if (FPacket->pts != AV_NOPTS_VALUE && FNextBlock < 0) FNextBlock = BlockOf(FPacket->pts);
    FPending.assign(FPacket->data, FPacket->data + FPacket->size);
    FPendingOffset = 0;
    av_packet_unref(FPacket);
    return 0;
  }
}

int32_t TAvFormatAudioStream::SeekTo(int64_t block) {
  const AVRational& base = FStream->time_base;
  const int64_t first = FStream->start_time == AV_NOPTS_VALUE ? 0 : FStream->start_time;
  const int64_t target = first + av_rescale(block * FBlockAlign, base.den, int64_t{base.num} * FInfo.dwRate);
  FPending.clear();
  FPendingOffset = 0;
  FNextBlock = -1;
  FSource->DemuxerMoved();
  FSeenMoves = FSource->Moves();
  AVFormatContext* context = FSource->Context();
  if (av_seek_frame(context, FStream->index, target, AVSEEK_FLAG_BACKWARD) < 0 &&
      avformat_seek_file(context, FStream->index, INT64_MIN, first, first, 0) < 0) {
    // Without a failed file read, the demuxer found no packet of the stream at or before the target
    // (FFmpeg's last resort reads the file through): the stream holds no data there, whatever length
    // its container states, which is the end of its data, not a failure.
    if (context->pb != nullptr && context->pb->error < 0) return kMediaErrorReadFailed;
    return AVERROR_EOF;
  }
  // Packets before the block are skipped, and the bytes of the packet that holds it up to it.
  for (;;) {
    FNextBlock = -1;
    if (const int32_t result = NextPacket(); result < 0) return result;
    if (FNextBlock < 0) FNextBlock = block;  // no time stamp: take the packet as the one asked for
    const int64_t blocks = static_cast<int64_t>(FPending.size()) / FBlockAlign;
    if (FNextBlock + blocks <= block) continue;
    if (FNextBlock < block) {
      FPendingOffset = static_cast<size_t>((block - FNextBlock) * FBlockAlign);
      FNextBlock = block;
    }
    return 0;
  }
}

int32_t TAvFormatAudioStream::Read(int64_t start, int32_t count, void* buffer, int32_t bufferSize,
                                   int32_t* bytesRead, int32_t* samplesRead) {
  if (bytesRead) *bytesRead = 0;
  if (samplesRead) *samplesRead = 0;
  if (start < 0 || count < 0 || bufferSize < 0) return kMediaErrorBadArgument;
  if (start >= FInfo.dwLength || count == 0) return 0;
  int64_t n = std::min<int64_t>({count, FInfo.dwLength - start, INT32_MAX / FBlockAlign});
  if (buffer == nullptr) {
    // Sizes only: the stream is taken as the constant block rate it declares.
    if (bytesRead) *bytesRead = static_cast<int32_t>(n * FBlockAlign);
    if (samplesRead) *samplesRead = static_cast<int32_t>(n);
    return 0;
  }
  n = std::min<int64_t>(n, bufferSize / FBlockAlign);
  if (n == 0) return kMediaErrorBufferTooSmall;

  std::lock_guard lock(FSource->Lock());
  if (start != FNextBlock || FSeenMoves != FSource->Moves()) {
    // No packet at or past the block: the end of the data. The demuxer stands wherever the seek left
    // it, so nothing is read from there, and the next read seeks again.
    if (const int32_t result = SeekTo(start); result == AVERROR_EOF) {
      FNextBlock = -1;
      return 0;
    } else if (result < 0) {
      return result;
    }
  }
  auto* to = static_cast<uint8_t*>(buffer);
  const size_t wanted = static_cast<size_t>(n * FBlockAlign);
  size_t done = 0;
  int32_t failure = 0;
  while (done < wanted) {
    if (FPendingOffset == FPending.size()) {
      const int64_t expected = FNextBlock;
      if (const int32_t result = NextPacket(); result < 0) {
        if (result != AVERROR_EOF) failure = result;
        break;
      }
      FNextBlock = expected;  // consecutive packets continue the byte stream
    }
    const size_t take = std::min(wanted - done, FPending.size() - FPendingOffset);
    std::memcpy(to + done, FPending.data() + FPendingOffset, take);
    FPendingOffset += take;
    done += take;
  }
  // Whole blocks only; a torn block at the very end of the stream is dropped.
  const int64_t blocks = static_cast<int64_t>(done) / FBlockAlign;
  const size_t whole = static_cast<size_t>(blocks * FBlockAlign);
  if (whole < done) FPendingOffset -= done - whole;
  FNextBlock = start + blocks;
  if (blocks == 0 && failure != 0) return failure;
  if (bytesRead) *bytesRead = static_cast<int32_t>(whole);
  if (samplesRead) *samplesRead = static_cast<int32_t>(blocks);
  return 0;
}

class TAvFormatTextStream final : public TMediaStream {
 public:
  struct TCaption {
    int64_t Tick;
    int64_t Duration;  // ticks shown; at least 1
    std::string Bytes;
  };

  TAvFormatTextStream(std::vector<TCaption> captions, const AVStream& stream)
      : FCaptions(std::move(captions)) {
    FInfo.fccType = TMediaStreamType::Text;
    FInfo.dwScale = stream.time_base.num;
    FInfo.dwRate = stream.time_base.den;
    int64_t end = 0;
    for (const TCaption& caption : FCaptions) end = std::max(end, caption.Tick + caption.Duration);
    FInfo.dwStart = FCaptions.empty()
                        ? 0
                        : static_cast<int32_t>(std::clamp<int64_t>(FCaptions.front().Tick, 0, INT32_MAX));
    FInfo.dwLength = std::max<int64_t>(0, end - FInfo.dwStart);
  }

  const TMediaStreamInfo& Info() const override { return FInfo; }
  const std::vector<uint8_t>& Format() const override { return FFormat; }
  int32_t Read(int64_t start, int32_t count, void* buffer, int32_t bufferSize, int32_t* bytesRead,
               int32_t* samplesRead) override {
    if (bytesRead) *bytesRead = 0;
    if (samplesRead) *samplesRead = 0;
    if (start < 0 || count < 0 || bufferSize < 0) return kMediaErrorBadArgument;
    int64_t bytes = 0;
    auto* to = static_cast<uint8_t*>(buffer);
    for (const TCaption& caption : FCaptions) {
      if (caption.Tick < start || caption.Tick >= start + count) continue;
      const auto size = static_cast<int64_t>(caption.Bytes.size());
      if (buffer != nullptr) {
        if (bytes + size > bufferSize) break;
        std::memcpy(to + bytes, caption.Bytes.data(), caption.Bytes.size());
      }
      bytes += size;
    }
    if (bytes > INT32_MAX) return kMediaErrorBadArgument;
    if (bytesRead) *bytesRead = static_cast<int32_t>(bytes);
    if (samplesRead) *samplesRead = count;
    return 0;
  }

 private:
  const std::vector<TCaption> FCaptions;
  TMediaStreamInfo FInfo;
  const std::vector<uint8_t> FFormat;  // text streams carry no wave format
};

class TAvFormatMediaFile final : public TMediaFile {
 public:
  explicit TAvFormatMediaFile(std::shared_ptr<TAvFormatSource> source) : FSource(std::move(source)) {}

  int32_t GetStream(TMediaStreamType type, int index, std::unique_ptr<TMediaStream>& stream) override;

 private:
  // Collects every packet of the subtitle stream; moves the demuxer.
  std::vector<TAvFormatTextStream::TCaption> ReadCaptions(const AVStream& stream);

  const std::shared_ptr<TAvFormatSource> FSource;
};

int32_t TAvFormatMediaFile::GetStream(TMediaStreamType type, int index,
                                      std::unique_ptr<TMediaStream>& stream) {
  stream.reset();
  AVFormatContext* context = FSource->Context();
  AVMediaType wanted = AVMEDIA_TYPE_AUDIO;
  switch (type) {
    case TMediaStreamType::Audio:
      wanted = AVMEDIA_TYPE_AUDIO;
      break;
    case TMediaStreamType::Text:
      wanted = AVMEDIA_TYPE_SUBTITLE;
      break;
  }
  AVStream* found = nullptr;
  for (unsigned i = 0, seen = 0; i < context->nb_streams && found == nullptr; ++i) {
    if (context->streams[i]->codecpar->codec_type != wanted) continue;
    if (static_cast<int>(seen++) == index) found = context->streams[i];
  }
  if (found == nullptr) return kMediaErrorNoStream;

  switch (type) {
    case TMediaStreamType::Audio: {
      auto audio = std::make_unique<TAvFormatAudioStream>(FSource, found);
      if (const int32_t error = audio->Prepare(); error != 0) return error;
      stream = std::move(audio);
      return 0;
    }
    case TMediaStreamType::Text:
      stream = std::make_unique<TAvFormatTextStream>(ReadCaptions(*found), *found);
      return 0;
  }
  return kMediaErrorNoStream;
}

std::vector<TAvFormatTextStream::TCaption> TAvFormatMediaFile::ReadCaptions(const AVStream& stream) {
  std::vector<TAvFormatTextStream::TCaption> captions;
  std::lock_guard lock(FSource->Lock());
  AVFormatContext* context = FSource->Context();
  FSource->DemuxerMoved();
  if (avformat_seek_file(context, -1, INT64_MIN, 0, 0, 0) < 0) return captions;
  AVPacket* packet = av_packet_alloc();
  while (packet != nullptr && av_read_frame(context, packet) >= 0) {
    if (packet->stream_index == stream.index && packet->size > 0) {
      const int64_t tick = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (tick != AV_NOPTS_VALUE)
        captions.push_back({tick, std::max<int64_t>(packet->duration, 1),
                            std::string(reinterpret_cast<const char*>(packet->data), packet->size)});
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  std::stable_sort(captions.begin(), captions.end(),
                   [](const auto& a, const auto& b) { return a.Tick < b.Tick; });
  return captions;
}

}  // namespace

int32_t AvFormatMediaFileOpen(const std::string& fileName, std::unique_ptr<TMediaFile>& file) {
  file.reset();
  MediaPrepareFfmpeg();
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  AVFormatContext* context = nullptr;
  // "file:" keeps a name with a colon from being taken for another protocol.
  int result = avformat_open_input(&context, ("file:" + fileName).c_str(), nullptr, &options);
  av_dict_free(&options);
  if (result < 0) return result;
  // The WAVE demuxer takes RIFX files too, and says so nowhere but in their first bytes.
  bool rifx = false;
  if (std::strcmp(context->iformat->name, "wav") == 0) {
    if (const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); fd >= 0) {
      char magic[4] = {};
      rifx = pread(fd, magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic) &&
             std::memcmp(magic, "RIFX", 4) == 0;
      close(fd);
    }
  }
  auto source = std::make_shared<TAvFormatSource>(context, rifx);
  result = avformat_find_stream_info(context, nullptr);
  if (result < 0) return result;
  file = std::make_unique<TAvFormatMediaFile>(std::move(source));
  return 0;
}

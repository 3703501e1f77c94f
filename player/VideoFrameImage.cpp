#include "player/VideoFrameImage.h"

#include <QVideoFrameFormat>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Where the chroma of a 4:2:0 frame lies: its two planes, or one plane with the two interleaved.
struct TChroma {
  const uint8_t* U;
  const uint8_t* V;
  int Stride;
  int Step;  // bytes from one chroma sample to the next in a row: 1 planar, 2 interleaved
};

// The YUV → RGB matrix in 16.16 fixed point, with the offsets of the range.
struct TYuvMatrix {
  int32_t Y, RV, GU, GV, BU;
  int32_t YOffset;
};

TYuvMatrix MatrixOf(const QVideoFrameFormat& AFormat) {
  // Luma weights of red and blue per colour space. An undefined space is taken as BT.601, as
  // software decoders of standard-definition material leave it.
  double kr = 0.299, kb = 0.114;
  switch (AFormat.colorSpace()) {
    case QVideoFrameFormat::ColorSpace_BT709:
      kr = 0.2126, kb = 0.0722;
      break;
    case QVideoFrameFormat::ColorSpace_BT2020:
      kr = 0.2627, kb = 0.0593;
      break;
    default:
      break;
  }
  const double kg = 1.0 - kr - kb;
  // Video range puts black at 16 and white at 235 (chroma 16…240); an unknown range is video range,
  // as nearly all video is.
  const bool full = AFormat.colorRange() == QVideoFrameFormat::ColorRange_Full;
  const double yScale = full ? 1.0 : 255.0 / 219.0;
  const double cScale = full ? 1.0 : 255.0 / 224.0;
  const auto fixed = [](double AValue) { return int32_t(std::lround(AValue * 65536.0)); };
  return TYuvMatrix{fixed(yScale),
                    fixed(2.0 * (1.0 - kr) * cScale),
                    fixed(2.0 * kb * (1.0 - kb) / kg * cScale),
                    fixed(2.0 * kr * (1.0 - kr) / kg * cScale),
                    fixed(2.0 * (1.0 - kb) * cScale),
                    full ? 0 : 16};
}

uint32_t Channel(int32_t AFixed) {
  return uint32_t(std::clamp((AFixed + 32768) >> 16, 0, 255));
}

QImage Yuv420Image(const QVideoFrame& AFrame, const uint8_t* ALuma, int ALumaStride, const TChroma& AChroma) {
  const int width = AFrame.width(), height = AFrame.height();
  const TYuvMatrix m = MatrixOf(AFrame.surfaceFormat());
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    const uint8_t* luma = ALuma + ptrdiff_t(y) * ALumaStride;
    const ptrdiff_t chromaRow = ptrdiff_t(y / 2) * AChroma.Stride;
    auto* out = reinterpret_cast<uint32_t*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const ptrdiff_t c = chromaRow + ptrdiff_t(x / 2) * AChroma.Step;
      const int32_t yy = m.Y * (int32_t(luma[x]) - m.YOffset);
      const int32_t u = int32_t(AChroma.U[c]) - 128;
      const int32_t v = int32_t(AChroma.V[c]) - 128;
      out[x] = 0xFF000000u | Channel(yy + m.RV * v) << 16 | Channel(yy - m.GU * u - m.GV * v) << 8 |
               Channel(yy + m.BU * u);
    }
  }
  return image;
}

QImage MappedImage(const QVideoFrame& AFrame) {
  const QVideoFrameFormat::PixelFormat format = AFrame.pixelFormat();
  switch (format) {
    case QVideoFrameFormat::Format_YUV420P:
      return Yuv420Image(AFrame, AFrame.bits(0), AFrame.bytesPerLine(0),
                         {AFrame.bits(1), AFrame.bits(2), AFrame.bytesPerLine(1), 1});
    case QVideoFrameFormat::Format_YV12:
      return Yuv420Image(AFrame, AFrame.bits(0), AFrame.bytesPerLine(0),
                         {AFrame.bits(2), AFrame.bits(1), AFrame.bytesPerLine(1), 1});
    case QVideoFrameFormat::Format_NV12:
      return Yuv420Image(AFrame, AFrame.bits(0), AFrame.bytesPerLine(0),
                         {AFrame.bits(1), AFrame.bits(1) + 1, AFrame.bytesPerLine(1), 2});
    case QVideoFrameFormat::Format_NV21:
      return Yuv420Image(AFrame, AFrame.bits(0), AFrame.bytesPerLine(0),
                         {AFrame.bits(1) + 1, AFrame.bits(1), AFrame.bytesPerLine(1), 2});
    default:
      break;
  }
  const QImage::Format rgb = QVideoFrameFormat::imageFormatFromPixelFormat(format);
  if (rgb == QImage::Format_Invalid) return {};
  return QImage(AFrame.bits(0), AFrame.width(), AFrame.height(), AFrame.bytesPerLine(0), rgb).copy();
}

bool ConvertedHere(QVideoFrameFormat::PixelFormat AFormat) {
  switch (AFormat) {
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YV12:
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
      return true;
    default:
      return QVideoFrameFormat::imageFormatFromPixelFormat(AFormat) != QImage::Format_Invalid;
  }
}

}  // namespace

QImage VideoFrameImage(const QVideoFrame& AFrame) {
  if (!AFrame.isValid()) return {};
  if (!ConvertedHere(AFrame.pixelFormat())) return AFrame.toImage();
  QVideoFrame frame(AFrame);  // a shallow copy: mapping changes the frame's state
  if (!frame.map(QVideoFrame::ReadOnly)) return {};
  QImage image = MappedImage(frame);
  frame.unmap();
  return image;
}

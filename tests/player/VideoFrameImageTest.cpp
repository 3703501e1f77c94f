#include <gtest/gtest.h>

#include <QVideoFrameFormat>
#include <cstdlib>
#include <cstring>
#include <random>

#include "player/VideoFrameImage.h"

namespace {

using TFormat = QVideoFrameFormat;

// A frame of the layout whose luma is AY(x, y) and whose chroma (one sample per 2 × 2 pixels) is
// AU(cx, cy), AV(cx, cy), written plane by plane as the layout puts them.
template <class FY, class FU, class FV>
QVideoFrame Yuv420Frame(TFormat::PixelFormat ALayout, QSize ASize, FY AY, FU AU, FV AV,
                        TFormat::ColorSpace ASpace = TFormat::ColorSpace_Undefined,
                        TFormat::ColorRange ARange = TFormat::ColorRange_Unknown) {
  TFormat format(ASize, ALayout);
  format.setColorSpace(ASpace);
  format.setColorRange(ARange);
  QVideoFrame frame(format);
  EXPECT_TRUE(frame.map(QVideoFrame::WriteOnly));
  for (int y = 0; y < ASize.height(); ++y)
    for (int x = 0; x < ASize.width(); ++x) frame.bits(0)[y * frame.bytesPerLine(0) + x] = uint8_t(AY(x, y));
  const int cw = (ASize.width() + 1) / 2, ch = (ASize.height() + 1) / 2;
  for (int cy = 0; cy < ch; ++cy)
    for (int cx = 0; cx < cw; ++cx) {
      const uint8_t u = uint8_t(AU(cx, cy)), v = uint8_t(AV(cx, cy));
      switch (ALayout) {
        case TFormat::Format_YUV420P:
          frame.bits(1)[cy * frame.bytesPerLine(1) + cx] = u;
          frame.bits(2)[cy * frame.bytesPerLine(2) + cx] = v;
          break;
        case TFormat::Format_YV12:
          frame.bits(1)[cy * frame.bytesPerLine(1) + cx] = v;
          frame.bits(2)[cy * frame.bytesPerLine(2) + cx] = u;
          break;
        case TFormat::Format_NV12:
          frame.bits(1)[cy * frame.bytesPerLine(1) + 2 * cx] = u;
          frame.bits(1)[cy * frame.bytesPerLine(1) + 2 * cx + 1] = v;
          break;
        default:  // NV21
          frame.bits(1)[cy * frame.bytesPerLine(1) + 2 * cx] = v;
          frame.bits(1)[cy * frame.bytesPerLine(1) + 2 * cx + 1] = u;
          break;
      }
    }
  frame.unmap();
  return frame;
}

int ChannelDistance(QRgb AA, QRgb AB) {
  return std::max(
      {std::abs(qRed(AA) - qRed(AB)), std::abs(qGreen(AA) - qGreen(AB)), std::abs(qBlue(AA) - qBlue(AB))});
}

const TFormat::PixelFormat kYuvLayouts[] = {TFormat::Format_YUV420P, TFormat::Format_YV12,
                                            TFormat::Format_NV12, TFormat::Format_NV21};

}  // namespace

// Qt converts on the CPU with the BT.601 video-range matrix when it has no GPU renderer (as in the
// tests' offscreen platform): noisy frames of every 4:2:0 layout must come out the same, up to rounding.
TEST(VideoFrameImage, FourTwoZeroLayoutsMatchQtsOwnConversion) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const TFormat::PixelFormat layout : kYuvLayouts) {
    SCOPED_TRACE(layout);
    std::vector<int> values(3 * 64 * 16);
    for (int& value : values) value = byte(random);
    const QVideoFrame frame = Yuv420Frame(
        layout, QSize(64, 16), [&](int x, int y) { return values[y * 64 + x]; },
        [&](int x, int y) { return values[1024 + y * 32 + x]; },
        [&](int x, int y) { return values[2048 + y * 32 + x]; }, TFormat::ColorSpace_BT601,
        TFormat::ColorRange_Video);
    const QImage ours = VideoFrameImage(frame);
    const QImage qts = frame.toImage();
    ASSERT_EQ(ours.size(), QSize(64, 16));
    ASSERT_EQ(qts.size(), QSize(64, 16));
    int worst = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 64; ++x)
        worst = std::max(worst, ChannelDistance(ours.pixel(x, y), qts.pixel(x, y)));
    EXPECT_LE(worst, 2);
  }
}

// The frame's colour space and range choose the matrix, as a GPU renderer's would; odd sizes keep
// their last column and row (their chroma is the last chroma sample).
TEST(VideoFrameImage, ColourSpaceAndRangeChooseTheMatrix) {
  struct TCase {
    TFormat::ColorSpace Space;
    TFormat::ColorRange Range;
    int Y, U, V;
    QRgb Expected;
  };
  const TCase cases[] = {
      {TFormat::ColorSpace_Undefined, TFormat::ColorRange_Unknown, 235, 128, 128, qRgb(255, 255, 255)},
      {TFormat::ColorSpace_Undefined, TFormat::ColorRange_Unknown, 16, 128, 128, qRgb(0, 0, 0)},
      {TFormat::ColorSpace_BT601, TFormat::ColorRange_Video, 81, 90, 240, qRgb(255, 0, 0)},
      {TFormat::ColorSpace_BT709, TFormat::ColorRange_Video, 63, 102, 240, qRgb(255, 0, 0)},
      {TFormat::ColorSpace_BT709, TFormat::ColorRange_Video, 173, 42, 26, qRgb(0, 255, 0)},
      {TFormat::ColorSpace_BT601, TFormat::ColorRange_Full, 76, 85, 255, qRgb(255, 0, 0)},
      {TFormat::ColorSpace_BT601, TFormat::ColorRange_Full, 255, 128, 128, qRgb(255, 255, 255)},
      {TFormat::ColorSpace_BT2020, TFormat::ColorRange_Video, 74, 97, 240, qRgb(255, 0, 0)},
  };
  for (const TFormat::PixelFormat layout : kYuvLayouts)
    for (const TCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "layout " << layout << ", space " << c.Space << ", range " << c.Range
                                      << ", YUV " << c.Y << " " << c.U << " " << c.V);
      // A grey frame with the colour only in its last (odd) column and row.
      const QVideoFrame frame = Yuv420Frame(
          layout, QSize(5, 3), [&](int x, int y) { return x == 4 && y == 2 ? c.Y : 128; },
          [&](int cx, int cy) { return cx == 2 && cy == 1 ? c.U : 128; },
          [&](int cx, int cy) { return cx == 2 && cy == 1 ? c.V : 128; }, c.Space, c.Range);
      const QImage image = VideoFrameImage(frame);
      ASSERT_EQ(image.size(), QSize(5, 3));
      EXPECT_LE(ChannelDistance(image.pixel(4, 2), c.Expected), 2)
          << std::hex << image.pixel(4, 2) << " against " << c.Expected;
      EXPECT_EQ(qRed(image.pixel(0, 0)), qGreen(image.pixel(0, 0)));  // the grey stays grey
    }
}

// 32-bit RGB frames are copied as they are; an invalid frame gives no picture.
TEST(VideoFrameImage, RgbFramesAreCopiedAndInvalidOnesGiveNothing) {
  for (const TFormat::PixelFormat layout :
       {TFormat::Format_XRGB8888, TFormat::Format_BGRA8888, TFormat::Format_RGBX8888}) {
    SCOPED_TRACE(layout);
    QVideoFrame frame(TFormat(QSize(3, 2), layout));
    ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
    for (int i = 0; i < frame.mappedBytes(0); ++i) frame.bits(0)[i] = uint8_t(37 * i + 11);
    frame.unmap();
    const QImage ours = VideoFrameImage(frame);
    const QImage qts = frame.toImage();
    ASSERT_EQ(ours.size(), QSize(3, 2));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(ours.pixel(x, y) | 0xFF000000u, qts.pixel(x, y) | 0xFF000000u);
  }
  EXPECT_TRUE(VideoFrameImage(QVideoFrame()).isNull());
}

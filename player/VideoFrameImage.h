#pragma once
// A video frame as an image to paint, converted on the CPU. Qt's own conversion
// (QVideoFrame::toImage) renders through OpenGL wherever the platform offers it, and on a machine
// without a GPU that means loading a software OpenGL (about 85 MiB) for every picture. Software
// decoders hand out planar or semi-planar 4:2:0 YUV, which is converted here with the frame's colour
// matrix and range, as a GPU renderer would; the 32-bit RGB layouts are copied; any other layout is
// left to Qt's conversion.
//
// Any thread; the frame is mapped for reading while it is converted.

#include <QImage>
#include <QVideoFrame>

// The frame as an image of its size (QImage::Format_RGB32 for YUV); a null image for an invalid frame
// or one that cannot be mapped.
QImage VideoFrameImage(const QVideoFrame& AFrame);

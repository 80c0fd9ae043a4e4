/*
 * Encodes a juce::Image as a PNG through libpng, straight into a juce::OutputStream. The pixels
 * are first copied into one contiguous block of bytes, and an array of row pointers into that
 * block is then handed to libpng in a single call. While it encodes, libpng calls back to deliver
 * the finished bytes to the stream. Its errors arrive by longjmp, so the vectors are built before
 * the jump point is set and no destructor is skipped by a jump.
 */
#include "PngFile.h"

#include <png.h>

#include <csetjmp>
#include <vector>

namespace render
{

namespace
{
    void writeToStream (png_structp png, png_bytep data, png_size_t length)
    {
        static_cast<juce::OutputStream*> (png_get_io_ptr (png))->write (data, length);
    }

    void flushStream (png_structp) {}

    /** The rows as PNG holds them: straight (not premultiplied) alpha, red first. */
    std::vector<png_byte> rowsOf (const juce::Image& image, bool alpha)
    {
        const int width = image.getWidth(), height = image.getHeight();
        // Rows are packed without padding: an RGB image 100 pixels wide has a stride of 300, so
        // row 2 starts at byte 600. writePng computes its row pointers by the same rule.
        const int stride = width * (alpha ? 4 : 3);
        std::vector<png_byte> rows (static_cast<size_t> (stride) * static_cast<size_t> (height));
        const juce::Image::BitmapData src (image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < height; ++y)
        {
            auto* dst = rows.data() + static_cast<size_t> (y) * static_cast<size_t> (stride);
            for (int x = 0; x < width; ++x)
            {
                // getPixelColour undoes the premultiplication of an ARGB image, which PNG does not
                // use.
                const auto c = src.getPixelColour (x, y);
                *dst++ = c.getRed();
                *dst++ = c.getGreen();
                *dst++ = c.getBlue();
                if (alpha)
                    *dst++ = c.getAlpha();
            }
        }
        return rows;
    }
} // namespace

bool writePng (const juce::Image& image, juce::OutputStream& out)
{
    if (! image.isValid())
        return false;
    const bool alpha = image.hasAlphaChannel();
    const auto width = static_cast<png_uint_32> (image.getWidth());
    const auto height = static_cast<png_uint_32> (image.getHeight());
    const auto rows = rowsOf (image, alpha);
    std::vector<png_const_bytep> rowPointers (height);
    for (png_uint_32 y = 0; y < height; ++y)
        rowPointers[y] = rows.data() + static_cast<size_t> (y) * width * (alpha ? 4u : 3u);

    auto* png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr)
        return false;
    auto* info = png_create_info_struct (png);
    // libpng reports a failure by jumping back here; nothing above needs unwinding by then.
    if (info == nullptr || setjmp (png_jmpbuf (png)))
    {
        // The info struct is passed on just when it exists, since this branch also handles its
        // failed creation.
        png_destroy_write_struct (&png, info != nullptr ? &info : nullptr);
        return false;
    }

    png_set_write_fn (png, &out, writeToStream, flushStream);
    png_set_IHDR (png, info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                  PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_compression_level (png, 1);
    png_set_filter (png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_write_info (png, info);
    png_write_rows (png, const_cast<png_bytepp> (rowPointers.data()), height);
    png_write_end (png, info);
    png_destroy_write_struct (&png, &info);
    return true;
}

} // namespace render

// How many pixel bytes a record's size field announces: the terminal reads exactly that many
// before the checksum, whatever the field holds, so the record stays in step; only a picture
// that fits the buffer can be good.
#include <gtest/gtest.h>

#include "terminal/vistrel.h"

TEST(Record, PixelCountFromTheSizeField) {
    struct Case {
        uint16_t field;
        uint16_t pixels;
        bool fits;
    } cases[] = {
        {768, 0, true},         // the palette alone
        {768 + 150, 150, true}, //
        {768 + 12000, 12000, true},
        {768 + 12001, 12001, false},
        {0x8000, 0x8000 - 768, false}, // beyond the signed range: read to its end, not skipped
        {0xFFFF, 0xFFFF - 768, false},
        {767, 0, true}, // less than a palette: no pixels
        {0, 0, true},
    };
    for (const auto& c : cases) {
        // As the picture loop leaves it: the field as a signed number, less the palette.
        dos::size = static_cast<int16_t>(static_cast<int16_t>(c.field) - 768);
        EXPECT_EQ(dos::pixel_count(), c.pixels) << c.field;
        EXPECT_EQ(dos::picture_fits(), c.fits) << c.field;
    }
}
